#include "applicationsharing/unix/InterestingWindowObserver.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <vector>

#include "capture/CapturerTestSupport.h"
#include "graphic/RegionTestUtil.h"

namespace {

using hx::Point;
using hx::Rect;
using hx::Region;
using capture_test::DifferenceFromScreen;
using hx::test::BoxesOf;
using hx::windows::TopLevelWindowInfo;
using service_layer::InterestingWindowObserver;

using Boxes = std::vector<Rect>;

// A 1440 x 900 main display of random pixels; window 1 (z 2) at (100, 50),
// 200 x 100; window 2 (z 1) at (200, 100), 300 x 200, partly behind it;
// tree, cache and observer on the injected clock, which starts at 5000 ms.
class InterestingWindowObserverTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        capture_test::gTestNow = 5000;
        capture_test::FillRandom(1, 1440, 900, 108);
        mList = std::make_unique<capture_test::TestWindowList>();
        mList->Put(1, 2, Point(100, 50), Rect(0, 0, 200, 100));
        mList->Put(2, 1, Point(200, 100), Rect(0, 0, 300, 200));
        mTree = std::make_unique<service_layer::WindowTree>();
        mTree->Init();
        mTree->SetCurrentDesktop("Workspace1");
        mCache = std::make_unique<service_layer::ScreenGrabberCache>();
        mCache->SetClock(&capture_test::TestNow);
        mCache->Init();
        mObserver = std::make_unique<InterestingWindowObserver>();
        mObserver->SetClock(&capture_test::TestNow);
        mObserver->Init(mTree.get(), mCache.get());
    }
    void TearDown() override
    {
        mObserver.reset();
        mCache.reset();
        mTree.reset();
        mList.reset();
        CaptureTest::TearDown();
    }

    Boxes Changed(unsigned int id)
    {
        Region out;
        EXPECT_TRUE(mObserver->GetChangedWindowRegion(out, id));
        return BoxesOf(out);
    }

    std::unique_ptr<capture_test::TestWindowList> mList;
    std::unique_ptr<service_layer::WindowTree> mTree;
    std::unique_ptr<service_layer::ScreenGrabberCache> mCache;
    std::unique_ptr<InterestingWindowObserver> mObserver;
};

TEST_F(InterestingWindowObserverTest, RegistersOnlyWindowsTheListKnowsAndEachOnce)
{
    mObserver->Add(5);
    EXPECT_FALSE(mObserver->Has(5));
    mObserver->Add(2);
    mObserver->Add(1);
    mObserver->Add(1);
    std::list<unsigned int> ids{9};
    mObserver->PutObserved(ids);
    EXPECT_EQ(ids, (std::list<unsigned int>{9, 1, 2}));
    Region out(Rect(1, 1, 2, 2));
    EXPECT_FALSE(mObserver->GetChangedWindowRegion(out, 5));
    EXPECT_EQ(BoxesOf(out), (Boxes{Rect(1, 1, 2, 2)}));
    EXPECT_FALSE(mObserver->GetWindowRegionContent(Region(), 5, 0, true));
    mObserver->Remove(1);
    EXPECT_FALSE(mObserver->Has(1));
    mObserver->Clear();
    EXPECT_FALSE(mObserver->Has(2));
}

// A window the window manager starts to capture has never been fetched:
// all of it is changed, also the part behind another window, until the
// first fetch takes it.
TEST_F(InterestingWindowObserverTest, ANewlyRegisteredWindowIsChangedWhole)
{
    mObserver->Add(1);
    mObserver->Add(2);
    EXPECT_EQ(Changed(1), (Boxes{Rect(0, 0, 240, 144)}));
    EXPECT_EQ(Changed(2), (Boxes{Rect(0, 0, 336, 240)}));
    const hx::smart_ptr::Ptr<hx::Bitmap> content = mObserver->GetWindowRegionContent(Region(), 2, 0, true);
    ASSERT_TRUE(content);
    EXPECT_EQ(BoxesOf(content->GetClipping()), (Boxes{Rect(0, 0, 300, 200)}));
    EXPECT_TRUE(Changed(2).empty());
    // Registering again is no new start.
    mObserver->Add(2);
    EXPECT_TRUE(Changed(2).empty());
    // Withdrawn and registered anew, it is fetched whole again.
    mObserver->Remove(2);
    mObserver->Add(2);
    EXPECT_EQ(Changed(2), (Boxes{Rect(0, 0, 336, 240)}));
}

TEST_F(InterestingWindowObserverTest, ChangedRegionsAreWidenedToTheGrid)
{
    const struct {
        Rect changed;
        Rect reported;
    } cases[] = {
        {Rect(10, 10, 20, 20), Rect(0, 0, 48, 48)},
        {Rect(50, 0, 100, 10), Rect(48, 0, 144, 48)},
        {Rect(-10, 0, 5, 5), Rect(-48, 0, 48, 48)},
        {Rect(48, 48, 96, 96), Rect(48, 48, 96, 96)},
    };
    mObserver->Add(1);
    for (const auto& c : cases) {
        mObserver->ResetChangedWindowRegion(Region(Rect(-1000, -1000, 1000, 1000)), 1);
        mObserver->OnWindowUpdate(1, Region(c.changed));
        EXPECT_EQ(Changed(1), (Boxes{c.reported})) << c.changed;
        // Widened in place: asking again gives the same.
        EXPECT_EQ(Changed(1), (Boxes{c.reported})) << c.changed;
    }
}

TEST_F(InterestingWindowObserverTest, ScreenUpdatesReachTheVisiblePartOfEachWindow)
{
    mObserver->Add(1);
    mObserver->Add(2);
    for (unsigned int id : {1u, 2u}) {
        mObserver->GetWindowRegionContent(Region(), id, 0, true);
    }
    mObserver->OnScreenUpdate(Region(Rect(250, 120, 260, 170)));
    // Window 1 at (100, 50) gets the part on it; window 2 at (200, 100) only
    // the part below window 1.
    EXPECT_EQ(Changed(1), (Boxes{Rect(144, 48, 192, 144)}));
    EXPECT_EQ(Changed(2), (Boxes{Rect(48, 48, 96, 96)}));
}

TEST_F(InterestingWindowObserverTest, MovingWindowHoldsItsChangesBackUntilItRests)
{
    mObserver->Add(1);
    mList->Raise(TopLevelWindowInfo::WindowMoved, 1);
    mObserver->OnScreenUpdate(Region(Rect(100, 50, 110, 60)));
    mObserver->OnWindowUpdate(1, Region(Rect(0, 0, 10, 10)));
    capture_test::gTestNow = 5050;
    EXPECT_TRUE(Changed(1).empty());
    capture_test::gTestNow = 5100;
    EXPECT_TRUE(Changed(1).empty());
    const hx::smart_ptr::Ptr<hx::Bitmap> none = mObserver->GetWindowRegionContent(Region(), 1, 0, true);
    EXPECT_FALSE(none);
    capture_test::gTestNow = 5150;
    // At rest: the whole visible window, widened.
    EXPECT_EQ(Changed(1), (Boxes{Rect(0, 0, 240, 144)}));
}

TEST_F(InterestingWindowObserverTest, ReshapeMarksResizedEvenWhenDestroyedToo)
{
    mObserver->Add(1);
    mObserver->Add(2);
    mList->Raise(TopLevelWindowInfo::WindowRegionChanged | TopLevelWindowInfo::WindowDestroyed, 1);
    EXPECT_TRUE(mObserver->Has(1));
    mList->Raise(TopLevelWindowInfo::WindowDestroyed, 2);
    EXPECT_FALSE(mObserver->Has(2));
}

TEST_F(InterestingWindowObserverTest, ContentHoldsTheScreenUnderTheChangedRegion)
{
    mObserver->Add(2);
    const hx::smart_ptr::Ptr<hx::Bitmap> first = mObserver->GetWindowRegionContent(Region(), 2, 0, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Width(), 300);
    EXPECT_EQ(first->Height(), 200);
    // The first grab takes the whole window.
    EXPECT_EQ(BoxesOf(first->GetClipping()), (Boxes{Rect(0, 0, 300, 200)}));
    EXPECT_EQ(DifferenceFromScreen(*first, Point(200, 100)), "");
    EXPECT_TRUE(Changed(2).empty());

    platform::FillDisplayRect(1, 260, 250, 30, 20, 0x00123456);
    mObserver->OnScreenUpdate(Region(Rect(260, 250, 290, 270)));
    mCache->InjectUpdate(Region(Rect(260, 250, 290, 270)));
    EXPECT_EQ(Changed(2), (Boxes{Rect(48, 144, 96, 192)}));
    const hx::smart_ptr::Ptr<hx::Bitmap> second = mObserver->GetWindowRegionContent(Region(), 2, 0, false);
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(BoxesOf(second->GetClipping()), (Boxes{Rect(48, 144, 96, 192)}));
    EXPECT_EQ(capture_test::PixelAt(*second, 60, 150) & 0x00FFFFFFu, 0x123456u);
    EXPECT_EQ(DifferenceFromScreen(*second, Point(200, 100)), "");
    // Not reset: the same region is grabbed again next time.
    EXPECT_EQ(Changed(2), (Boxes{Rect(48, 144, 96, 192)}));
    mObserver->GetWindowRegionContent(Region(), 2, 0, true);
    EXPECT_TRUE(Changed(2).empty());
}

TEST_F(InterestingWindowObserverTest, ReshapedWindowGetsANewBitmapOfItsNewSize)
{
    mObserver->Add(1);
    const hx::smart_ptr::Ptr<hx::Bitmap> before = mObserver->GetWindowRegionContent(Region(), 1, 0, true);
    mList->GetWindow(1)->SetWindowRegion(Region(Rect(0, 0, 120, 70)));
    mTree->WindowEvent(TopLevelWindowInfo::WindowRegionChanged, mList->GetWindow(1));
    mList->Raise(TopLevelWindowInfo::WindowRegionChanged, 1);
    const hx::smart_ptr::Ptr<hx::Bitmap> after = mObserver->GetWindowRegionContent(Region(), 1, 0, true);
    ASSERT_TRUE(after);
    EXPECT_NE(after.get(), before.get());
    EXPECT_EQ(after->Width(), 120);
    EXPECT_EQ(after->Height(), 70);
    EXPECT_EQ(DifferenceFromScreen(*after, Point(100, 50)), "");
}

// A window that grows (the desktop's window when the screen grows) is new
// to the viewers in all of its new size, though the screen reports no
// change: the change may have come before the window grew.
TEST_F(InterestingWindowObserverTest, AWindowThatGrowsIsChangedInAllOfItsNewSize)
{
    mObserver->Add(1);
    mObserver->GetWindowRegionContent(Region(), 1, 0, true);
    ASSERT_TRUE(Changed(1).empty());
    mList->GetWindow(1)->SetWindowRegion(Region(Rect(0, 0, 320, 160)));
    mTree->WindowEvent(TopLevelWindowInfo::WindowRegionChanged, mList->GetWindow(1));
    mList->Raise(TopLevelWindowInfo::WindowRegionChanged, 1);
    EXPECT_EQ(Changed(1), (Boxes{Rect(0, 0, 336, 192)}));
}

TEST_F(InterestingWindowObserverTest, HiddenWindowGetsAnEmptyClippedBitmap)
{
    mList->Put(3, 0, Point(120, 60), Rect(0, 0, 50, 40));
    mTree->Rebuild();
    mObserver->Add(3);
    mObserver->OnWindowUpdate(3, Region(Rect(0, 0, 10, 10)));
    const hx::smart_ptr::Ptr<hx::Bitmap> content = mObserver->GetWindowRegionContent(Region(), 3, 0, false);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->Width(), 50);
    EXPECT_EQ(content->Height(), 40);
    EXPECT_TRUE(content->GetClipping().IsEmpty());
    // The window, never fetched, waits whole until it shows.
    EXPECT_EQ(Changed(3), (Boxes{Rect(0, 0, 96, 48)}));
}

TEST_F(InterestingWindowObserverTest, BackCheckMarksThePiecesThatDifferFromTheCopy)
{
    // 70 x 50 at (10, 20): pieces of 32 x 32 from the window's corner leave
    // a right strip 6 wide and a bottom strip 18 high.
    mList->Put(3, 9, Point(10, 20), Rect(0, 0, 70, 50));
    mTree->Rebuild();
    mObserver->Add(3);
    hx::smart_ptr::Ptr<hx::Bitmap> content = mObserver->GetWindowRegionContent(Region(), 3, 0, true);
    ASSERT_TRUE(content);
    mObserver->BackCheck();
    EXPECT_TRUE(Changed(3).empty());

    // Two changes the window server did not report, which a scan then
    // reads into the cache's copy.
    for (const Point at : {Point(66, 40), Point(40, 5)}) {
        const uint32_t missed = ~capture_test::PixelAt(*content, at.x, at.y) & 0x00FFFFFFu;
        platform::FillDisplayRect(1, 10 + at.x, 20 + at.y, 1, 1, missed);
    }
    mCache->Scan();
    mObserver->BackCheck();
    content = mObserver->GetWindowRegionContent(Region(), 3, 0, true);
    EXPECT_EQ(BoxesOf(content->GetClipping()), (Boxes{Rect(32, 0, 64, 32), Rect(64, 32, 70, 50)}));
    EXPECT_EQ(DifferenceFromScreen(*content, Point(10, 20)), "");
}

TEST_F(InterestingWindowObserverTest, BackCheckSkipsResizedWindows)
{
    mObserver->Add(1);
    hx::smart_ptr::Ptr<hx::Bitmap> content = mObserver->GetWindowRegionContent(Region(), 1, 0, true);
    content->Pixels()[0] = ~content->Pixels()[0];
    mList->Raise(TopLevelWindowInfo::WindowRegionChanged, 1);
    // the resize itself marks the window changed; the back check adds nothing
    mObserver->ResetChangedWindowRegion(Region(Rect(-1000, -1000, 1000, 1000)), 1);
    mObserver->BackCheck();
    EXPECT_TRUE(Changed(1).empty());
}

using FarDisplayObserverTest = capture_test::CaptureTest;

// A second display far to the left, where the window server's coordinates
// reach the smallest 32-bit value, and a window at that position on it: the
// grab takes the screen back to the window with the wrap-around positions
// move with. Only the main display is read, so its content stays black.
TEST_F(FarDisplayObserverTest, WindowAtTheSmallestPositionIsGrabbedInItsOwnCoordinates)
{
    constexpr int32_t kMin = INT32_MIN;
    ASSERT_TRUE(platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{1440, 900}}},
                                       {2, CGRect{CGPoint{static_cast<double>(kMin), 0}, CGSize{1440, 900}}}}));
    capture_test::TestWindowList list;
    list.Put(1, 2, Point(kMin, 0), Rect(0, 0, 200, 100));
    service_layer::WindowTree tree;
    tree.Init();
    tree.SetCurrentDesktop("Workspace1");
    service_layer::ScreenGrabberCache cache;
    cache.Init();
    InterestingWindowObserver observer;
    observer.Init(&tree, &cache);
    observer.Add(1);
    const hx::smart_ptr::Ptr<hx::Bitmap> content = observer.GetWindowRegionContent(Region(), 1, 0, true);
    ASSERT_TRUE(content);
    EXPECT_EQ(BoxesOf(content->GetClipping()), (Boxes{Rect(0, 0, 200, 100)}));
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) {
            ASSERT_EQ(capture_test::PixelAt(*content, x, y), 0u) << x << ", " << y;
        }
    }
}

}  // namespace
