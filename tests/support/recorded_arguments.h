#pragma once
// What the fake loader records of its arguments (FAKE_LOADER_RECORD), read
// back.

#include "support/file_bytes.h"

#include <string>
#include <vector>

// Its arguments, its own name first, as the record file `name` holds them:
// each ended by a zero byte, in the bytes it was given on POSIX systems and
// in UTF-8 on Windows. `name` as readFileBytes() takes it.
template <typename Name> std::vector<std::string> recordedArguments(const Name& name)
{
    const std::string record = readFileBytes(name);
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t end; (end = record.find('\0', start)) != std::string::npos; start = end + 1)
        args.push_back(record.substr(start, end - start));
    return args;
}
