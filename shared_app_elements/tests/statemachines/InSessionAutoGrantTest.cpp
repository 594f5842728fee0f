// The automatic grant of remote control once I show on request: a job on a
// pool of the test's own that waits on the test's clock, then grants to the
// participant the user named, and only while the session, that participant
// and my showing are all still there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

#include "InSessionTestSupport.h"
#include "facade/EventIds.h"
#include "support/SteppedGrantClock.h"
#include "ThreadTestSupport.h"
#include "threading/ThreadPool.h"

namespace events = varno::events;

namespace {

using namespace insession_test;

using SteppedGrantClock = shared_test::SteppedGrantClock;

class InSessionAutoGrantTest : public InSessionTest {
protected:
    InSessionAutoGrantTest()
    {
        mMachine->SetGrantScheduling(mPool, [this](uint32_t ms) { mClock.Wait(ms); });
    }
    ~InSessionAutoGrantTest() override { mClock.Release(); }

    // Anna asked to see my screen and I said yes, granting control to user.
    void ShowOnRequest(bool allowControl, Handle user)
    {
        ASSERT_TRUE(mMachine->InitFsm());
        ASSERT_EQ(mMachine->Start(), hx::NoError);
        mFacade.RaiseDoubleHandle(kNone, kDesktopSp, kAnnaWantsToSee, events::kSendingRequested, hx::NoError);
        ASSERT_EQ(mMachine->GuiShowScreenQuestionYes(allowControl, user), hx::NoError);
        mFacade.RaiseSingleHandle(kAnnaWantsToSee, events::kTransferEstablished, hx::NoError);
        ASSERT_EQ(mMachine->GetState(), M::State_MeShowing);
    }
    // Lets a scheduled grant pass its wait and run out.
    void RunGrantJobs()
    {
        ASSERT_TRUE(mClock.WaitForWaiters(1));
        mClock.Advance(M::kAutoGrantDelayMs);
        ASSERT_TRUE(mClock.WaitForWaiters(0));
        // One helper: this job runs after the grant job has ended.
        std::atomic<bool> done{false};
        mPool.Execute(hx::test::Op([&done] { done = true; }), true);
        ASSERT_TRUE(hx::test::WaitUntil([&done] { return done.load(); }));
    }
    size_t GrantRequests() const
    {
        size_t count = 0;
        for (const auto& call : mFacade.Calls()) {
            count += call.operation == "StreamServices_RequestTransferToServicePoint" &&
                             call.arguments.find(Text(kRemoteControlSp)) != std::string::npos
                         ? 1
                         : 0;
        }
        return count;
    }

    // Ended before the machine goes, by the fixture's member order.
    SteppedGrantClock mClock;
    hx::threading::ThreadPoolBase mPool{1};
};

TEST_F(InSessionAutoGrantTest, GrantsTheNamedParticipantHalfASecondLater)
{
    ShowOnRequest(true, kBen);
    EXPECT_FALSE(mMachine->mAutoAllowControl);
    EXPECT_EQ(mMachine->mAutoAllowUser, kNone);
    ASSERT_TRUE(mClock.WaitForWaiters(1));
    mClock.Advance(M::kAutoGrantDelayMs - 1);
    EXPECT_EQ(mMachine->GetShowingState(), M::ShowState_NotControlled);
    EXPECT_EQ(mClock.Waiting(), 1);
    mClock.Advance(1);
    ASSERT_TRUE(hx::test::WaitUntil([this] { return mMachine->GetShowingState() != M::ShowState_NotControlled; }));
    EXPECT_EQ(mMachine->GetShowingState(), M::ShowState_WaitForControlRequestAnswer);
    EXPECT_EQ(mMachine->mPartnerUser, kBen);
    EXPECT_EQ(GrantRequests(), 1u);
    const auto calls = mFacade.Calls();
    EXPECT_EQ(calls.back().arguments, Text(kBen) + "," + Text(kRemoteControlSp) + ",out");
}

TEST_F(InSessionAutoGrantTest, NoParticipantNamedGrantsToNobody)
{
    ShowOnRequest(true, kNone);
    EXPECT_FALSE(mMachine->mAutoAllowControl);
    EXPECT_EQ(mPool.NumberThreads(), (std::pair<unsigned, unsigned>{0, 0}));
    EXPECT_EQ(GrantRequests(), 0u);
}

TEST_F(InSessionAutoGrantTest, NoGrantWithoutTheUsersYes)
{
    ShowOnRequest(false, kBen);
    EXPECT_EQ(mPool.NumberThreads(), (std::pair<unsigned, unsigned>{0, 0}));
}

TEST_F(InSessionAutoGrantTest, NoGrantToAParticipantWhoLeft)
{
    ShowOnRequest(true, kBen);
    mUsers->RemoveUser(kBen);
    RunGrantJobs();
    EXPECT_EQ(mMachine->GetShowingState(), M::ShowState_NotControlled);
    EXPECT_EQ(GrantRequests(), 0u);
}

TEST_F(InSessionAutoGrantTest, NoGrantAfterIStoppedShowing)
{
    ShowOnRequest(true, kBen);
    mMachine->GuiEventStopShowMyScreen();
    RunGrantJobs();
    EXPECT_EQ(mMachine->GetState(), M::State_NobodyShowing);
    EXPECT_EQ(GrantRequests(), 0u);
}

TEST_F(InSessionAutoGrantTest, NoGrantAfterTheSessionEnded)
{
    ShowOnRequest(true, kBen);
    EXPECT_TRUE(mMachine->UninitFsm());
    RunGrantJobs();
    EXPECT_EQ(mMachine->GetShowingState(), M::ShowState_NotControlled);
    EXPECT_EQ(GrantRequests(), 0u);
}

TEST_F(InSessionAutoGrantTest, NoGrantAfterTheMachineIsGone)
{
    ShowOnRequest(true, kBen);
    ASSERT_TRUE(mClock.WaitForWaiters(1));
    mMachine.reset();
    RunGrantJobs();
    EXPECT_EQ(GrantRequests(), 0u);
}

}  // namespace
