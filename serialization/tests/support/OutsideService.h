#pragma once

// Tests that need a service from outside the test program (squid,
// tinyproxy, a port that only root may bind). The continuous integration
// (CI=true) provides every one of them, so there a missing one fails the
// test; elsewhere the test is skipped, and CTest shows the suite as not
// run instead of counting it passed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace sl::test {

inline bool InContinuousIntegration()
{
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

}  // namespace sl::test

// Ends the test for want of the service that message names: failed in the
// continuous integration, skipped elsewhere.
#define SL_WITHOUT_SERVICE(message)                     \
    if (::sl::test::InContinuousIntegration()) {         \
        GTEST_FAIL() << message << " (CI provides it)";  \
    } else                                               \
        GTEST_SKIP() << message
