/*
 * Starts the program with CreateProcessW from a command line and an environment block, and keeps
 * the process handle for all later waits. ended() is waitForExit() without waiting time; the first
 * successful wait stores the exit code in m_status, which answers from then on. When the start
 * fails, m_process stays null and m_pid 0, so waits return none.
 */
#include "support/program_run.h"

#include <windows.h>

ProgramRun::ProgramRun(const Text& program, const std::vector<Text>& args, const Text& workingDir,
                       const std::map<Text, Text>& set, const std::vector<Text>& unset)
{
    std::wstring commandLine = L"\"" + program + L"\"";
    for (const std::wstring& arg : args)
        commandLine += L" " + arg;

    std::map<std::wstring, std::wstring> env;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1)
    {
        // Entries such as "=C:=C:\dir" (a drive's current folder) are left out.
        const std::wstring text = entry;
        const size_t eq = text.find(L'=', 1);
        if (eq != std::wstring::npos)
            env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : set)
        env[name] = value;
    for (const std::wstring& name : unset)
        env.erase(name);
    std::wstring envBlock;
    for (const auto& [name, value] : env)
        envBlock += name + L"=" + value + L'\0';
    envBlock += L'\0';

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it gets a buffer of our own. The thread
    // handle is closed at once, the process handle only in the destructor.
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                       CREATE_UNICODE_ENVIRONMENT, envBlock.data(), workingDir.c_str(), &startup,
                       &info))
    {
        m_process = info.hProcess;
        m_pid = info.dwProcessId;
        CloseHandle(info.hThread);
    }
}

ProgramRun::~ProgramRun()
{
    if (!m_process)
        return;
    // TerminateProcess() only sets the end going, so up to 5 seconds are given for it before the
    // handle is closed.
    if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT)
    {
        TerminateProcess(m_process, 1000);
        WaitForSingleObject(m_process, 5000);
    }
    CloseHandle(m_process);
}

bool ProgramRun::ended()
{
    return waitForExit(0).has_value();
}

std::optional<ProgramRun::Status> ProgramRun::waitForExit(int timeoutMs)
{
    if (!m_status && m_process && WaitForSingleObject(m_process, DWORD(timeoutMs)) == WAIT_OBJECT_0)
    {
        DWORD code = 0;
        GetExitCodeProcess(m_process, &code);
        m_status = code;
    }
    return m_status;
}
