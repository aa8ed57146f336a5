#pragma once
// The output the fake loader writes for "outfill N": numbered lines, cut at N bytes.

#include <cstdio>
#include <string>

inline std::string numberedLines(size_t size)
{
    std::string out;
    for (size_t line = 0; out.size() < size; ++line)
    {
        char buf[64];
        snprintf(buf, sizeof buf, "line %06zu abcdefghijklmnopqrstuvwxyz 0123456789\n", line);
        out += buf;
    }
    out.resize(size);
    return out;
}
