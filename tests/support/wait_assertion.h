#pragma once
// The waits of wait.h in the GoogleTest tests: a wait that times out is a
// failed assertion result, so ASSERT_TRUE and EXPECT_TRUE on it show what
// it waited for.

#include "support/wait.h"

#include <gtest/gtest.h>

inline ::testing::AssertionResult asAssertion(const WaitResult& result)
{
    if (result)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << result.failure();
}

// Waits without serving any event loop: in the tests that drive the program
// from outside, and in the dialog's tests where no tick may come meanwhile.
inline ::testing::AssertionResult waitQuietlyFor(const std::string& what,
                                                 const std::function<bool()>& condition,
                                                 int timeoutMs = 20000)
{
    return asAssertion(waitUntil(what, condition, timeoutMs));
}
