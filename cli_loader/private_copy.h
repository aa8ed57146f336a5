#pragma once
// The copy of the firmware that dfu-programmer is given, as its standard
// input: a file in the temporary folder that has no name from the start (or
// loses it at once, or is deleted when its last handle closes), readable by
// this user only, so that nobody can replace or remove it while the loader
// waits, and nothing stays behind however the loader ends.

#include <cstdint>
#include <string>

class PrivateCopy
{
public:
    PrivateCopy() = default;
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;
    ~PrivateCopy();

    // Writes `text` into a new copy, read from its start; false when it
    // cannot, with the system's reason in `problem()`.
    bool write(const std::string& text);

    // The folder it was made in, for the user when it cannot be.
    const std::string& folder() const { return m_folder; }
    const std::string& problem() const { return m_problem; }
    // The system's file: a descriptor, or a handle on Windows.
    intptr_t native() const { return m_native; }
    // What dfu-programmer is told to read: its standard input.
    static const char* nameForTool() { return "STDIN"; }

private:
    std::string m_folder;
    std::string m_problem;
    intptr_t m_native = -1;
};
