#pragma once
// One loader at a time on the printer's board.

#include <cstdint>
#include <string>

// Takes the user's loader lock for as long as this loader runs. On POSIX
// systems a file in XDG_RUNTIME_DIR (or /tmp) held with flock(), whose
// descriptor is not closed on exec, so that a tool the loader runs holds it
// too, until that tool has ended, even when the loader itself was killed.
// On Windows a mutex of the session.
class BoardLock
{
public:
    enum Result
    {
        Taken,
        Busy,   // another loader holds it
        Failed, // the lock file cannot be used; `problem()` says why
    };

    BoardLock() = default;
    BoardLock(const BoardLock&) = delete;
    BoardLock& operator=(const BoardLock&) = delete;
    ~BoardLock();

    Result take();
    const std::string& problem() const { return m_problem; }

private:
    intptr_t m_fd = -1; // a descriptor, or a handle on Windows
    std::string m_problem;
};
