#include "cli_loader/step.h"

#include "cli_loader/output.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// A byte is written here by each signal handler, so that a poll() wakes up.
int g_wakeRead = -1;
int g_wakeWrite = -1;
volatile sig_atomic_t g_stopSignal = 0;

// What a step keeps of its output, for telling its failures apart.
constexpr size_t kKeptOutput = 64 * 1024;

void wake()
{
    const int saved = errno;
    const char byte = 0;
    if (write(g_wakeWrite, &byte, 1) < 0)
    {
        // Full: a wake-up is pending anyway.
    }
    errno = saved;
}

void onStop(int signal)
{
    if (!g_stopSignal)
        g_stopSignal = signal;
    wake();
}

void onChild(int)
{
    wake();
}

void drainWakeUps()
{
    char bytes[64];
    while (read(g_wakeRead, bytes, sizeof bytes) > 0)
    {
    }
}

int millisecondsUntil(Clock::time_point when)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    // Rounded up, so that the time has come when poll() returns.
    return static_cast<int>(std::clamp<long long>(left + 1, 0, 60 * 1000));
}

} // namespace

void setUpSignals()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0)
    {
        g_wakeRead = fds[0];
        g_wakeWrite = fds[1];
    }
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = onStop;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
    {
        // Kept as it was, it is ignored by the tools too, across exec().
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
    action.sa_handler = onChild;
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, nullptr);
    // The program reading this loader's output may go away; a write must
    // not end the loader then.
    signal(SIGPIPE, SIG_IGN);
}

int stopRequested()
{
    return g_stopSignal;
}

void pause(Clock::time_point until)
{
    while (!stopRequested() && Clock::now() < until)
    {
        pollfd wakeUp = {g_wakeRead, POLLIN, 0};
        if (poll(&wakeUp, 1, millisecondsUntil(until)) > 0)
            drainWakeUps();
    }
}

StepOutcome runStep(const std::string& program, const std::vector<std::string>& arguments,
                    Clock::time_point limit, Output output, bool interruptible, Reminder* reminder,
                    const PrivateCopy* input)
{
    StepOutcome outcome;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        outcome.code = errno;
        return outcome;
    }

    // Everything the child needs is made before fork(): between fork() and
    // exec() only calls that are safe there.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(limit - Clock::now());
    // Should this loader be killed, the step still ends soon after its limit.
    const unsigned backstop = static_cast<unsigned>(std::max<long long>(left.count(), 0)) + 2;
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int inputFd = input ? static_cast<int>(input->native()) : devNull;

    const pid_t pid = fork();
    if (pid == 0)
    {
        setpgid(0, 0);
        if (inputFd >= 0)
            dup2(inputFd, STDIN_FILENO);
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        for (int signal : {SIGPIPE, SIGALRM, SIGCHLD})
            sigaction(signal, &byDefault, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        alarm(backstop); // kept across exec()
        execv(argv[0], argv.data());
        _exit(127);
    }
    const int forkError = errno;
    if (devNull >= 0)
        close(devNull);
    close(pipeFds[1]);
    if (pid < 0)
    {
        close(pipeFds[0]);
        outcome.code = forkError;
        return outcome;
    }

    int reader = pipeFds[0];
    bool reaped = false;
    bool killed = false;
    int waitStatus = 0;
    // After the end, what is left in the pipe is read for at most this long
    // (a process it started could hold the pipe open).
    Clock::time_point drainLimit = Clock::time_point::max();
    while (reader >= 0 || !reaped)
    {
        if (!reaped && waitpid(pid, &waitStatus, WNOHANG) == pid)
        {
            reaped = true;
            drainLimit = Clock::now() + std::chrono::seconds(1);
        }
        const Clock::time_point now = Clock::now();
        if (reaped && now >= drainLimit)
            break;
        if (!reaped && !killed)
        {
            const int stop = stopRequested();
            if (now >= limit || (stop && interruptible))
            {
                outcome.end = now >= limit ? StepOutcome::TimedOut : StepOutcome::Stopped;
                kill(-pid, SIGKILL);
                kill(pid, SIGKILL);
                killed = true;
            }
        }
        if (reminder && reminder->action && now >= reminder->when)
        {
            reminder->action();
            reminder->action = nullptr;
        }

        Clock::time_point next = reaped ? drainLimit : limit;
        if (reminder && reminder->action)
            next = std::min(next, reminder->when);
        pollfd fds[2] = {{g_wakeRead, POLLIN, 0}, {reader, POLLIN, 0}};
        const int count = reader >= 0 ? 2 : 1;
        if (poll(fds, count, killed ? 50 : millisecondsUntil(next)) <= 0)
            continue;
        if (fds[0].revents)
            drainWakeUps();
        if (count == 2 && fds[1].revents)
        {
            char buffer[4096];
            const ssize_t got = read(reader, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
            {
                close(reader);
                reader = -1;
                continue;
            }
            if (output == Output::Shown)
                say(std::string(buffer, static_cast<size_t>(got)));
            outcome.output.append(buffer, static_cast<size_t>(got));
            if (outcome.output.size() > 2 * kKeptOutput)
                outcome.output.erase(0, outcome.output.size() - kKeptOutput);
        }
    }
    if (reader >= 0)
        close(reader);
    if (!killed)
    {
        if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 127 && outcome.output.empty())
            outcome.end = StepOutcome::NotStarted; // exec() failed
        else if (WIFEXITED(waitStatus))
        {
            outcome.end = StepOutcome::Exited;
            outcome.code = WEXITSTATUS(waitStatus);
        }
        else
        {
            outcome.end = StepOutcome::Signalled;
            outcome.code = WTERMSIG(waitStatus);
        }
    }
    return outcome;
}
