#include "time/Time.h"

#include <ace/High_Res_Timer.h>
#include <ace/OS_NS_time.h>
#include <sys/time.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>

namespace hx::time {

int32_t gProcessStartTime = static_cast<int32_t>(::time(nullptr));

namespace {

template <class Duration>
int64_t SteadyNow()
{
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Elapsed since the first call of this instantiation. A caller that read the
// clock just before another thread set the first value gets 0, not a
// wrapped count.
template <class Duration>
uint64_t SinceFirstCall()
{
    const int64_t now = SteadyNow<Duration>();
    static const int64_t first = now;
    return now > first ? static_cast<uint64_t>(now - first) : 0;
}

}  // namespace

uint64_t time_ms()
{
    return SinceFirstCall<std::chrono::milliseconds>();
}

uint64_t time_qs()
{
    return SinceFirstCall<std::chrono::microseconds>();
}

namespace {

#if defined(__x86_64__) || defined(__i386__)

// The time-stamp counter against time_qs: a pair of readings and the
// microseconds per count.
struct CounterScale {
    bool usable = false;
    uint64_t count = 0;
    uint64_t qs = 0;
    double qsPerCount = 0;
};

// Nanoseconds on the monotonic clock at the counter reading, taken between
// two readings close together: a thread switched out between them would
// put them far apart. False when no attempt succeeds.
bool ReadTogether(uint64_t& count, int64_t& ns)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int64_t before = SteadyNow<std::chrono::nanoseconds>();
        const uint64_t c = __rdtsc();
        const int64_t after = SteadyNow<std::chrono::nanoseconds>();
        if (after - before < 2000) {
            count = c;
            ns = before + (after - before) / 2;
            return true;
        }
    }
    return false;
}

CounterScale MeasureCounter()
{
    CounterScale scale;
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    // Only an invariant counter keeps its rate through frequency changes
    // and sleep states.
    if (!__get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx) || (edx & (1u << 8)) == 0) {
        return scale;
    }
    uint64_t first = 0;
    int64_t firstNs = 0;
    if (!ReadTogether(first, firstNs)) {
        return scale;
    }
    // A millisecond puts the readings' own cost below 10^-4 of the rate.
    while (SteadyNow<std::chrono::nanoseconds>() - firstNs < 1000000) {
    }
    uint64_t last = 0;
    int64_t lastNs = 0;
    if (!ReadTogether(last, lastNs) || last <= first || lastNs <= firstNs) {
        return scale;
    }
    scale.qsPerCount = static_cast<double>(lastNs - firstNs) / 1e3 / static_cast<double>(last - first);
    scale.count = last;
    scale.qs = time_qs();
    scale.usable = true;
    return scale;
}

#endif

}  // namespace

uint64_t span_qs()
{
#if defined(__x86_64__) || defined(__i386__)
    static const CounterScale scale = MeasureCounter();
    if (scale.usable) {
        const uint64_t now = __rdtsc();
        // Counts before the calibration, read on a core slightly behind, are
        // its moment.
        const uint64_t counts = now > scale.count ? now - scale.count : 0;
        return scale.qs + static_cast<uint64_t>(static_cast<double>(counts) * scale.qsPerCount);
    }
#endif
    return time_qs();
}

uint32_t GetTickCountComp()
{
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    const uint64_t ms = static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
    return static_cast<uint32_t>(ms);
}

int32_t GetProcessStartTime()
{
    return gProcessStartTime;
}

int32_t ComputeTimezoneOffset()
{
    // The offset in force now, daylight saving included. The UTC fields
    // read as local time name a moment the offset away from now, whose
    // offset differs for that long after each change.
    ::tzset();
    const time_t now = ::time(nullptr);
    tm local{};
    if (!::localtime_r(&now, &local)) {
        return 0;
    }
    return static_cast<int32_t>(local.tm_gmtoff);
}

int32_t gettimezoneoffset()
{
    // Racing first callers compute and store the same value.
    static std::atomic<int32_t> offset{-1};
    int32_t value = offset.load(std::memory_order_relaxed);
    if (value == -1) {
        value = ComputeTimezoneOffset();
        offset.store(value, std::memory_order_relaxed);
    }
    return value;
}

TimeValue gettimeofday_hr()
{
    // Constructing the timer makes ACE calibrate its scale factor.
    static const ACE_High_Res_Timer timer;
    (void)timer;
    const uint64_t cycles = ACE_OS::gethrtime();
    const uint64_t scale = std::max<uint64_t>(ACE_High_Res_Timer::global_scale_factor(), 1);
    const uint64_t seconds = cycles / 1000000u / scale;
    const uint64_t micros = (cycles - seconds * 1000000u * scale) / scale;
    return {static_cast<int32_t>(seconds), static_cast<int32_t>(micros)};
}

void StopWatchCounter::Add(uint64_t elapsed)
{
    minimum = minimum == 0 ? elapsed : std::min(minimum, elapsed);
    maximum = std::max(maximum, elapsed);
    total += elapsed;
    ++runs;
}

void StopWatchCounter::Add(uint64_t elapsed, uint32_t count)
{
    if (count == 0) {
        return;
    }
    const uint64_t mean = elapsed / count;
    minimum = minimum == 0 ? mean : std::min(minimum, mean);
    maximum = std::max(maximum, mean);
    total += elapsed;
    runs += count;
}

StopWatch::StopWatch(StopWatchCounter& counter, bool start, Clock clock)
    : mRunning(start), mStart(start ? clock() : 0), mCounter(&counter), mClock(clock)
{
}

StopWatch::StopWatch(StopWatchCounter& counter, const StopWatch& other)
    : mRunning(other.mRunning), mStart(other.mStart), mCounter(&counter), mClock(other.mClock)
{
}

namespace {

// span_qs read on two cores may go back a little: no time, not a wrap.
uint64_t Elapsed(uint64_t start, uint64_t now)
{
    return now > start ? now - start : 0;
}

}  // namespace

void StopWatch::Start()
{
    mStart = mClock();
    mRunning = true;
}

void StopWatch::Stop()
{
    if (!IsRunning()) {
        return;
    }
    mCounter->Add(Elapsed(mStart, mClock()));
    mStart = 0;
    mRunning = false;
}

void StopWatch::Switch(StopWatchCounter& next)
{
    const uint64_t now = mClock();
    if (IsRunning()) {
        mCounter->Add(Elapsed(mStart, now));
    }
    mCounter = &next;
    mStart = now;
    mRunning = true;
}

uint32_t StopWatch::Intermediate() const
{
    return static_cast<uint32_t>(Elapsed(mStart, mClock()));
}

MovingAverageValue::MovingAverageValue(int n) : mWindow(static_cast<size_t>(std::max(n, 1))) {}

namespace {

// Sums wrap in 32 bits like the counters they replace, without undefined
// overflow.
int32_t WrappingAdd(int32_t sum, int32_t add, int32_t remove)
{
    return static_cast<int32_t>(static_cast<uint32_t>(sum) + static_cast<uint32_t>(add) -
                                static_cast<uint32_t>(remove));
}

}  // namespace

void MovingAverageValue::AddValue(int value, int weight)
{
    const auto [oldValue, oldWeight] = mWindow.front();
    mValueSum = WrappingAdd(mValueSum, value, oldValue);
    mWeightSum = WrappingAdd(mWeightSum, weight, oldWeight);
    mWindow.pop_front();
    mWindow.emplace_back(value, weight);
    ++mAdded;
}

int MovingAverageValue::GetAverage(int scale) const
{
    const int64_t divisor = mWeightSum > 0 ? mWeightSum : 1;
    return static_cast<int32_t>(static_cast<int64_t>(scale) * mValueSum / divisor);
}

unsigned MovingAverageValue::GetPureEvents() const
{
    return std::min<uint32_t>(mAdded, static_cast<uint32_t>(mWindow.size()));
}

void MovingAverageValue::Reset()
{
    std::fill(mWindow.begin(), mWindow.end(), std::pair<int32_t, int32_t>(0, 0));
    mValueSum = 0;
    mWeightSum = 0;
    mAdded = 0;
}

}  // namespace hx::time
