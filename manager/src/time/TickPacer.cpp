#include "TickPacer.h"

#include <algorithm>

namespace hx {

uint32_t TickPacer::NextWait(uint64_t startQs, uint64_t nowQs)
{
    const int64_t maxLate = 10 * mPeriod;
    int64_t elapsed = nowQs > startQs ? static_cast<int64_t>(std::min<uint64_t>(nowQs - startQs, maxLate)) : 0;
    int64_t accumulator = mAccumulator + std::clamp(elapsed - mPeriod, -mPeriod, maxLate);
    // Also lateness that builds up over many cycles is made up for ten
    // periods at most, as that of a single stall.
    accumulator = std::clamp(accumulator, -(mPeriod / 2), maxLate);
    // A tick at once works off a period by itself: the next cycle, some
    // microseconds long, counts that much early.
    mAccumulator = accumulator;
    if (accumulator > mPeriod) {
        return 0;
    }
    // 1024 rather than 1000: waits err on the short side, the accumulator
    // makes up the rest.
    return static_cast<uint32_t>(std::max<int64_t>((mPeriod - accumulator) / 1024, 4));
}

}  // namespace hx
