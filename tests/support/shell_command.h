#pragma once
// Shell commands of the POSIX tests and benchmarks that drive the emulated
// board and the tools around it.

#include <cstdio>
#include <optional>
#include <string>
#include <sys/wait.h>

// Quoted for the shell; the callers' own paths hold no quote.
inline std::string shellQuoted(const std::string& text)
{
    return "'" + text + "'";
}

// A shell command's standard output, or none when it fails.
inline std::optional<std::string> commandOutput(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, got);
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}
