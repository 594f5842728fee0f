#pragma once

#include <gtest/gtest.h>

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

}  // namespace hx::test
