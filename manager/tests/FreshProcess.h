#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace hx::test {

// Runs body in a fresh process of its own, for what sets up process-wide
// state once (the option parser's words, a shared coder) whatever ran
// before, and expects it to pass.
inline void ExpectPassesInFreshProcess(void (*body)())
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// The number of a process that has ended and been reaped, 0 when none
// could be started: what a process that died leaves in the names it made.
inline pid_t EndedProcessId()
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    return child > 0 && ::waitpid(child, nullptr, 0) == child ? child : 0;
}

}  // namespace hx::test
