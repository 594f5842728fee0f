// The client thread's refreshes reach the user interface on the main thread
// while the main thread acts on the same controller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ThreadTestSupport.h"
#include "support/ShellTestSupport.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace shell_test {
namespace {

class ControllerThreadTest : public ShellFixture {
protected:
    // The process's loop, which the controller posts to, adopted by the
    // test's thread; made here when there is none, and then released.
    void SetUp() override
    {
        ShellFixture::SetUp();
        mMadeLoop = hx::MessageLoop::GetSingletonPtr() == nullptr;
        mLoop = hx::MessageLoop::GetDynamicSingletonPtr();
        mLoop->AssignCurrentThread2();
    }
    void TearDown() override
    {
        mLoop->EndForAssignedThread();
        if (mMadeLoop) {
            hx::MessageLoop::ReleaseSingleton();
        }
        ShellFixture::TearDown();
    }

    hx::MessageLoop* mLoop = nullptr;
    bool mMadeLoop = false;
};

TEST_F(ControllerThreadTest, RefreshesFromTheClientThreadRunOnTheMainThread)
{
    constexpr int kRefreshes = 200;
    std::atomic<int> done{0};
    std::thread client([&] {
        for (int i = 0; i < kRefreshes; ++i) {
            adapter->SetSessionId(std::to_string(1000 + i % 3));
            adapter->SetState(i % 2 ? AbstractUi::UiState_Connected : AbstractUi::UiState_Disconnected);
            adapter->UserEntered(varno::Handle(1, static_cast<uint32_t>(i % 4)), "user");
            adapter->OnMeShowing(i % 3 == 0);
            // each session state with a text of its own, the ends among them
            adapter->SetStatus(200 + static_cast<unsigned int>(i % 14), "state " + std::to_string(i % 14));
            (void)adapter->GetSessionId();
            done.store(i + 1);
        }
        adapter->SetState(AbstractUi::UiState_Connected);
        adapter->SetStatus(212, "Connected Interactive Session");
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((done.load() < kRefreshes || platform::EventQueue::Main().PendingEvents() > 0) &&
           std::chrono::steady_clock::now() < deadline) {
        loaded->sendAction("toggleAllowRemoteControl:");
        loaded->sendAction("toggleShowMy:");
        loaded->typeIntoField("sessionIdField", platform::CFStringCreateWithUTF8("777"));
        adapter->UserShowing(varno::Handle(1, 1), true);
        adapter->UserLeft(varno::Handle(1, 2));
        adapter->AskPassword();
        loaded->sendAction("sessionPasswordCanceled:");
        platform::EventQueue::Main().RunEvents(4, std::chrono::milliseconds(5));
    }
    client.join();
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(done.load(), kRefreshes);
    EXPECT_EQ(controller->getState(), 1);
    EXPECT_EQ(StatusMenu(), "connectedMenu");
    EXPECT_EQ(StateMessage().rfind("Connected to ", 0), 0u) << StateMessage();
    EXPECT_EQ(platform::RefusedChanges(), 0u) << "a change ran off the main thread";
}

TEST_F(ControllerThreadTest, ErrorFromTheClientThreadWaitsForTheUsersAnswer)
{
    std::atomic<bool> returned{false};
    std::atomic<bool> answered{false};
    std::thread client([&] {
        adapter->ShowError(hx::dl_GeneralGuiError);
        returned.store(true);
    });
    // the user: the alert's modal loop runs on the main thread, so the
    // answer comes from elsewhere, as a click would
    std::thread user([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!platform::OpenAlert() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(returned.load()) << "the client thread went on before the answer";
        answered.store(true);
        platform::PerformOnMainThread([] { platform::AnswerAlert(); });
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!returned.load() && std::chrono::steady_clock::now() < deadline) {
        platform::EventQueue::Main().RunEvents(1, std::chrono::milliseconds(10));
    }
    user.join();
    client.join();
    EXPECT_TRUE(answered.load());
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(platform::RefusedChanges(), 0u);
}

// The user quits while the client thread's alert is open: the thread stops
// waiting for an answer that no longer matters and goes on to its end,
// while the alert stays until the application terminates.
TEST_F(ControllerThreadTest, QuittingEndsTheClientThreadsWaitForAnAlert)
{
    SignalJournal journal;
    journal.ConnectAll(*adapter);
    std::atomic<bool> returned{false};
    std::thread client([&] {
        adapter->ShowError(hx::dl_GeneralGuiError);
        returned.store(true);
    });
    // The user, from elsewhere: the alert's modal loop holds the main thread.
    std::atomic<bool> endedByQuit{false};
    std::atomic<bool> userDone{false};
    std::thread user([&] {
        const auto waitFor = [](const std::function<bool()>& done) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!done() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return done();
        };
        EXPECT_TRUE(waitFor([] { return platform::OpenAlert().has_value(); }));
        EXPECT_FALSE(returned.load());
        platform::PerformOnMainThread([this] { loaded->sendAction("quit:"); });
        endedByQuit = hx::test::WaitUntil([&] { return returned.load(); });
        // An alert left open would keep the thread: answered, so that it ends.
        platform::PerformOnMainThread([] { platform::AnswerAlert(); });
        userDone = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!(returned.load() && userDone.load()) && std::chrono::steady_clock::now() < deadline) {
        platform::EventQueue::Main().RunEvents(1, std::chrono::milliseconds(10));
    }
    user.join();
    client.join();
    EXPECT_TRUE(endedByQuit.load()) << "the client thread still waits for the alert after the quit";
    EXPECT_EQ(journal.got, std::vector<std::string>{"Quit"});
    EXPECT_EQ(platform::RefusedChanges(), 0u);
}

}  // namespace
}  // namespace shell_test
