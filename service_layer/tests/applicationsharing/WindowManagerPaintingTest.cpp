#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "PaintingTestSupport.h"
#include "time/SteppedLayerTimer.h"
#include "configuration/MapPropertyStore.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "pointer/unix/MouseCursorBitmap.h"

namespace service_layer::test {
namespace {

constexpr uint32_t kRed = 0x00FF0000u;
constexpr uint32_t kBlue = 0x000000FFu;

// A painting manager on a stepped layer timer, its settings of its own.
class ManagerPaintingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's thread becomes the timer's, so stopping the tick does
        // not wait for one.
        mTimer.Step(1);
    }

    // Steps until the next paint tick has run.
    void Tick()
    {
        const int32_t before = mManager.mPaintCounter.value();
        for (int i = 0; i < 3 && mManager.mPaintCounter.value() == before; ++i) {
            mTimer.Step(1);
        }
    }

    PaintNodePtr Root(const hx::Rect& box, uint32_t fill = kBlue)
    {
        return MakePaintNode(&mManager, box, fill);
    }

    hx::test::SteppedLayerTimer mTimer;
    hx::configuration::MapPropertyStore mSettings;
    PaintManager mManager{mSettings, sl::SerialDomain::kNoRateLimit};
};

TEST_F(ManagerPaintingTest, WithoutDesktopHoldsTheDefaultBitmapAndNoTick)
{
    EXPECT_EQ(mManager.HasPaintingAbilities(), hx::NoError);
    const hx::smart_ptr::Ptr<hx::Bitmap> bitmap = mManager.GetBitmap();
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->Width(), 800);
    EXPECT_EQ(bitmap->Height(), 600);
    EXPECT_EQ(mManager.mPaintTimer, hx::LayerTimer::INVALID_HANDLE);
}

TEST_F(ManagerPaintingTest, SelectingADesktopReplacesTheBitmapOnceAndReportsItWhole)
{
    PaintSignalLog log(mManager);
    ShowDesktop(mManager, "desk", Root(hx::Rect(0, 0, 1280, 1024)));
    ASSERT_EQ(log.mReplaced.size(), 1u);
    EXPECT_EQ(log.mReplaced[0]->Width(), 1280);
    EXPECT_EQ(log.mReplaced[0]->Height(), 1024);
    EXPECT_EQ(mManager.GetBitmap(), log.mReplaced[0]);
    EXPECT_NE(mManager.mPaintTimer, hx::LayerTimer::INVALID_HANDLE);
    // Adding it while none was active showed the old bitmap's background.
    log.mInvalid.clear();

    mTimer.Step(3);
    ASSERT_EQ(log.mInvalid.size(), 1u);
    EXPECT_TRUE(log.mInvalid[0].Equals(hx::Region(hx::Rect(0, 0, 1280, 1024))));
    EXPECT_EQ(log.mReplaced[0]->GetPixel(hx::Point(640, 512)).value, kBlue);

    {
        hx::threading::BasicLock guard(mManager.GetDomainLock());
        mManager.ConfigureActiveDesktop(false);
    }
    EXPECT_EQ(log.mReplaced.size(), 1u);
    mTimer.Step(3);
    EXPECT_EQ(log.mInvalid.size(), 1u);
}

TEST_F(ManagerPaintingTest, TheTickRunsEveryThirdTimerTick)
{
    ShowDesktop(mManager, "desk", Root(hx::Rect(0, 0, 64, 64)));
    const int32_t start = mManager.mPaintCounter.value();
    mTimer.Step(9);
    EXPECT_EQ(mManager.mPaintCounter.value() - start, 3);
}

TEST_F(ManagerPaintingTest, ARootWithoutAreaGetsTheDefaultSize)
{
    PaintSignalLog log(mManager);
    ShowDesktop(mManager, "desk", Root(hx::Rect(0, 0, 0, 0)));
    const hx::smart_ptr::Ptr<hx::Bitmap> bitmap = mManager.GetBitmap();
    EXPECT_EQ(bitmap->Width(), 800);
    EXPECT_EQ(bitmap->Height(), 600);
}

TEST_F(ManagerPaintingTest, ARootLargerThanAScreenIsCut)
{
    ShowDesktop(mManager, "desk", Root(hx::Rect(0, 0, 20000, 64)));
    const hx::smart_ptr::Ptr<hx::Bitmap> bitmap = mManager.GetBitmap();
    EXPECT_EQ(bitmap->Width(), 16384);
    EXPECT_EQ(bitmap->Height(), 64);
    // The cut box counts as the bitmap's: a layout tick keeps it.
    PaintSignalLog log(mManager);
    {
        hx::threading::BasicLock guard(mManager.GetDomainLock());
        mManager.ConfigureActiveDesktop(false);
    }
    EXPECT_TRUE(log.mReplaced.empty());
}

TEST_F(ManagerPaintingTest, ReportsAreWidenedToTilesAndClippedAtTheEdge)
{
    const PaintNodePtr root = Root(hx::Rect(0, 0, 100, 50));
    ShowDesktop(mManager, "desk", root);
    Tick();
    PaintSignalLog log(mManager);
    struct Case {
        hx::Rect reported;
        hx::Rect shown;
    };
    for (const Case& c : {Case{hx::Rect(5, 5, 6, 6), hx::Rect(0, 0, 16, 16)},
                          Case{hx::Rect(90, 40, 130, 45), hx::Rect(80, 32, 100, 48)},
                          Case{hx::Rect(-3, -3, 2, 2), hx::Rect(0, 0, 16, 16)}}) {
        log.mInvalid.clear();
        mManager.mCollector.AddInvalidRect(c.reported);
        Tick();
        ASSERT_EQ(log.mInvalid.size(), 1u);
        EXPECT_TRUE(log.mInvalid[0].Equals(hx::Region(c.shown))) << c.reported;
    }
}

TEST_F(ManagerPaintingTest, ATickWithoutChangesPaintsNothingAndStillCounts)
{
    ShowDesktop(mManager, "desk", Root(hx::Rect(0, 0, 64, 64)));
    Tick();
    PaintSignalLog log(mManager);
    const int32_t before = mManager.mPaintCounter.value();
    mTimer.Step(3);
    EXPECT_TRUE(log.mInvalid.empty());
    EXPECT_EQ(mManager.mPaintCounter.value(), before + 1);
}

TEST_F(ManagerPaintingTest, AChangeWithoutAreaEmitsAnEmptyRegion)
{
    ShowDesktop(mManager, "desk", Root(hx::Rect(0, 0, 64, 64)));
    Tick();
    PaintSignalLog log(mManager);
    ++mManager.mCollector.mChanges;
    Tick();
    ASSERT_EQ(log.mInvalid.size(), 1u);
    EXPECT_TRUE(log.mInvalid[0].IsEmpty());
}

TEST_F(ManagerPaintingTest, AMoveIsRepaintedByOneTick)
{
    const PaintNodePtr root = Root(hx::Rect(0, 0, 128, 128));
    const PaintNodePtr window = MakePaintNode(&mManager, hx::Rect(8, 8, 24, 24), kRed);
    AddPaintChild(*root, window);
    ShowDesktop(mManager, "desk", root);
    Tick();
    const hx::smart_ptr::Ptr<hx::Bitmap> bitmap = mManager.GetBitmap();
    EXPECT_EQ(bitmap->GetPixel(hx::Point(10, 10)).value, kRed);
    PaintSignalLog log(mManager);
    {
        hx::threading::BasicLock guard(mManager.GetDomainLock());
        hx::Point to(64, 64);
        window->HandleRpcMove(to);
    }
    EXPECT_EQ(mManager.mCollector.mLayoutChanges.value(), 1);
    Tick();
    EXPECT_EQ(bitmap->GetPixel(hx::Point(10, 10)).value, kBlue);
    EXPECT_EQ(bitmap->GetPixel(hx::Point(70, 70)).value, kRed);
    ASSERT_EQ(log.mInvalid.size(), 1u);
    hx::Region expected(hx::Rect(0, 0, 32, 32));
    expected.AddRect(hx::Rect(64, 64, 80, 80));
    EXPECT_TRUE(log.mInvalid[0].Equals(expected));
    EXPECT_TRUE(log.mReplaced.empty());
    EXPECT_EQ(mManager.mCollector.mLayoutChanges.value(), 0);
}

// A content paints the node's fill colour where it has no picture; it
// learns the colour in the region pass, which a new colour therefore asks
// for.
TEST_F(ManagerPaintingTest, AContentWindowsNewFillColourShowsAroundItsPicture)
{
    const PaintNodePtr root = Root(hx::Rect(0, 0, 64, 64));
    const PaintNodePtr window =
        MakePaintNode(&mManager, hx::Rect(16, 16, 48, 48), kRed, WindowNodeInterface::SHOW_CONTENT);
    PaintNode::ContentPtr content(new PaintingStore::BmpContentType(&mManager));
    window->HandleRpcSetContent(content);
    AddPaintChild(*root, window);
    ShowDesktop(mManager, "desk", root);
    Tick();
    const hx::smart_ptr::Ptr<hx::Bitmap> bitmap = mManager.GetBitmap();
    EXPECT_EQ(bitmap->GetPixel(hx::Point(20, 20)).value, kRed);
    {
        hx::threading::BasicLock guard(mManager.GetDomainLock());
        unsigned int colour = 0x0000FF00u;
        window->HandleRpcSetFillColor(colour);
    }
    EXPECT_EQ(mManager.mCollector.mLayoutChanges.value(), 1);
    Tick();
    EXPECT_EQ(bitmap->GetPixel(hx::Point(20, 20)).value, 0x0000FF00u);
    EXPECT_EQ(bitmap->GetPixel(hx::Point(8, 8)).value, kBlue);
}

// A content paints through the colour filters of its window and the
// window's ancestors, which it learns in the region pass: the repaint after
// a new filter equals one after a full layout.
TEST_F(ManagerPaintingTest, AContentWindowsNewColourFilterIsPaintedAtOnce)
{
    const PaintNodePtr root = Root(hx::Rect(0, 0, 64, 64));
    const PaintNodePtr outer = MakePaintNode(&mManager, hx::Rect(0, 0, 64, 64), kBlue);
    const PaintNodePtr window =
        MakePaintNode(&mManager, hx::Rect(16, 16, 48, 48), kRed, WindowNodeInterface::SHOW_CONTENT);
    PaintNode::ContentPtr content(new PaintingStore::BmpContentType(&mManager));
    window->HandleRpcSetContent(content);
    AddPaintChild(*outer, window);
    AddPaintChild(*root, outer);
    ShowDesktop(mManager, "desk", root);
    Tick();
    const hx::smart_ptr::Ptr<hx::Bitmap> bitmap = mManager.GetBitmap();
    ASSERT_EQ(bitmap->GetPixel(hx::Point(20, 20)).value, kRed);
    for (PaintNode* changed : {window.get(), outer.get()}) {
        {
            hx::threading::BasicLock guard(mManager.GetDomainLock());
            hx::ColorFilter filter = changed->mWindowProperties.mColorFilter;
            filter.factor[0] = static_cast<uint16_t>(filter.factor[0] / 2);
            filter.factor[2] = static_cast<uint16_t>(filter.factor[2] / 2);
            filter.hasFactor = true;
            changed->HandleRpcSetColorFilter(filter);
        }
        Tick();
        const uint32_t repainted = bitmap->GetPixel(hx::Point(20, 20)).value;
        ++mManager.mCollector.mLayoutChanges;
        mManager.mCollector.AddInvalidRect(bitmap->Bounds());
        Tick();
        EXPECT_EQ(repainted, bitmap->GetPixel(hx::Point(20, 20)).value) << (changed == outer.get() ? "outer" : "window");
    }
    EXPECT_NE(bitmap->GetPixel(hx::Point(20, 20)).value, kRed);
}

TEST_F(ManagerPaintingTest, ARootThatGrowsGetsANewBitmapAtTheNextTick)
{
    const PaintNodePtr root = Root(hx::Rect(0, 0, 64, 64));
    ShowDesktop(mManager, "desk", root);
    Tick();
    PaintSignalLog log(mManager);
    {
        hx::threading::BasicLock guard(mManager.GetDomainLock());
        hx::Region bigger(hx::Rect(0, 0, 96, 80));
        root->HandleRpcSetRegion(bigger);
    }
    Tick();
    ASSERT_EQ(log.mReplaced.size(), 1u);
    EXPECT_EQ(log.mReplaced[0]->Width(), 96);
    EXPECT_EQ(log.mReplaced[0]->Height(), 80);
    ASSERT_EQ(log.mInvalid.size(), 1u);
    EXPECT_TRUE(log.mInvalid[0].Equals(hx::Region(hx::Rect(0, 0, 96, 80))));
}

// The bitmap shows the root's box: wherever the root lies, its box's top
// left corner is the bitmap's (0, 0), and what its windows report lands
// there too.
TEST_F(ManagerPaintingTest, ARootAwayFromTheOriginIsPaintedInItsBox)
{
    struct Case {
        hx::Point position;
        hx::Rect region;
    };
    int desktop = 0;
    for (const Case& c : {Case{hx::Point(0, 0), hx::Rect(0, 0, 200, 100)},
                          Case{hx::Point(100, 50), hx::Rect(0, 0, 200, 100)},
                          Case{hx::Point(-40, 30), hx::Rect(0, 0, 200, 100)},
                          Case{hx::Point(100, 50), hx::Rect(8, 4, 208, 104)}}) {
        SCOPED_TRACE(testing::Message() << c.position << " " << c.region);
        const PaintNodePtr root = MakePaintNode(&mManager, c.region, kBlue);
        {
            hx::Point at = c.position;
            root->HandleRpcMove(at);
            hx::Region region(c.region);
            root->HandleRpcSetRegion(region);
        }
        // A window at (10, 10) of the root's box.
        const hx::Point corner = c.region.TopLeft();
        const PaintNodePtr window = MakePaintNode(
            &mManager, hx::Rect(corner.x + 10, corner.y + 10, corner.x + 30, corner.y + 30), kRed);
        AddPaintChild(*root, window);
        ShowDesktop(mManager, "desk" + std::to_string(++desktop), root);
        Tick();
        PaintSignalLog log(mManager);
        const hx::smart_ptr::Ptr<hx::Bitmap> bitmap = mManager.GetBitmap();
        ASSERT_EQ(bitmap->Width(), 200);
        ASSERT_EQ(bitmap->Height(), 100);
        EXPECT_EQ(bitmap->GetPixel(hx::Point(5, 5)).value, kBlue);
        EXPECT_EQ(bitmap->GetPixel(hx::Point(15, 15)).value, kRed);
        EXPECT_EQ(bitmap->GetPixel(hx::Point(195, 95)).value, kBlue);
        {
            hx::threading::BasicLock guard(mManager.GetDomainLock());
            hx::Point to(corner.x + 100, corner.y + 50);
            window->HandleRpcMove(to);
        }
        Tick();
        EXPECT_EQ(bitmap->GetPixel(hx::Point(15, 15)).value, kBlue);
        EXPECT_EQ(bitmap->GetPixel(hx::Point(105, 55)).value, kRed);
        // A layout tick keeps the bitmap: it already has the root's box.
        EXPECT_TRUE(log.mReplaced.empty());
        ASSERT_EQ(log.mInvalid.size(), 1u);
        hx::Region expected(hx::Rect(0, 0, 32, 32));
        expected.AddRect(hx::Rect(96, 48, 128, 80));
        EXPECT_TRUE(log.mInvalid[0].Equals(expected));
    }
}

TEST_F(ManagerPaintingTest, PausedTicksCollectAndTheFirstAfterResumingPaintsTheUnion)
{
    ShowDesktop(mManager, "desk", Root(hx::Rect(0, 0, 128, 128)));
    Tick();
    PaintSignalLog log(mManager);
    mManager.PausePaint(true);
    EXPECT_TRUE(mManager.IsPaintPausing());
    const int32_t before = mManager.mPaintCounter.value();
    mManager.mCollector.AddInvalidRect(hx::Rect(0, 0, 4, 4));
    mTimer.Step(3);
    mManager.mCollector.AddInvalidRect(hx::Rect(100, 100, 104, 104));
    mTimer.Step(3);
    EXPECT_TRUE(log.mInvalid.empty());
    EXPECT_EQ(mManager.mPaintCounter.value(), before);
    EXPECT_EQ(mManager.mCollector.mChanges.value(), 2);
    mManager.PausePaint(false);
    Tick();
    ASSERT_EQ(log.mInvalid.size(), 1u);
    hx::Region expected(hx::Rect(0, 0, 16, 16));
    expected.AddRect(hx::Rect(96, 96, 112, 112));
    EXPECT_TRUE(log.mInvalid[0].Equals(expected));
}

TEST_F(ManagerPaintingTest, PaintIntoATargetTakesTheCollectedAreas)
{
    const PaintNodePtr root = Root(hx::Rect(0, 0, 64, 64), kRed);
    ShowDesktop(mManager, "desk", root);
    Tick();
    {
        hx::threading::BasicLock guard(mManager.GetDomainLock());
        hx::Point to(0, 0);
        root->HandleRpcMove(to);
    }
    hx::Bitmap target(64, 64, false, 0);
    target.SetClipping(hx::Region(hx::Rect(0, 0, 64, 64)));
    mManager.Paint(target);
    EXPECT_EQ(target.GetPixel(hx::Point(5, 5)).value, kRed);
    EXPECT_EQ(mManager.mCollector.mChanges.value(), 0);
    EXPECT_EQ(mManager.mCollector.mLayoutChanges.value(), 0);
    PaintSignalLog log(mManager);
    Tick();
    EXPECT_TRUE(log.mInvalid.empty());
}

TEST_F(ManagerPaintingTest, RemovingTheLastDesktopFillsWithTheBackgroundAndStopsTheTick)
{
    ShowDesktop(mManager, "desk", Root(hx::Rect(0, 0, 64, 32)), 0x00123456u);
    Tick();
    PaintSignalLog log(mManager);
    {
        hx::threading::BasicLock guard(mManager.GetDomainLock());
        std::string name = "desk";
        mManager.HandleRpcRemoveDesktop(name);
    }
    EXPECT_EQ(mManager.mPaintTimer, hx::LayerTimer::INVALID_HANDLE);
    const hx::smart_ptr::Ptr<hx::Bitmap> bitmap = mManager.GetBitmap();
    EXPECT_EQ(bitmap->GetPixel(hx::Point(10, 10)).value, 0x00123456u);
    ASSERT_EQ(log.mInvalid.size(), 1u);
    EXPECT_TRUE(log.mInvalid[0].Equals(hx::Region(hx::Rect(0, 0, 64, 32))));
}

TEST_F(ManagerPaintingTest, SelectingAnotherDesktopSilencesThePreviousTree)
{
    const PaintNodePtr first = Root(hx::Rect(0, 0, 64, 64));
    const PaintNodePtr second = Root(hx::Rect(0, 0, 64, 64));
    ShowDesktop(mManager, "a", first);
    ShowDesktop(mManager, "b", second);
    Tick();
    EXPECT_FALSE(first->mPaintExport.IsVisible());
    EXPECT_TRUE(second->mPaintExport.IsVisible());
    {
        hx::threading::BasicLock guard(mManager.GetDomainLock());
        unsigned int colour = kRed;
        first->HandleRpcSetFillColor(colour);
    }
    EXPECT_EQ(mManager.mCollector.mChanges.value(), 0);
}

// The pointer: normalised positions scaled to the bitmap, the old and new
// rectangles invalidated, drawn only when it should be.
class PointerPaintingTest : public ManagerPaintingTest {
protected:
    void SetUp() override
    {
        ManagerPaintingTest::SetUp();
        ShowDesktop(mManager, "desk", Root(hx::Rect(0, 0, 1280, 1024), 0x00808080u));
        Tick();
    }

    void Pointer(int32_t x, int32_t y, unsigned char shape)
    {
        mManager.OnPaintMouse(varno::Handle(), InputEvents::rfbNone, hx::Point(x, y), shape, true);
    }

    bool PointerDrawnAt(const hx::Point& p)
    {
        return mManager.GetBitmap()->GetPixel(p).value != 0x00808080u;
    }

    const MouseCursorBitmap& mCursor = *MouseCursorBitmap::GetDynamicSingletonPtr();
};

TEST_F(PointerPaintingTest, TheCursorComesFromTheAssetWithItsTipAtTheTopLeft)
{
    const hx::smart_ptr::Ptr<hx::Bitmap> cursor = mCursor.GetCursor(InputEvents::ARROW);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->Width(), 32);
    EXPECT_EQ(cursor->Height(), 32);
    EXPECT_EQ(cursor, mCursor.GetCursor(InputEvents::HAND));
    EXPECT_EQ(mCursor.GetOffset(InputEvents::IBEAM), hx::Point(0, 0));
    EXPECT_EQ(mCursor.CalcMouseRect(hx::Point(5, 7), InputEvents::ARROW), hx::Rect(5, 7, 37, 39));
    // opaque tip: transparency 0
    EXPECT_EQ(cursor->GetPixel(hx::Point(0, 0)).value >> 24, 0u);
}

TEST_F(PointerPaintingTest, PositionsAreScaledToTheBitmapAndClamped)
{
    struct Case {
        hx::Point normalised;
        hx::Point pixels;
    };
    for (const Case& c : {Case{hx::Point(16384, 16384), hx::Point(640, 512)},
                          Case{hx::Point(32767, 32767), hx::Point(1280, 1024)},
                          Case{hx::Point(40000, -5), hx::Point(1280, 0)},
                          Case{hx::Point(0x7FFFFFFF, 0x7FFFFFFF), hx::Point(1280, 1024)}}) {
        Pointer(c.normalised.x, c.normalised.y, InputEvents::ARROW);
        EXPECT_EQ(mManager.mRemoteMousePos, c.pixels) << c.normalised.x;
    }
}

TEST_F(PointerPaintingTest, AMoveInvalidatesTheOldAndNewRectanglesAndARepeatNothing)
{
    Pointer(16384, 16384, InputEvents::ARROW);
    mManager.mCollector.Clear();
    Pointer(0, 0, InputEvents::ARROW);
    EXPECT_EQ(mManager.mCollector.mChanges.value(), 2);
    hx::Region expected(hx::Rect(640, 512, 672, 544));
    expected.AddRect(hx::Rect(0, 0, 32, 32));
    EXPECT_TRUE(mManager.mCollector.GetInvalidRegion().Equals(expected));
    mManager.mCollector.Clear();
    Pointer(0, 0, InputEvents::ARROW);
    EXPECT_EQ(mManager.mCollector.mChanges.value(), 0);
}

TEST_F(PointerPaintingTest, ThePointerIsDrawnOnlyWhenShownWithAShapeOutsideThePauseDesktop)
{
    const hx::Point tip(640, 512);
    Pointer(16384, 16384, InputEvents::ARROW);
    Tick();
    EXPECT_FALSE(PointerDrawnAt(tip)) << "ShowRemoteMouse unset";
    mSettings.SetPropertyAsInt("ShowRemoteMouse", 1, true);
    EXPECT_TRUE(mManager.mShowRemoteMouse);
    mManager.mCollector.AddInvalidRect(hx::Rect(640, 512, 641, 513));
    Tick();
    EXPECT_TRUE(PointerDrawnAt(tip));

    Pointer(16384, 16384, InputEvents::NONE);
    Tick();
    EXPECT_FALSE(PointerDrawnAt(tip)) << "shape 15";

    mSettings.SetPropertyAsInt("SomethingElse", 0, true);
    EXPECT_TRUE(mManager.mShowRemoteMouse);
    mSettings.SetPropertyAsInt("ShowRemoteMouse", 0, true);
    Pointer(16384, 16384, InputEvents::ARROW);
    Tick();
    EXPECT_FALSE(PointerDrawnAt(tip)) << "ShowRemoteMouse 0";
}

TEST_F(PointerPaintingTest, ThePauseDesktopShowsNoPointer)
{
    mSettings.SetPropertyAsInt("ShowRemoteMouse", 1, true);
    ShowDesktop(mManager, "QuorvelPauseDesktop", Root(hx::Rect(0, 0, 1280, 1024), 0x00808080u));
    Pointer(16384, 16384, InputEvents::ARROW);
    Tick();
    EXPECT_FALSE(PointerDrawnAt(hx::Point(640, 512)));
}

// A peer changes the root's size with a few bytes: a change of a few rows
// or columns, or of the shape, paints on the pixels the bitmap has instead
// of new ones, and a size they do not hold, or that needs far fewer, gets
// new ones. The bitmap handed out before is left empty.
TEST_F(ManagerPaintingTest, ASizeChangeThatTheBitmapsPixelsHoldTakesThemOver)
{
    const PaintNodePtr root = Root(hx::Rect(0, 0, 2048, 1024));
    ShowDesktop(mManager, "desk", root);
    Tick();
    struct Step {
        int width;
        int height;
        bool sameBuffer;
        size_t held;
    };
    const Step steps[] = {
        {2048, 1023, true, 2048 * 1024}, {2048, 1022, true, 2048 * 1024}, {1024, 2048, true, 2048 * 1024},
        {1024, 1024, false, 1024 * 1024}, {1024, 1025, false, 1024 * 1025}, {1025, 1024, true, 1024 * 1025},
    };
    uint32_t fill = kBlue;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.width) + " x " + std::to_string(step.height));
        const hx::smart_ptr::Ptr<hx::Bitmap> before = mManager.GetBitmap();
        const uint32_t* pixels = before->Pixels();
        fill ^= 0x00FFFF00u;
        {
            hx::threading::BasicLock guard(mManager.GetDomainLock());
            unsigned int colour = fill;
            root->HandleRpcSetFillColor(colour);
            hx::Region region(hx::Rect(0, 0, step.width, step.height));
            root->HandleRpcSetRegion(region);
        }
        Tick();
        const hx::smart_ptr::Ptr<hx::Bitmap> after = mManager.GetBitmap();
        ASSERT_NE(after, before);
        EXPECT_EQ(after->Width(), step.width);
        EXPECT_EQ(after->Height(), step.height);
        EXPECT_EQ(after->Pixels() == pixels, step.sameBuffer);
        EXPECT_EQ(before->IsEmpty(), step.sameBuffer) << "the bitmap whose pixels were taken over";
        EXPECT_EQ(mManager.mReplicaBudget.Held(service_layer::ReplicaBudget::kPixels), step.held);
        EXPECT_EQ(after->GetPixel(hx::Point(step.width - 1, step.height - 1)).value, fill);
        EXPECT_EQ(after->GetPixel(hx::Point(0, 0)).value, fill);
    }
}

TEST_F(ManagerPaintingTest, TheSettingIsReadAtConstruction)
{
    hx::configuration::MapPropertyStore settings;
    settings.SetPropertyAsInt("ShowRemoteMouse", 1, true);
    PaintManager manager(settings, sl::SerialDomain::kNoRateLimit);
    EXPECT_TRUE(manager.mShowRemoteMouse);
}

}  // namespace
}  // namespace service_layer::test
