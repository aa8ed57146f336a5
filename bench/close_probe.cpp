// Starts a program with the fake loader as its loader, drives it to a run as
// a user does (File..., the file dialog, the confirmation) and measures it
// while the loader floods its output:
//   close    time from a window manager's close request (WM_DELETE_WINDOW),
//            sent a given time after the loader started, to the end of the
//            process; a process still there after --cap seconds is killed
//            and told as not answering
//   memory   the program's peak resident memory (VmHWM) up to its end,
//            against the same program idle after its start, and after a
//            short run (the file dialog and a run leave their own share)
//   record   with --full-runs, runs left to end by themselves: how long the
//            run took and whether its record file holds every byte the
//            loader wrote
// The program is run from a copy in a scratch folder beside a copy of LOGO
// and no catalogue, so that it speaks English and its record reads as
// expected; the first start, which may fill the font cache, is not counted.
// Usage: close_probe --loader FAKE_LOADER --logo LOGO [--bytes N] [--moments S,S,...]
//                    [--runs N] [--full-runs N] [--cap S] [--full-cap S] [--no-record]
//                    [--one-line] [--may-hang] -- PROGRAM [ARGS...]
// --one-line makes the loader write its bytes as one line without a line end
// instead of numbered lines.
// --full-cap bounds a whole run (the default allows twice the time the
// dialog's read limit needs, and a minute). Needs xdotool. Prints one line
// per run and the medians. Ends with status 1 when a figure is missing: a
// run that could not be started, a dialog never shown, a record that does
// not hold every byte, and, unless --may-hang (for a program known not to
// keep up, such as the old tick's), a close not answered or a whole run not
// ended within its cap.
#include "program/x11_windows.h"
#include "support/file_bytes.h"
#include "support/hex_image.h"
#include "support/numbered_lines.h"
#include "support/proc_status.h"
#include "support/program_run.h"
#include "support/run_record.h"
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

double sinceMs(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void copyFile(const std::string& from, const std::string& to)
{
    std::ofstream(to, std::ios::binary) << readFileBytes(from);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string spread(const std::vector<double>& v, const char* format)
{
    if (v.empty())
        return "none";
    char a[32], b[32], c[32];
    snprintf(a, sizeof a, format, median(v));
    snprintf(b, sizeof b, format, *std::min_element(v.begin(), v.end()));
    snprintf(c, sizeof c, format, *std::max_element(v.begin(), v.end()));
    return std::string("median ") + a + " (" + b + " to " + c + ", " + std::to_string(v.size()) +
           " runs)";
}

void xdotool(const std::string& args)
{
    const std::string command = "xdotool " + args + " >/dev/null 2>&1";
    (void)!system(command.c_str());
}

struct Options
{
    std::string loader;
    size_t bytes = 52428800;
    std::vector<double> moments = {0.5, 1.5, 5, 20};
    int runs = 3;
    int fullRuns = 1;
    double capSeconds = 60;
    double fullCapSeconds = 0;
    std::string logo;
    bool record = true;
    bool oneLine = false;
    bool mayHang = false;
    std::vector<std::string> program;
};

Options g_options;
std::string g_scratch;
int g_missing = 0; // figures that did not come
XSession* g_x = nullptr;

// One start of the program, with its own state folder, driven as a user
// does.
class ProbeRun
{
public:
    explicit ProbeRun(const std::string& script)
        : m_number(++s_count), m_state(g_scratch + "/state-" + std::to_string(m_number)),
          m_started(g_scratch + "/started-" + std::to_string(m_number)),
          m_process(g_options.program[0], {g_options.program.begin() + 1, g_options.program.end()},
                    g_scratch + "/bin",
                    {{"XDG_CONFIG_HOME", g_scratch + "/config"},
                     {"XDG_DATA_HOME", g_scratch + "/data"},
                     {"XDG_STATE_HOME", m_state},
                     {"FAKE_LOADER_SCRIPT", "touch " + m_started + "\n" + script}},
                    {}, {g_scratch + "/output", g_scratch + "/output", true})
    {
    }

    ProgramRun& process() { return m_process; }
    const std::string& started() const { return m_started; }

    // The run's record file, or "".
    std::string record() const
    {
        const std::string folder = m_state + "/tavix-flasher";
        std::string found;
        if (DIR* dir = opendir(folder.c_str()))
        {
            while (dirent* entry = readdir(dir))
            {
                if (strncmp(entry->d_name, "run-", 4) == 0)
                    found = folder + "/" + entry->d_name;
            }
            closedir(dir);
        }
        return found;
    }

    bool recordFinished() const
    {
        const std::string path = record();
        if (path.empty())
            return false;
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        const std::streamoff size = in.tellg();
        const std::streamoff from = std::max<std::streamoff>(0, size - 4096);
        in.seekg(from);
        std::string tail(static_cast<size_t>(size - from), '\0');
        in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
        return tail.find("\nResult: ") != std::string::npos;
    }

    // The first mapped window, once there is one; 0, and a word on
    // standard error, if none comes.
    XWindowId waitForDialog()
    {
        XWindowId found = 0;
        const WaitResult waited = waitUntil("the program's dialog", [&] {
            const std::vector<XWindowId> windows = g_x->mappedWindowsOf(m_process.pid());
            if (!windows.empty())
                found = windows[0];
            return found != 0;
        });
        if (!waited)
        {
            fprintf(stderr, "%s\n", waited.failure().c_str());
            ++g_missing;
        }
        return found;
    }

    // A mapped window not among `known`, or 0 after `timeoutMs`.
    XWindowId waitForOther(const std::set<XWindowId>& known, int timeoutMs)
    {
        XWindowId found = 0;
        waitUntil(
            "another window of the program",
            [&] {
                for (XWindowId w : g_x->mappedWindowsOf(m_process.pid()))
                {
                    if (!known.count(w))
                        found = w;
                }
                return found != 0;
            },
            timeoutMs);
        return found;
    }

    // Drives the dialog to a run of `firmware`, as the program test does:
    // a key that arrives before the toolkit has settled the focus is lost,
    // so each is pressed again until its window answers.
    bool startRun(XWindowId dialog, const std::string& firmware)
    {
        XWindowId files = 0;
        for (int attempt = 0; attempt < 10 && !files; ++attempt)
        {
            xdotool("windowfocus --sync " + std::to_string(dialog));
            xdotool("key Return");
            files = waitForOther({dialog}, 2000);
        }
        if (!files)
            return false;
        XWindowId confirm = 0;
        for (int attempt = 0; attempt < 5 && !confirm; ++attempt)
        {
            xdotool("windowfocus --sync " + std::to_string(files));
            xdotool("key ctrl+l ctrl+a");
            xdotool("type --delay 20 " + firmware);
            xdotool("key Return");
            confirm = waitForOther({dialog, files}, 3000);
        }
        if (!confirm)
            return false;
        for (int attempt = 0; attempt < 5 && !exists(m_started); ++attempt)
        {
            xdotool("windowfocus --sync " + std::to_string(confirm));
            xdotool("key Return");
            waitUntil(
                "the loader's start", [&] { return exists(m_started); }, 3000);
        }
        return exists(m_started);
    }

private:
    static inline int s_count = 0;
    const int m_number;
    const std::string m_state;
    const std::string m_started;
    ProgramRun m_process;
};

struct CloseFigures
{
    double ms = -1; // -1: not ended within the cap
    long peakKb = -1;
    int status = -1;
};

// Sends the close request and waits for the end, following the peak memory.
CloseFigures closeAndTime(ProbeRun& probe, XWindowId dialog)
{
    ProgramRun& run = probe.process();
    CloseFigures figures;
    figures.peakKb = statusKb(run.pid(), "VmHWM:");
    g_x->requestClose(dialog);
    const auto sent = Clock::now();
    auto lastLook = Clock::now();
    while (!run.ended())
    {
        if (sinceMs(sent) > g_options.capSeconds * 1000)
        {
            figures.peakKb = std::max(figures.peakKb, statusKb(run.pid(), "VmHWM:"));
            return figures;
        }
        if (sinceMs(lastLook) > 20)
        {
            figures.peakKb = std::max(figures.peakKb, statusKb(run.pid(), "VmHWM:"));
            lastLook = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    figures.ms = sinceMs(sent);
    figures.status = *run.status();
    return figures;
}

std::string describe(const CloseFigures& c)
{
    char text[128];
    if (c.ms < 0)
        snprintf(text, sizeof text, "close NOT ANSWERED within %.0f s (killed), peak RSS %ld KiB",
                 g_options.capSeconds, c.peakKb);
    else
        snprintf(text, sizeof text, "close %.1f ms (exit status %d), peak RSS %ld KiB", c.ms,
                 c.status, c.peakKb);
    return text;
}

struct Samples
{
    std::vector<double> closeMs;
    std::vector<double> peakKb;
    int notAnswered = 0;
    int notStarted = 0;

    void add(const CloseFigures& c)
    {
        if (c.ms < 0 && !g_options.mayHang)
            ++g_missing;
        if (c.ms < 0)
            ++notAnswered;
        else
            closeMs.push_back(c.ms);
        peakKb.push_back(static_cast<double>(c.peakKb));
    }
    // `idleKb`: the idle program's peak, to which the peak here is compared.
    void print(const char* what, double idleKb) const
    {
        if (closeMs.empty() && peakKb.empty() && !notStarted)
            return;
        printf("  %s: close ms %s; peak RSS KiB %s", what, spread(closeMs, "%.1f").c_str(),
               spread(peakKb, "%.0f").c_str());
        if (idleKb > 0 && !peakKb.empty())
            printf(", %.2f times idle", median(peakKb) / idleKb);
        if (notAnswered)
            printf("; %d not answered within %.0f s", notAnswered, g_options.capSeconds);
        if (notStarted)
            printf("; %d runs could not be started", notStarted);
        printf("\n");
        fflush(stdout);
    }
};

std::vector<double> parseMoments(const std::string& text)
{
    std::vector<double> moments;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        moments.push_back(std::atof(item.c_str()));
    return moments;
}

} // namespace

int main(int argc, char** argv)
{
    int i = 1;
    for (; i < argc && std::string(argv[i]) != "--"; ++i)
    {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--loader" && more)
            g_options.loader = argv[++i];
        else if (a == "--bytes" && more)
            g_options.bytes = std::stoul(argv[++i]);
        else if (a == "--moments" && more)
            g_options.moments = parseMoments(argv[++i]);
        else if (a == "--runs" && more)
            g_options.runs = std::atoi(argv[++i]);
        else if (a == "--full-runs" && more)
            g_options.fullRuns = std::atoi(argv[++i]);
        else if (a == "--cap" && more)
            g_options.capSeconds = std::atof(argv[++i]);
        else if (a == "--full-cap" && more)
            g_options.fullCapSeconds = std::atof(argv[++i]);
        else if (a == "--logo" && more)
            g_options.logo = argv[++i];
        else if (a == "--no-record")
            g_options.record = false;
        else if (a == "--one-line")
            g_options.oneLine = true;
        else if (a == "--may-hang")
            g_options.mayHang = true;
    }
    if (i + 1 >= argc || g_options.loader.empty() || g_options.logo.empty())
    {
        fprintf(stderr,
                "usage: %s --loader FAKE_LOADER --logo LOGO [--bytes N] [--moments S,S,...] "
                "[--runs N] [--full-runs N] [--cap S] [--full-cap S] [--no-record] [--one-line] "
                "[--may-hang] -- "
                "PROGRAM [ARGS...]\n",
                argv[0]);
        return 2;
    }
    for (++i; i < argc; ++i)
        g_options.program.push_back(argv[i]);
    const std::string argv0 = g_options.program[0];

    XSession x;
    if (!x.ok())
    {
        fprintf(stderr, "no X display\n");
        return 2;
    }
    g_x = &x;
    char pattern[] = "/tmp/tavix-close-XXXXXX";
    g_scratch = mkdtemp(pattern);
    mkdir((g_scratch + "/config").c_str(), 0755);
    std::ofstream(g_scratch + "/config/Tavix Flasher.conf")
        << "DefaultFlashCommand2=\"" << g_options.loader << "\" -v \"%s\"\n";
    mkdir((g_scratch + "/bin").c_str(), 0755);
    const std::string program = g_scratch + "/bin/" + baseName(g_options.program[0]);
    copyFile(g_options.program[0], program);
    chmod(program.c_str(), 0755);
    copyFile(g_options.logo, g_scratch + "/bin/" + baseName(g_options.logo));
    g_options.program[0] = program;
    const std::string firmware = g_scratch + "/f.hex";
    std::ofstream(firmware) << smallFirmwareImage();
    const std::string flood = (g_options.oneLine ? "outline " : "outfill ") +
                              std::to_string(g_options.bytes) + "\nexit 0";
    const std::string written =
        g_options.oneLine ? letterLine(g_options.bytes) : numberedLines(g_options.bytes);

    printf("program: %s; loader writes %zu bytes as fast as it can%s\n", argv0.c_str(),
           g_options.bytes, g_options.oneLine ? ", as one line without a line end" : "");
    fflush(stdout);
    {
        ProbeRun warmUp("exit 0");
        const XWindowId dialog = warmUp.waitForDialog();
        sleepMs(1000);
        closeAndTime(warmUp, dialog);
    }

    Samples idle, shortRun;
    for (int run = 0; run < g_options.runs; ++run)
    {
        ProbeRun program("exit 0");
        const XWindowId dialog = program.waitForDialog();
        sleepMs(1000);
        const CloseFigures c = closeAndTime(program, dialog);
        printf("idle, run %d: %s\n", run + 1, describe(c).c_str());
        idle.add(c);
    }
    for (int run = 0; run < g_options.runs; ++run)
    {
        ProbeRun program("out a short run\\n\nexit 0");
        const XWindowId dialog = program.waitForDialog();
        if (!program.startRun(dialog, firmware))
        {
            ++shortRun.notStarted;
            ++g_missing;
            continue;
        }
        const WaitResult recorded = waitUntil(
            "the short run's record", [&] { return program.recordFinished(); }, 10000);
        if (!recorded)
        {
            fprintf(stderr, "%s\n", recorded.failure().c_str());
            ++g_missing;
        }
        sleepMs(1000);
        const CloseFigures c = closeAndTime(program, dialog);
        printf("after a short run, run %d: %s\n", run + 1, describe(c).c_str());
        shortRun.add(c);
    }

    std::vector<Samples> atMoment(g_options.moments.size());
    for (int run = 0; run < g_options.runs; ++run)
    {
        for (size_t m = 0; m < g_options.moments.size(); ++m)
        {
            ProbeRun program(flood);
            const XWindowId dialog = program.waitForDialog();
            if (!program.startRun(dialog, firmware))
            {
                ++atMoment[m].notStarted;
                ++g_missing;
                continue;
            }
            // The loader has started: the moment is counted from its mark.
            struct stat st;
            stat(program.started().c_str(), &st);
            const auto mark =
                std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec));
            const double already =
                std::chrono::duration<double>(std::chrono::system_clock::now() - mark).count();
            sleepMs(static_cast<int>(std::max(0.0, g_options.moments[m] - already) * 1000));
            const CloseFigures c = closeAndTime(program, dialog);
            printf("close %g s into the flood, run %d: %s\n", g_options.moments[m], run + 1,
                   describe(c).c_str());
            fflush(stdout);
            atMoment[m].add(c);
        }
    }

    Samples afterEnd, atCap;
    std::vector<double> runSeconds;
    int complete = 0, checked = 0, unfinished = 0;
    const double fullCapMs = (g_options.fullCapSeconds > 0
                                  ? g_options.fullCapSeconds
                                  : static_cast<double>(g_options.bytes) / (256 * 1024) * 2 + 60) *
                             1000;
    for (int run = 0; run < g_options.fullRuns; ++run)
    {
        ProbeRun program(flood);
        const XWindowId dialog = program.waitForDialog();
        if (!program.startRun(dialog, firmware))
        {
            ++afterEnd.notStarted;
            ++g_missing;
            continue;
        }
        const auto start = Clock::now();
        if (!waitUntil(
                "the flood's record", [&] { return program.recordFinished(); },
                static_cast<int>(fullCapMs)))
        {
            printf("whole flood, run %d: NOT ENDED within %.0f s\n", run + 1, fullCapMs / 1000);
            ++unfinished;
            g_missing += g_options.mayHang ? 0 : 1;
            const CloseFigures c = closeAndTime(program, dialog);
            printf("  then %s\n", describe(c).c_str());
            atCap.add(c);
            continue;
        }
        runSeconds.push_back(sinceMs(start) / 1000);
        const CloseFigures c = closeAndTime(program, dialog);
        afterEnd.add(c);
        std::string verdict = "record not checked";
        if (g_options.record)
        {
            const std::string text = readFileBytes(program.record());
            const bool same = recordHoldsExactly(text, written);
            ++checked;
            complete += same ? 1 : 0;
            g_missing += same ? 0 : 1;
            verdict = same ? "every byte in the record"
                           : "record DIFFERS (" + std::to_string(text.size()) + " bytes)";
        }
        printf("whole flood, run %d: ended after %.1f s (%.0f KiB/s read), %s; then %s\n", run + 1,
               runSeconds.back(), static_cast<double>(g_options.bytes) / 1024 / runSeconds.back(),
               verdict.c_str(), describe(c).c_str());
        fflush(stdout);
    }

    printf("summary:\n");
    const double idleKb = median(idle.peakKb);
    idle.print("idle after start", idleKb);
    shortRun.print("after a short run", idleKb);
    for (size_t m = 0; m < g_options.moments.size(); ++m)
    {
        char what[64];
        snprintf(what, sizeof what, "close %g s into the flood", g_options.moments[m]);
        atMoment[m].print(what, idleKb);
    }
    if (g_options.fullRuns > 0)
    {
        afterEnd.print("whole flood, closed after its end", idleKb);
        atCap.print("whole flood not ended in time, closed then", idleKb);
        printf("  whole flood: run time s %s", spread(runSeconds, "%.1f").c_str());
        if (unfinished)
            printf("; %d not ended in time", unfinished);
        if (g_options.record)
            printf("; every byte in the record: %d of %d runs", complete, checked);
        printf("\n");
    }
    const std::string cleanup = "rm -rf '" + g_scratch + "'";
    (void)!system(cleanup.c_str());
    if (g_missing)
        printf("FIGURES MISSING: %d\n", g_missing);
    return g_missing ? 1 : 0;
}
