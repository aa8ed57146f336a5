#pragma once
// One loader at a time on the printer's board.

#include <string>

// Takes the user's loader lock, a file in XDG_RUNTIME_DIR (or /tmp) held
// with flock() for as long as this loader runs. Its descriptor is not
// closed on exec, so a tool the loader runs holds it too, until that tool
// has ended, even when the loader itself was killed.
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
    int m_fd = -1;
    std::string m_problem;
};
