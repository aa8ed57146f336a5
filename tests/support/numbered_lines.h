#pragma once
// What the fake loader writes for "outfill N": numbered lines, cut at N
// bytes; and for "outline N": N letters, a to z over and over, no line end.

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

inline std::string letterLine(size_t size, size_t from = 0)
{
    std::string out(size, ' ');
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>('a' + (from + i) % 26);
    return out;
}
