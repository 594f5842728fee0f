#include "coregraphics/ScreenUpdates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "runloop/EventQueue.h"

namespace {

using namespace std::chrono_literals;

// What the callbacks of one test saw, in call order.
struct ScreenNotices {
    std::vector<std::vector<CGRect>> refreshed;
    std::vector<CGScreenUpdateMoveDelta> deltas;
    std::vector<std::vector<CGRect>> moved;
    std::vector<std::thread::id> threads;
};

void NoteRefresh(CGRectCount count, const CGRect* rects, void* user)
{
    auto* notices = static_cast<ScreenNotices*>(user);
    notices->refreshed.emplace_back(rects, rects + count);
    notices->threads.push_back(std::this_thread::get_id());
}

void NoteMove(CGScreenUpdateMoveDelta delta, size_t count, const CGRect* rects, void* user)
{
    auto* notices = static_cast<ScreenNotices*>(user);
    notices->deltas.push_back(delta);
    notices->moved.emplace_back(rects, rects + count);
}

class ScreenUpdatesTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        platform::EventQueue::Main().Reset();
        platform::ResetScreenUpdates();
    }
};

TEST_F(ScreenUpdatesTest, NoticesArriveOnTheThreadThatRunsTheMainQueue)
{
    ScreenNotices notices;
    ASSERT_EQ(CGRegisterScreenRefreshCallback(&NoteRefresh, &notices), kCGErrorSuccess);
    ASSERT_EQ(CGScreenRegisterMoveCallback(&NoteMove, &notices), kCGErrorSuccess);
    EXPECT_EQ(platform::ScreenUpdateRegistrations(), 2u);

    std::thread poster([] {
        platform::PostScreenRefresh({CGRectMake(1, 2, 3, 4), CGRectMake(5, 6, 7, 8)});
        platform::PostScreenMove({5, -3}, {CGRectMake(100, 100, 50, 20)});
        platform::PostScreenRefresh({});
    });
    poster.join();
    EXPECT_TRUE(notices.refreshed.empty());
    EXPECT_EQ(platform::EventQueue::Main().RunUntilIdle(), 3u);

    ASSERT_EQ(notices.refreshed.size(), 2u);
    EXPECT_EQ(notices.refreshed[0].size(), 2u);
    EXPECT_EQ(notices.refreshed[0][1].origin.x, 5);
    EXPECT_TRUE(notices.refreshed[1].empty());
    EXPECT_EQ(notices.threads[0], std::this_thread::get_id());
    ASSERT_EQ(notices.deltas.size(), 1u);
    EXPECT_EQ(notices.deltas[0].dX, 5);
    EXPECT_EQ(notices.deltas[0].dY, -3);
    EXPECT_EQ(notices.moved[0][0].size.width, 50);
}

TEST_F(ScreenUpdatesTest, PairRegisteredTwiceIsCalledTwiceAndRemovedOneAtATime)
{
    ScreenNotices notices;
    CGRegisterScreenRefreshCallback(&NoteRefresh, &notices);
    CGRegisterScreenRefreshCallback(&NoteRefresh, &notices);
    EXPECT_EQ(platform::ScreenRefreshCallbacks(), 2u);
    platform::PostScreenRefresh({CGRectMake(0, 0, 1, 1)});
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(notices.refreshed.size(), 2u);

    CGUnregisterScreenRefreshCallback(&NoteRefresh, &notices);
    EXPECT_EQ(platform::ScreenRefreshCallbacks(), 1u);
    CGUnregisterScreenRefreshCallback(&NoteRefresh, &notices);
    CGUnregisterScreenRefreshCallback(&NoteRefresh, &notices);
    EXPECT_EQ(platform::ScreenRefreshCallbacks(), 0u);
    platform::PostScreenRefresh({CGRectMake(0, 0, 1, 1)});
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(notices.refreshed.size(), 2u);
    EXPECT_EQ(CGRegisterScreenRefreshCallback(nullptr, nullptr), kCGErrorIllegalArgument);
}

TEST_F(ScreenUpdatesTest, RefusedRegistrationsRegisterNothingUntilAReset)
{
    ScreenNotices notices;
    platform::SetScreenUpdateRegistrationError(kCGErrorFailure);
    EXPECT_EQ(CGRegisterScreenRefreshCallback(&NoteRefresh, &notices), kCGErrorFailure);
    EXPECT_EQ(CGScreenRegisterMoveCallback(&NoteMove, &notices), kCGErrorFailure);
    EXPECT_EQ(platform::ScreenRefreshCallbacks(), 0u);
    EXPECT_EQ(platform::ScreenMoveCallbacks(), 0u);
    platform::ResetScreenUpdates();
    EXPECT_EQ(CGRegisterScreenRefreshCallback(&NoteRefresh, &notices), kCGErrorSuccess);
    EXPECT_EQ(platform::ScreenRefreshCallbacks(), 1u);
    CGUnregisterScreenRefreshCallback(&NoteRefresh, &notices);
}

// A refresh callback that holds its delivery until the test lets it go.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    std::atomic<bool> returned{false};
};

void WaitAtGate(CGRectCount, const CGRect*, void* user)
{
    auto* gate = static_cast<Gate*>(user);
    std::unique_lock<std::mutex> lock(gate->lock);
    gate->entered = true;
    gate->changed.notify_all();
    gate->changed.wait_for(lock, 10s, [gate] { return gate->open; });
    gate->returned = true;
}

TEST_F(ScreenUpdatesTest, UnregisteringWaitsForACallbackRunningElsewhere)
{
    Gate gate;
    CGRegisterScreenRefreshCallback(&WaitAtGate, &gate);
    platform::PostScreenRefresh({CGRectMake(0, 0, 1, 1)});
    std::thread mainThread([] { platform::EventQueue::Main().RunUntilIdle(); });
    {
        std::unique_lock<std::mutex> lock(gate.lock);
        ASSERT_TRUE(gate.changed.wait_for(lock, 10s, [&] { return gate.entered; }));
    }
    std::atomic<bool> unregistered{false};
    std::thread remover([&] {
        CGUnregisterScreenRefreshCallback(&WaitAtGate, &gate);
        unregistered = true;
        EXPECT_TRUE(gate.returned) << "unregistering returned while the callback still ran";
    });
    {
        std::lock_guard<std::mutex> lock(gate.lock);
        gate.open = true;
    }
    gate.changed.notify_all();
    remover.join();
    mainThread.join();
    EXPECT_TRUE(unregistered);
}

// A callback that runs may be waiting for the thread that unregisters
// another one: unregistering waits for its own callback only.
TEST_F(ScreenUpdatesTest, UnregisteringDoesNotWaitForOtherCallbacksRunning)
{
    Gate gate;
    ScreenNotices notices;
    CGRegisterScreenRefreshCallback(&WaitAtGate, &gate);
    CGRegisterScreenRefreshCallback(&NoteRefresh, &notices);
    platform::PostScreenRefresh({CGRectMake(0, 0, 1, 1)});
    std::jthread mainThread([] { platform::EventQueue::Main().RunUntilIdle(); });
    {
        std::unique_lock<std::mutex> lock(gate.lock);
        EXPECT_TRUE(gate.changed.wait_for(lock, 10s, [&] { return gate.entered; }));
    }
    std::promise<void> unregistered;
    std::jthread remover([&] {
        CGUnregisterScreenRefreshCallback(&NoteRefresh, &notices);
        unregistered.set_value();
    });
    EXPECT_EQ(unregistered.get_future().wait_for(5s), std::future_status::ready)
        << "unregistering waited for a callback of another registration";
    EXPECT_FALSE(gate.returned);
    {
        std::lock_guard<std::mutex> lock(gate.lock);
        gate.open = true;
    }
    gate.changed.notify_all();
    remover.join();
    mainThread.join();
    EXPECT_TRUE(notices.refreshed.empty()) << "a callback ran after its unregistering returned";
}

// Callbacks whose registration ends while notices are delivered; a call
// after unregistering returned would touch a user value already gone.
struct Churn {
    std::atomic<bool> removed{false};
    std::atomic<int> lateCalls{0};
};

void CountRefresh(CGRectCount, const CGRect*, void* user)
{
    auto* churn = static_cast<Churn*>(user);
    churn->lateCalls += churn->removed ? 1 : 0;
}

void CountMove(CGScreenUpdateMoveDelta, size_t, const CGRect*, void* user)
{
    auto* churn = static_cast<Churn*>(user);
    churn->lateCalls += churn->removed ? 1 : 0;
}

// Registers and removes callbacks of both kinds, itself included, while it
// runs.
void ChurnWhileRunning(CGRectCount, const CGRect*, void* user)
{
    CGScreenRegisterMoveCallback(&CountMove, user);
    CGScreenUnregisterMoveCallback(&CountMove, user);
    CGUnregisterScreenRefreshCallback(&ChurnWhileRunning, user);
    CGRegisterScreenRefreshCallback(&ChurnWhileRunning, user);
}

TEST_F(ScreenUpdatesTest, RegistrationsChangeWhilePostsArriveAndTheQueueDrains)
{
    Churn resident;
    CGRegisterScreenRefreshCallback(&ChurnWhileRunning, &resident);
    std::thread mainThread([] { EXPECT_TRUE(platform::EventQueue::Main().RunApplicationEventLoop(60s)); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 300; ++i) {
                platform::PostScreenRefresh({CGRectMake(0, 0, 1, 1)});
                platform::PostScreenMove({1, 1}, {CGRectMake(0, 0, 1, 1)});
            }
        });
    }
    std::atomic<int> lateCalls{0};
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            Churn churn;
            CGRegisterScreenRefreshCallback(&CountRefresh, &churn);
            CGScreenRegisterMoveCallback(&CountMove, &churn);
            CGUnregisterScreenRefreshCallback(&CountRefresh, &churn);
            CGScreenUnregisterMoveCallback(&CountMove, &churn);
            churn.removed = true;
            std::this_thread::yield();
            lateCalls += churn.lateCalls;
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    platform::EventQueue::Main().QuitApplicationEventLoop();
    mainThread.join();
    EXPECT_EQ(lateCalls, 0);
    EXPECT_EQ(resident.lateCalls, 0);
    EXPECT_EQ(platform::ScreenRefreshCallbacks(), 1u);
    EXPECT_EQ(platform::ScreenMoveCallbacks(), 0u);
}

}  // namespace
