#pragma once
// Reads a finished run record back: whether its output part is exactly what
// the loader wrote.

#include <string>

// The record starts with a few header lines and an empty line, and ends with
// its closing lines; an unfinished last line of output is ended before them.
inline bool recordHoldsExactly(const std::string& record, const std::string& expected)
{
    const size_t head = record.find("\n\n");
    const size_t end = record.rfind("\nEnded: ");
    if (head == std::string::npos || end == std::string::npos || end < head + 2)
        return false;
    const std::string output = record.substr(head + 2, end - head - 2);
    if (!expected.empty() && expected.back() != '\n')
        return output == expected + "\n";
    return output == expected;
}
