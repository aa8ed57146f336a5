// Starts a GUI program on the current X server and measures, per run:
//   start-up   time from just before fork() to the MapNotify of its first
//              top-level window (the one carrying its _NET_WM_PID)
//   peak RSS   VmHWM one second after that, the window idle
//   idle CPU   user+system time used over --idle seconds after that
// Usage: startup_probe [--runs N] [--idle S] [--cwd DIR] -- PROGRAM [ARGS...]
// Prints one line per run and the medians.
#include "support/proc_status.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/select.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// Xlib's default handler ends the process on a protocol error. A window can be destroyed between
// its MapNotify and the property request, and with this handler that request just fails and
// windowPid returns -1.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

// Returns the id the client itself stored on the window, or -1 if the property is absent, has
// another type or cannot be read.
long windowPid(Display* display, Window window)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data)
    {
        // Xlib hands back format-32 items as C longs, 8 bytes each on 64-bit systems, hence the
        // unsigned long rather than a 32-bit read.
        if (count == 1)
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return pid;
}

// Returns user plus system time used so far, or -1 when the stat file cannot be read. Callers
// subtract two readings to get the use over an interval.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or a ')', so the split
    // starts after the last one.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Fields after the command: state is field 3; utime and stime are 14 and 15.
    std::vector<std::string> fields;
    // Skips the parenthesis and the space after it, which makes fields[0] field 3. Fields 14 and
    // 15 are therefore at indexes 11 and 12.
    size_t pos = close + 2;
    while (pos < text.size())
    {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos)
            end = text.size();
        fields.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    // With 100 ticks a second, utime 150 and stime 50 give 2.0 seconds.
    return (std::atof(fields.at(11).c_str()) + std::atof(fields.at(12).c_str())) / ticks;
}

// Sorts its own copy, so the caller's run order stays. An even count averages the middle two: 10,
// 20, 30, 50 gives 25. An empty list gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty()
               ? 0
               : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 10;
    int idleSeconds = 0;
    std::string cwd = ".";
    int i = 1;
    for (; i < argc && std::string(argv[i]) != "--"; ++i)
    {
        const std::string a = argv[i];
        if (a == "--runs")
            runs = std::atoi(argv[++i]);
        else if (a == "--idle")
            idleSeconds = std::atoi(argv[++i]);
        else if (a == "--cwd")
            cwd = argv[++i];
    }
    if (i + 1 >= argc)
    {
        fprintf(stderr, "usage: %s [--runs N] [--idle S] [--cwd DIR] -- PROGRAM [ARGS...]\n",
                argv[0]);
        return 2;
    }
    char** program = argv + i + 1;

    Display* display = XOpenDisplay(nullptr);
    if (!display)
    {
        fprintf(stderr, "no X display\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

    std::vector<double> startMs, rssKb, idleCpu;
    for (int run = 0; run < runs; ++run)
    {
        while (XPending(display))
        {
            XEvent skip;
            XNextEvent(display, &skip);
        }
        XSync(display, False);
        const auto t0 = Clock::now();
        const pid_t pid = fork();
        if (pid == 0)
        {
            if (chdir(cwd.c_str()) != 0)
                _exit(126);
            execvp(program[0], program);
            _exit(127);
        }
        double ms = -1;
        const int fd = ConnectionNumber(display);
        while (ms < 0 && Clock::now() - t0 < std::chrono::seconds(30))
        {
            while (XPending(display))
            {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == MapNotify && windowPid(display, event.xmap.window) == pid)
                {
                    ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                    break;
                }
            }
            if (ms >= 0)
                break;
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fd, &set);
            timeval tv{0, 10000};
            select(fd + 1, &set, nullptr, nullptr, &tv);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long hwm = statusKb(pid, "VmHWM:");
        double cpu = -1;
        if (idleSeconds > 0)
        {
            const double before = cpuSeconds(pid);
            std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
            cpu = cpuSeconds(pid) - before;
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        printf("run %2d: start-up %7.1f ms  peak RSS %6ld KiB", run + 1, ms, hwm);
        if (idleSeconds > 0)
            printf("  idle CPU %.3f s over %d s", cpu, idleSeconds);
        printf("\n");
        fflush(stdout);
        startMs.push_back(ms);
        rssKb.push_back(static_cast<double>(hwm));
        if (idleSeconds > 0)
            idleCpu.push_back(cpu);
    }
    // A window never shown or a figure that could not be read leaves a
    // figure missing: the probe fails rather than give a median with it.
    const auto missing = [](const std::vector<double>& v) {
        return v.empty() || *std::min_element(v.begin(), v.end()) < 0;
    };
    const bool failed = missing(startMs) || missing(rssKb) || (idleSeconds > 0 && missing(idleCpu));
    printf("median: start-up %.1f ms  peak RSS %.0f KiB", median(startMs), median(rssKb));
    if (idleSeconds > 0)
        printf("  idle CPU %.3f s over %d s", median(idleCpu), idleSeconds);
    printf("%s\n", failed ? "  FIGURES MISSING (a run gave -1)" : "");
    XCloseDisplay(display);
    return failed ? 1 : 0;
}
