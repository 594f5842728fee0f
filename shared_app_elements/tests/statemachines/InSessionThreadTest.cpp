// The in-session machine from three sides at once: component events on the
// component thread, GUI operations on a control thread and automatic grants
// on pool threads, with the session restarted now and then; the machine
// lock keeps every state one of its tables.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "InSessionTestSupport.h"
#include "facade/EventIds.h"
#include "ThreadTestSupport.h"
#include "threading/ThreadObj.h"
#include "threading/ThreadPool.h"

namespace events = varno::events;

namespace {

using namespace insession_test;

const std::set<int> kMainStates = {101, 102, 103, 104, 105, 106, 108, 109, 110};
const std::set<int> kShowingStates = {0, 111, 112, 113, 114, 115};
const std::set<int> kSeeingStates = {0, 116, 117, 118};

class InSessionThreadTest : public InSessionTest {
protected:
    InSessionThreadTest()
    {
        EXPECT_TRUE(mComponent.Start());
        mFacade.SetComponentThread(mComponent.GetThreadInfo());
        mMachine->SetGrantScheduling(mPool, [](uint32_t) {});
    }
    ~InSessionThreadTest() override
    {
        Drain();
        mComponent.FinishThread(hx::test::kBoundMs);
    }
    // Waits until the component thread has run what was queued so far.
    void Drain()
    {
        std::atomic<bool> done{false};
        ASSERT_TRUE(hx::threading::ThreadObj::ScheduleOperation(*mComponent.GetThreadInfo(), hx::test::Op([&done] {
            done = true;
        })));
        ASSERT_TRUE(hx::test::WaitUntil([&done] { return done.load(); }));
    }
    void ExpectStatesOfTheTables()
    {
        const States now = Now();
        EXPECT_TRUE(kMainStates.count(now.main)) << now.main;
        EXPECT_TRUE(kShowingStates.count(now.showing)) << now.showing;
        EXPECT_TRUE(kSeeingStates.count(now.seeing)) << now.seeing;
    }

    hx::threading::ThreadObj mComponent;
    hx::threading::ThreadPoolBase mPool{2};
};

TEST_F(InSessionThreadTest, CallbacksGuiOperationsAndGrantsRunTogether)
{
    ASSERT_TRUE(mMachine->InitFsm());
    ASSERT_EQ(mMachine->Start(), hx::NoError);
    constexpr int kRounds = 150;
    std::thread component([this] {
        for (int round = 0; round < kRounds; ++round) {
            mFacade.RaiseDoubleHandle(kNone, kDesktopSp, kAnnaWantsToSee, events::kSendingRequested, hx::NoError);
            mFacade.RaiseSingleHandle(kShowing, events::kTransferEstablished, hx::NoError);
            mFacade.RaiseSingleHandle(kAnnaWantsToSee, events::kTransferEstablished, hx::NoError);
            mFacade.RaiseSingleHandle(kRcRequest, events::kRequestAccepted, hx::NoError);
            mFacade.RaiseTripleHandle(kRemoteControlSp, kAnnaControlling, kAnna, round % 2 ? 26 : 28, hx::NoError);
            mFacade.RaiseTripleHandle(kDesktopSp, kAnnaShowing, kAnna, round % 3 ? 26 : 28, hx::NoError);
            mFacade.RaiseDoubleHandle(kNone, kRemoteControlSp, kAnnaOffer, events::kSendingRequested, hx::NoError);
            mFacade.RaiseSingleHandle(kAnnaOffer, events::kTransferStopAsked, hx::NoError);
            mFacade.RaiseSingleHandle(kAnnaShowing, events::kRequestAccepted, hx::NoError);
        }
    });
    std::thread control([this] {
        for (int round = 0; round < kRounds; ++round) {
            mMachine->GuiEventStartShowMyScreen();
            mMachine->GuiShowScreenQuestionYes(true, kBen);
            mMachine->GuiEventAllowRemoteControl(kAnna);
            mMachine->GuiEventPauseShowing();
            mMachine->GuiEventResumeShowing();
            mMachine->GuiEventDisallowRemoteControl();
            mMachine->GuiEventStartShowOtherScreen(kBen);
            mMachine->GuiEventStopShowMyScreen();
            if (round % 10 == 9) {
                // Registering while the component delivers: neither waits
                // for the other's lock.
                mMachine->UninitFsm();
                mMachine->InitFsm();
                mMachine->Start();
            }
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        ExpectStatesOfTheTables();
        std::this_thread::yield();
    }
    component.join();
    control.join();
    Drain();
    ExpectStatesOfTheTables();
    EXPECT_TRUE(mMachine->UninitFsm());
}

}  // namespace
