#include "capture/DisplayDescription.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CaptureTestSupport.h"
#include "LogCapture.h"
#include "graphic/RegionTestUtil.h"

namespace {

using capture_test::kTwoDisplays;
using hx::Rect;
using platform::VirtualDisplay;
using service_layer::DisplayDescription;

// Counts the change events and reads the description from inside the slot,
// as a slot without a target thread may.
struct MonitorChangeCounter : hx::delegate::comfort::CallBack {
    explicit MonitorChangeCounter(DisplayDescription& d) : description(d)
    {
        description.GetMonitorSettingsChangedEvent().connect(this, &MonitorChangeCounter::OnChanged);
    }
    void OnChanged()
    {
        ++events;
        displaysSeen = description.GetNumberDisplays();
    }

    DisplayDescription& description;
    std::atomic<int> events{0};
    unsigned int displaysSeen = 0;
};

class DisplayDescriptionTest : public capture_test::CaptureTest {};

TEST_F(DisplayDescriptionTest, DisplaysInTheSystemOrderMainFirst)
{
    ASSERT_TRUE(platform::SetDisplays(kTwoDisplays));
    const DisplayDescription& d = Description();
    EXPECT_EQ(d.GetNumberDisplays(), 2u);
    EXPECT_EQ(d.GetMainDisplay(), Rect(0, 0, 1440, 900));
    EXPECT_EQ(d.GetDisplay(1), Rect(-1280, 124, 0, 1148));
    EXPECT_EQ(d.GetDisplay(d.GetNumberDisplays()), Rect(0, 0, 0, 0));
    EXPECT_EQ(d.GetMainDisplayId(), 0u);
}

TEST_F(DisplayDescriptionTest, VirtualOriginAndRegionCoverBothDisplaysAndNothingElse)
{
    ASSERT_TRUE(platform::SetDisplays(kTwoDisplays));
    EXPECT_EQ(Description().GetVirtualOrigin(), hx::Point(-1280, 0)) << "the corner of no display";

    hx::Region region(Rect(5000, 5000, 5001, 5001));
    Description().GetVirtualDisplayRgn(region);
    const std::vector<Rect> expected = {
        Rect(0, 0, 1440, 124),
        Rect(-1280, 124, 1440, 900),
        Rect(-1280, 900, 0, 1148),
    };
    EXPECT_EQ(hx::test::BoxesOf(region), expected);
    EXPECT_EQ(region.Area(), 1440u * 900 + 1280u * 1024);
}

// A display of no size shows nothing and has no corner, as the comparison of
// layouts already holds: the origin is that of the displays that show
// something, the corner of the region's box, whatever the layout was before.
TEST_F(DisplayDescriptionTest, DisplaysOfNoSizeDoNotMoveTheVirtualOrigin)
{
    struct Case {
        const char* name;
        std::vector<VirtualDisplay> before;
        std::vector<VirtualDisplay> now;
        hx::Point origin;
    };
    const VirtualDisplay main = {1, CGRectMake(0, 0, 1440, 900)};
    const VirtualDisplay left = {3, CGRectMake(-800, 100, 800, 600)};
    const Case cases[] = {
        {"empty display above and left", {}, {main, {2, CGRectMake(-5000, -4000, 0, 0)}}, hx::Point(0, 0)},
        {"empty display beside another", {}, {main, left, {2, CGRectMake(-900, -50, 0, 300)}}, hx::Point(-800, 0)},
        {"empty display moved away unseen", {main, {2, CGRectMake(-300, -20, 0, 0)}},
         {main, {2, CGRectMake(10, 10, 0, 0)}}, hx::Point(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetAll();
        ASSERT_TRUE(platform::SetDisplays(c.before.empty() ? c.now : c.before));
        Description();
        ASSERT_TRUE(platform::ReconfigureDisplays(c.now));
        platform::EventQueue::Main().RunUntilIdle();
        EXPECT_EQ(Description().GetVirtualOrigin(), c.origin);
        hx::Region region;
        Description().GetVirtualDisplayRgn(region);
        EXPECT_EQ(region.GetRgnBox().TopLeft(), c.origin);
        const hx::Rect box = region.GetRgnBox();
        EXPECT_EQ(Description().GetVirtualDisplaySize(), hx::Point(box.right - box.left, box.bottom - box.top))
            << "the size follows the displays";
    }
}

TEST_F(DisplayDescriptionTest, BoundsAreTruncatedTowardsZero)
{
    ASSERT_TRUE(platform::SetDisplays({{1, CGRectMake(-0.5f, 10.7f, 100, 50)}}));
    EXPECT_EQ(Description().GetMainDisplay(), Rect(0, 10, 99, 60));
}

struct LayoutChange {
    const char* name;
    std::vector<VirtualDisplay> after;
    int events;
};

TEST_F(DisplayDescriptionTest, OnlyANoticeThatFindsAnotherListRaisesTheEvent)
{
    const std::vector<VirtualDisplay> before = {
        {1, CGRectMake(0, 0, 1440, 900)},
        {2, CGRectMake(10, 10, 0, 0)},
        {3, CGRectMake(-800, 0, 800, 600)},
    };
    const LayoutChange changes[] = {
        {"same list", before, 0},
        {"empty display elsewhere",
         {{1, CGRectMake(0, 0, 1440, 900)}, {2, CGRectMake(300, 20, 0, 0)}, {3, CGRectMake(-800, 0, 800, 600)}},
         0},
        {"order only",
         {{1, CGRectMake(0, 0, 1440, 900)}, {3, CGRectMake(-800, 0, 800, 600)}, {2, CGRectMake(10, 10, 0, 0)}},
         1},
        {"display moved",
         {{1, CGRectMake(0, 0, 1440, 900)}, {2, CGRectMake(10, 10, 0, 0)}, {3, CGRectMake(-800, 300, 800, 600)}},
         1},
        {"display gone", {{1, CGRectMake(0, 0, 1440, 900)}, {2, CGRectMake(10, 10, 0, 0)}}, 1},
    };
    for (const LayoutChange& change : changes) {
        SCOPED_TRACE(change.name);
        ResetAll();
        ASSERT_TRUE(platform::SetDisplays(before));
        MonitorChangeCounter counter(Description());
        ASSERT_TRUE(platform::ReconfigureDisplays(change.after));
        platform::EventQueue::Main().RunUntilIdle();
        EXPECT_EQ(counter.events, change.events);
        if (change.events) {
            EXPECT_EQ(counter.displaysSeen, change.after.size()) << "the slot reads the new list";
        }
        // Repeated notices of the same layout raise nothing more.
        ASSERT_TRUE(platform::ReconfigureDisplays(change.after));
        platform::EventQueue::Main().RunUntilIdle();
        EXPECT_EQ(counter.events, change.events);
    }
}

TEST_F(DisplayDescriptionTest, AFailingListFallsBackToTheMainDisplay)
{
    struct Fault {
        CGError error;
        bool empty;
        const char* line;
    };
    const Fault faults[] = {
        {kCGErrorFailure, false, "CGGetActiveDisplayList returned error 1000"},
        {kCGErrorSuccess, true, "CGGetActiveDisplayList returned 0 displays"},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.line);
        ResetAll();
        ASSERT_TRUE(platform::SetDisplays(kTwoDisplays));
        platform::SetActiveDisplayListError(fault.error);
        platform::SetActiveDisplayListEmpty(fault.empty);
        hx::test::LogCapture log;
        EXPECT_EQ(Description().GetNumberDisplays(), 1u);
        EXPECT_EQ(Description().GetMainDisplay(), Rect(0, 0, 1440, 900));
        EXPECT_EQ(log.count(), 1);
        EXPECT_NE(log.last().find(fault.line), std::string::npos) << log.last();
    }
}

TEST_F(DisplayDescriptionTest, WithoutRegistrationTheListStaysAsRead)
{
    platform::SetReconfigurationRegistrationError(kCGErrorFailure);
    hx::test::LogCapture log;
    EXPECT_EQ(Description().GetNumberDisplays(), 1u);
    EXPECT_NE(log.last().find("CGDisplayRegisterReconfigurationCallback returned error 1000"), std::string::npos);
    ASSERT_TRUE(platform::ReconfigureDisplays(kTwoDisplays));
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(Description().GetNumberDisplays(), 1u);
}

TEST_F(DisplayDescriptionTest, DestroyedDescriptionHearsNoMoreNotices)
{
    Description();
    EXPECT_EQ(platform::ReconfigurationCallbacks(), 1u);
    DisplayDescription::ReleaseSingleton();
    EXPECT_EQ(platform::ReconfigurationCallbacks(), 0u);
    ASSERT_TRUE(platform::ReconfigureDisplays(kTwoDisplays));
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(Description().GetNumberDisplays(), 2u);
}

TEST_F(DisplayDescriptionTest, TextFormListsEveryDisplay)
{
    ASSERT_TRUE(platform::SetDisplays(kTwoDisplays));
    std::ostringstream text;
    text << Description();
    EXPECT_EQ(text.str(),
              "Display Description: [    rect: x: 0, y: 0, 1440x900,    rect: x: -1280, y: 124, 1280x1024,]");
}

// The main thread follows reconfigurations while another thread reads: every
// read sees one whole layout.
TEST_F(DisplayDescriptionTest, ReadersNeverSeeAHalfBuiltList)
{
    const std::vector<VirtualDisplay> one = {{1, CGRectMake(0, 0, 1440, 900)}};
    MonitorChangeCounter counter(Description());
    constexpr int kRounds = 200;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const std::vector<Rect> displays = Description().GetDisplays();
            const bool whole = displays == std::vector<Rect>{Rect(0, 0, 1440, 900)} ||
                               displays == std::vector<Rect>{Rect(0, 0, 1440, 900), Rect(-1280, 124, 0, 1148)};
            EXPECT_TRUE(whole);
            if (!whole) {
                return;
            }
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        platform::ReconfigureDisplays(round % 2 ? one : kTwoDisplays);
        platform::EventQueue::Main().RunUntilIdle();
    }
    done = true;
    reader.join();
    EXPECT_EQ(counter.events, kRounds);
}

}  // namespace
