// The timed grant of remote control when the own showing starts: decided at
// that moment for one participant, made 3000 ms later on a pool of the
// test's own that waits on the test's clock, and only while that
// participant and the showing are still there.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "LogCapture.h"
#include "facade/EventIds.h"
#include "ThreadTestSupport.h"
#include "support/MediatorTestSupport.h"
#include "support/SteppedGrantClock.h"
#include "threading/ThreadPool.h"

namespace events = varno::events;

namespace mediator_test {
namespace {

class ControlGrantTest : public MediatorTest {
protected:
    ControlGrantTest()
    {
        mMediator->SetGrantScheduling(mPool, [this](uint32_t ms) { mClock.Wait(ms); });
        AddUser(kMedMe, "Carl", true);
        AddUser(kMedAnna, "Anna");
        mMediator->DoDisplayUserAnnouncement(kMedAnna);
        mSettings.Set<std::string>("AutoAllowControl", "1");
        Session().SetConnectionState(SessionStateAccessorInterface::ConnectedInteractiveSession);
        mMediator->DoUpdateGui();
    }
    ~ControlGrantTest() override
    {
        mClock.Release();
        mMediator.reset();
    }

    // Lets a scheduled grant pass its wait, then waits until it has run.
    void RunGrant(uint64_t ms = ControlMediator::kTimedGrantDelayMs)
    {
        ASSERT_TRUE(mClock.WaitForWaiters(1));
        mClock.Advance(ms);
        ASSERT_TRUE(mClock.WaitForWaiters(0));
        // One helper: this job runs after the grant job has ended.
        std::atomic<bool> done{false};
        mPool.Execute(hx::test::Op([&done] { done = true; }), true);
        ASSERT_TRUE(hx::test::WaitUntil([&done] { return done.load(); }));
    }
    bool NoGrantScheduled() const { return mPool.NumberThreads() == std::pair<unsigned, unsigned>{0, 0}; }

    shared_test::SteppedGrantClock mClock;
    hx::threading::ThreadPoolBase mPool{1};
};

TEST_F(ControlGrantTest, TheOneOtherParticipantIsGrantedThreeSecondsLater)
{
    mMediator->OnUserStartedShowing(kMedMe);
    ASSERT_TRUE(mClock.WaitForWaiters(1));
    mClock.Advance(ControlMediator::kTimedGrantDelayMs - 1);
    EXPECT_FALSE(mMediator->IsRemoteControlAllowed());
    RunGrant(1);
    EXPECT_TRUE(mMediator->IsRemoteControlAllowed());
    EXPECT_EQ(mMediator->GetGrantedUser(), kMedAnna);
}

TEST_F(ControlGrantTest, ARemoteSessionGrantsNothing)
{
    Session().SetConnectionState(SessionStateAccessorInterface::ConnectedRemoteSession);
    mMediator->DoUpdateGui();
    mMediator->OnUserStartedShowing(kMedMe);
    EXPECT_TRUE(NoGrantScheduled());
}

TEST_F(ControlGrantTest, TheLiveStateIsNotConsulted)
{
    // The refresh saw 212; the accessor has moved on since.
    Session().SetConnectionState(SessionStateAccessorInterface::ConnectedRemoteSession);
    mMediator->OnUserStartedShowing(kMedMe);
    RunGrant();
    EXPECT_EQ(mMediator->GetGrantedUser(), kMedAnna);
}

TEST_F(ControlGrantTest, WithoutTheSettingNothingIsGranted)
{
    mSettings.Set<std::string>("AutoAllowControl", "0");
    mMediator->OnUserStartedShowing(kMedMe);
    EXPECT_TRUE(NoGrantScheduled());
}

TEST_F(ControlGrantTest, AnotherParticipantShowingNeverStartsIt)
{
    mMediator->OnUserStartedShowing(kMedAnna);
    EXPECT_TRUE(NoGrantScheduled());
}

TEST_F(ControlGrantTest, AParticipantWhoLeftIsNotGranted)
{
    mMediator->OnUserStartedShowing(kMedMe);
    Users().RemoveUser(kMedAnna);
    RunGrant();
    EXPECT_FALSE(mMediator->IsRemoteControlAllowed());
    EXPECT_EQ(mMediator->GetGrantedUser(), Handle());
}

TEST_F(ControlGrantTest, AStoppedShowingIsNotGranted)
{
    mMediator->OnUserStartedShowing(kMedMe);
    mMediator->OnUserStoppedShowing(kMedMe);
    RunGrant();
    EXPECT_FALSE(mMediator->IsRemoteControlAllowed());
}

TEST_F(ControlGrantTest, AParticipantAnnouncedAfterTheDecisionIsNeverGranted)
{
    mMediator->OnUserStartedShowing(kMedMe);
    AddUser(kMedBen, "Ben");
    mMediator->DoDisplayUserAnnouncement(kMedBen);
    RunGrant();
    EXPECT_EQ(mMediator->GetGrantedUser(), kMedAnna);
}

TEST_F(ControlGrantTest, WithTwoOtherParticipantsNobodyIsGranted)
{
    AddUser(kMedBen, "Ben");
    hx::test::LogCapture log;
    mMediator->OnUserStartedShowing(kMedMe);
    EXPECT_TRUE(NoGrantScheduled());
    EXPECT_TRUE(log.Contains("AutoAllowControl grants nobody: 2 other participants are in the session"));
}

TEST_F(ControlGrantTest, AnExplicitGrantIsRenewedForTheSameParticipant)
{
    mSettings.Set<std::string>("AutoAllowControl", "0");
    mMediator->ControlAllowRemoteControl();
    AddUser(kMedBen, "Ben");
    mMediator->DoDisplayUserAnnouncement(kMedBen);
    mMediator->OnUserStartedShowing(kMedMe);
    RunGrant();
    EXPECT_EQ(mMediator->GetGrantedUser(), kMedAnna);
}

TEST_F(ControlGrantTest, AGrantQueuedWhenTheMediatorGoesDoesNothing)
{
    mMediator->OnUserStartedShowing(kMedMe);
    ASSERT_TRUE(mClock.WaitForWaiters(1));
    mMediator.reset();
    mClock.Advance(ControlMediator::kTimedGrantDelayMs);
    ASSERT_TRUE(mClock.WaitForWaiters(0));
    std::atomic<bool> done{false};
    mPool.Execute(hx::test::Op([&done] { done = true; }), true);
    EXPECT_TRUE(hx::test::WaitUntil([&done] { return done.load(); }));
}

TEST_F(ControlGrantTest, TheYesToTheShowQuestionGrantsNobody)
{
    const Handle desktop(0x03000000u, 4);
    const Handle annaWantsToSee(0x04000000u, 0xA3);
    mSettings.Set<std::string>("AutoAllowControl", "0");
    hx::threading::ThreadPoolBase machinePool{1};
    StandardStateMachineChain& machines = mMediator->GetStateMachines();
    machines.SetGrantScheduling(machinePool, [this](uint32_t ms) { mClock.Wait(ms); });
    ASSERT_TRUE(mMediator->Init());
    machines.SetSessionElement(desktop, InSessionFsmForMeeting::DesktopServicePoint);
    ASSERT_EQ(machines.InSessionFsmForMeeting::Start(), hx::NoError);
    mFacade.RaiseDoubleHandle(Handle(), desktop, annaWantsToSee, events::kSendingRequested, hx::NoError);
    EXPECT_EQ(CountUi("AskShowScreen"), 1u);
    mUi.Emit(shared_test::ScriptedUi::ShowScreenResponse, "", true);
    mFacade.RaiseSingleHandle(annaWantsToSee, events::kTransferEstablished, hx::NoError);
    EXPECT_EQ(machines.GetState(), InSessionFsmForMeeting::State_MeShowing);
    EXPECT_EQ(machinePool.NumberThreads(), (std::pair<unsigned, unsigned>{0, 0}));
    EXPECT_TRUE(NoGrantScheduled());
    EXPECT_FALSE(mMediator->IsRemoteControlAllowed());
    machines.UninitFsm();
}

// A session that the machines entered and that ends one of the two ways;
// then a session in which a new participant, Cleo, has Anna's old handle.
enum class SessionEnd { ConnectionLost, NormalClose };

class GrantEndsWithItsSessionTest : public ControlGrantTest, public ::testing::WithParamInterface<SessionEnd> {
protected:
    using Chain = StandardStateMachineChain;

    GrantEndsWithItsSessionTest()
    {
        DeliverOnThisThread();
        EXPECT_TRUE(mMediator->Init());
        // The machine's first idle, then Carl and Anna in the session.
        mMediator->GetStateMachines().SessionStartupStateMachine(SessionStartupEvent_Start);
        AddUser(kMedMe, "Carl", true);
        AddUser(kMedAnna, "Anna");
        mMediator->DoDisplayUserAnnouncement(kMedAnna);
        SetState(SessionStateAccessorInterface::ConnectedInteractiveSession);
        mMediator->DoUpdateGui();
        EnterSession();
    }
    void EnterSession()
    {
        mMediator->GetStateMachines().mState = Chain::State_InSession;
        mMediator->OnEnteredSession();
    }
    void EndSession()
    {
        if (GetParam() == SessionEnd::ConnectionLost) {
            mFacade.RaiseSingleHandle(Handle(), events::kSessionLeft, hx::vuror_ConnectionClosed);
        } else {
            mUi.Emit(shared_test::ScriptedUi::CloseConnection);
            mFacade.RaiseSingleHandle(Handle(), events::kSessionLeft, hx::NoError);
        }
        Pump();
        ASSERT_EQ(mMediator->GetStateMachines().GetStartupState(), Chain::State_Idle);
        ASSERT_FALSE(mMediator->IsInSession());
    }
    // The next session: Cleo is the other participant, on Anna's handle.
    void NextSessionWithCleo()
    {
        EnterSession();
        AddUser(kMedMe, "Carl", true);
        AddUser(kMedAnna, "Cleo");
        SetState(SessionStateAccessorInterface::ConnectedInteractiveSession);
        mMediator->DoUpdateGui();
    }
};

INSTANTIATE_TEST_SUITE_P(BothEnds, GrantEndsWithItsSessionTest,
                         ::testing::Values(SessionEnd::ConnectionLost, SessionEnd::NormalClose),
                         [](const ::testing::TestParamInfo<SessionEnd>& info) {
                             return info.param == SessionEnd::ConnectionLost ? "ConnectionLost" : "NormalClose";
                         });

TEST_P(GrantEndsWithItsSessionTest, AnExplicitGrantGoesNowhereInTheNextSession)
{
    mSettings.Set<std::string>("AutoAllowControl", "0");
    mMediator->ControlAllowRemoteControl();
    ASSERT_EQ(mMediator->GetGrantedUser(), kMedAnna);
    EndSession();
    EXPECT_FALSE(mMediator->IsRemoteControlAllowed());
    EXPECT_EQ(mMediator->GetGrantedUser(), Handle());
    EXPECT_EQ(mMediator->GetAnnouncedUser(), Handle());

    NextSessionWithCleo();
    // Showing renews no grant, and allowing names nobody until someone is
    // announced in this session.
    mMediator->OnUserStartedShowing(kMedMe);
    EXPECT_TRUE(NoGrantScheduled());
    mMediator->ControlAllowRemoteControl();
    EXPECT_EQ(mMediator->GetGrantedUser(), Handle());
}

TEST_P(GrantEndsWithItsSessionTest, ATimedGrantStillWaitingIsDropped)
{
    mMediator->OnUserStartedShowing(kMedMe);
    ASSERT_TRUE(mClock.WaitForWaiters(1));
    EndSession();
    NextSessionWithCleo();
    RunGrant();
    EXPECT_FALSE(mMediator->IsRemoteControlAllowed());
    EXPECT_EQ(mMediator->GetGrantedUser(), Handle());
}

TEST_P(GrantEndsWithItsSessionTest, TheOwnShowingControlledAndClipboardSharingEnd)
{
    mSettings.Set<std::string>("AutoAllowControl", "0");
    mSettings.Set<std::string>("AutoShareClipboard", "1");
    EnterSession();
    mMediator->OnUserStartedShowing(kMedMe);
    mMediator->OnUserStartedRemoteControlled(kMedMe);
    ASSERT_EQ(mMediator->GetClipboardMountMode(), 1);
    mUi.Clear();
    EndSession();
    EXPECT_EQ(CountUi("OnMeShowing(false)"), 1u);
    EXPECT_EQ(CountUi("OnMeGettingControlled(false)"), 1u);
    EXPECT_EQ(mMediator->GetClipboardMountMode(), 0);
}

}  // namespace
}  // namespace mediator_test
