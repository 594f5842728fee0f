#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "time/LayerTimer.h"

namespace sl::test {

// Microseconds a test advances by hand; any thread may read them (a stack
// reads the timer's clock where it starts a connect).
class HandTicks : public hx::LayerTimer::TickSource {
public:
    uint64_t Now() override { return mNow.load(); }
    std::atomic<uint64_t> mNow{1000000};
};

// The process's layer timer for a test that starts no threads: ticked by
// the test, 16 ms a tick.
class HandTimer {
public:
    HandTimer() : mTimer(std::make_unique<hx::LayerTimer>(16, mTicks)) {}

    void Tick(int ticks = 1)
    {
        for (int tick = 0; tick < ticks; ++tick) {
            mTicks.mNow += 16000;
            mTimer->Tick();
        }
    }

private:
    HandTicks mTicks;
    std::unique_ptr<hx::LayerTimer> mTimer;
};

}  // namespace sl::test
