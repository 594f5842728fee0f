#include "time/TickPacer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Runs the timer loop on a simulated clock: each tick takes workQs, each
// wait lasts what the pacer asked for and oversleepQs more; stallQs is added
// once to the tick at index stallAt. Returns the tick times.
std::vector<uint64_t> Simulate(uint32_t periodQs, uint64_t workQs, int ticks, int stallAt = -1,
                               uint64_t stallQs = 0, uint64_t oversleepQs = 0)
{
    hx::TickPacer pacer(periodQs);
    std::vector<uint64_t> times;
    uint64_t now = 1'000'000;
    uint64_t start = now;
    for (int i = 0; i < ticks; ++i) {
        times.push_back(now);
        now += workQs + (i == stallAt ? stallQs : 0);
        uint32_t waitMs = pacer.NextWait(start, now);
        start = now;
        now += waitMs != 0 ? uint64_t{waitMs} * 1000 + oversleepQs : 0;
    }
    return times;
}

TEST(TickPacerTest, WholeMillisecondWaitsAverageThePeriod)
{
    std::vector<uint64_t> times = Simulate(16000, 100, 1002);
    // After the first, early cycle the ticks are 15.1 or 16.1 ms apart.
    for (size_t i = 2; i < times.size(); ++i) {
        uint64_t gap = times[i] - times[i - 1];
        EXPECT_TRUE(gap == 15100 || gap == 16100) << "gap " << gap << " at " << i;
    }
    double mean = double(times.back() - times[2]) / double(times.size() - 3);
    EXPECT_NEAR(mean, 16000.0, 20.0);
}

// Gaps between the ticks from index `from` on.
std::vector<uint64_t> GapsFrom(const std::vector<uint64_t>& times, size_t from)
{
    std::vector<uint64_t> gaps;
    for (size_t i = from; i < times.size(); ++i) {
        gaps.push_back(times[i] - times[i - 1]);
    }
    return gaps;
}

TEST(TickPacerTest, LateTicksAreCaughtUpAtOnce)
{
    // 50 ms late after one period: two ticks at once, then a shortened wait.
    std::vector<uint64_t> gaps = GapsFrom(Simulate(16000, 100, 40, 10, 50'000), 11);
    EXPECT_GT(gaps[0], 50'000u);
    EXPECT_EQ(gaps[1], 100u);
    EXPECT_EQ(gaps[2], 100u);
    EXPECT_GT(gaps[3], 4000u);
    EXPECT_LT(gaps[3], 16000u);
}

// A loaded machine wakes the thread late from every wait: the ticks still
// come once a period on average, as many as the time since the first allows.
TEST(TickPacerTest, WaitsThatAlwaysOversleepKeepTheMeanAtThePeriod)
{
    for (const uint64_t oversleep : {3000u, 9000u, 20000u, 40000u}) {
        const std::vector<uint64_t> times = Simulate(16000, 100, 2000, -1, 0, oversleep);
        const double mean = double(times.back() - times.front()) / double(times.size() - 1);
        EXPECT_NEAR(mean, 16000.0, 100.0) << "oversleep " << oversleep;
    }
}

TEST(TickPacerTest, LatenessCountsAtMostTenPeriods)
{
    std::vector<uint64_t> capped = GapsFrom(Simulate(16000, 100, 40, 10, 10 * 16000), 12);
    std::vector<uint64_t> huge = GapsFrom(Simulate(16000, 100, 40, 10, 10'000'000), 12);
    EXPECT_EQ(capped, huge);
    size_t immediate = 0;
    for (uint64_t gap : huge) {
        immediate += gap < 1000 ? 1 : 0;
    }
    EXPECT_GE(immediate, 3u);
    EXPECT_LE(immediate, 10u);
}

// Ticks that each take longer than a period fall further behind every
// cycle; once they are quick again, at most ten ticks come at once.
TEST(TickPacerTest, LatenessOfManySlowTicksCountsAtMostTenPeriods)
{
    hx::TickPacer pacer(16000);
    for (int i = 0; i < 100; ++i) {
        pacer.NextWait(0, 20000);
    }
    int immediate = 0;
    while (pacer.NextWait(0, 100) == 0) {
        ++immediate;
    }
    EXPECT_LE(immediate, 10);
    EXPECT_GE(immediate, 8);
}

struct WaitCase {
    uint32_t periodQs;
    uint64_t elapsedQs;
    uint32_t waitMs;
    int64_t accumulator;
};

TEST(TickPacerTest, SingleCycleWaits)
{
    const WaitCase cases[] = {
        {16000, 16000, 15, 0},       // on time: (16000 - 0) / 1024
        {16000, 0, 23, -8000},       // woken at once: stretched by half a period at most
        {16000, 20000, 11, 4000},    // 4 ms late
        {16000, 40000, 0, 24000},    // more than a period late: tick at once, which itself works off a period
        {4000, 4000, 4, 0},          // never below 4 ms
        {5000, 5000, 4, 0},
    };
    for (const WaitCase& c : cases) {
        hx::TickPacer pacer(c.periodQs);
        EXPECT_EQ(pacer.NextWait(1000, 1000 + c.elapsedQs), c.waitMs) << c.periodQs << " " << c.elapsedQs;
        EXPECT_EQ(pacer.Accumulator(), c.accumulator);
    }
}

TEST(TickPacerTest, ClockBehindTheStartCountsAsNoTime)
{
    hx::TickPacer pacer(16000);
    EXPECT_EQ(pacer.NextWait(5000, 1000), 23u);
    EXPECT_EQ(pacer.Accumulator(), -8000);
}

}  // namespace
