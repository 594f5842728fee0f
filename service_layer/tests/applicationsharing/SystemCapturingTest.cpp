#include "applicationsharing/SystemCapturing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "viewer/BitmapViewProperties.h"
#include "capture/CapturerTestSupport.h"
#include "graphic/RegionTestUtil.h"
#include "applicationsharing/unix/SystemCapturingImpl.h"

namespace {

using hx::Point;
using hx::Rect;
using hx::Region;
using hx::test::BoxesOf;
using service_layer::SystemCapturing;
using service_layer::SystemCapturingImpl;

using Boxes = std::vector<Rect>;

// A view that records what the capturer did to it.
// The debug view as the shell gives it: a view model over no bitmap whose
// signals are counted.
struct RecordingView : service_layer::BitmapViewProperties {
    RecordingView() : BitmapViewProperties(sNoBitmap)
    {
        SigBitmapChanged.connect(this, &RecordingView::OnBitmapChanged);
        SigInvalidRegion.connect(this, &RecordingView::OnInvalidRegion);
    }
    ~RecordingView() override { disconnect_all(); }

    void OnBitmapChanged(hx::smart_ptr::Ptr<hx::Bitmap> b)
    {
        bitmap = b;
        ++bitmapsSet;
    }
    void OnInvalidRegion(hx::smart_ptr::Ptr<hx::Region>) { ++invalidations; }

    static inline hx::smart_ptr::Ptr<hx::Bitmap> sNoBitmap;
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap;
    int bitmapsSet = 0;
    int invalidations = 0;
};

// The window server's refresh notice, delivered as the main run loop does.
void Refresh(const Rect& r)
{
    platform::PostScreenRefresh({CGRectMake(r.left, r.top, static_cast<CGFloat>(r.Width()), static_cast<CGFloat>(r.Height()))});
    platform::EventQueue::Main().RunUntilIdle();
}

// A 1440 x 900 main display of random pixels and the process-wide window
// list with its one window covering it.
class SystemCapturingTest : public capture_test::CapturerTest {
protected:
    void SetUp() override
    {
        CapturerTest::SetUp();
        capture_test::FillRandom(1, 1440, 900, 109);
    }

    Boxes Changed(unsigned int id)
    {
        Region out;
        EXPECT_TRUE(mCapturing->GetChangedWindowRegion(out, id));
        return BoxesOf(out);
    }

    // The started capturer finds a change no notice names within a cycle of
    // line scans: one line per tile row and pass, tile height + 1 passes.
    void ExpectScansFindAnUnnoticedChange()
    {
        mCapturing->RegisterCapturingRegion(1, Region());
        mCapturing->GetWindowRegionContent(Region(), 1, 0, true);
        platform::FillDisplayRect(1, 500, 300, 20, 20, 0x00FEDCBA);
        hx::smart_ptr::Ptr<hx::Bitmap> content;
        for (int pass = 0; pass < 2 * 33 && !content; ++pass) {
            content = Cycle(1);
        }
        ASSERT_TRUE(content);
        EXPECT_TRUE(
            content->GetClipping().Intersect(Region(Rect(500, 300, 520, 320))).Equals(Region(Rect(500, 300, 520, 320))));
        EXPECT_EQ(capture_test::PixelAt(*content, 510, 310) & 0x00FFFFFFu, 0xFEDCBAu);
        EXPECT_EQ(capture_test::DifferenceFromScreen(*content, Point(0, 0)), "");
    }
};

// The abstract capturer's defaults, seen through the smallest capturer.
struct BareCapturing : SystemCapturing {
    void Init(hx::windows::TopLevelWindowInfoList*, hx::smart_ptr::Ptr<hx::threading::ThreadInfo>&) override {}
    void TriggerCapturing() override {}
    bool GetChangedWindowRegion(Region&, unsigned int) const override { return false; }
    hx::smart_ptr::Ptr<hx::Bitmap> GetWindowRegionContent(const Region&, unsigned int, unsigned int, bool) override
    {
        return hx::smart_ptr::Ptr<hx::Bitmap>();
    }
    void ResetChangedWindowRegion(const Region&, unsigned int) override {}
    void RegisterCapturingRegion(unsigned int, const Region&) override {}
    void ResetCapturingRegion(unsigned int) override {}
    void ResetCapturingRegions() override {}
    bool HasCapturingRegion(unsigned int) const override { return false; }
};

TEST_F(SystemCapturingTest, DebugScreensMonitorsAndTexts)
{
    BareCapturing bare;
    EXPECT_EQ(bare.GetNumberDebugScreens(), 0);
    EXPECT_TRUE(bare.HasAccessibleMonitors());
    std::ostringstream bareText;
    bareText << static_cast<const SystemCapturing&>(bare);
    EXPECT_NE(bareText.str().find(": P-T: $"), std::string::npos);
    const std::string suffix = " : SystemCapturing Empty LogOut Implementation";
    ASSERT_GT(bareText.str().size(), suffix.size());
    EXPECT_EQ(bareText.str().substr(bareText.str().size() - suffix.size()), suffix);

    Start();
    EXPECT_EQ(mCapturing->GetNumberDebugScreens(), 1);
    EXPECT_TRUE(mCapturing->HasAccessibleMonitors());
    std::ostringstream text;
    text << *mCapturing;
    EXPECT_EQ(text.str().rfind("SystemCapturingImpl_unix Debug\nScreenGrabberCache Statistics", 0), 0u);
    EXPECT_EQ(text.str().back(), '\n');
}

TEST_F(SystemCapturingTest, RegistrationNeedsAWindowOfTheListAndIgnoresTheRegion)
{
    mList = std::make_unique<capture_test::TestWindowList>();
    mList->Put(7, 1, Point(10, 10), Rect(0, 0, 100, 100));
    Start();
    EXPECT_FALSE(mCapturing->HasCapturingRegion(7));
    mCapturing->RegisterCapturingRegion(7, Region(Rect(0, 0, 5, 5)));
    mCapturing->RegisterCapturingRegion(7, Region(Rect(0, 0, 50, 50)));
    EXPECT_TRUE(mCapturing->HasCapturingRegion(7));
    mCapturing->ResetCapturingRegion(7);
    EXPECT_FALSE(mCapturing->HasCapturingRegion(7));
    mCapturing->RegisterCapturingRegion(7, Region());
    mCapturing->ResetCapturingRegions();
    EXPECT_FALSE(mCapturing->HasCapturingRegion(7));
    mCapturing->RegisterCapturingRegion(5, Region(Rect(0, 0, 5, 5)));
    EXPECT_FALSE(mCapturing->HasCapturingRegion(5));
    Region out;
    EXPECT_FALSE(mCapturing->GetChangedWindowRegion(out, 5));
    EXPECT_FALSE(mCapturing->GetWindowRegionContent(out, 5, 0, true));
}

TEST_F(SystemCapturingTest, PassDeliversTheNotifiedChangeWithTheScreensPixels)
{
    Start();
    mCapturing->RegisterCapturingRegion(1, Region());
    // The first fetch takes the whole window.
    hx::smart_ptr::Ptr<hx::Bitmap> content = mCapturing->GetWindowRegionContent(Region(), 1, 0, true);
    ASSERT_TRUE(content);
    EXPECT_EQ(BoxesOf(content->GetClipping()), (Boxes{Rect(0, 0, 1440, 900)}));
    EXPECT_EQ(capture_test::DifferenceFromScreen(*content, Point(0, 0)), "");
    EXPECT_FALSE(Cycle(1));

    platform::FillDisplayRect(1, 300, 200, 40, 30, 0x00ABCDEF);
    Refresh(Rect(300, 200, 340, 230));
    content = Cycle(1);
    ASSERT_TRUE(content);
    EXPECT_EQ(BoxesOf(content->GetClipping()), (Boxes{Rect(288, 192, 384, 240)}));
    EXPECT_EQ(capture_test::PixelAt(*content, 310, 210) & 0x00FFFFFFu, 0xABCDEFu);
    EXPECT_EQ(capture_test::DifferenceFromScreen(*content, Point(0, 0)), "");
    EXPECT_TRUE(Changed(1).empty());
}

// A large update after smaller ones is fetched at once; one that follows
// it holds every window back for that pass.
TEST_F(SystemCapturingTest, LargeUpdateAfterALargeOneHoldsEveryWindowBackUntilASmallerOne)
{
    Start();
    mCapturing->RegisterCapturingRegion(1, Region());
    mCapturing->GetWindowRegionContent(Region(), 1, 0, true);
    // 60 % of 1440 x 900.
    Refresh(Rect(0, 0, 1440, 540));
    mCapturing->TriggerCapturing();
    EXPECT_EQ(Changed(1), (Boxes{Rect(0, 0, 1440, 576)}));
    EXPECT_TRUE(mCapturing->GetWindowRegionContent(Region(), 1, 0, true));
    Refresh(Rect(0, 0, 1440, 540));
    mCapturing->TriggerCapturing();
    for (unsigned int id : {1u, 99u}) {
        Region out(Rect(1, 1, 2, 2));
        EXPECT_TRUE(mCapturing->GetChangedWindowRegion(out, id)) << id;
        EXPECT_TRUE(out.IsEmpty()) << id;
    }
    Refresh(Rect(100, 600, 110, 610));
    mCapturing->TriggerCapturing();
    EXPECT_EQ(Changed(1), (Boxes{Rect(0, 0, 1440, 576), Rect(96, 576, 144, 624)}));
    Region out;
    EXPECT_FALSE(mCapturing->GetChangedWindowRegion(out, 99));
}

// A screen that changes completely in every pass: the first change is
// fetched at once, then a large update holds the windows back for that one
// pass only, and the next reports everything since, large as it is.
TEST_F(SystemCapturingTest, LargeUpdatesHoldTheWindowsBackEveryOtherPassAtMost)
{
    Start();
    mCapturing->RegisterCapturingRegion(1, Region());
    mCapturing->GetWindowRegionContent(Region(), 1, 0, true);
    for (int pass = 0; pass <= 6; ++pass) {
        SCOPED_TRACE(pass);
        Refresh(Rect(0, 0, 1440, 900));
        mCapturing->TriggerCapturing();
        if (pass % 2 == 1) {
            EXPECT_TRUE(Changed(1).empty());
            continue;
        }
        EXPECT_EQ(Changed(1), (Boxes{Rect(0, 0, 1440, 912)}));
        EXPECT_TRUE(mCapturing->GetWindowRegionContent(Region(), 1, 0, true));
    }
}

TEST(SystemCapturingLargeUpdate, MoreThanHalfTheScreenBox)
{
    const Rect screen(0, 0, 1440, 900);
    const struct {
        Region updates;
        Rect box;
        bool large;
    } cases[] = {
        {Region(Rect(0, 0, 1440, 540)), screen, true},
        {Region(Rect(0, 0, 1440, 450)), screen, false},
        {Region(Rect(0, 0, 1440, 451)), screen, true},
        {Region(), screen, false},
        {Region(Rect(0, 0, 1, 1)), Rect(), true},
        {Region(), Rect(), false},
        // Beyond 32 bits of area.
        {Region(Rect(-40000, -40000, 40000, 40000)), Rect(0, 0, 16384, 16384), true},
        // Only what lies on the box counts: a display added beside it
        // covers none of it.
        {Region(Rect(1440, 0, 2880, 900)), screen, false},
        {Region(Rect(-1440, 0, 360, 900)), screen, false},
        {Region(Rect(-1440, 0, 800, 900)), screen, true},
        {Region(Rect(-1440, -900, 0, 0)).Union(Region(Rect(0, 0, 1440, 400))), screen, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemCapturingImpl::IsLargeUpdate(c.updates, c.box), c.large) << c.updates << " of " << c.box;
    }
}

TEST_F(SystemCapturingTest, EveryTwoHundredthPassComparesTheContentsWithTheScreen)
{
    Start();
    mCapturing->RegisterCapturingRegion(1, Region());
    hx::smart_ptr::Ptr<hx::Bitmap> content = mCapturing->GetWindowRegionContent(Region(), 1, 0, true);
    ASSERT_TRUE(content);
    for (int round = 1; round <= 2; ++round) {
        // A change the window server did not report, beside a reported one:
        // the fetch of the reported change (tile 992, 672, widened to 960,
        // 672, 1056, 720) reads the tiles below it anew, as its 0 ms allow
        // no older copy, and the window's content takes only the reported
        // part.
        const uint32_t missed = ~capture_test::PixelAt(*content, 1000, 725) & 0x00FFFFFFu;
        platform::FillDisplayRect(1, 1000, 725, 1, 1, missed);
        Refresh(Rect(1020, 680, 1021, 681));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(Cycle(1));
        EXPECT_NE(capture_test::PixelAt(*content, 1000, 725) & 0x00FFFFFFu, missed);
        for (int pass = 2; pass < 200; ++pass) {
            mCapturing->TriggerCapturing();
        }
        EXPECT_TRUE(Changed(1).empty()) << "pass " << round * 200 - 1;
        mCapturing->TriggerCapturing();
        EXPECT_EQ(Changed(1), (Boxes{Rect(960, 672, 1056, 768)})) << "pass " << round * 200;
        content = mCapturing->GetWindowRegionContent(Region(), 1, 0, true);
        EXPECT_EQ(capture_test::DifferenceFromScreen(*content, Point(0, 0)), "");
    }
}

TEST_F(SystemCapturingTest, DebugScreenShowsTheScreenTintedAndStopsWhenDetached)
{
    platform::FillDisplayRect(1, 0, 0, 1440, 900, 0);
    mList = std::make_unique<capture_test::TestWindowList>();
    mList->Put(1, 1, Point(100, 100), Rect(0, 0, 200, 200));
    Start();
    mCapturing->RegisterCapturingRegion(1, Region());
    RecordingView view;
    mCapturing->SetDebugScreenProperties(0, &view);
    ASSERT_EQ(view.bitmapsSet, 1);
    ASSERT_TRUE(view.bitmap);
    EXPECT_EQ(view.bitmap->Width(), 1440);
    EXPECT_EQ(view.bitmap->Height(), 900);
    EXPECT_EQ(view.invalidations, 0);

    Refresh(Rect(250, 250, 400, 400));
    mCapturing->TriggerCapturing();
    EXPECT_EQ(view.invalidations, 1);
    const hx::Bitmap& shown = *view.bitmap;
    auto red = [&](int x, int y) { return (capture_test::PixelAt(shown, x, y) >> 16) & 0xFF; };
    auto blue = [&](int x, int y) { return capture_test::PixelAt(shown, x, y) & 0xFF; };
    EXPECT_GT(red(150, 150), 0u);
    EXPECT_EQ(blue(150, 150), 0u);
    EXPECT_GT(red(260, 260), 0u);
    EXPECT_GT(blue(260, 260), 0u);
    EXPECT_EQ(red(350, 350), 0u);
    EXPECT_GT(blue(350, 350), 0u);
    EXPECT_EQ(capture_test::PixelAt(shown, 600, 600) & 0x00FFFFFFu, 0u);

    mCapturing->SetDebugScreenProperties(0, nullptr);
    mCapturing->TriggerCapturing();
    EXPECT_EQ(view.bitmapsSet, 1);
    EXPECT_EQ(view.invalidations, 1);
}

TEST_F(SystemCapturingTest, ScanModeDebugScreenTintsWhatTheScansFound)
{
    platform::FillDisplayRect(1, 0, 0, 1440, 900, 0);
    Start(false);
    RecordingView view;
    // Attached twice: each pass still tints what it found once. The second
    // attachment shows the same bitmap again, which changes no dimension.
    mCapturing->SetDebugScreenProperties(0, &view);
    mCapturing->SetDebugScreenProperties(0, &view);
    ASSERT_EQ(view.bitmapsSet, 1);
    for (int pass = 0; pass < 2 * 33; ++pass) {
        mCapturing->TriggerCapturing();
    }
    platform::FillDisplayRect(1, 640, 320, 8, 8, 0x00000010u);
    uint32_t blue = 0;
    for (int pass = 0; pass < 2 * 33 && blue == 0; ++pass) {
        mCapturing->TriggerCapturing();
        blue = capture_test::PixelAt(*view.bitmap, 650, 330) & 0xFF;
    }
    // The tile found changed is tinted once, as black tinted blue once is.
    hx::Bitmap tintedOnce(1, 1, false, 0);
    tintedOnce.FillTransparentRect(Rect(0, 0, 1, 1), 100, 0x0000FF);
    EXPECT_GT(blue, 0u);
    EXPECT_EQ(capture_test::PixelAt(*view.bitmap, 660, 340), capture_test::PixelAt(tintedOnce, 0, 0));
    EXPECT_EQ(capture_test::PixelAt(*view.bitmap, 100, 100) & 0x00FFFFFFu, 0u);
    mCapturing->SetDebugScreenProperties(0, nullptr);
}

TEST_F(SystemCapturingTest, VanishedWindowExposesTheWindowBehind)
{
    mList = std::make_unique<capture_test::TestWindowList>();
    mList->Put(1, 2, Point(0, 0), Rect(0, 0, 100, 100));
    mList->Put(2, 1, Point(50, 50), Rect(0, 0, 300, 300));
    Start();
    mCapturing->RegisterCapturingRegion(2, Region());
    mCapturing->GetWindowRegionContent(Region(), 2, 0, true);
    mList->Raise(hx::windows::TopLevelWindowInfo::WindowDestroyed, 1);
    EXPECT_EQ(Changed(2), (Boxes{Rect(0, 0, 96, 96)}));
}

// The display grows beyond the size sharing started with, shrinks and grows
// back: each time the next pass reads the whole screen at its new size, in
// both modes.
TEST_F(SystemCapturingTest, AScreenThatGrowsOrShrinksIsReadWholeAtItsNewSize)
{
    for (const bool eventMode : {true, false}) {
        SCOPED_TRACE(eventMode ? "event mode" : "scan mode");
        mCapturing.reset();
        mList.reset();
        platform::ReconfigureDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{1440, 900}}}});
        platform::EventQueue::Main().RunUntilIdle();
        mList = std::make_unique<capture_test::TestWindowList>();
        const hx::smart_ptr::Ptr<capture_test::TestWindow> desktop = mList->Put(1, 1, Point(0, 0), Rect(0, 0, 1440, 900));
        Start(eventMode);
        mCapturing->RegisterCapturingRegion(1, Region());
        ASSERT_TRUE(mCapturing->GetWindowRegionContent(Region(), 1, 0, true));
        struct Size {
            int width;
            int height;
        };
        for (const Size size : {Size{1600, 1000}, Size{1024, 768}, Size{1600, 1000}}) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
            ASSERT_TRUE(platform::ReconfigureDisplays(
                {{1, CGRect{CGPoint{0, 0}, CGSize{static_cast<CGFloat>(size.width), static_cast<CGFloat>(size.height)}}}}));
            capture_test::FillRandom(1, size.width, size.height, 110 + static_cast<uint32_t>(size.width));
            platform::EventQueue::Main().RunUntilIdle();
            desktop->SetWindowRegion(Region(Rect(0, 0, size.width, size.height)));
            mList->Raise(hx::windows::TopLevelWindowInfo::WindowRegionChanged, 1);
            hx::smart_ptr::Ptr<hx::Bitmap> content;
            for (int pass = 0; pass < 4 && !content; ++pass) {
                content = Cycle(1);
            }
            ASSERT_TRUE(content) << "no pass read the new screen";
            ASSERT_GE(content->Width(), size.width);
            ASSERT_GE(content->Height(), size.height);
            const std::vector<uint32_t> screen = capture_test::DisplayPixels(1, size.width, size.height);
            size_t wrong = 0;
            for (int y = 0; y < size.height; ++y) {
                for (int x = 0; x < size.width; ++x) {
                    wrong += ((capture_test::PixelAt(*content, x, y) ^ screen[static_cast<size_t>(y) * size.width + x]) &
                              0x00FFFFFFu) != 0;
                }
            }
            EXPECT_EQ(wrong, 0u) << "pixels of the window differ from the screen";
        }
    }
}

TEST_F(SystemCapturingTest, ScanModeFindsChangesWithoutNotices)
{
    Start(false);
    ExpectScansFindAnUnnoticedChange();
}

// A window server that refuses its notices would leave the capturer waiting
// for updates that never come: it polls the screen as in scan mode instead.
TEST_F(SystemCapturingTest, RefusedScreenNoticesLeaveTheCapturerScanning)
{
    platform::SetScreenUpdateRegistrationError(kCGErrorFailure);
    Start();
    EXPECT_EQ(platform::ScreenRefreshCallbacks(), 0u);
    EXPECT_EQ(platform::ScreenMoveCallbacks(), 0u);
    ExpectScansFindAnUnnoticedChange();
}

TEST_F(SystemCapturingTest, UninitialisedCapturerFreesNoParts)
{
    std::unique_ptr<SystemCapturing> created(SystemCapturing::Create());
    EXPECT_FALSE(created->HasCapturingRegion(1));
    created->TriggerCapturing();
    created.reset();
    SystemCapturingImpl scanning;
    RecordingView view;
    scanning.SetDebugScreenProperties(0, &view);
    scanning.SetDebugScreenProperties(0, nullptr);
    EXPECT_EQ(view.bitmapsSet, 1);
}

}  // namespace
