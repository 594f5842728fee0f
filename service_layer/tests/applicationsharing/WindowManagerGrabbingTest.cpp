// Starting, pausing and stopping grabbing: the state table with its
// results, what a start and a stop do with the desktops, and the local
// side's consent that every peer request needs.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CaptureLoopTestSupport.h"
#include "CapturingTestSupport.h"
#include "DesktopSwitchingTestSupport.h"
#include "LogCapture.h"
#include "time/SteppedLayerTimer.h"
#include "capture/CaptureTestSupport.h"
#include "capture/WindowListTestSupport.h"
#include "configuration/MapPropertyStore.h"
#include "graphic/RGBQUAD.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"

namespace service_layer::test {
namespace {

using hx::Rect;

constexpr Rect kGrabbingScreen(0, 0, 1440, 900);

class GrabbingTest : public LoopManagerTest {
protected:
    // A desktop root over the screen, added through the capturing layer:
    // parked while not grabbing, published while grabbing.
    LoopNodePtr AddDesktop(const std::string& name)
    {
        LoopNodePtr root = MakeCaptureWindow<LoopNode>(mManager.get(), 0, kGrabbingScreen);
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        mManager->AddDesktop(name, root, 0, hx::RGBQUAD());
        return root;
    }

};

enum class Who { kLocal, kPeer };
enum class Op { kStart, kStop, kPause, kResume };

struct GrabbingStep {
    Who who;
    Op op;
    hx::ErrorID result;
    int32_t state;
    int refusals;  // log lines of refused peer calls so far
};

hx::ErrorID Apply(LoopManager& manager, Who who, Op op)
{
    WindowManagerInterface& m = manager;
    const bool local = who == Who::kLocal;
    switch (op) {
    case Op::kStart:
        return local ? m.ActivateVisualGrabbing(true, nullptr) : m.ActivateVisualGrabbingByPeer(true, nullptr);
    case Op::kStop:
        return local ? m.ActivateVisualGrabbing(false, nullptr) : m.ActivateVisualGrabbingByPeer(false, nullptr);
    case Op::kPause:
        return local ? m.PauseVisualGrabbing(true) : m.PauseVisualGrabbingByPeer(true);
    case Op::kResume:
        return local ? m.PauseVisualGrabbing(false) : m.PauseVisualGrabbingByPeer(false);
    }
    return hx::NoError;
}

void RunSteps(LoopManager& manager, const std::vector<GrabbingStep>& steps)
{
    hx::test::LogCapture log;
    int index = 0;
    for (const GrabbingStep& s : steps) {
        EXPECT_EQ(Apply(manager, s.who, s.op), s.result) << "step " << index;
        EXPECT_EQ(manager.mGrabbingState.load(), s.state) << "step " << index;
        EXPECT_EQ(log.count(), s.refusals) << "step " << index;
        ++index;
    }
}

constexpr int32_t kInitial = LoopManager::GRABBING_INITIAL;
constexpr int32_t kStopped = LoopManager::GRABBING_STOPPED;
constexpr int32_t kActive = LoopManager::GRABBING_ACTIVE;
constexpr int32_t kPaused = LoopManager::GRABBING_PAUSED;
constexpr hx::ErrorID kOk = hx::NoError;
constexpr hx::ErrorID kWrong = hx::sl_WrongState;

TEST_F(GrabbingTest, TheLocalCallsFollowTheStateTable)
{
    RunSteps(*mManager, {
                            {Who::kLocal, Op::kPause, kWrong, kInitial, 0},
                            {Who::kLocal, Op::kResume, kWrong, kInitial, 0},
                            {Who::kLocal, Op::kStop, kWrong, kInitial, 0},
                            {Who::kLocal, Op::kStart, kOk, kActive, 0},
                            {Who::kLocal, Op::kStart, kWrong, kActive, 0},
                            {Who::kLocal, Op::kResume, kOk, kActive, 0},
                            {Who::kLocal, Op::kPause, kOk, kPaused, 0},
                            {Who::kLocal, Op::kPause, kOk, kPaused, 0},
                            {Who::kLocal, Op::kStart, kWrong, kPaused, 0},
                            {Who::kLocal, Op::kResume, kOk, kActive, 0},
                            {Who::kLocal, Op::kPause, kOk, kPaused, 0},
                            {Who::kLocal, Op::kStop, kOk, kStopped, 0},
                            {Who::kLocal, Op::kStop, kWrong, kStopped, 0},
                            {Who::kLocal, Op::kPause, kWrong, kStopped, 0},
                            {Who::kLocal, Op::kStart, kOk, kActive, 0},
                        });
}

// The switching services outlive the manager, which keeps a pointer to the
// first it was given.
class SwitchingGrabbingTest : public GrabbingTest {
protected:
    ScriptedDesktopSwitching mSwitching;
    ScriptedDesktopSwitching mLaterSwitching;
};

TEST_F(SwitchingGrabbingTest, TheFirstStartWithSwitchingSetsItUpAndLaterStartsKeepIt)
{
    ASSERT_EQ(mManager->ActivateVisualGrabbing(true, &mSwitching), hx::NoError);
    ASSERT_TRUE(mManager->mRemoteCapturingClient);
    ASSERT_TRUE(mManager->mDesktopSwitchingManager);
    const auto* const client = mManager->mRemoteCapturingClient.get();
    const auto* const switching = mManager->mDesktopSwitchingManager.get();
    EXPECT_EQ(mManager->mDesktopSwitching, &mSwitching);

    const struct {
        bool activate;
        ScriptedDesktopSwitching* service;
    } later[] = {{false, &mSwitching}, {true, &mSwitching}, {false, nullptr}, {true, &mLaterSwitching}};
    int index = 0;
    for (const auto& call : later) {
        EXPECT_EQ(mManager->ActivateVisualGrabbing(call.activate, call.service), hx::NoError) << "call " << index;
        EXPECT_EQ(mManager->mRemoteCapturingClient.get(), client) << "call " << index;
        EXPECT_EQ(mManager->mDesktopSwitchingManager.get(), switching) << "call " << index;
        EXPECT_EQ(mManager->mDesktopSwitching, &mSwitching) << "call " << index;
        ++index;
    }
    EXPECT_EQ(mManager->mGrabbingState.load(), kActive);
}

TEST_F(GrabbingTest, APeerCannotStartWhatTheLocalSideHasNotStarted)
{
    RunSteps(*mManager, {
                            {Who::kPeer, Op::kStart, kWrong, kInitial, 1},
                            {Who::kPeer, Op::kResume, kWrong, kInitial, 1},
                            {Who::kLocal, Op::kStart, kOk, kActive, 1},
                            {Who::kPeer, Op::kStop, kOk, kStopped, 1},
                            {Who::kPeer, Op::kStart, kOk, kActive, 1},
                            {Who::kLocal, Op::kStop, kOk, kStopped, 1},
                            {Who::kPeer, Op::kStart, kWrong, kStopped, 2},
                        });
}

TEST_F(GrabbingTest, APeerNeverLiftsALocalPause)
{
    RunSteps(*mManager, {
                            {Who::kLocal, Op::kStart, kOk, kActive, 0},
                            {Who::kLocal, Op::kPause, kOk, kPaused, 0},
                            {Who::kPeer, Op::kResume, kWrong, kPaused, 1},
                            {Who::kPeer, Op::kPause, kOk, kPaused, 1},
                            {Who::kPeer, Op::kResume, kWrong, kPaused, 2},
                            // A peer's stop works, but its start would undo the
                            // local pause.
                            {Who::kPeer, Op::kStop, kOk, kStopped, 2},
                            {Who::kPeer, Op::kStart, kWrong, kStopped, 3},
                            {Who::kLocal, Op::kStart, kOk, kActive, 3},
                            {Who::kPeer, Op::kPause, kOk, kPaused, 3},
                            {Who::kPeer, Op::kResume, kOk, kActive, 3},
                            {Who::kPeer, Op::kPause, kOk, kPaused, 3},
                            // The local pause takes over the peer's.
                            {Who::kLocal, Op::kPause, kOk, kPaused, 3},
                            {Who::kPeer, Op::kResume, kWrong, kPaused, 4},
                            {Who::kLocal, Op::kResume, kOk, kActive, 4},
                        });
}

TEST_F(GrabbingTest, ARefusedPeerCallSaysWhyInOneLine)
{
    hx::test::LogCapture log;
    EXPECT_EQ(mManager->ActivateVisualGrabbingByPeer(true, nullptr), hx::sl_WrongState);
    ASSERT_EQ(log.count(), 1);
    EXPECT_TRUE(log.Contains("a partner's start of grabbing refused: the local side has not started sharing"));
}

TEST_F(GrabbingTest, DesktopsLeftByAPreviousPartnerAreLoggedAndRemoved)
{
    LoopNodePtr left1 = MakeCaptureWindow<LoopNode>(mManager.get(), 0, kGrabbingScreen);
    LoopNodePtr left2 = MakeCaptureWindow<LoopNode>(mManager.get(), 0, kGrabbingScreen);
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        for (auto& [name, root] : {std::pair<std::string, LoopNodePtr*>{"Old1", &left1}, {"Old2", &left2}}) {
            std::string filed = name;
            unsigned char flag = 0;
            hx::RGBQUAD colour;
            mManager->HandleRpcAddDesktop(filed, *root, flag, colour);
        }
    }
    AddDesktop("Workspace1");
    ASSERT_EQ(mManager->mDesktops.size(), 2u);
    hx::test::LogCapture log;
    ASSERT_EQ(mManager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    EXPECT_TRUE(log.Contains("last connected remote-window-manager did not finish corretly, 2 desktops survived!"))
        << log.count();
    ASSERT_EQ(mManager->mDesktops.size(), 1u);
    EXPECT_EQ(mManager->mDesktops.count("Workspace1"), 1u);
    EXPECT_TRUE(mManager->mParkedDesktops.empty());
}

TEST_F(GrabbingTest, AStopParksTheDesktopsAndTheNextStartSelectsTheActiveOneAgain)
{
    ASSERT_EQ(mManager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    AddDesktop("A");
    AddDesktop("B");
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        mManager->SelectDesktop("B");
    }
    const int resets = mCapturer->mRegionResets;
    ASSERT_EQ(mManager->ActivateVisualGrabbing(false, nullptr), hx::NoError);
    EXPECT_TRUE(mManager->mDesktops.empty());
    EXPECT_EQ(mManager->mParkedDesktops.size(), 2u);
    EXPECT_EQ(mManager->mDesktopToSelect, "B");
    EXPECT_FALSE(mManager->mReselectDesktop);
    EXPECT_EQ(mCapturer->mRegionResets, resets + 1);

    ASSERT_EQ(mManager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    EXPECT_EQ(mManager->mDesktops.size(), 2u);
    EXPECT_TRUE(mManager->mParkedDesktops.empty());
    EXPECT_EQ(mManager->mActiveDesktop, "B");
    EXPECT_TRUE(mManager->mReselectDesktop);
}

TEST_F(GrabbingTest, AStartKeepsAnOverrunAndBeginsOnTheSlowCycle)
{
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        mManager->mSendBudget = -4000;
        mManager->mLastPointerMoveTime = 123456;
        mManager->mGrabPassCount = 9;
        mManager->mBudgetRefillCount = 4;
    }
    mClock.AdvanceMs(70);
    ASSERT_EQ(mManager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    EXPECT_EQ(mManager->mSendBudget, -4000);
    EXPECT_EQ(mManager->mLastPointerMoveTime, 0u);
    EXPECT_EQ(mManager->mNextBudgetRefill, mClock.NowUs());
    EXPECT_EQ(mManager->mGrabPassCount.load(), 0);
    EXPECT_EQ(mManager->mBudgetRefillCount, 0);
}

TEST_F(GrabbingTest, APauseForgetsTheCapturingRegions)
{
    ASSERT_EQ(mManager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    const int resets = mCapturer->mRegionResets;
    ASSERT_EQ(mManager->PauseVisualGrabbing(true), hx::NoError);
    EXPECT_EQ(mCapturer->mRegionResets, resets + 1);
    ASSERT_EQ(mManager->PauseVisualGrabbing(true), hx::NoError);
    EXPECT_EQ(mCapturer->mRegionResets, resets + 1);
}

}  // namespace
}  // namespace service_layer::test
