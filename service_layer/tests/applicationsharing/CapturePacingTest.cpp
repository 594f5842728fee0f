#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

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

}  // namespace
}  // namespace service_layer
