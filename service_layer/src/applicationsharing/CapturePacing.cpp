#include "applicationsharing/CapturePacing.h"

#include <algorithm>
#include <utility>

#include "time/Time.h"

namespace service_layer {

CaptureClock::CaptureClock() : mQs(&hx::time::time_qs), mMs(&hx::time::time_ms) {}

CaptureClock::CaptureClock(Source microseconds, Source milliseconds)
    : mQs(std::move(microseconds)), mMs(std::move(milliseconds))
{
}

uint32_t CapturePacing::CycleMs(uint64_t nowMs, uint64_t lastPointerMoveMs)
{
    return nowMs >= lastPointerMoveMs + kPointerQuietMs ? kSlowCycleMs : kFastCycleMs;
}

int32_t CapturePacing::Refill(int32_t budget, uint32_t maxPending, uint32_t cycleMs, uint64_t nowUs, uint64_t dueUs)
{
    uint64_t refill = RefillOf(cycleMs);
    if (maxPending == 0 && budget <= 0) {
        const uint64_t late = nowUs >= dueUs ? (nowUs - dueUs) / 1000 : 0;
        // late is compared before it is multiplied, so a long idle time
        // cannot wrap the product.
        refill += late >= refill ? refill : std::min<uint64_t>(late * kCatchUpPerMs, refill);
    }
    const int64_t fresh = std::max<int64_t>(static_cast<int64_t>(refill) - static_cast<int64_t>(maxPending), 0);
    const int64_t repaid = static_cast<int64_t>(refill) + budget;
    return static_cast<int32_t>(std::min(fresh, repaid));
}

float CapturePacing::BytesPerPixel(uint64_t sentBytes, uint64_t grabbedArea)
{
    if (grabbedArea == 0) {
        return kFirstBytesPerPixel;
    }
    return static_cast<float>(sentBytes) / static_cast<float>(grabbedArea);
}

uint32_t CapturePacing::Allowance(int32_t budget, float bytesPerPixel)
{
    if (budget <= 0) {
        return 0;
    }
    const float pixels = static_cast<float>(budget) / bytesPerPixel;
    if (!(pixels > 0.0f)) {
        return 0;
    }
    if (pixels >= 4294967296.0f) {
        return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(pixels);
}

uint32_t CapturePacing::WaitAfterPass(uint64_t elapsedMs)
{
    return elapsedMs + kShortestWaitMs >= kPassPeriodMs ? kShortestWaitMs
                                                       : kPassPeriodMs - static_cast<uint32_t>(elapsedMs);
}

void CapturePassSchedule::Begin(uint64_t startUs)
{
    mDueUs = std::max(mDueUs, startUs) + kPeriodUs;
}

uint32_t CapturePassSchedule::WaitMs(uint64_t nowUs, uint64_t endUs) const
{
    const uint64_t saved = kPeriodUs * kSavedPasses;
    const uint64_t allowed = mDueUs > saved ? mDueUs - saved : 0;
    const uint64_t earliest = std::max(allowed, endUs + kShortestWaitUs);
    return earliest <= nowUs ? 0 : static_cast<uint32_t>((earliest - nowUs + 999) / 1000);
}

void SharedStopWatchCounter::Add(uint64_t elapsed)
{
    mRuns.fetch_add(1, std::memory_order_relaxed);
    mTotal.fetch_add(elapsed, std::memory_order_relaxed);
    uint64_t seen = mMaximum.load(std::memory_order_relaxed);
    while (elapsed > seen && !mMaximum.compare_exchange_weak(seen, elapsed, std::memory_order_relaxed)) {
    }
    if (elapsed == 0) {
        return;
    }
    seen = mMinimum.load(std::memory_order_relaxed);
    while ((seen == 0 || elapsed < seen) &&
           !mMinimum.compare_exchange_weak(seen, elapsed, std::memory_order_relaxed)) {
    }
}

void SharedStopWatchCounter::Reset()
{
    mRuns.store(0, std::memory_order_relaxed);
    mTotal.store(0, std::memory_order_relaxed);
    mMaximum.store(0, std::memory_order_relaxed);
    mMinimum.store(0, std::memory_order_relaxed);
}

}  // namespace service_layer
