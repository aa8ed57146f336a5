#pragma once
// One start of a program in a process of its own, for the tests and
// benchmarks that drive the built program from outside: started in a given
// folder with this process's environment changed, and killed if it still
// runs when the object goes. program_run_posix.cpp and
// program_run_windows.cpp hold the two systems' ways.

#include <map>
#include <optional>
#include <string>
#include <vector>

class ProgramRun
{
public:
#ifdef _WIN32
    using Text = std::wstring; // names as Windows takes them
    using Id = unsigned long;
    using Status = unsigned long; // the exit code
#else
    using Text = std::string;
    using Id = int;
    using Status = int; // the exit status, or 1000 + the signal that ended it
#endif

    // `program` is run with `args` in `workingDir`, with the variables of
    // `set` added to this process's environment (or changed) and those of
    // `unset` taken out. On Windows the arguments go onto the command line
    // as they are.
    ProgramRun(const Text& program, const std::vector<Text>& args, const Text& workingDir,
               const std::map<Text, Text>& set = {}, const std::vector<Text>& unset = {});
#ifndef _WIN32
    // Files for the program's standard output and error: an empty name keeps
    // this process's, the same name twice puts both into one file. A file is
    // emptied first unless `append`.
    struct Output
    {
        Text out, err;
        bool append = false;
    };
    ProgramRun(const Text& program, const std::vector<Text>& args, const Text& workingDir,
               const std::map<Text, Text>& set, const std::vector<Text>& unset,
               const Output& output);
    // What it wrote into those files, standard output first.
    std::string output() const;
#endif
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool started() const
    {
        return m_pid != 0;
    }
    Id pid() const
    {
        return m_pid;
    }

    // Whether it has ended; once it has, status() says how.
    bool ended();
    std::optional<Status> status() const
    {
        return m_status;
    }
    // Its status once it has ended by itself within `timeoutMs`, or none.
    std::optional<Status> waitForExit(int timeoutMs = 20000);

private:
    Id m_pid = 0;
    std::optional<Status> m_status;
#ifdef _WIN32
    void* m_process = nullptr; // its handle
#else
    Output m_output;
#endif
};
