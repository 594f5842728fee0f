#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace service_layer {

// The clocks the capture loop and its profile read: time_qs and time_ms
// unless a test steps its own. Set before the loop runs; read by the capture
// and the timer thread.
struct CaptureClock {
    using Source = std::function<uint64_t()>;

    CaptureClock();
    CaptureClock(Source microseconds, Source milliseconds);

    uint64_t Qs() const { return mQs(); }
    uint64_t Ms() const { return mMs(); }

    Source mQs;
    Source mMs;
};

// The decisions of the capture loop that need no window tree: the budget
// cycle, the refill of the send budget, the cut allowance of a window and
// the wait at the end of a pass. Pure functions, driven by the loop on its
// thread and by the tests on any clock.
struct CapturePacing {
    static constexpr uint32_t kPassPeriodMs = 50;
    static constexpr uint32_t kShortestWaitMs = 12;
    static constexpr uint32_t kIdleWaitMs = 50;
    static constexpr uint64_t kPointerQuietMs = 2500;
    static constexpr uint32_t kFastCycleMs = 50;
    static constexpr uint32_t kSlowCycleMs = 500;
    static constexpr uint32_t kSendRate = 102400;      // bytes per second
    static constexpr uint32_t kCatchUpPerMs = 102;     // bytes per millisecond late
    static constexpr float kFirstBytesPerPixel = 0.05f;
    static constexpr int kBandRows = 48;
    static constexpr int kSentGrid = 48;
    static constexpr int kPendingPriority = 5;
    // Tiles shown with a JPEG part that stay unchanged for one to two steps
    // are sent again losslessly; a lossless tile takes about this many bytes.
    static constexpr uint32_t kStillStepMs = 400;
    static constexpr int32_t kLosslessBytesPerTile = 128;

    // The fast cycle while the pointer placed by remote control moved
    // within the quiet time, else the slow one.
    static uint32_t CycleMs(uint64_t nowMs, uint64_t lastPointerMoveMs);
    // The bytes one cycle hands out.
    static uint32_t RefillOf(uint32_t cycleMs) { return cycleMs * kSendRate / 1000; }
    // The budget after a refill due at dueUs and made at nowUs (nowUs >=
    // dueUs): an overrun is paid back, an unspent rest is dropped, the
    // fullest sink's backlog is taken off, and a late refill with nothing
    // pending catches up by at most one more refill.
    static int32_t Refill(int32_t budget, uint32_t maxPending, uint32_t cycleMs, uint64_t nowUs, uint64_t dueUs);
    // A window's bytes-per-pixel estimate from its history.
    static float BytesPerPixel(uint64_t sentBytes, uint64_t grabbedArea);
    // The pixels the budget allows at that estimate, saturated to 32 bits;
    // nothing for a budget of 0 or less.
    static uint32_t Allowance(int32_t budget, float bytesPerPixel);
    // The wait after a grabbing pass that took elapsedMs.
    static uint32_t WaitAfterPass(uint64_t elapsedMs);
};

// When the capture loop begins its next pass, for a capturer whose every
// change is announced by a notice. A pass that took an announcement, left
// work pending or was held back is followed by the next one after the
// regular wait; after any other pass the loop is idle and waits for an
// announcement, which begins a pass at once. Over any stretch of time passes
// average no more often than one a pass period: an idle spell saves up at
// most one pass, so a pass begun at once may be followed by one more after
// the shortest wait before the period rules again (a bucket of two passes,
// filled at the pass rate). An idle loop still passes once a slow cycle, for
// what nothing announces. The capture thread's; tests step it on their own
// clock.
class CapturePassSchedule {
public:
    static constexpr uint64_t kPeriodUs = uint64_t{CapturePacing::kPassPeriodMs} * 1000;
    static constexpr uint64_t kShortestWaitUs = uint64_t{CapturePacing::kShortestWaitMs} * 1000;
    static constexpr uint32_t kSavedPasses = 1;
    static constexpr uint32_t kIdleDutyMs = CapturePacing::kSlowCycleMs;

    // A pass begins at startUs.
    void Begin(uint64_t startUs);
    // The milliseconds from nowUs until the next pass may begin, the last
    // one having ended at endUs: at least the shortest wait after that end,
    // and no earlier than the saved pass allows.
    uint32_t WaitMs(uint64_t nowUs, uint64_t endUs) const;
    // Whether the loop waits for an announcement after a pass: only for a
    // capturer that announces its changes, after a pass that grabbed, took
    // no announcement and left nothing pending.
    static bool IdleAfter(bool announces, bool grabbed, bool announced, bool workLeft)
    {
        return announces && grabbed && !announced && !workLeft;
    }

private:
    // When the bucket would be empty again at the pass rate.
    uint64_t mDueUs = 0;
};

// The figures of one measured stage, fed by the capture thread outside the
// domain lock while the timer thread reads and resets them for the profile
// row: every field is atomic, and a run added during a reset lands in either
// period.
class SharedStopWatchCounter {
public:
    // Counts one run that took elapsed microseconds.
    void Add(uint64_t elapsed);
    void Reset();

    uint32_t Runs() const { return mRuns.load(std::memory_order_relaxed); }
    uint64_t Total() const { return mTotal.load(std::memory_order_relaxed); }
    uint64_t Maximum() const { return mMaximum.load(std::memory_order_relaxed); }
    uint64_t Minimum() const { return mMinimum.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> mRuns{0};
    std::atomic<uint64_t> mTotal{0};
    std::atomic<uint64_t> mMaximum{0};
    std::atomic<uint64_t> mMinimum{0};
};

// Measures one scope on the capture clock into a shared counter.
class SharedStopWatch {
public:
    SharedStopWatch(SharedStopWatchCounter& counter, const CaptureClock& clock)
        : mCounter(counter), mClock(clock), mStart(clock.Qs())
    {
    }
    ~SharedStopWatch() { mCounter.Add(mClock.Qs() - mStart); }
    SharedStopWatch(const SharedStopWatch&) = delete;
    SharedStopWatch& operator=(const SharedStopWatch&) = delete;

private:
    SharedStopWatchCounter& mCounter;
    const CaptureClock& mClock;
    uint64_t mStart;
};

}  // namespace service_layer
