#include "time/Time.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace hx::time;

TEST(TimeTest, FirstCallsReturnZeroAndAWatchStartedThenStillMeasures)
{
    // A fresh process: the re-executed test is the first to read the clocks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool zeroMs = time_ms() == 0;
            StopWatchCounter counter{};
            {
                StopWatch watch(counter, true);  // the first time_qs call: start 0
            }
            std::exit(zeroMs && counter.runs == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(TimeTest, ClocksNeverGoBackOnAnyThread)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int& failed : failures) {
        threads.emplace_back([&failed] {
            uint64_t lastMs = time_ms();
            uint64_t lastQs = time_qs();
            for (int i = 0; i < 20000; ++i) {
                const uint64_t ms = time_ms();
                const uint64_t qs = time_qs();
                failed += ms < lastMs || qs < lastQs;
                lastMs = ms;
                lastQs = qs;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int failed : failures) {
        EXPECT_EQ(failed, 0);
    }
}

TEST(TimeTest, ClocksAdvanceWithRealTime)
{
    const uint64_t ms = time_ms();
    const uint64_t qs = time_qs();
    const TimeValue hr = gettimeofday_hr();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_GE(time_ms() - ms, 50u);
    EXPECT_LT(time_ms() - ms, 60000u);
    EXPECT_GE(time_qs() - qs, 50000u);
    const TimeValue later = gettimeofday_hr();
    const int64_t hrElapsed = (int64_t{later.sec} - hr.sec) * 1000000 + (later.usec - hr.usec);
    EXPECT_GE(hrElapsed, 50000);
    EXPECT_GE(later.usec, 0);
    EXPECT_LT(later.usec, 1000000);
}

// The span clock counts microseconds at time_qs's pace, from whichever
// source it reads. Each end pairs a time_qs reading with span readings close
// around it, so that a thread switched out between them does not count.
TEST(TimeTest, SpanClockKeepsPaceWithTimeQs)
{
    auto readBoth = [](uint64_t& span, uint64_t& qs) {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const uint64_t before = span_qs();
            qs = time_qs();
            span = span_qs();
            if (span - before <= 20) {
                return true;
            }
        }
        return false;
    };
    uint64_t span = 0;
    uint64_t qs = 0;
    ASSERT_TRUE(readBoth(span, qs));
    while (time_qs() - qs < 20000) {
    }
    uint64_t laterSpan = 0;
    uint64_t laterQs = 0;
    ASSERT_TRUE(readBoth(laterSpan, laterQs));
    const double qsElapsed = static_cast<double>(laterQs - qs);
    EXPECT_NEAR(static_cast<double>(laterSpan - span), qsElapsed, qsElapsed / 50 + 25);
}

TEST(TimeTest, TickCountIsLowBitsOfWallClockMilliseconds)
{
    auto wallMs = [] {
        timeval tv{};
        ::gettimeofday(&tv, nullptr);
        return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000);
    };
    const uint32_t before = wallMs();
    const uint32_t tick = GetTickCountComp();
    const uint32_t after = wallMs();
    // Unsigned differences stay right across a wrap of the 32-bit count.
    EXPECT_LE(static_cast<uint32_t>(tick - before), static_cast<uint32_t>(after - before));
}

TEST(TimeTest, ProcessStartTimeIsBeforeNow)
{
    const int32_t start = GetProcessStartTime();
    EXPECT_GT(start, 1600000000);
    EXPECT_LE(start, static_cast<int32_t>(std::time(nullptr)));
}

class TimezoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* tz = std::getenv("TZ")) {
            mSaved = tz;
        }
    }
    void TearDown() override
    {
        if (mSaved) {
            ::setenv("TZ", mSaved->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    static void SetZone(const char* zone)
    {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

private:
    std::optional<std::string> mSaved;
};

TEST_F(TimezoneTest, OffsetIsPositiveEastOfGreenwich)
{
    struct Case {
        const char* zone;  // POSIX TZ: the sign is west-positive
        int32_t offset;
    };
    const Case cases[] = {{"UTC0", 0}, {"UTC-1", 3600}, {"EST5", -18000}, {"IST-5:30", 19800}, {"XYZ+11", -39600}};
    for (const Case& c : cases) {
        SetZone(c.zone);
        EXPECT_EQ(ComputeTimezoneOffset(), c.offset) << c.zone;
    }
}

// A zone an hour east of Greenwich, two hours in daylight-saving time, whose
// change of time came half an hour ago: the offset is the one in force now,
// not the one of the hours before the change.
std::string ZoneChangedHalfAnHourAgo(bool toDaylightSaving)
{
    // A change is given in the local time in force before it; a day is a
    // zero-based day of the year.
    const auto at = [](time_t when) {
        tm utc{};
        ::gmtime_r(&when, &utc);
        char text[32];
        std::snprintf(text, sizeof text, "%d/%02d:%02d:%02d", utc.tm_yday, utc.tm_hour, utc.tm_min, utc.tm_sec);
        return std::string(text);
    };
    const time_t change = std::time(nullptr) - 1800;
    const time_t otherChange = change - (toDaylightSaving ? -2 : 2) * 86400;
    const std::string start = toDaylightSaving ? at(change + 3600) : at(otherChange + 3600);
    const std::string end = toDaylightSaving ? at(otherChange + 7200) : at(change + 7200);
    return "AAA-1BBB-2," + start + "," + end;
}

TEST_F(TimezoneTest, OffsetIsTheOneInForceRightAfterADaylightSavingChange)
{
    struct Case {
        bool toDaylightSaving;
        int32_t offset;
    };
    const Case cases[] = {{true, 7200}, {false, 3600}};
    for (const Case& c : cases) {
        const std::string zone = ZoneChangedHalfAnHourAgo(c.toDaylightSaving);
        SetZone(zone.c_str());
        EXPECT_EQ(ComputeTimezoneOffset(), c.offset) << zone;
    }
}

TEST_F(TimezoneTest, OffsetIsComputedOnceAndKept)
{
    const int32_t first = gettimezoneoffset();
    SetZone(first == 7200 ? "UTC-3" : "UTC-2");
    EXPECT_NE(ComputeTimezoneOffset(), first);
    EXPECT_EQ(gettimezoneoffset(), first);
}

}  // namespace
