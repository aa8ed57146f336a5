#pragma once
// One run of a tool (dfu-programmer), with a time limit of its own, and
// the loader's signals.

#include "cli_loader/private_copy.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

// How a step ended.
struct StepOutcome
{
    enum End
    {
        Exited,     // `code` is its exit status
        Signalled,  // `code` is the signal that ended it
        TimedOut,   // it ran past its time limit and was killed
        Stopped,    // this loader was asked to stop, and killed it
        NotStarted, // it could not be started; `code` is the errno
    };
    End end = NotStarted;
    int code = 0;
    std::string output; // what it wrote, both streams in their order (the end of it)

    bool succeeded() const { return end == Exited && code == 0; }
};

// Something to do once while a step runs, at a given time.
struct Reminder
{
    Clock::time_point when;
    std::function<void()> action;
};

enum class Output
{
    Kept,  // read by the loader only (questions to the board)
    Shown, // also passed on to the loader's own output as it comes
};

// Installs the handlers that make SIGTERM, SIGINT and SIGHUP (on Windows
// Ctrl-C and Ctrl-Break) a request to stop (see stopRequested()) and
// SIGPIPE harmless. A signal the loader was started with ignored (nohup)
// stays ignored, for its tools too. Call once, first.
void setUpSignals();

// The signal that asked the loader to stop, or 0.
int stopRequested();

// Waits until `until`, or less when a stop is requested.
void pause(Clock::time_point until);

// Runs `program` with `arguments`, its input `input` (or empty), its
// standard output and error one pipe. It is killed at `limit`. A stop
// request kills it too when `interruptible`; otherwise the step runs to its
// end, as a write cut short would leave the board half written.
// On POSIX systems it runs in a process group of its own, so that a Ctrl-C
// at a terminal does not cut a write short, and should the loader itself be
// killed, an alarm ends it shortly after `limit` all the same. On Windows it
// runs in a job that ends with the loader.
StepOutcome runStep(const std::string& program, const std::vector<std::string>& arguments,
                    Clock::time_point limit, Output output, bool interruptible,
                    Reminder* reminder = nullptr, const PrivateCopy* input = nullptr);
