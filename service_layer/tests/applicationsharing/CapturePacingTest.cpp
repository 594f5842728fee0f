#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "applicationsharing/CapturePacing.h"

namespace service_layer {
namespace {

constexpr uint64_t kPacingDue = 50000000;

TEST(CapturePacingTest, RefillPaysBackOverrunsDropsRestsAndCatchesUpOnce)
{
    struct Case {
        const char* name;
        int32_t budget;
        uint32_t pending;
        uint32_t cycleMs;
        uint64_t lateUs;
        int32_t expected;
    };
    const Case cases[] = {
        {"an overrun of 3000 at a fast refill on time", -3000, 0, 50, 0, 2120},
        {"the same 10 ms late catches up 1020 bytes", -3000, 0, 50, 10000, 3140},
        {"a slow refill", 0, 0, 500, 0, 51200},
        {"a fast refill", 0, 0, 50, 0, 5120},
        {"a long idle time catches up one refill at most", 0, 0, 50, 1000000, 10240},
        {"lateness beyond any product", 0, 0, 50, uint64_t{1} << 50, 10240},
        {"an unspent rest is not carried over", 700, 0, 50, 40000, 5120},
        {"a backlog over one refill leaves nothing", 0, 6000, 50, 0, 0},
        {"a backlog with an overrun stays at 0", -1000, 6000, 50, 0, 0},
        {"a backlog is taken off the refill", 0, 1000, 500, 0, 50200},
        {"a backlog does not catch up", -100, 1000, 50, 30000, 4120},
        {"a large overrun stays negative", -8000, 0, 50, 0, -2880},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CapturePacing::Refill(c.budget, c.pending, c.cycleMs, kPacingDue + c.lateUs, kPacingDue), c.expected);
    }
}

TEST(CapturePacingTest, AllowanceFollowsTheWindowsBytesPerPixel)
{
    struct Case {
        const char* name;
        int32_t budget;
        uint64_t sent;
        uint64_t area;
        uint32_t expected;
    };
    const Case cases[] = {
        {"no history: 0.05 bytes per pixel", 5120, 0, 0, 102400},
        {"a history of zero bytes keeps everything", 5120, 0, 4096, 0xFFFFFFFFu},
        {"two bytes per pixel", 100, 2000, 1000, 50},
        {"no budget", 0, 0, 0, 0},
        {"an overrun", -5, 0, 0, 0},
        {"a tiny estimate saturates", 51200, 1, 1000000000000ull, 0xFFFFFFFFu},
        {"an estimate above the budget", 51200, 1000000000, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CapturePacing::Allowance(c.budget, CapturePacing::BytesPerPixel(c.sent, c.area)), c.expected);
    }
}

TEST(CapturePacingTest, TheFastCycleLastsTheQuietTimeAfterARemoteMove)
{
    EXPECT_EQ(CapturePacing::CycleMs(2500, 0), 500u);
    EXPECT_EQ(CapturePacing::CycleMs(2499, 0), 50u);
    EXPECT_EQ(CapturePacing::CycleMs(10000, 7501), 50u);
    EXPECT_EQ(CapturePacing::CycleMs(10000, 7500), 500u);
    EXPECT_EQ(CapturePacing::RefillOf(50), 5120u);
    EXPECT_EQ(CapturePacing::RefillOf(500), 51200u);
}

TEST(CapturePacingTest, APassWaitsTheRestOfFiftyMillisecondsAndAtLeastTwelve)
{
    const std::pair<uint64_t, uint32_t> cases[] = {{0, 50}, {20, 30}, {37, 13}, {38, 12}, {500, 12},
                                                   {uint64_t{1} << 40, 12}};
    for (const auto& [elapsed, wait] : cases) {
        EXPECT_EQ(CapturePacing::WaitAfterPass(elapsed), wait) << elapsed;
    }
}

TEST(CapturePacingTest, ASharedCounterKeepsRunsTotalAndExtremes)
{
    SharedStopWatchCounter counter;
    counter.Add(0);
    counter.Add(30);
    counter.Add(10);
    EXPECT_EQ(counter.Runs(), 3u);
    EXPECT_EQ(counter.Total(), 40u);
    EXPECT_EQ(counter.Maximum(), 30u);
    EXPECT_EQ(counter.Minimum(), 10u);
    counter.Reset();
    EXPECT_EQ(counter.Runs(), 0u);
    EXPECT_EQ(counter.Total(), 0u);
    EXPECT_EQ(counter.Maximum(), 0u);
    EXPECT_EQ(counter.Minimum(), 0u);
}

TEST(CapturePassScheduleTest, OnlyAnAnnouncingLoopThatGrabbedWithNothingLeftIsIdle)
{
    struct Case {
        bool announces;
        bool grabbed;
        bool announced;
        bool workLeft;
        bool idle;
    };
    const Case cases[] = {
        {true, true, false, false, true},   {true, true, true, false, false},  {true, true, false, true, false},
        {true, false, false, false, false}, {false, true, false, false, false}, {false, false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CapturePassSchedule::IdleAfter(c.announces, c.grabbed, c.announced, c.workLeft), c.idle)
            << c.announces << c.grabbed << c.announced << c.workLeft;
    }
}

TEST(CapturePassScheduleTest, AnIdleSpellSavesOnePassThenThePeriodRules)
{
    constexpr uint64_t kStart = 10000000;
    CapturePassSchedule schedule;
    // Fresh: a pass at once, one more after the shortest wait.
    schedule.Begin(kStart);
    EXPECT_EQ(schedule.WaitMs(kStart + 1000, kStart + 1000), 12u);
    schedule.Begin(kStart + 13000);
    // Then the period: the third pass fifty milliseconds after the first.
    EXPECT_EQ(schedule.WaitMs(kStart + 14000, kStart + 14000), 36u);
    schedule.Begin(kStart + 50000);
    EXPECT_EQ(schedule.WaitMs(kStart + 51000, kStart + 51000), 49u);
    schedule.Begin(kStart + 100000);
    // An announcement 20 ms after a pass waits for the period.
    EXPECT_EQ(schedule.WaitMs(kStart + 120000, kStart + 101000), 30u);
    // One a long quiet time later begins a pass at once, and one more may
    // follow after the shortest wait.
    schedule.Begin(kStart + 900000);
    EXPECT_EQ(schedule.WaitMs(kStart + 901000, kStart + 901000), 12u);
    schedule.Begin(kStart + 913000);
    EXPECT_EQ(schedule.WaitMs(kStart + 914000, kStart + 914000), 36u);
    // A slow pass still waits the shortest wait.
    schedule.Begin(kStart + 950000);
    EXPECT_EQ(schedule.WaitMs(kStart + 1200000, kStart + 1200000), 12u);
}

// The loop as a model on a simulated clock: passes of a millisecond,
// announcements in bursts and quiet spells. Passes never average more than
// one a period over any stretch, and an announcement after a quiet spell
// begins a pass at its own moment.
TEST(CapturePassScheduleTest, AModelLoopKeepsThePeriodOnAverageAndAnswersAQuietAnnouncementAtOnce)
{
    constexpr uint64_t kPassUs = 1000;
    constexpr uint64_t kRunUs = 30000000;
    std::mt19937_64 random(118);
    std::vector<uint64_t> announcements;
    // The last second stays quiet, so that every announcement is taken.
    for (uint64_t t = 1000000; t < kRunUs - 1000000;) {
        const bool burst = random() % 3 == 0;
        const int count = burst ? static_cast<int>(random() % 40) + 1 : 1;
        for (int i = 0; i < count && t < kRunUs - 1000000; ++i) {
            announcements.push_back(t);
            t += burst ? random() % 30000 + 1 : random() % 400000 + 1;
        }
        t += random() % 700000;
    }
    CapturePassSchedule schedule;
    std::vector<uint64_t> starts;
    size_t next = 0;
    uint64_t t = 0;
    while (t < kRunUs) {
        schedule.Begin(t);
        starts.push_back(t);
        bool taken = false;
        while (next < announcements.size() && announcements[next] <= t) {
            taken = true;
            ++next;
        }
        const uint64_t end = t + kPassUs;
        if (!CapturePassSchedule::IdleAfter(true, true, taken, false)) {
            t = end + uint64_t{schedule.WaitMs(end, end)} * 1000;
            continue;
        }
        const uint64_t duty = end + uint64_t{CapturePassSchedule::kIdleDutyMs} * 1000;
        const uint64_t woken = next < announcements.size() ? std::max(announcements[next], end) : duty;
        t = std::min(woken, duty);
        t += uint64_t{schedule.WaitMs(t, end)} * 1000;
    }
    const uint64_t period = CapturePassSchedule::kPeriodUs;
    for (const uint64_t span : {period, 10 * period, uint64_t{1000000}, uint64_t{10000000}}) {
        size_t first = 0;
        for (size_t last = 0; last < starts.size(); ++last) {
            while (starts[last] - starts[first] >= span) {
                ++first;
            }
            ASSERT_LE(last - first + 1, 2 + span / period) << "passes within " << span << " us before " << starts[last];
        }
    }
    for (size_t i = 1; i < starts.size(); ++i) {
        ASSERT_GE(starts[i] - starts[i - 1], kPassUs + CapturePassSchedule::kShortestWaitUs) << i;
    }
    size_t quietOnes = 0;
    for (const uint64_t announced : announcements) {
        const auto after = std::lower_bound(starts.begin(), starts.end(), announced);
        ASSERT_NE(after, starts.end());
        // Taken within two periods at the latest.
        EXPECT_LE(*after - announced, 2 * period);
        if (after != starts.begin() && announced - *(after - 1) >= 2 * period) {
            ++quietOnes;
            EXPECT_EQ(*after, announced) << "after a quiet spell the pass begins with the announcement";
        }
    }
    EXPECT_GT(quietOnes, 20u);
}

}  // namespace
}  // namespace service_layer
