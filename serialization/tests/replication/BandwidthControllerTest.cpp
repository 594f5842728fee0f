#include "replication/BandwidthController.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using sl::BandwidthController;

struct Added {
    uint64_t at;
    uint32_t bytes;
};
struct Pending {
    uint64_t at;
    uint32_t bytes;
};

TEST(BandwidthControllerTest, PendingBytesFollowTheModelledLink)
{
    struct Case {
        const char* name;
        uint32_t rate;
        std::vector<Added> added;
        std::vector<Pending> pending;
    };
    const Case cases[] = {
        {"chunks of 512 due as they pass", 51200, {{0, 1200}},
         {{10000, 1200}, {10001, 688}, {20001, 176}, {23437, 176}, {23438, 0}}},
        {"an entry due now still counts", 1000, {{0, 512}}, {{512000, 512}, {512001, 0}}},
        {"513 bytes are two entries", 1000, {{0, 513}}, {{512000, 513}, {512001, 1}, {513001, 0}}},
        {"a later package waits behind the front", 1000, {{0, 1024}, {100000, 10}},
         {{600000, 522}, {1024000, 522}, {1024001, 0}}},
        {"zero bytes add nothing", 1000, {{0, 100}, {200000, 0}}, {{200000, 0}}},
        {"a rate of 0 is one byte a second", 0, {{0, 2}}, {{2000000, 2}, {2000001, 0}}},
    };
    for (const Case& c : cases) {
        BandwidthController controller(c.rate);
        for (const Added& a : c.added) {
            controller.AddPackage(a.at, a.bytes);
        }
        for (const Pending& p : c.pending) {
            EXPECT_EQ(controller.ScheduledBytes(p.at), p.bytes) << c.name << " at " << p.at;
        }
    }
}

// More than 4 GiB pending at once: the figure must not wrap to a small count.
TEST(BandwidthControllerTest, PendingBytesAboveTheRangeOfTheFigureStayAtItsTop)
{
    BandwidthController controller(UINT32_MAX - 1);
    controller.AddPackage(0, UINT32_MAX);
    controller.AddPackage(0, 2);
    EXPECT_EQ(controller.ScheduledBytes(0), UINT32_MAX);
}

}  // namespace
