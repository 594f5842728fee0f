#pragma once

#include <cstdint>

#include "time/LayerTimer.h"

namespace hx::test {

// A layer timer of 16 ms ticks driven by hand on the test's thread; it is
// the process's layer timer while it lives.
class SteppedLayerTimer : public LayerTimer::TickSource {
public:
    SteppedLayerTimer() : mTimer(16, *this) {}
    ~SteppedLayerTimer() override { LayerTimer::ReleaseSingleton(); }
    SteppedLayerTimer(const SteppedLayerTimer&) = delete;
    SteppedLayerTimer& operator=(const SteppedLayerTimer&) = delete;

    uint64_t Now() override { return mNowQs; }
    void Step(int ticks)
    {
        for (int i = 0; i < ticks; ++i) {
            mNowQs += 16'000;
            mTimer.Tick();
        }
    }

    uint64_t mNowQs = 1'000'000;
    LayerTimer mTimer;
};

}  // namespace hx::test
