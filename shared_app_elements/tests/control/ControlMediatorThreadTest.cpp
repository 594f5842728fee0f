// The mediator's threads at once: the user's commands on the main thread,
// the client loop on its own, the component's events on a third and the
// timed grants on a pool.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ThreadTestSupport.h"
#include "support/MediatorTestSupport.h"
#include "threading/ThreadPool.h"
#include "threading/Wait.h"

namespace mediator_test {
namespace {

using ThreadUi = shared_test::ScriptedUi;

class ControlMediatorThreadTest : public MediatorTest {
protected:
    ControlMediatorThreadTest()
    {
        mSettings.Set<std::string>("AutoAllowControl", "1");
        mSettings.Set<std::string>("AutoSelfShow", "1");
        mSettings.Set<std::string>("Username", "Carl");
        AddUser(kMedMe, "Carl", true);
        AddUser(kMedAnna, "Anna");
        SetState(SessionStateAccessorInterface::ConnectedInteractiveSession);
        // The grants run at once, while the rest goes on.
        mMediator->SetGrantScheduling(mPool, [](uint32_t) {});
        mMediator->SetLoopTiming([](uint32_t) { hx::threading::Sleep(1); }, [] { return uint64_t{0}; });
    }
    ~ControlMediatorThreadTest() override { mMediator.reset(); }

    hx::threading::ThreadPoolBase mPool{2};
};

TEST_F(ControlMediatorThreadTest, CommandsLoopEventsAndGrantsRunAtOnce)
{
    ASSERT_TRUE(mMediator->Init());
    std::thread loop([this] { mMediator->Run(); });
    std::atomic<bool> eventsDone{false};
    std::thread component([this, &eventsDone] {
        varno::UserInformation anna;
        anna.mUserHandle = kMedAnna;
        anna.mUserName = "Anna";
        for (int round = 0; round < 40; ++round) {
            mMediator->DoDisplayUserAnnouncement(kMedAnna);
            mMediator->OnUserStartedShowing(kMedMe);
            mMediator->OnUserEntered(anna);
            mMediator->OnUserStartedRemoteControlled(kMedAnna);
            mMediator->OnUserStoppedShowing(kMedMe);
            mMediator->OnEnteredSession();
            mMediator->OnLeavingSession();
            mMediator->OnLeftSession();
        }
        eventsDone = true;
    });
    for (int round = 0; round < 40; ++round) {
        mUi.Emit(ThreadUi::ShowMy);
        mUi.Emit(ThreadUi::AllowRemoteControl);
        mUi.Emit(ThreadUi::ShowOther);
        mUi.Emit(ThreadUi::ChangeZoom, "", round % 2 == 0);
        mUi.Emit(ThreadUi::DisallowRemoteControl);
        mUi.Emit(ThreadUi::PasswordEntered, "pw");
        mUi.Emit(ThreadUi::ProxySettingsDenied);
        mUi.Emit(ThreadUi::StopShowMy);
    }
    EXPECT_TRUE(hx::test::WaitUntil([&eventsDone] { return eventsDone.load(); }));
    component.join();
    mUi.Emit(ThreadUi::Quit);
    loop.join();
    EXPECT_TRUE(mMediator->IsQuitRequested());
    EXPECT_FALSE(mMediator->IsInSession());
    EXPECT_GE(CountLog("Showing 0 windows ..."), 40u);
}

}  // namespace
}  // namespace mediator_test
