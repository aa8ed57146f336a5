#pragma once
// Reads the record of a loader run back. It starts with a few header lines
// and an empty line, then holds what the loader wrote (an unfinished last
// line ended by the record), and, once the run has ended, its closing lines
// from "Ended: " on.

#include <string>

// Where the loader's output starts in `record`: after the header's empty
// line, or at the start of a record that has none.
inline size_t recordedOutputStart(const std::string& record)
{
    const size_t gap = record.find("\n\n");
    return gap == std::string::npos ? 0 : gap + 2;
}

// Whether `record` has its header and, after it, its closing lines.
inline bool recordIsFinished(const std::string& record)
{
    const size_t gap = record.find("\n\n");
    const size_t end = record.rfind("\nEnded: ");
    return gap != std::string::npos && end != std::string::npos && end >= gap + 2;
}

// What the loader wrote, as `record` holds it; in the record of an
// unfinished run, everything after the header.
inline std::string recordedOutput(const std::string& record)
{
    const size_t start = recordedOutputStart(record);
    const size_t end = record.rfind("\nEnded: ");
    return record.substr(start,
                         end == std::string::npos || end < start ? std::string::npos : end - start);
}

// Whether `record` is finished and holds exactly `written`, what the loader
// wrote, with the line end the record adds to an unfinished last line.
inline bool recordHoldsExactly(const std::string& record, const std::string& written)
{
    const bool endsLine = written.empty() || written.back() == '\n';
    return recordIsFinished(record) &&
           recordedOutput(record) == (endsLine ? written : written + "\n");
}
