// An alert waits for the user while the main thread's queue runs on, as a
// Mac's modal panel does: nothing a machine does may hold a lock that the
// queued work then needs. The client loop on its own thread, the user's
// commands and the component's events on the main thread, as in the client.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "ThreadTestSupport.h"
#include "appkit/Application.h"
#include "engine/EventIds.h"
#include "support/MediatorTestSupport.h"
#include "threading/Wait.h"

namespace mediator_test {
namespace {

namespace events = varno::events;
using Chain = StandardStateMachineChain;
using AlertUi = shared_test::ScriptedUi;

// How long a client thread waits for the answer before it gives up: a
// deadlock then fails the test instead of hanging it.
constexpr auto kAnswerBound = std::chrono::seconds(5);

// The interface whose error alert, asked off the main thread, is run on the
// main thread and waited for; while it is open the main queue runs what the
// test gives it (the modal loop), and the alert is answered once that ran.
class ModalUi : public AlertUi {
public:
    using AlertUi::AlertUi;

    void ShowError(hx::ErrorID id) override
    {
        AlertUi::ShowError(id);
        if (platform::IsMainThread()) {
            RunAlert();
            return;
        }
        auto answered = std::make_shared<std::atomic<bool>>(false);
        platform::PerformOnMainThread([this, answered] {
            RunAlert();
            answered->store(true);
        });
        if (!hx::test::WaitUntil([&] { return answered->load(); }, kAnswerBound)) {
            mGaveUp = true;
        }
    }

    // What the alert's modal loop meets; true once it has run its course.
    std::function<bool()> mWhileOpen;
    std::atomic<int> mAlerts{0};
    std::atomic<bool> mGaveUp{false};

private:
    void RunAlert()
    {
        ++mAlerts;
        std::function<bool()> whileOpen = mWhileOpen;
        const auto deadline = std::chrono::steady_clock::now() + 2 * kAnswerBound;
        while (whileOpen && !whileOpen() && std::chrono::steady_clock::now() < deadline) {
            platform::EventQueue::Main().RunEvents(1, std::chrono::milliseconds(5));
        }
    }
};

class ControlMediatorAlertTest : public MediatorTest {
protected:
    ControlMediatorAlertTest()
    {
        mMediator.reset(new RecordingMediator(mFacade, 7, 3000, &mSettings, &mAlertUi));
        mMediator->SetLoopTiming([](uint32_t) { hx::threading::Sleep(1); }, [] { return uint64_t{0}; });
        mSettings.Set<std::string>(ControlMediator::kElementsWaitSetting, "1");
        DeliverOnThisThread();
        // The test's thread is the framework's main thread.
        platform::NSApplication::sharedApplication();
    }
    ~ControlMediatorAlertTest() override
    {
        if (mLoopThread.joinable()) {
            mAlertUi.Emit(AlertUi::Quit);
            ServeUntil([] { return false; }, std::chrono::milliseconds(50));
            mLoopThread.join();
        }
        mMediator.reset();
    }

    Chain& Machines() { return mMediator->GetStateMachines(); }
    // The main thread's queue runs until the condition holds.
    bool ServeUntil(const std::function<bool()>& condition,
                    std::chrono::milliseconds bound = std::chrono::milliseconds(hx::test::kBoundMs))
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            platform::EventQueue::Main().RunEvents(1, std::chrono::milliseconds(5));
        }
        return true;
    }
    void Raise(varno::Handle handle, varno::EventId id, hx::ErrorID error = hx::NoError)
    {
        mFacade.RaiseSingleHandle(handle, id, error);
        Pump();
    }
    // The client loop runs; the user joins and the session is found, but
    // its creator never comes.
    void JoinAlone()
    {
        Machines().SetStartupClock([this] { return mMachineNow.load(); });
        ASSERT_TRUE(mMediator->Init());
        mLoopThread = std::thread([this] { mMediator->Run(); });
        ASSERT_TRUE(ServeUntil([this] { return Machines().GetStartupState() == Chain::State_Idle; }));
        mAlertUi.SetSessionId("11228816");
        mAlertUi.Emit(AlertUi::ConnectSession);
        Raise(varno::Handle(), events::kDetectionDone);
        Raise(kMedMe, events::kSessionEntered);
        ASSERT_EQ(Machines().GetStartupState(), Chain::State_InitializingEntered);
    }
    // ... and the machine's clock passes the wait.
    void JoinAloneAndWaitOut()
    {
        ASSERT_NO_FATAL_FAILURE(JoinAlone());
        mMachineNow += 1000;
    }

    ModalUi mAlertUi{&mSettings};
    std::atomic<uint64_t> mMachineNow{1000};
    std::thread mLoopThread;
};

// The creator's wait runs out on the client loop's thread; while its alert
// is open, the component delivers an event that the machine re-posts to the
// main queue, and a probe queued behind it shows that the queue went past it.
TEST_F(ControlMediatorAlertTest, AnAlertOfTheClientLoopLetsTheMainQueueRunTheMachinesEvents)
{
    std::atomic<bool> probed{false};
    std::atomic<bool> raised{false};
    mAlertUi.mWhileOpen = [&] {
        if (!raised.exchange(true)) {
            mFacade.RaiseSingleHandle(varno::Handle(), events::kSessionLeft, hx::NoError);
            platform::PerformOnMainThread([&probed] { probed = true; });
        }
        return probed.load();
    };
    ASSERT_NO_FATAL_FAILURE(JoinAloneAndWaitOut());
    ASSERT_TRUE(ServeUntil([this] { return mAlertUi.mAlerts.load() == 1 && Machines().GetStartupState() ==
                                                                               Chain::State_Idle; }));
    ASSERT_TRUE(ServeUntil([&] { return probed.load(); }));
    EXPECT_FALSE(mAlertUi.mGaveUp.load()) << "the alert's answer never reached the client loop";
    const std::vector<std::string> calls = mAlertUi.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ShowError(" + std::to_string(hx::vuror_SessionCreatorMissing) + ")"),
              1);
    // The loop steps on once the user has answered: his next command works.
    mAlertUi.Emit(AlertUi::ConnectSession);
    Pump();
    EXPECT_EQ(Machines().GetStartupState(), Chain::State_Entering);
}

// The server goes while the session is found: the component's event, which
// the machine takes up on the main thread, opens the alert there, and its
// modal loop runs the component's next event.
TEST_F(ControlMediatorAlertTest, AnAlertOfAComponentEventLetsTheNextEventsRun)
{
    std::atomic<bool> probed{false};
    std::atomic<bool> raised{false};
    mAlertUi.mWhileOpen = [&] {
        if (!raised.exchange(true)) {
            mFacade.RaiseSingleHandle(varno::Handle(), events::kDetectionDone, hx::NoError);
            platform::PerformOnMainThread([&probed] { probed = true; });
        }
        return probed.load();
    };
    ASSERT_NO_FATAL_FAILURE(JoinAlone());
    Raise(varno::Handle(), events::kSessionLeft, hx::vuror_ConnectionClosed);
    ASSERT_TRUE(ServeUntil([&] { return probed.load() && mAlertUi.mAlerts.load() == 1; }));
    EXPECT_EQ(Machines().GetStartupState(), Chain::State_Idle);
    const std::vector<std::string> calls = mAlertUi.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ShowError(" + std::to_string(hx::vuror_ConnectionClosed) + ")"),
              1);
}

// The user's own command while the alert of the client loop is open: the
// menus of the main thread reach the machine.
TEST_F(ControlMediatorAlertTest, TheUsersCommandReachesTheMachineWhileAnAlertIsOpen)
{
    std::atomic<bool> commanded{false};
    mAlertUi.mWhileOpen = [&] {
        if (!commanded.exchange(true)) {
            mAlertUi.Emit(AlertUi::ConnectSession);
        }
        return true;
    };
    ASSERT_NO_FATAL_FAILURE(JoinAloneAndWaitOut());
    ASSERT_TRUE(ServeUntil([&] { return mAlertUi.mAlerts.load() == 1 && commanded.load(); }));
    EXPECT_FALSE(mAlertUi.mGaveUp.load()) << "the alert's answer never reached the client loop";
    EXPECT_TRUE(ServeUntil([this] { return Machines().GetStartupState() == Chain::State_Entering; }));
}

}  // namespace
}  // namespace mediator_test
