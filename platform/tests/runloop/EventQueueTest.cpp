#include "runloop/EventQueue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::Event;
using platform::EventQueue;
using platform::EventTypeSpec;

constexpr uint32_t kClass = platform::FourCharCode("quOr");

// What one handler saw: the kinds in call order and the threads it ran on.
struct Recorder {
    std::vector<uint32_t> kinds;
    std::vector<std::thread::id> threads;
    platform::OSStatus status = platform::noErr;
};

platform::OSStatus Record(const Event& event, void* data)
{
    auto* recorder = static_cast<Recorder*>(data);
    recorder->kinds.push_back(event.eventKind);
    recorder->threads.push_back(std::this_thread::get_id());
    return recorder->status;
}

constexpr std::array<EventTypeSpec, 2> kKinds12{{{kClass, 1}, {kClass, 2}}};

TEST(FourCharCodeTest, FirstCharacterIsMostSignificant)
{
    EXPECT_EQ(platform::FourCharCode("quOr"), 0x71754F72u);
    EXPECT_EQ(platform::FourCharCode("abcd"), 0x61626364u);
}

TEST(EventQueueTest, HandlerGetsItsTypesInPostingOrderWithUserData)
{
    EventQueue queue;
    Recorder recorder;
    queue.InstallEventHandler(&Record, kKinds12, &recorder);
    for (uint32_t kind : {2u, 1u, 3u, 1u}) {
        queue.PostEventToQueue({kClass, kind});
    }
    queue.PostEventToQueue({platform::FourCharCode("othr"), 1});

    EXPECT_EQ(queue.RunUntilIdle(), 5u);
    EXPECT_EQ(recorder.kinds, (std::vector<uint32_t>{2, 1, 1}));
    EXPECT_EQ(recorder.threads.front(), std::this_thread::get_id());
    EXPECT_EQ(queue.PendingEvents(), 0u);
}

TEST(EventQueueTest, LaterHandlerRunsFirstAndPassesOnOnlyWhenNotHandled)
{
    EventQueue queue;
    Recorder first;
    Recorder second;
    queue.InstallEventHandler(&Record, kKinds12, &first);
    queue.InstallEventHandler(&Record, kKinds12, &second);

    queue.PostEventToQueue({kClass, 1});
    queue.RunUntilIdle();
    EXPECT_EQ(second.kinds.size(), 1u);
    EXPECT_TRUE(first.kinds.empty());

    second.status = platform::eventNotHandledErr;
    queue.PostEventToQueue({kClass, 2});
    queue.RunUntilIdle();
    EXPECT_EQ(second.kinds.size(), 2u);
    EXPECT_EQ(first.kinds, std::vector<uint32_t>{2});
}

TEST(EventQueueTest, RemovedHandlerIsNotCalledAgain)
{
    EventQueue queue;
    Recorder recorder;
    auto ref = queue.InstallEventHandler(&Record, kKinds12, &recorder);
    queue.PostEventToQueue({kClass, 1});
    EXPECT_EQ(queue.RemoveEventHandler(ref), platform::noErr);
    queue.RunUntilIdle();
    EXPECT_TRUE(recorder.kinds.empty());
    EXPECT_EQ(queue.RemoveEventHandler(ref), platform::paramErr);
}

struct SelfRemover {
    EventQueue* queue;
    platform::EventHandlerRef ref;
    int calls = 0;
};

TEST(EventQueueTest, HandlerMayRemoveItself)
{
    EventQueue queue;
    SelfRemover remover{&queue, platform::EventHandlerRef::none};
    remover.ref = queue.InstallEventHandler(
        [](const Event&, void* data) {
            auto* self = static_cast<SelfRemover*>(data);
            ++self->calls;
            return self->queue->RemoveEventHandler(self->ref);
        },
        kKinds12, &remover);
    queue.PostEventToQueue({kClass, 1});
    queue.PostEventToQueue({kClass, 1});
    EXPECT_EQ(queue.RunUntilIdle(), 2u);
    EXPECT_EQ(remover.calls, 1);
}

// A handler that may first run the queue's waiting events (a loop of its
// own, as a modal loop does) and may then block until the gate opens.
struct HandlerGate {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
};
struct Blocker {
    HandlerGate* gate = nullptr;
    EventQueue* nested = nullptr;
    bool blocks = false;
    std::atomic<bool> finished{false};
};

platform::OSStatus BlockUntilReleased(const Event&, void* data)
{
    auto* b = static_cast<Blocker*>(data);
    if (b->nested) {
        b->nested->RunUntilIdle();
    }
    if (b->blocks) {
        b->gate->entered = true;
        for (int i = 0; i < 5000 && !b->gate->release; ++i) {
            std::this_thread::sleep_for(1ms);
        }
    }
    b->finished = true;
    return platform::noErr;
}

// The handler removed is the outer one; it blocks itself, or it ran a loop
// of its own and blocks after it or in it.
TEST(EventQueueTest, RemoveFromAnotherThreadWaitsForTheRunningHandler)
{
    struct Case {
        const char* name;
        bool nested;
        bool outerBlocks;
    };
    const Case cases[] = {
        {"plain", false, true},
        {"after a nested loop", true, true},
        {"inside a nested loop", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventQueue queue;
        HandlerGate gate;
        Blocker outer{&gate, c.nested ? &queue : nullptr, c.outerBlocks};
        Blocker inner{&gate, nullptr, !c.outerBlocks};
        auto ref = queue.InstallEventHandler(&BlockUntilReleased, kKinds12, &outer);
        constexpr std::array<EventTypeSpec, 1> kKind3{{{kClass, 3}}};
        queue.InstallEventHandler(&BlockUntilReleased, kKind3, &inner);
        queue.PostEventToQueue({kClass, 1});
        if (c.nested) {
            queue.PostEventToQueue({kClass, 3});
        }
        std::thread loop([&] { queue.RunUntilIdle(); });
        for (int i = 0; i < 10000 && !gate.entered; ++i) {
            std::this_thread::sleep_for(1ms);
        }
        std::atomic<bool> removed{false};
        std::thread remover([&] {
            queue.RemoveEventHandler(ref);
            removed = true;
            EXPECT_TRUE(outer.finished);
        });
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(removed);
        gate.release = true;
        remover.join();
        loop.join();
        EXPECT_TRUE(removed);
        EXPECT_EQ(inner.finished.load(), c.nested);
    }
}

TEST(EventQueueTest, PostsFromManyThreadsAllArrive)
{
    EventQueue queue;
    std::atomic<int> handled{0};
    queue.InstallEventHandler(
        [](const Event&, void* data) {
            static_cast<std::atomic<int>*>(data)->fetch_add(1);
            return platform::noErr;
        },
        kKinds12, &handled);
    constexpr int kThreads = 4;
    constexpr int kEach = 250;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                queue.PostEventToQueue({kClass, 1});
            }
        });
    }
    EXPECT_EQ(queue.RunEvents(kThreads * kEach, 10s), size_t{kThreads * kEach});
    for (auto& poster : posters) {
        poster.join();
    }
    EXPECT_EQ(handled.load(), kThreads * kEach);
    EXPECT_EQ(queue.PostedEvents({kClass, 1}), uint64_t{kThreads * kEach});
}

// Posts to the main queue from a thread that outlives main, and holds the
// process's exit until two more posts arrived. The thread is a bare POSIX
// one: it still runs when the leak check at exit looks, which would report
// the heap state a std::thread hands to it.
struct ExitPosts {
    static inline std::atomic<uint32_t> posts{0};

    static void* PostForever(void*)
    {
        for (;;) {
            EventQueue::Main().PostEventToQueue({kClass, 1});
            ++posts;
            std::this_thread::sleep_for(1ms);
        }
    }
    static void WaitForTwoMore()
    {
        const uint32_t seen = posts.load();
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (posts.load() < seen + 2) {
            if (std::chrono::steady_clock::now() > until) {
                std::_Exit(3);
            }
            std::this_thread::sleep_for(1ms);
        }
    }
};

TEST(EventQueueTest, MainQueueTakesPostsWhileTheStaticsAreDestroyed)
{
    // A fresh process, so that the exit handler comes before the main queue
    // and runs after the queue's destruction point.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(&ExitPosts::WaitForTwoMore);
            pthread_t poster;
            if (pthread_create(&poster, nullptr, &ExitPosts::PostForever, nullptr) != 0) {
                std::_Exit(4);
            }
            pthread_detach(poster);
            while (ExitPosts::posts.load() == 0) {
                std::this_thread::sleep_for(1ms);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(EventQueueTest, RunEventsWaitsForLatePostsAndStopsAtItsTimeOut)
{
    EventQueue queue;
    std::thread poster([&] {
        std::this_thread::sleep_for(20ms);
        queue.PostEventToQueue({kClass, 1});
    });
    EXPECT_EQ(queue.RunEvents(1, 10s), 1u);
    poster.join();

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(queue.RunEvents(1, 30ms), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(EventQueueTest, ApplicationLoopRunsUntilQuit)
{
    EventQueue queue;
    struct Context {
        EventQueue* queue;
        int calls = 0;
    } context{&queue};
    queue.InstallEventHandler(
        [](const Event& event, void* data) {
            auto* c = static_cast<Context*>(data);
            ++c->calls;
            if (event.eventKind == 2) {
                c->queue->QuitApplicationEventLoop();
            }
            return platform::noErr;
        },
        kKinds12, &context);
    std::thread poster([&] {
        queue.PostEventToQueue({kClass, 1});
        queue.PostEventToQueue({kClass, 2});
        queue.PostEventToQueue({kClass, 1});
    });
    EXPECT_TRUE(queue.RunApplicationEventLoop(10s));
    poster.join();
    EXPECT_EQ(context.calls, 2);
    EXPECT_EQ(queue.PendingEvents(), 1u);

    // A quit with no loop running ends the next loop at once; without one the
    // limited loop runs out of time.
    queue.QuitApplicationEventLoop();
    queue.RunApplicationEventLoop();
    EXPECT_EQ(context.calls, 2);
    EXPECT_FALSE(queue.RunApplicationEventLoop(20ms));
    EXPECT_EQ(context.calls, 3);
}

// A handler that posts its own event again keeps the queue from ever
// running dry; the limited loop still ends at its time.
TEST(EventQueueTest, LimitedLoopEndsInTimeWhileEventsKeepComing)
{
    EventQueue queue;
    queue.InstallEventHandler(
        [](const Event& event, void* data) {
            static_cast<EventQueue*>(data)->PostEventToQueue(event);
            return platform::noErr;
        },
        kKinds12, &queue);
    queue.PostEventToQueue({kClass, 1});
    std::atomic<bool> ended{false};
    bool quit = true;
    std::thread loop([&] {
        quit = queue.RunApplicationEventLoop(20ms);
        ended = true;
    });
    for (int i = 0; i < 5000 && !ended; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(ended);
    // Ends a loop that overran its time, so that the test does not hang.
    queue.QuitApplicationEventLoop();
    loop.join();
    EXPECT_FALSE(quit);
    queue.Reset();
}

// A handler that quits as the loop's time runs out ends that loop by its
// quit; the quit is not left over to end the next loop at once.
TEST(EventQueueTest, QuitFromTheLastHandlerOfALimitedLoopEndsThatLoop)
{
    EventQueue queue;
    queue.InstallEventHandler(
        [](const Event&, void* data) {
            static_cast<EventQueue*>(data)->QuitApplicationEventLoop();
            return platform::noErr;
        },
        kKinds12, &queue);
    queue.PostEventToQueue({kClass, 1});
    // No time at all: it has run out once the handler returns.
    EXPECT_TRUE(queue.RunApplicationEventLoop(0ms));
    EXPECT_FALSE(queue.RunApplicationEventLoop(10ms)) << "the quit was left for the next loop";
}

TEST(EventQueueTest, ResetDropsEventsCountsAndQuit)
{
    EventQueue queue;
    queue.PostEventToQueue({kClass, 1});
    queue.QuitApplicationEventLoop();
    queue.Reset();
    EXPECT_EQ(queue.PendingEvents(), 0u);
    EXPECT_EQ(queue.PostedEvents({kClass, 1}), 0u);
    EXPECT_FALSE(queue.RunApplicationEventLoop(10ms));
}

}  // namespace
