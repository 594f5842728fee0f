#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "time/Time.h"

namespace {

using hx::time::StopWatch;
using hx::time::StopWatchCounter;

class StopWatchTest : public ::testing::Test {
protected:
    // Past the process's first clock reading, whichever test runs first.
    void SetUp() override { hx::time::time_qs(); }
};

TEST_F(StopWatchTest, WatchNotStartedAddsNothing)
{
    StopWatchCounter counter{};
    {
        StopWatch watch(counter, false);
        EXPECT_FALSE(watch.IsRunning());
        watch.Stop();
    }
    EXPECT_EQ(counter.runs, 0u);
    EXPECT_EQ(counter.total, 0u);
}

TEST_F(StopWatchTest, EachStartedMeasurementCountsOnce)
{
    StopWatchCounter counter{};
    {
        StopWatch watch(counter, true);
        watch.Stop();
        watch.Stop();  // not running any more
        watch.Start();
        watch.Start();  // restarts, still one measurement
    }
    EXPECT_EQ(counter.runs, 2u);
}

TEST_F(StopWatchTest, RunsMeasuredTogetherCountEachAndTheirMean)
{
    StopWatchCounter counter{};
    counter.Add(7);
    counter.Add(30, 10);
    EXPECT_EQ(counter.runs, 11u);
    EXPECT_EQ(counter.total, 37u);
    EXPECT_EQ(counter.minimum, 3u);
    EXPECT_EQ(counter.maximum, 7u);
    counter.Add(50, 0);
    EXPECT_EQ(counter.runs, 11u);
    EXPECT_EQ(counter.total, 37u);
}

TEST_F(StopWatchTest, CopiedWatchTakesOverTheStart)
{
    StopWatchCounter first{};
    StopWatchCounter second{};
    StopWatch running(first, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        StopWatch copy(second, running);
        StopWatchCounter third{};
        StopWatch idle(third, false);
        StopWatch idleCopy(second, idle);
        EXPECT_FALSE(idleCopy.IsRunning());
    }
    EXPECT_EQ(second.runs, 1u);
    EXPECT_GE(second.total, 5000u);
    EXPECT_TRUE(running.IsRunning());
}

TEST_F(StopWatchTest, SwitchHandsTheRunningMeasurementOnWithoutAGap)
{
    StopWatchCounter first{};
    StopWatchCounter second{};
    StopWatchCounter third{};
    {
        StopWatch watch(first, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        watch.Switch(second);
        EXPECT_TRUE(watch.IsRunning());
        watch.Switch(third);
        watch.Stop();
        // A stopped watch counts nothing for the counter it had.
        watch.Switch(second);
    }
    EXPECT_EQ(first.runs, 1u);
    EXPECT_GE(first.total, 5000u);
    EXPECT_EQ(second.runs, 2u);
    EXPECT_EQ(third.runs, 1u);
}

TEST_F(StopWatchTest, StatisticsKeepTotalMinimumAndMaximum)
{
    StopWatchCounter counter{};
    for (int ms : {1, 6, 3}) {
        StopWatch watch(counter, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    EXPECT_EQ(counter.runs, 3u);
    EXPECT_GE(counter.minimum, 1000u);
    EXPECT_GE(counter.maximum, 6000u);
    EXPECT_LE(counter.minimum, counter.maximum);
    EXPECT_GE(counter.total, 10000u);
    EXPECT_LE(counter.total, 3 * counter.maximum);
}

TEST_F(StopWatchTest, MinimumOfZeroIsReplacedByTheNextMeasurement)
{
    // A recorded minimum of 0 (a 0 us run) counts as no minimum yet.
    StopWatchCounter counter{5, 1000, 500, 0};
    {
        StopWatch watch(counter, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(counter.minimum, 2000u);
    EXPECT_EQ(counter.runs, 6u);
}

TEST_F(StopWatchTest, IntermediateKeepsTheWatchRunning)
{
    StopWatchCounter counter{};
    StopWatch watch(counter, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const uint32_t first = watch.Intermediate();
    EXPECT_GE(first, 2000u);
    EXPECT_GE(watch.Intermediate(), first);
    EXPECT_TRUE(watch.IsRunning());
    EXPECT_EQ(counter.runs, 0u);
}

// A watch reads the clock it is given, a copy that of the original; a
// clock read on another core may go back a little, which counts as no
// time rather than a wrapped span.
TEST_F(StopWatchTest, WatchMeasuresOnItsOwnClock)
{
    static uint64_t now = 0;
    const StopWatch::Clock clock = [] { return now; };
    StopWatchCounter first{};
    StopWatchCounter second{};
    StopWatchCounter third{};
    {
        now = 1000;
        StopWatch watch(first, true, clock);
        now = 1250;
        StopWatch copy(second, watch);
        now = 1400;
        EXPECT_EQ(watch.Intermediate(), 400u);
        watch.Switch(third);
        now = 1390;
    }
    EXPECT_EQ(first.total, 400u);
    EXPECT_EQ(second.total, 390u);
    EXPECT_EQ(third.runs, 1u);
    EXPECT_EQ(third.total, 0u);
}

}  // namespace
