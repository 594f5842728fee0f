// The capture loop's passes, driven by hand on a stepped clock: budget,
// cut, order of the windows, pointer pace, and where a pass ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CaptureLoopTestSupport.h"
#include "CapturingTestSupport.h"
#include "LogCapture.h"
#include "graphic/RegionTestUtil.h"
#include "time/SteppedLayerTimer.h"
#include "capture/CaptureTestSupport.h"
#include "capture/WindowListTestSupport.h"
#include "configuration/MapPropertyStore.h"
#include "graphic/Bitmap.h"
#include "graphic/RGBQUAD.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "coregraphics/InputSink.h"
#include "remote_control/InputEvents.h"

namespace service_layer::test {
namespace {

using hx::Rect;
using hx::Region;

constexpr Rect kLoopScreen(0, 0, 1440, 900);

// A grabbing manager of the loop's store with one desktop "Workspace1",
// a scripted capturer and a stepped clock; passes run on the test's thread.
class CaptureLoopTest : public LoopManagerTest {
protected:
    void SetUp() override
    {
        LoopManagerTest::SetUp();
        platform::ResetInputSink();
        InputEvents::lastInjectedPosition.store(hx::Point());
        LoopContent::Sends().clear();
        ASSERT_EQ(mManager->ConnectSink(mManager->GetPort(), mSink), hx::NoError);
        ASSERT_EQ(mManager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
        mRoot = LoopNodePtr(new LoopNode(mManager.get()));
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        Region desktop(kLoopScreen);
        mRoot->HandleRpcSetRegion(desktop);
        mManager->AddDesktop("Workspace1", mRoot, 0, hx::RGBQUAD());
        mManager->SelectDesktop("Workspace1");
        mRun.desktop = "Workspace1";
    }
    void TearDown() override
    {
        mManager->DisconnectAll(mManager->GetPort());
        {
            hx::threading::BasicLock guard(mManager->GetDomainLock());
            mWindows.clear();
            mRoot = nullptr;
        }
        platform::ResetInputSink();
        InputEvents::lastInjectedPosition.store(hx::Point());
        LoopContent::Sends().clear();
        LoopManagerTest::TearDown();
    }

    // A shown, tracked window of handle at box with z level z, whose whole
    // area has changed and whose picture is a flat colour.
    LoopNode& Window(uint32_t handle, const Rect& box, int z, uint32_t colour = 0x00336699)
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        LoopNodePtr node = MakeCaptureWindow<LoopNode>(mManager.get(), handle, box, z);
        node->TrackContent(true, LoopNode::SOURCE_WINDOW);
        mRoot->AddChild(node);
        const Rect local(0, 0, box.right - box.left, box.bottom - box.top);
        hx::smart_ptr::Ptr<hx::Bitmap> picture(new hx::Bitmap(local.right, local.bottom, false));
        picture->FillRect(local, hx::RGBQUAD(colour));
        mCapturer->mPictures[handle] = picture;
        mCapturer->mChanged[handle] = Region(local);
        mWindows.push_back(node);
        return *node;
    }

    // The input sink's pointer where a move placed by remote control put it.
    static void RemoteMove(const hx::Point& at)
    {
        platform::MoveLocalPointer(CGPoint{static_cast<CGFloat>(at.x), static_cast<CGFloat>(at.y)});
        InputEvents::lastInjectedPosition.store(at);
    }

    uint32_t Pass() { return mManager->CapturingPass(mRun); }

    std::vector<unsigned int> GrabbedHandles() const
    {
        std::vector<unsigned int> handles;
        for (const auto& grab : mCapturer->mGrabs) {
            handles.push_back(grab.first);
        }
        return handles;
    }

    BackloggedSink mSink;
    LoopNodePtr mRoot;
    std::vector<LoopNodePtr> mWindows;
    LoopManager::CaptureRun mRun;
};

TEST_F(CaptureLoopTest, TheFirstPassRefillsAtOnceAndSendsTheWindowWhole)
{
    LoopNode& window = Window(7, Rect(100, 100, 196, 196), 1);
    EXPECT_EQ(Pass(), 50u);
    EXPECT_EQ(mCapturer->mTriggers, 1);
    EXPECT_EQ(mManager->mBudgetRefillCount, 1);
    EXPECT_EQ(mManager->mGrabPassCount.load(), 1);
    ASSERT_EQ(LoopContent::Sends().size(), 1u);
    const int sent = LoopContent::Sends()[0].second;
    EXPECT_GT(sent, 0);
    // The slow cycle: the pointer was never placed remotely.
    EXPECT_EQ(mManager->mSendBudget, 51200 - sent);
    EXPECT_TRUE(LoopContent::Sends()[0].first);
    EXPECT_EQ(mManager->mBytesSent.load(), sent);
    EXPECT_EQ(mManager->mNextBudgetRefill, mClock.NowUs() + 500000);
    EXPECT_EQ(window.mSentContentBytes, static_cast<uint64_t>(sent));
    EXPECT_EQ(window.mSentContentArea, 96u * 96u);
    EXPECT_TRUE(window.mChangedRegion.IsEmpty());
    EXPECT_EQ(mSink.mAskedLevel, sl::PriorityLevel(5));
    EXPECT_GT(mSink.Count(), 0u);
}

TEST_F(CaptureLoopTest, AWindowWithoutHistoryIsCutToTheBudgetInWholeBands)
{
    LoopNode& window = Window(3, Rect(0, 0, 640, 480), 1);
    RemoteMove(hx::Point(320, 200));
    Pass();
    // 5120 bytes at 0.05 bytes per pixel: 102400 pixels, four bands of 48
    // rows of 640 pixels.
    ASSERT_FALSE(mCapturer->mGrabs.empty());
    const Region& first = mCapturer->mGrabs[0].second;
    EXPECT_EQ(first.GetRgnBox(), Rect(0, 0, 640, 192));
    EXPECT_GE(first.Area(), 102400u);
    ASSERT_FALSE(LoopContent::Sends().empty());
    EXPECT_FALSE(LoopContent::Sends()[0].first);
    // A flat picture costs less than its estimate: the budget lasts, and the
    // next turn takes the bands below.
    ASSERT_GE(mCapturer->mGrabs.size(), 2u);
    EXPECT_EQ(mCapturer->mGrabs[1].second.GetRgnBox().top, 192);
    EXPECT_TRUE(window.mChangedRegion.IsEmpty());
}

TEST_F(CaptureLoopTest, AHistoryOfZeroBytesKeepsTheWholePendingRegion)
{
    LoopNode& window = Window(3, Rect(0, 0, 640, 480), 1);
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        window.mSentContentArea = 1000;
    }
    RemoteMove(hx::Point(320, 200));
    Pass();
    ASSERT_FALSE(mCapturer->mGrabs.empty());
    EXPECT_EQ(mCapturer->mGrabs[0].second.GetRgnBox(), Rect(0, 0, 640, 480));
}

TEST_F(CaptureLoopTest, ABacklogOverARefillKeepsTheLoopFromGrabbingUntilItDrains)
{
    Window(3, Rect(0, 0, 96, 96), 1);
    mSink.mPending = 60000;
    Pass();
    EXPECT_EQ(mManager->mSendBudget, 0);
    EXPECT_EQ(mCapturer->mTriggers, 0);
    EXPECT_EQ(mManager->mGrabPassCount.load(), 0);
    EXPECT_EQ(mManager->mPendingBytesSum, 60000);
    mClock.AdvanceMs(499);
    mSink.mPending = 0;
    Pass();
    EXPECT_EQ(mManager->mBudgetRefillCount, 1);
    EXPECT_EQ(mCapturer->mTriggers, 0);
    mClock.AdvanceMs(1);
    Pass();
    EXPECT_EQ(mManager->mBudgetRefillCount, 2);
    EXPECT_EQ(mCapturer->mTriggers, 1);
    EXPECT_EQ(LoopContent::Sends().size(), 1u);
}

TEST_F(CaptureLoopTest, TheWindowNearestTheEndOfTheListGoesFirstAndWhole)
{
    Window(1, Rect(0, 0, 200, 200), 1);
    Window(2, Rect(300, 0, 500, 200), 2);
    Pass();
    const std::vector<unsigned int> handles = GrabbedHandles();
    ASSERT_EQ(handles.size(), 2u);
    EXPECT_EQ(handles[0], 2u);
    EXPECT_EQ(handles[1], 1u);
}

TEST_F(CaptureLoopTest, AStructureChangeEndsThePassAfterTheWindowInHand)
{
    Window(1, Rect(0, 0, 200, 200), 1);
    Window(2, Rect(300, 0, 500, 200), 2);
    mCapturer->mOnGrab = [this] { ++mManager->mWindowEventCount; };
    Pass();
    EXPECT_EQ(GrabbedHandles(), std::vector<unsigned int>{2u});
    mCapturer->mOnGrab = nullptr;
    mClock.AdvanceMs(50);
    Pass();
    EXPECT_EQ(GrabbedHandles(), (std::vector<unsigned int>{2u, 1u}));
}

TEST_F(CaptureLoopTest, AnotherActiveDesktopIsSearchedButNothingIsSent)
{
    Window(1, Rect(0, 0, 200, 200), 1);
    LoopNodePtr other(new LoopNode(mManager.get()));
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        mManager->AddDesktop("Other", other, 0, hx::RGBQUAD());
        mManager->SelectDesktop("Other");
    }
    Pass();
    EXPECT_EQ(mRun.desktop, "Workspace1");
    EXPECT_EQ(mCapturer->mTriggers, 1);
    EXPECT_TRUE(mCapturer->mGrabs.empty());
    hx::threading::BasicLock guard(mManager->GetDomainLock());
    mManager->RemoveDesktop("Other");
}

TEST_F(CaptureLoopTest, AnActiveDesktopWithoutRecordSendsNothingAndInsertsNothing)
{
    Window(1, Rect(0, 0, 200, 200), 1);
    {
        // The record goes, the name stays active.
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        mManager->mDesktops.erase("Workspace1");
    }
    ASSERT_EQ(mManager->mActiveDesktop, "Workspace1");
    Pass();
    mClock.AdvanceMs(500);
    Pass();
    EXPECT_EQ(mCapturer->mTriggers, 2);
    EXPECT_TRUE(mCapturer->mGrabs.empty());
    EXPECT_EQ(mManager->mDesktops.count("Workspace1"), 0u);
    EXPECT_TRUE(mManager->IsGrabbing());
}

TEST_F(CaptureLoopTest, NoPictureStillConsumesTheBandsOfTheCut)
{
    LoopNode& window = Window(3, Rect(0, 0, 640, 480), 1);
    mCapturer->mPictures.clear();
    RemoteMove(hx::Point(320, 200));
    Pass();
    EXPECT_TRUE(LoopContent::Sends().empty());
    EXPECT_EQ(window.mSentContentArea, 0u);
    // Four bands went; the budget is untouched, so the turns go on to the
    // end of the window.
    EXPECT_TRUE(window.mChangedRegion.IsEmpty());
    EXPECT_EQ(mManager->mSendBudget, 5120);
    ASSERT_GE(mCapturer->mGrabs.size(), 2u);
    EXPECT_EQ(mCapturer->mGrabs[0].second.GetRgnBox(), Rect(0, 0, 640, 192));
    EXPECT_EQ(mCapturer->mGrabs[1].second.GetRgnBox(), Rect(0, 192, 640, 384));
}

TEST_F(CaptureLoopTest, AWindowTooDearForTheBudgetEndsThePassWithoutProgress)
{
    LoopNode& window = Window(3, Rect(0, 0, 640, 480), 1);
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        window.mSentContentBytes = 1000000000;
        window.mSentContentArea = 1;
    }
    Pass();
    EXPECT_EQ(mCapturer->mGrabs.size(), 1u);
    EXPECT_TRUE(mCapturer->mGrabs[0].second.IsEmpty());
    EXPECT_EQ(window.mChangedRegion.Area(), 640u * 480u);
    EXPECT_EQ(mManager->mSendBudget, 51200);
}

TEST_F(CaptureLoopTest, OnlyARemotePointerMoveShortensTheCycle)
{
    Window(1, Rect(0, 0, 96, 96), 1);
    RemoteMove(hx::Point(10, 10));
    Pass();
    EXPECT_EQ(mManager->mNextBudgetRefill, mClock.NowUs() + 50000);
    ASSERT_EQ(LoopContent::Sends().size(), 1u);
    EXPECT_FALSE(LoopContent::Sends()[0].first);

    // 2500 ms after the remote move the cycle is slow again, however the
    // local user moves the pointer.
    mClock.AdvanceMs(2500);
    platform::MoveLocalPointer(CGPoint{400, 300});
    mCapturer->mChanged[1] = Region(Rect(0, 0, 96, 96));
    Pass();
    EXPECT_EQ(mManager->mNextBudgetRefill, mClock.NowUs() + 500000);
    ASSERT_EQ(LoopContent::Sends().size(), 2u);
    EXPECT_TRUE(LoopContent::Sends()[1].first);
}

TEST_F(CaptureLoopTest, TheStagesAreTimedOnTheCaptureClock)
{
    Window(1, Rect(0, 0, 96, 96), 1);
    mCapturer->mOnTrigger = [this] { mClock.AdvanceUs(700); };
    mCapturer->mOnGrab = [this] { mClock.AdvanceUs(300); };
    Pass();
    EXPECT_EQ(mManager->mCpuSearchForDifferences.Total(), 700u);
    EXPECT_EQ(mManager->mCpuCapturingScreen.Total(), 300u);
    EXPECT_EQ(mManager->mCpuCapturingWindows.Total(), 0u);
    EXPECT_EQ(mManager->mCpuAnalyzeAndSegmentation.Runs(), 1u);
    EXPECT_EQ(mManager->mCpuCompressionAndSerializing.Runs(), 1u);
}

TEST_F(CaptureLoopTest, APassTellsWhetherItGrabbedAndWhatItLeftPending)
{
    Window(3, Rect(0, 0, 320, 480), 1);
    mSink.mPending = 60000;
    Pass();
    EXPECT_FALSE(mRun.grabbed) << "a backlog holds the pass back";
    EXPECT_FALSE(mRun.workLeft);

    // A tile of its own colour each: a band costs more than a small budget,
    // so bands stay pending.
    hx::smart_ptr::Ptr<hx::Bitmap> tiles(new hx::Bitmap(320, 480, false));
    std::mt19937 random(5);
    for (int y = 0; y < 480; y += 16) {
        for (int x = 0; x < 320; x += 16) {
            tiles->FillRect(Rect(x, y, x + 16, y + 16), hx::RGBQUAD(static_cast<uint32_t>(random()) & 0xFFFFFFu));
        }
    }
    mCapturer->mPictures[3] = tiles;
    // The fast refill less the backlog: 120 bytes, one band.
    mSink.mPending = 5000;
    RemoteMove(hx::Point(320, 200));
    mClock.AdvanceMs(600);
    Pass();
    EXPECT_TRUE(mRun.grabbed);
    EXPECT_TRUE(mRun.workLeft);

    // Once the window's changes are taken nothing is left.
    mCapturer->mChanged[3] = Region();
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        mWindows[0]->mChangedRegion.Clear();
    }
    mSink.mPending = 0;
    bool workLeft = true;
    for (int pass = 0; pass < 8 && workLeft; ++pass) {
        {
            hx::threading::BasicLock guard(mManager->GetDomainLock());
            mManager->mSendBudget = 51200;
            mManager->mNextBudgetRefill = mClock.NowUs() + 1000000;
        }
        Pass();
        EXPECT_TRUE(mRun.grabbed);
        workLeft = mRun.workLeft;
    }
    EXPECT_FALSE(workLeft);
}

TEST_F(CaptureLoopTest, AWindowEventDuringThePassLeavesWorkForTheNext)
{
    Window(3, Rect(0, 0, 96, 96), 1);
    mCapturer->mOnGrab = [this] { ++mManager->mWindowEventCount; };
    Pass();
    EXPECT_TRUE(mRun.grabbed);
    EXPECT_TRUE(mRun.workLeft);
}

}  // namespace
}  // namespace service_layer::test
