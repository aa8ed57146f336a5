#pragma once
// Waiting on a condition for a bounded time, in the tests and benchmarks.
// Every wait is told what it waits for; one that times out comes back false
// with the words "timed out after N ms waiting for: WHAT", which the
// caller's assertion (wait_assertion.h) or report shows.

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

class WaitResult
{
public:
    static WaitResult held() { return WaitResult(std::string()); }
    static WaitResult timedOut(int timeoutMs, const std::string& what)
    {
        return WaitResult("timed out after " + std::to_string(timeoutMs) +
                          " ms waiting for: " + what);
    }

    explicit operator bool() const { return m_failure.empty(); }
    // Empty when the condition held.
    const std::string& failure() const { return m_failure; }

private:
    explicit WaitResult(std::string failure) : m_failure(std::move(failure)) {}

    std::string m_failure;
};

// What a wait does between two looks at its condition.
struct WaitPace
{
    int pauseMs = 5;
    std::function<void()> meanwhile; // the toolkit's event loop, for one
};

// Looks at `condition` until it holds or `timeoutMs` have passed.
inline WaitResult waitUntil(const std::string& what, const std::function<bool()>& condition,
                            int timeoutMs = 20000, const WaitPace& pace = {})
{
    const auto start = std::chrono::steady_clock::now();
    while (!condition())
    {
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs))
            return WaitResult::timedOut(timeoutMs, what);
        if (pace.meanwhile)
            pace.meanwhile();
        std::this_thread::sleep_for(std::chrono::milliseconds(pace.pauseMs));
    }
    return WaitResult::held();
}
