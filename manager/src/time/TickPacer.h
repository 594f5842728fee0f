#pragma once

#include <cstdint>

namespace hx {

// Keeps the layer timer's mean tick at its period although a single wait
// lasts whole milliseconds: the drift of every cycle is carried over into the
// next waits. Early cycles stretch later waits by at most half a period; late
// cycles shorten them, and more than a period of lateness is worked off by
// ticking without waiting. Used by the one thread that ticks.
class TickPacer {
public:
    explicit TickPacer(uint32_t periodQs) : mPeriod(periodQs) {}

    // A cycle began at startQs and its tick is done at nowQs (both in
    // microseconds): the milliseconds to wait before the next tick, 0 to tick
    // again at once.
    uint32_t NextWait(uint64_t startQs, uint64_t nowQs);

    int64_t Accumulator() const { return mAccumulator; }

private:
    int64_t mPeriod;
    int64_t mAccumulator = 0;  // microseconds the ticks are late (negative: early)
};

}  // namespace hx
