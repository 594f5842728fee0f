#include "time/Time.h"

#include <ace/High_Res_Timer.h>
#include <ace/OS_NS_time.h>
#include <sys/time.h>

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

StopWatch::StopWatch(StopWatchCounter& counter, bool start)
    : mRunning(start), mStart(start ? time_qs() : 0), mCounter(&counter)
{
}

StopWatch::StopWatch(StopWatchCounter& counter, const StopWatch& other)
    : mRunning(other.mRunning), mStart(other.mStart), mCounter(&counter)
{
}

void StopWatch::Start()
{
    mStart = time_qs();
    mRunning = true;
}

void StopWatch::Stop()
{
    if (!IsRunning()) {
        return;
    }
    mCounter->Add(time_qs() - mStart);
    mStart = 0;
    mRunning = false;
}

void StopWatch::Switch(StopWatchCounter& next)
{
    const uint64_t now = time_qs();
    if (IsRunning()) {
        mCounter->Add(now - mStart);
    }
    mCounter = &next;
    mStart = now;
    mRunning = true;
}

uint32_t StopWatch::Intermediate() const
{
    return static_cast<uint32_t>(time_qs() - mStart);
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
