#include "applicationsharing/unix/WindowTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/CaptureTestSupport.h"
#include "LogCapture.h"
#include "graphic/RegionTestUtil.h"
#include "capture/WindowListTestSupport.h"
#include "applicationsharing/unix/InterestingWindowObserver.h"

namespace {

using hx::Point;
using hx::Rect;
using hx::Region;
using hx::test::BoxesOf;
using hx::windows::TopLevelWindowInfo;
using service_layer::WindowTree;

using Boxes = std::vector<Rect>;

// Everything the tree's exposed-region event delivered.
struct ExposedRecorder : hx::delegate::comfort::CallBack {
    explicit ExposedRecorder(WindowTree& tree) { tree.mExposedRegionEvent.connect(this, &ExposedRecorder::On); }
    ~ExposedRecorder() { disconnect_all(); }
    void On(const Region& region) { regions.push_back(region); }
    std::vector<Region> regions;
};

Boxes Visible(WindowTree& tree, unsigned int id)
{
    Region out;
    tree.PutVisibility(out, id, false);
    return BoxesOf(out);
}

using WindowTreeInit = capture_test::CaptureTest;

TEST_F(WindowTreeInit, FirstNoDesktopThenTheUsersOne)
{
    ASSERT_TRUE(platform::SetDisplays(capture_test::kTwoDisplays));
    WindowTree tree;
    tree.Init();
    EXPECT_EQ(tree.GetCurrentDesktop(), "(Invalid Init Desktop)");
    EXPECT_TRUE(Visible(tree, 1).empty());
    tree.SetCurrentDesktop("Workspace1");
    EXPECT_EQ(tree.GetCurrentDesktop(), "Workspace1");
    Region screen;
    service_layer::DisplayDescription::GetDynamicSingletonPtr()->GetVirtualDisplayRgn(screen);
    EXPECT_EQ(Visible(tree, 1), BoxesOf(screen));
    Region onScreen;
    tree.WindowOnScreen(onScreen, 1, true);
    EXPECT_EQ(BoxesOf(onScreen), BoxesOf(screen));
}

// The service layer's release lets go of the process-wide list; a tree and
// an observer that follow it keep it until they go.
TEST_F(WindowTreeInit, TreeAndObserverKeepTheProcessListAfterItsRelease)
{
    ASSERT_TRUE(platform::SetDisplays(capture_test::kTwoDisplays));
    WindowTree tree;
    tree.Init();
    tree.SetCurrentDesktop("Workspace1");
    service_layer::InterestingWindowObserver observer;
    observer.Init(&tree, nullptr);
    const Boxes before = Visible(tree, 1);
    ASSERT_FALSE(before.empty());
    hx::windows::TopLevelWindowInfoList::Delete();  // as ReleaseServiceLayer does
    tree.Rebuild();
    EXPECT_EQ(Visible(tree, 1), before);
    observer.Add(1);
    EXPECT_TRUE(observer.Has(1));
}

// A list that gains window 9 while the tree reads its windows, and reports
// it at once, as another thread's list would between the tree's reading and
// its following the events.
class GrowingWindowList : public capture_test::TestWindowList {
public:
    hx::smart_ptr::Ptr<TopLevelWindowInfo> GetWindow(unsigned int id) const override
    {
        if (!mGrown) {
            mGrown = true;
            auto* self = const_cast<GrowingWindowList*>(this);
            self->Put(9, 3, Point(300, 300), Rect(0, 0, 40, 30));
            self->Raise(TopLevelWindowInfo::WindowCreated, 9);
        }
        return TestWindowList::GetWindow(id);
    }

private:
    mutable bool mGrown = false;
};

TEST_F(WindowTreeInit, WindowCreatedWhileTheListIsReadIsNotLost)
{
    GrowingWindowList list;
    list.Put(1, 2, Point(0, 0), Rect(0, 0, 100, 100));
    WindowTree tree;
    tree.Init(&list);
    tree.SetCurrentDesktop("Workspace1");
    EXPECT_EQ(Visible(tree, 1), (Boxes{Rect(0, 0, 100, 100)}));
    EXPECT_EQ(Visible(tree, 9), (Boxes{Rect(300, 300, 340, 330)}));
}

// A 1440 x 900 screen with window 1 (z 2) at (0, 0) and window 2 (z 1) at
// (50, 50), both 100 x 100, on the current desktop.
class WindowTreeTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        mList = std::make_unique<capture_test::TestWindowList>();
        mList->Put(1, 2, Point(0, 0), Rect(0, 0, 100, 100));
        mList->Put(2, 1, Point(50, 50), Rect(0, 0, 100, 100));
        mTree = std::make_unique<WindowTree>();
        mTree->Init();
        mTree->SetCurrentDesktop("Workspace1");
    }
    void TearDown() override
    {
        mTree.reset();
        mList.reset();
        CaptureTest::TearDown();
    }

    std::unique_ptr<capture_test::TestWindowList> mList;
    std::unique_ptr<WindowTree> mTree;
};

TEST_F(WindowTreeTest, BuiltFromTheWindowList)
{
    EXPECT_EQ(Visible(*mTree, 1), (Boxes{Rect(0, 0, 100, 100)}));
    EXPECT_EQ(Visible(*mTree, 2), (Boxes{Rect(100, 50, 150, 100), Rect(50, 100, 150, 150)}));
    Region local;
    mTree->Screen2Window(local, Region(Rect(0, 0, 1440, 900)), 2, true);
    EXPECT_EQ(BoxesOf(local), (Boxes{Rect(50, 0, 100, 50), Rect(0, 50, 100, 100)}));
    Region global;
    mTree->Window2Screen(global, Region(Rect(0, 0, 100, 100)), 2, true);
    EXPECT_EQ(BoxesOf(global), Visible(*mTree, 2));
}

TEST_F(WindowTreeTest, EventsCreateMoveReshapeAndRestack)
{
    auto window = mList->Put(3, 0, Point(200, 200), Rect(0, 0, 10, 10));
    mList->Raise(TopLevelWindowInfo::WindowCreated, 3);
    EXPECT_EQ(Visible(*mTree, 3), (Boxes{Rect(200, 200, 210, 210)}));

    window->SetWindowPosition(Point(140, 140));
    window->SetWindowRegion(Region(Rect(0, 0, 20, 20)));
    mList->Raise(TopLevelWindowInfo::WindowMoved | TopLevelWindowInfo::WindowRegionChanged, 3);
    EXPECT_EQ(Visible(*mTree, 3), (Boxes{Rect(150, 140, 160, 150), Rect(140, 150, 160, 160)}));

    window->SetZ(5);
    mList->Raise(TopLevelWindowInfo::WindowZOrderChanged, 3);
    EXPECT_EQ(Visible(*mTree, 3), (Boxes{Rect(140, 140, 160, 160)}));
    EXPECT_EQ(Visible(*mTree, 2), (Boxes{Rect(100, 50, 150, 100), Rect(50, 100, 150, 140),
                                         Rect(50, 140, 140, 150)}));
}

TEST_F(WindowTreeTest, DestroyedWindowRaisesItsVisibleRegionOnce)
{
    ExposedRecorder recorder(*mTree);
    mList->Raise(TopLevelWindowInfo::WindowDestroyed, 2);
    ASSERT_EQ(recorder.regions.size(), 1u);
    EXPECT_EQ(BoxesOf(recorder.regions[0]), (Boxes{Rect(100, 50, 150, 100), Rect(50, 100, 150, 150)}));
    EXPECT_TRUE(Visible(*mTree, 2).empty());
}

TEST_F(WindowTreeTest, DestroyedCoveredWindowRaisesAnEmptyRegion)
{
    auto hidden = mList->Put(4, 0, Point(10, 10), Rect(0, 0, 20, 20));
    mList->Raise(TopLevelWindowInfo::WindowCreated, 4);
    ExposedRecorder recorder(*mTree);
    mList->Raise(TopLevelWindowInfo::WindowDestroyed, 4);
    ASSERT_EQ(recorder.regions.size(), 1u);
    EXPECT_TRUE(recorder.regions[0].IsEmpty());
}

// A window on a desktop that is not shown covers nothing on the screen, so
// its going leaves nothing new there.
TEST_F(WindowTreeTest, DestroyedWindowOfAnotherDesktopRaisesAnEmptyRegion)
{
    mList->GetWindow(1)->SetDesktopName("Workspace2");
    mList->Raise(TopLevelWindowInfo::WindowDesktopChanged, 1);
    ExposedRecorder recorder(*mTree);
    mList->Raise(TopLevelWindowInfo::WindowDestroyed, 1);
    ASSERT_EQ(recorder.regions.size(), 1u);
    EXPECT_TRUE(recorder.regions[0].IsEmpty());
    mTree->SetCurrentDesktop("Workspace2");
    EXPECT_TRUE(Visible(*mTree, 1).empty());
}

// A destroyed window goes from whichever stack holds it, even when its
// desktop name already names another one; nothing else of the event applies.
TEST_F(WindowTreeTest, DestroyedWindowLeavesTheStackThatHoldsIt)
{
    const uint32_t changes[] = {
        TopLevelWindowInfo::WindowDestroyed,
        TopLevelWindowInfo::WindowDestroyed | TopLevelWindowInfo::WindowDesktopChanged,
        TopLevelWindowInfo::WindowDestroyed | TopLevelWindowInfo::WindowDesktopChanged |
            TopLevelWindowInfo::WindowMoved,
    };
    for (const uint32_t change : changes) {
        mTree->SetCurrentDesktop("Workspace1");
        mList->GetWindow(1)->SetDesktopName("Workspace1");
        mTree->Rebuild();
        mList->GetWindow(1)->SetDesktopName("Workspace2");
        ExposedRecorder recorder(*mTree);
        mList->Raise(change, 1);
        ASSERT_EQ(recorder.regions.size(), 1u) << change;
        EXPECT_EQ(BoxesOf(recorder.regions[0]), (Boxes{Rect(0, 0, 100, 100)})) << change;
        EXPECT_EQ(Visible(*mTree, 2), (Boxes{Rect(50, 50, 150, 150)})) << change;
        mTree->SetCurrentDesktop("Workspace2");
        EXPECT_TRUE(Visible(*mTree, 1).empty()) << change;
    }
}

TEST_F(WindowTreeTest, DesktopChangeMovesTheWindowToItsNewStack)
{
    auto window = mList->GetWindow(1);
    window->SetDesktopName("Workspace2");
    mList->Raise(TopLevelWindowInfo::WindowDesktopChanged, 1);
    EXPECT_TRUE(Visible(*mTree, 1).empty());
    EXPECT_EQ(Visible(*mTree, 2), (Boxes{Rect(50, 50, 150, 150)}));
    mTree->SetCurrentDesktop("Workspace2");
    EXPECT_EQ(Visible(*mTree, 1), (Boxes{Rect(0, 0, 100, 100)}));
}

TEST_F(WindowTreeTest, DesktopChangeOfAWindowInNoStackIsLoggedAndEndsTheEvent)
{
    auto stray = mList->Put(8, 9, Point(0, 0), Rect(0, 0, 300, 300));
    hx::test::LogCapture log;
    mList->Raise(TopLevelWindowInfo::WindowDesktopChanged | TopLevelWindowInfo::WindowMoved |
                     TopLevelWindowInfo::WindowZOrderChanged | TopLevelWindowInfo::WindowRegionChanged,
                 8);
    ASSERT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("Could not find old VisibilityStack fore Window 8"), std::string::npos);
    EXPECT_TRUE(Visible(*mTree, 8).empty());
}

TEST_F(WindowTreeTest, ChangeOfAWindowNotInItsStackIsLoggedPerBit)
{
    auto stray = mList->Put(8, 9, Point(0, 0), Rect(0, 0, 300, 300));
    hx::test::LogCapture log;
    mList->Raise(TopLevelWindowInfo::WindowMoved | TopLevelWindowInfo::WindowRegionChanged, 8);
    ASSERT_EQ(log.count(), 2);
    EXPECT_NE(log.last().find("Window Super Single Window to rule them all Desktop: Workspace1 seems not in it's "
                              "Stack. (Current Stack=Workspace1)"),
              std::string::npos);
    EXPECT_EQ(Visible(*mTree, 1), (Boxes{Rect(0, 0, 100, 100)}));
}

TEST_F(WindowTreeTest, RebuildFollowsTheList)
{
    mList->Remove(1);
    mTree->Rebuild();
    EXPECT_TRUE(Visible(*mTree, 1).empty());
    EXPECT_EQ(Visible(*mTree, 2), (Boxes{Rect(50, 50, 150, 150)}));
    EXPECT_EQ(mTree->GetCurrentDesktop(), "Workspace1");
}

}  // namespace
