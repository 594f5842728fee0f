#pragma once

#include <cstdint>

#include "time/LayerTimer.h"

namespace sl::test {

// Microseconds a test advances by hand.
class HandTicks : public hx::LayerTimer::TickSource {
public:
    uint64_t Now() override { return mNow; }
    uint64_t mNow = 1000000;
};

}  // namespace sl::test
