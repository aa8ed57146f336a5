/*
 * Prepares environment, arguments and open flags in the parent, then forks; the child changes
 * folder, redirects its output and calls execve. m_pid stays 0 when fork fails. m_status stays
 * empty until waitpid has reaped the child, which is how ended(), waitForExit() and the destructor
 * know whether there is still a process to wait for.
 */
#include "support/file_bytes.h"
#include "support/program_run.h"
#include "support/wait.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ProgramRun::ProgramRun(const Text& program, const std::vector<Text>& args, const Text& workingDir,
                       const std::map<Text, Text>& set, const std::vector<Text>& unset)
    : ProgramRun(program, args, workingDir, set, unset, Output())
{
}

ProgramRun::ProgramRun(const Text& program, const std::vector<Text>& args, const Text& workingDir,
                       const std::map<Text, Text>& set, const std::vector<Text>& unset,
                       const Output& output)
    : m_output(output)
{
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e)
    {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : set)
        env[key] = value;
    for (const std::string& name : unset)
        env.erase(name);

    std::vector<std::string> envText;
    for (const auto& [key, value] : env)
        envText.push_back(key + "=" + value);
    // These pointers lead into envText's strings, so envText has to be complete first: growing it
    // later could move them.
    std::vector<char*> envp;
    for (std::string& s : envText)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = {program};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argText)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const int flags = O_WRONLY | O_CREAT | (output.append ? O_APPEND : O_TRUNC);

    const pid_t pid = fork();
    if (pid == 0)
    {
        // _exit() leaves out the exit handlers and stdio buffers copied from the parent. 126 and
        // 127 reach status() as exit codes, although started() is true.
        if (chdir(workingDir.c_str()) != 0)
            _exit(126);
        if (!output.out.empty())
        {
            const int out = open(output.out.c_str(), flags, 0644);
            dup2(out, 1);
            // One descriptor serves both streams, so they share a write position; without append,
            // opening the file twice would let them overwrite each other.
            if (output.err == output.out)
                dup2(out, 2);
        }
        if (!output.err.empty() && output.err != output.out)
            dup2(open(output.err.c_str(), flags, 0644), 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    m_pid = pid > 0 ? pid : 0;
}

ProgramRun::~ProgramRun()
{
    // A reaped child is left alone, since its number may belong to another process by now.
    if (m_pid && !m_status)
    {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

bool ProgramRun::ended()
{
    int status = 0;
    // WNOHANG returns 0 while the child runs. Exit code 3 gives 3, an end by SIGKILL (9) gives
    // 1009.
    if (m_pid && !m_status && waitpid(m_pid, &status, WNOHANG) == m_pid)
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return m_status.has_value();
}

std::optional<ProgramRun::Status> ProgramRun::waitForExit(int timeoutMs)
{
    waitUntil(
        "the end of process " + std::to_string(m_pid), [this] { return ended(); }, timeoutMs);
    return m_status;
}

std::string ProgramRun::output() const
{
    std::string text;
    if (!m_output.out.empty())
        text += readFileBytes(m_output.out);
    if (!m_output.err.empty() && m_output.err != m_output.out)
        text += readFileBytes(m_output.err);
    return text;
}
