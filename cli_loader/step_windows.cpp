#include "cli_loader/step.h"

#include "cli_loader/output.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace
{

std::atomic<int> g_stopSignal{0};
HANDLE g_wake = nullptr; // set when a stop is requested

// What a step keeps of its output, for telling its failures apart.
constexpr size_t kKeptOutput = 64 * 1024;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    int none = 0;
    g_stopSignal.compare_exchange_strong(none, 2); // as SIGINT
    SetEvent(g_wake);
    return TRUE;
}

DWORD millisecondsUntil(Clock::time_point when)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left + 1, 0, 60 * 1000));
}

std::wstring wide(const std::string& utf8)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring out(size > 0 ? size - 1 : 0, L'\0');
    if (size > 1)
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), size);
    return out;
}

// One argument as the C runtime's command-line parser takes it back.
std::wstring quoted(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument)
    {
        if (c == L'\\')
        {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// Reads a step's output until its pipe closes.
class OutputReader
{
public:
    OutputReader(HANDLE pipe, Output output) : m_pipe(pipe), m_output(output)
    {
        m_thread = std::thread([this] { read(); });
    }
    ~OutputReader() { finish(); }
    // Waits for the pipe's end: what the step wrote, the end of it.
    std::string finish()
    {
        if (m_thread.joinable())
        {
            m_thread.join();
            CloseHandle(m_pipe);
        }
        return m_text;
    }

private:
    void read()
    {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(m_pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        {
            if (m_output == Output::Shown)
                say(std::string(buffer, got));
            std::lock_guard<std::mutex> lock(m_mutex);
            m_text.append(buffer, got);
            if (m_text.size() > 2 * kKeptOutput)
                m_text.erase(0, m_text.size() - kKeptOutput);
        }
    }

    HANDLE m_pipe;
    Output m_output;
    std::mutex m_mutex;
    std::string m_text;
    std::thread m_thread;
};

} // namespace

void setUpSignals()
{
    g_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

int stopRequested()
{
    return g_stopSignal;
}

void pause(Clock::time_point until)
{
    while (!stopRequested() && Clock::now() < until)
        WaitForSingleObject(g_wake, millisecondsUntil(until));
}

StepOutcome runStep(const std::string& program, const std::vector<std::string>& arguments,
                    Clock::time_point limit, Output output, bool interruptible, Reminder* reminder,
                    const PrivateCopy* input)
{
    StepOutcome outcome;
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0))
    {
        outcome.code = static_cast<int>(GetLastError());
        return outcome;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE inputHandle = input
                             ? reinterpret_cast<HANDLE>(input->native())
                             : CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           &inherited, OPEN_EXISTING, 0, nullptr);

    std::wstring commandLine = quoted(wide(program));
    for (const std::string& argument : arguments)
        commandLine += L" " + quoted(wide(argument));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputHandle;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process = {};
    // Its own job, which ends with the loader: should the loader be ended,
    // the step and whatever it started end with it.
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job)
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    const BOOL started =
        CreateProcessW(wide(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
    const DWORD startError = GetLastError();
    CloseHandle(writeEnd);
    if (!input && inputHandle != INVALID_HANDLE_VALUE)
        CloseHandle(inputHandle);
    if (!started)
    {
        CloseHandle(readEnd);
        if (job)
            CloseHandle(job);
        outcome.code = static_cast<int>(startError);
        return outcome;
    }
    if (job)
        AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);

    bool killed = false;
    {
        OutputReader reader(readEnd, output);
        for (;;)
        {
            const Clock::time_point now = Clock::now();
            if (!killed && (now >= limit || (stopRequested() && interruptible)))
            {
                outcome.end = now >= limit ? StepOutcome::TimedOut : StepOutcome::Stopped;
                if (job)
                    TerminateJobObject(job, 1);
                TerminateProcess(process.hProcess, 1);
                killed = true;
            }
            if (reminder && reminder->action && now >= reminder->when)
            {
                reminder->action();
                reminder->action = nullptr;
            }
            Clock::time_point next = limit;
            if (reminder && reminder->action)
                next = std::min(next, reminder->when);
            const HANDLE waited[2] = {process.hProcess, g_wake};
            const DWORD woke = WaitForMultipleObjects(interruptible ? 2 : 1, waited, FALSE,
                                                      killed ? 50 : millisecondsUntil(next));
            if (woke == WAIT_OBJECT_0)
                break;
        }
        // Whatever the step left running ends now, and with it its hold on
        // the pipe, so that the reader sees the end.
        if (job)
        {
            TerminateJobObject(job, 1);
            CloseHandle(job);
        }
        outcome.output = reader.finish();
    }
    if (!killed)
    {
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        outcome.end = StepOutcome::Exited;
        outcome.code = static_cast<int>(code);
    }
    CloseHandle(process.hProcess);
    return outcome;
}
