#pragma once

#include <cstdint>
#include <deque>
#include <utility>

namespace hx::time {

// Seconds since the Unix epoch at process start.
extern int32_t gProcessStartTime;

// Milliseconds since the first call in the process, on the monotonic clock:
// setting the system clock does not move it. Any thread; the first call
// returns 0.
uint64_t time_ms();

// Microseconds since the first call of time_qs, as time_ms does.
uint64_t time_qs();

// Microseconds for measuring spans, counted as time_qs counts them but read
// from the processor's time-stamp counter where that runs at a constant
// rate: a fraction of the monotonic clock's cost on virtual machines, which
// matters to watches read several times per screen tile. The rate is
// measured against the monotonic clock on the first call (about a
// millisecond); elsewhere it is time_qs. Not a timestamp: it drifts from
// time_qs by parts in 10^5, and readings on different cores may disagree
// by a little.
uint64_t span_qs();

// The wall-clock millisecond count truncated to 32 bits; wraps after about
// 49.7 days. Other processes compare it, so it stays on the time of day.
uint32_t GetTickCountComp();

int32_t GetProcessStartTime();

// Local time minus UTC in seconds, positive east of Greenwich. Computed on
// the first call and kept: a daylight-saving change later in the run is not
// seen.
int32_t gettimezoneoffset();

// The same offset computed afresh from the current TZ, never cached.
int32_t ComputeTimezoneOffset();

struct TimeValue {
    int32_t sec;
    int32_t usec;
};

// The high-resolution clock of the ACE timer.
TimeValue gettimeofday_hr();

// Statistics of one measured activity; the owner zero-initialises it.
struct StopWatchCounter {
    uint32_t runs;
    uint64_t total;    // microseconds
    uint64_t maximum;  // microseconds
    uint64_t minimum;  // microseconds; 0 until the first non-zero measurement

    // Counts one run that took elapsed microseconds.
    void Add(uint64_t elapsed);
    // Counts count runs measured together, elapsed microseconds in all:
    // total and runs as for count single runs, each taken as the mean for
    // the extremes. Nothing for no runs.
    void Add(uint64_t elapsed, uint32_t count);
};

// Measures one scope into a counter. Not synchronised: the counter's owner
// serialises access.
class StopWatch {
public:
    // Microseconds on a monotonic scale: time_qs or span_qs.
    using Clock = uint64_t (*)();

    StopWatch(StopWatchCounter& counter, bool start, Clock clock = &time_qs);
    StopWatch(StopWatchCounter& counter, const StopWatch& other);
    ~StopWatch() { Stop(); }

    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;

    // Restarts; an earlier start is discarded.
    void Start();
    // Adds the elapsed time as one run; nothing when not running.
    void Stop();
    // Microseconds since the start, low 32 bits; the watch keeps running.
    uint32_t Intermediate() const;
    // Stops into the current counter and starts into next with one reading
    // of the clock, for phases that follow each other; next runs even when
    // the watch was stopped.
    void Switch(StopWatchCounter& next);

    bool IsRunning() const { return mRunning; }

private:
    // A flag of its own: a watch started by the process's first time_qs
    // call has the start value 0 and still measures.
    bool mRunning;
    uint64_t mStart;  // the clock at the start; 0 while not running
    StopWatchCounter* mCounter;
    Clock mClock;
};

// Sums over a sliding window of the last n (value, weight) pairs. Not
// synchronised.
class MovingAverageValue {
public:
    // A window of n pairs (0, 0); n below 1 counts as 1.
    explicit MovingAverageValue(int n);

    void AddValue(int value, int weight);
    // scale * value sum / weight sum, dividing by 1 when the weight sum is
    // not positive.
    int GetAverage(int scale) const;
    // How many of the window's pairs were added rather than initial.
    unsigned GetPureEvents() const;
    void Reset();

    int32_t ValueSum() const { return mValueSum; }
    int32_t WeightSum() const { return mWeightSum; }

private:
    int32_t mWeightSum = 0;
    int32_t mValueSum = 0;
    uint32_t mAdded = 0;
    std::deque<std::pair<int32_t, int32_t>> mWindow;  // oldest first
};

}  // namespace hx::time
