#pragma once

// Waiting for what the stand-ins announce on the main event queue: the
// test's thread dispatches it meanwhile, as the main thread would.

#include <chrono>
#include <functional>

#include "runloop/EventQueue.h"

namespace platform::test {

// Dispatches the main queue until the condition holds, at most bound;
// false when it did not come to hold.
inline bool DispatchUntil(std::chrono::milliseconds bound, const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        EventQueue::Main().RunEvents(1, std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace platform::test
