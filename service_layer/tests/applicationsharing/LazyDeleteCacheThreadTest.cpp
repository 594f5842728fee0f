#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "applicationsharing/ExportInterface.h"
#include "applicationsharing/WindowContentInterface.h"
#include "applicationsharing/unix/WindowTreeTestSupport.h"

namespace service_layer {
namespace {

using ContentPtr = hx::smart_ptr::Ptr<WindowContentInterface>;

constexpr int kThreadCount = 4;
constexpr int kSteps = 1500;

// Two window managers' domains, each with the collector its painting layer
// would own; two threads per domain change the tree the way the receive
// path and the capture side do, while the first of them also takes the
// collector's contents as the paint tick does.
struct ThreadedTree {
    test::DefaultManager manager;
    ExportInterface::ChangeCollector collector;
    ExportInterface owner{&collector, nullptr, 0};
    std::atomic<int32_t> fed{0};
    std::atomic<int32_t> taken{0};
};

void ChangeTree(ThreadedTree& tree, test::SteppedLazyDeleteClock& clock, int thread)
{
    const bool paintsToo = thread < 2;
    ExportInterface record;
    record.ConnectEvents(tree.owner);
    record.UpdateVisibleWindowRegion(hx::Point(thread * 100, 0), hx::Region(), hx::Region(), hx::Region(), 0,
                                     hx::ColorFilter(), true);
    ContentPtr shown(new test::DefaultContent(&tree.manager));
    for (int step = 0; step < kSteps; ++step) {
        const ContentPtr next(new test::DefaultContent(&tree.manager));
        if (step % 2 == 0) {
            // A received SetContent: under the domain lock.
            hx::threading::BasicLock guard(tree.manager.GetDomainLock());
            WindowContentInterface::ScheduleForLazyDelete(shown);
            record.AddRelativeInvalidRect(hx::Rect(step % 64 * 16, 0, step % 64 * 16 + 16, 16));
            ++tree.fed;
        } else {
            // The capture side gives up a content without it.
            WindowContentInterface::ScheduleForLazyDelete(shown);
        }
        shown = next;
        clock.Advance(7);
        if (step % 3 == 0) {
            // A region update of the shown content prunes, under the domain lock.
            hx::threading::BasicLock guard(tree.manager.GetDomainLock());
            shown->ClearLazyDeleteCache();
            tree.collector.AddScaledInvalidRegion(hx::Region(hx::Rect(0, step % 8, 2, step % 8 + 1)),
                                                  hx::Point(16, 16), record.mOrigin);
            ++tree.fed;
        }
        if (paintsToo && step % 20 == 0) {
            // The paint tick copies the invalid area, then clears.
            EXPECT_LE(tree.collector.GetInvalidRegion().GetRgnBox().bottom, 16 * 8);
            tree.taken += tree.collector.Clear();
        }
        if (step % 500 == 499) {
            // The manager resets its receiving side.
            hx::threading::BasicLock guard(tree.manager.GetDomainLock());
            WindowContentInterface::ClearLazyDeleteCache(&tree.manager);
        }
    }
    WindowContentInterface::ScheduleForLazyDelete(shown);
}

TEST(LazyDeleteCacheThreadTest, ContentsOfTwoDomainsAreScheduledAndPrunedFromFourThreads)
{
    test::SteppedLazyDeleteClock clock;
    const int liveBefore = test::DefaultContent::sLive.load();
    {
        std::array<ThreadedTree, 2> trees;
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreadCount; ++i) {
            threads.emplace_back(ChangeTree, std::ref(trees[i % 2]), std::ref(clock), i);
        }
        for (std::thread& t : threads) {
            t.join();
        }
        for (ThreadedTree& tree : trees) {
            tree.taken += tree.collector.Clear();
            EXPECT_EQ(tree.fed.load(), tree.taken.load());
            EXPECT_TRUE(tree.collector.GetInvalidRegion().IsEmpty());
            WindowContentInterface::ClearLazyDeleteCache(&tree.manager);
            EXPECT_FALSE(test::HasLazyDeleteQueue(&tree.manager));
        }
    }
    EXPECT_EQ(liveBefore, test::DefaultContent::sLive.load());
}

}  // namespace
}  // namespace service_layer
