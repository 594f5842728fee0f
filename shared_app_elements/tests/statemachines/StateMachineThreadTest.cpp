// The chain fed from three threads at once, as the client runs it: control
// commands on the main thread, the component's events on its thread, the
// client loop's events on a third. ThreadSanitizer checks the data and the
// lock order (each start-up machine's lock before the lower machines').
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "runloop/EventQueue.h"
#include "facade/EventIds.h"
#include "statemachines/TemplatedCoreInterface.h"
#include "ThreadTestSupport.h"
#include "accessors/VurorAccessInterface.h"
#include "support/StateMachineDoubles.h"
#include "threading/ThreadObj.h"

namespace events = varno::events;

namespace {

using ThreadChain = StandardStateMachineChain;

const varno::Handle kThreadOwnUser{0x01000000u, 7};
const varno::Handle kThreadPeerUser{0x01000000u, 8};

class StateMachineThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mComponent.Start());
        mFacade.SetComponentThread(mComponent.GetThreadInfo());
        // The control mediator answers the GUI actions at once, on the
        // thread that asked.
        mCore.mOnStartSplash = [this] { mChain->ApplicationStartupStateMachine(ApplicationStartupEvent_SplashClosed); };
        mCore.mOnSessionStart = [this] { mChain->SessionStartupStateMachine(SessionStartupEvent_StartActionDone); };
        mCore.mOnSessionEnd = [this] { mChain->SessionStartupStateMachine(SessionStartupEvent_EndActionDone); };
        mChain->mCreateEntranceRoom = true;
        ASSERT_TRUE(mChain->InitFsm());
        ASSERT_EQ(mChain->ApplicationStartupStateMachine(ApplicationStartupEvent_Start), hx::NoError);
    }
    void TearDown() override
    {
        Drain();
        mChain->UninitFsm();
        Drain();
        mComponent.FinishThread(hx::test::kBoundMs);
    }
    void Drain()
    {
        std::atomic<bool> done{false};
        ASSERT_TRUE(hx::threading::ThreadObj::ScheduleOperation(*mComponent.GetThreadInfo(), hx::test::Op([&done] {
            done = true;
        })));
        ASSERT_TRUE(hx::test::WaitUntil([&done] {
            platform::EventQueue::Main().RunUntilIdle();
            return done.load();
        }));
    }
    // One of the component's events, chosen by n.
    void RaiseEvent(uint32_t n)
    {
        const varno::Handle room = mChain->GetSessionElement(InSessionFsmForMeeting::SessionRoom);
        switch (n % 9) {
        case 0:
            mFacade.RaiseSingleHandle(varno::Handle(), events::kDetectionDone, hx::NoError);
            break;
        case 1:
            mFacade.RaiseSingleHandle(kThreadOwnUser, n % 2 ? events::kSessionCreated : events::kSessionEntered,
                                      hx::NoError);
            break;
        case 2:
            mFacade.RaiseSingleHandle(room, events::kRoomCreated, hx::NoError);
            break;
        case 3:
            mFacade.RaiseSingleHandle(mChain->GetSessionElement(InSessionFsmForMeeting::EntranceRoom),
                                      events::kRoomCreated, hx::NoError);
            break;
        case 4:
            mFacade.RaiseSingleHandle(varno::Handle(), n % 2 ? 3 : 1, hx::NoError);
            break;
        case 5:
            mFacade.RaiseHandleList(varno::Handle(), {kThreadOwnUser, kThreadPeerUser}, events::kAllUsers, hx::NoError);
            break;
        case 6: {
            varno::UserInformation info;
            info.mUserHandle = kThreadPeerUser;
            info.mUserName = "peer";
            mFacade.RaiseUserInformation(kThreadPeerUser, info, events::kUserInformation, hx::NoError);
            break;
        }
        case 7:
            mFacade.RaiseSingleHandle(varno::Handle(), events::kSessionEntered, hx::vuror_ConnectionClosed);
            break;
        default: {
            // Delivered later: the bytes outlive the call.
            static const char kPush[] = "UrlPush:https://a.example/";
            mFacade.RaiseMemoryBlock(varno::Handle(), varno::Handle(), varno::MemoryBlock(kPush, sizeof kPush - 1, ""),
                                     events::kInitialText, hx::NoError);
            break;
        }
        }
    }

    shared_test::MainLoopOnThisThread mLoop;
    shared_test::OrderedRecord mRecord;
    hx::threading::ThreadObj mComponent;
    shared_test::HandingFacade mFacade;
    shared_test::MachineCore mCore{mFacade};
    hx::smart_ptr::Ptr<shared_test::RecordingSessionState> mSession{new shared_test::RecordingSessionState(mRecord)};
    VurorAccessInterface mRoot;
    std::unique_ptr<ThreadChain> mChain{new ThreadChain(mFacade, mRoot, mCore, mFacade, mCore, *mSession,
                                                        "EntranceScreen", 4, 86400, true, true, true)};
};

TEST_F(StateMachineThreadTest, CommandsComponentEventsAndTheClientLoopAtOnce)
{
    constexpr int kRounds = 300;
    std::thread component([&] {
        std::mt19937 random(7);
        for (int i = 0; i < kRounds * 3; ++i) {
            const uint32_t n = random();
            RaiseEvent(n);
        }
    });
    std::thread clientLoop([&] {
        for (int i = 0; i < kRounds; ++i) {
            mChain->ApplicationStartupStateMachine(ApplicationStartupEvent_None);
            mChain->SessionStartupStateMachine(SessionStartupEvent_None);
            mChain->SessionStartupStateMachine(SessionStartupEvent_LeaveSession);
            mCore.UpdateGui();
            std::this_thread::yield();
        }
    });
    const SessionStartupEvents commands[] = {SessionStartupEvent_EnterSession, SessionStartupEvent_CreateSession,
                                             SessionStartupEvent_LeaveSession};
    for (int i = 0; i < kRounds; ++i) {
        mChain->SessionStartupStateMachine(commands[i % 3]);
        mChain->GuiEventStartShowMyScreen();
        platform::EventQueue::Main().RunUntilIdle();
    }
    component.join();
    clientLoop.join();
    Drain();
    const int32_t state = mChain->GetStartupState();
    EXPECT_TRUE(state >= ThreadChain::State_Idle && state <= ThreadChain::State_Ended) << state;
    EXPECT_EQ(mChain->GetApplicationStartupState(), ThreadChain::AppState_Running);
}

// The component calls a single-handle callback under its registry lock; the
// machine takes that event up once the delivery has returned, on the
// component thread: what was queued there after the delivery sees the old
// state.
TEST_F(StateMachineThreadTest, AConnectionEventRunsAfterItsDeliveryOnTheComponentThread)
{
    mChain->SessionStartupStateMachine(SessionStartupEvent_EnterSession);
    ASSERT_EQ(mChain->GetStartupState(), ThreadChain::State_Entering);
    // The component thread waits until the delivery and the probe behind it
    // are both queued.
    std::atomic<bool> open{false};
    ASSERT_TRUE(hx::threading::ThreadObj::ScheduleOperation(*mComponent.GetThreadInfo(), hx::test::Op([&open] {
        hx::test::WaitUntil([&open] { return open.load(); });
    })));
    mFacade.RaiseSingleHandle(varno::Handle(), events::kDetectionDone, hx::NoError);
    std::atomic<int32_t> seen{0};
    ASSERT_TRUE(hx::threading::ThreadObj::ScheduleOperation(*mComponent.GetThreadInfo(), hx::test::Op([&] {
        seen = mChain->GetStartupState();
    })));
    open = true;
    Drain();
    Drain();
    EXPECT_EQ(seen.load(), ThreadChain::State_Entering);
    EXPECT_EQ(mChain->GetStartupState(), ThreadChain::State_EnterUnderWay);
}

}  // namespace
