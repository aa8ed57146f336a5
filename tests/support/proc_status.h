#pragma once
// A figure of a process from Linux's /proc/PID/status, for the benchmarks.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/types.h>

// The value of a field given in KiB, such as "VmHWM:"; -1 when the process
// or the field is not there.
inline long statusKb(pid_t pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
    {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + strlen(field) + 1);
    }
    return -1;
}
