#include "threading/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ThreadTestSupport.h"
#include "threading/Wait.h"

namespace {

using namespace std::chrono_literals;
using hx::smart_ptr::Ptr;
using hx::threading::CountableEvent;
using hx::threading::ThreadCallBackBase;
using hx::threading::ThreadPool;
using hx::test::Op;
using hx::test::WaitUntil;
using Counts = std::pair<unsigned, unsigned>;

// Jobs that block until the gate opens.
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<int> entered{0};
    std::atomic<int> finished{0};
};

Ptr<ThreadCallBackBase> Job(Gate& gate)
{
    return Op([&gate] {
        ++gate.entered;
        WaitUntil([&gate] { return gate.open.load(); });
        ++gate.finished;
    });
}

TEST(ThreadPoolTest, HelperIsMadeOnDemandAndTurnsIdle)
{
    ThreadPool pool(8);
    EXPECT_EQ(pool.NumberThreads(), Counts(0, 0));
    Gate gate;
    pool.Execute(Job(gate), true);
    ASSERT_TRUE(WaitUntil([&] { return gate.entered == 1; }));
    EXPECT_EQ(pool.NumberThreads(), Counts(1, 0));
    gate.open = true;
    EXPECT_TRUE(WaitUntil([&] { return pool.NumberThreads() == Counts(0, 1); }));
}

TEST(ThreadPoolTest, BlockingJobsGrowThePoolToItsLimitOnly)
{
    ThreadPool pool(8);
    Gate gate;
    Ptr<CountableEvent> done(new CountableEvent());
    for (int i = 0; i < 10; ++i) {
        pool.Execute(Job(gate), done, true);
    }
    EXPECT_EQ(done->GetRemainingTicks(), 10);
    ASSERT_TRUE(WaitUntil([&] { return gate.entered == 8; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(gate.entered, 8);
    EXPECT_EQ(pool.NumberThreads(), Counts(8, 0));

    gate.open = true;
    EXPECT_EQ(hx::threading::WaitForObject(done, hx::test::kBoundMs), hx::threading::EVENT_OBJECT);
    EXPECT_EQ(gate.finished, 10);
    ASSERT_TRUE(WaitUntil([&] { return pool.NumberThreads() == Counts(0, 8); }));
}

TEST(ThreadPoolTest, SharedDoneEventSignalsAfterTheLastJob)
{
    ThreadPool pool(8);
    Gate gate;
    Ptr<CountableEvent> done(new CountableEvent());
    for (int i = 0; i < 3; ++i) {
        pool.Execute(Job(gate), done, true);
    }
    EXPECT_EQ(done->GetRemainingTicks(), 3);
    ASSERT_TRUE(WaitUntil([&] { return gate.entered == 3; }));
    EXPECT_EQ(hx::threading::WaitForObject(done, 20), hx::threading::EVENT_TIMEOUT);
    gate.open = true;
    EXPECT_EQ(hx::threading::WaitForObject(done, hx::test::kBoundMs), hx::threading::EVENT_OBJECT);
    EXPECT_EQ(gate.finished, 3);
}

TEST(ThreadPoolTest, IdleHelperTakesTheNextJob)
{
    ThreadPool pool(8);
    for (int round = 0; round < 3; ++round) {
        Gate gate;
        gate.open = true;
        Ptr<CountableEvent> done(new CountableEvent());
        pool.Execute(Job(gate), done, true);
        ASSERT_EQ(hx::threading::WaitForObject(done, hx::test::kBoundMs), hx::threading::EVENT_OBJECT);
        ASSERT_TRUE(WaitUntil([&] { return pool.NumberThreads() == Counts(0, 1); }));
    }
}

Ptr<ThreadCallBackBase> CountJob(std::atomic<int>& count)
{
    return Op([&count] { ++count; });
}

TEST(ThreadPoolTest, JobSubmittedAsTheHelperFindsTheQueueEmptyRunsPromptly)
{
    // Each job is submitted the moment the previous one has run, racing the
    // only helper's look at the empty queue; a job left behind there would
    // wait for a submission that never comes.
    ThreadPool pool(1);
    std::atomic<int> count{0};
    for (int i = 0; i < 1000; ++i) {
        pool.Execute(CountJob(count), true);
        ASSERT_TRUE(WaitUntil([&] { return count == i + 1; })) << "job " << i << " stalled";
    }
    EXPECT_EQ(pool.NumberThreads().first + pool.NumberThreads().second, 1u);
}

TEST(ThreadPoolTest, JobsLeftQueuedAtTheEndReleaseTheirWaiters)
{
    std::atomic<int> count{0};
    Ptr<CountableEvent> done(new CountableEvent());
    {
        // No helper may be made, so the jobs stay queued.
        ThreadPool pool(0);
        for (int i = 0; i < 3; ++i) {
            pool.Execute(CountJob(count), done, true);
        }
        EXPECT_EQ(done->GetRemainingTicks(), 3);
    }
    EXPECT_EQ(done->GetRemainingTicks(), 0);
    EXPECT_EQ(hx::threading::WaitForObject(done, hx::test::kBoundMs), hx::threading::EVENT_OBJECT);
    EXPECT_EQ(count, 0);
}

struct Target {
    std::atomic<int> sum{0};
    std::string text;
    std::thread::id thread;
    void Add(int a, const std::string& s)
    {
        text = s;
        thread = std::this_thread::get_id();
        sum += a;
    }
};

std::atomic<int> gFreeSum{0};
void AddFree(int a)
{
    gFreeSum += a;
}

TEST(ThreadPoolTest, FunctionCallsRunOnAHelperWithCopiedArguments)
{
    gFreeSum = 0;
    ThreadPool pool(2);
    Target target;
    {
        std::string text = "copied";
        pool.Execute(&target, &Target::Add, 5, text);
        text = "changed";
    }
    pool.Execute(&AddFree, 7);
    ASSERT_TRUE(WaitUntil([&] { return target.sum == 5 && gFreeSum == 7; }));
    ASSERT_TRUE(WaitUntil([&] { return pool.NumberThreads().first == 0; }));
    EXPECT_EQ(target.text, "copied");
    EXPECT_NE(target.thread, std::this_thread::get_id());
}

TEST(ThreadPoolTest, ReleaseEndsAJobThatReachesThePoolThroughItsSingleton)
{
    // On the heap: a deadlock leaves threads blocked on it.
    struct Shared {
        std::atomic<bool> running{false};
        std::atomic<pid_t> releaser{0};
        std::atomic<bool> sawReleaseWait{false};
        ThreadPool* seen = nullptr;
        std::atomic<int> lateRuns{0};
        Ptr<CountableEvent> lateDone{new CountableEvent()};
    };
    auto* shared = new Shared;
    ThreadPool* pool = ThreadPool::GetDynamicSingletonPtr();
    pool->Execute(Op([shared] {
                      shared->running = true;
                      shared->sawReleaseWait = WaitUntil([shared] { return shared->releaser.load() != 0; }) &&
                                               hx::test::WaitUntilSleeping(shared->releaser);
                      shared->seen = ThreadPool::GetDynamicSingletonPtr();
                      shared->seen->Execute(Op([shared] { ++shared->lateRuns; }), shared->lateDone, true);
                  }),
                  true);
    ASSERT_TRUE(WaitUntil([shared] { return shared->running.load(); }));
    bool released = hx::test::RunBounded({[shared] {
        shared->releaser = hx::test::KernelThreadId();
        ThreadPool::ReleaseSingleton();
    }});
    ASSERT_TRUE(released) << "deadlock";
    EXPECT_TRUE(shared->sawReleaseWait);
    // The job found the pool it ran on, ending; its new job was dropped.
    EXPECT_EQ(shared->seen, pool);
    EXPECT_EQ(shared->lateDone->GetRemainingTicks(), 0);
    EXPECT_EQ(shared->lateRuns, 0);
    EXPECT_EQ(ThreadPool::GetSingletonPtr(), nullptr);
    delete shared;
}

TEST(ThreadPoolTest, AThreadThatTookThePoolBeforeItsReleaseStillSubmitsToItSafely)
{
    // A submitter reaches the pool through its singleton without a lock, so
    // it may be held up between taking the address and submitting while
    // the pool is released.
    ThreadPool* taken = ThreadPool::GetDynamicSingletonPtr();
    ThreadPool::ReleaseSingleton();
    ASSERT_EQ(ThreadPool::GetSingletonPtr(), nullptr);
    std::atomic<int> count{0};
    Ptr<CountableEvent> done(new CountableEvent());
    taken->Execute(CountJob(count), done, true);
    EXPECT_EQ(done->GetRemainingTicks(), 0);
    EXPECT_EQ(count, 0);
    // Not lost: the next pool runs it.
    ThreadPool::GetDynamicSingletonPtr();
    EXPECT_TRUE(WaitUntil([&] { return count == 1; }));
    ThreadPool::ReleaseSingleton();
}

// Records the thread that releases it.
class ReleaseRecorder : public ThreadCallBackBase {
public:
    explicit ReleaseRecorder(std::atomic<std::thread::id>& releasedOn) : mReleasedOn(releasedOn) {}
    ~ReleaseRecorder() override { mReleasedOn = std::this_thread::get_id(); }
    void emit() const override {}

private:
    std::atomic<std::thread::id>& mReleasedOn;
};

TEST(ThreadPoolTest, JobRefusedWhileThePoolEndsIsReleasedOnTheEndingThread)
{
    // Its submitter may be a thread that must not free what the job holds.
    std::atomic<std::thread::id> endingThread{};
    std::atomic<std::thread::id> releasedOn{};
    ASSERT_TRUE(hx::test::EndThreadPoolWhile(
        [&] {
            endingThread = std::this_thread::get_id();
            ThreadPool::ReleaseSingleton();
        },
        [&] {
            ThreadPool::GetDynamicSingletonPtr()->Execute(Ptr<ThreadCallBackBase>(new ReleaseRecorder(releasedOn)),
                                                          true);
        }));
    EXPECT_EQ(releasedOn.load(), endingThread.load());
}

// An object handed to the pool for its end.
struct Handed {
    std::atomic<int>& ends;
    std::atomic<std::thread::id>& endedOn;
};

void EndHanded(Handed* handed)
{
    const std::unique_ptr<Handed> owned(handed);
    owned->endedOn = std::this_thread::get_id();
    ++owned->ends;
}

TEST(ThreadPoolTest, ObjectHandedOverForItsEndIsEndedOnceWhetherOrNotThePoolRunsTheJob)
{
    enum class Fate { RunByAHelper, LeftQueuedAtTheEnd, RefusedWhileThePoolEnds };
    for (const Fate fate : {Fate::RunByAHelper, Fate::LeftQueuedAtTheEnd, Fate::RefusedWhileThePoolEnds}) {
        SCOPED_TRACE(static_cast<int>(fate));
        std::atomic<int> ends{0};
        std::atomic<std::thread::id> endedOn{};
        std::atomic<std::thread::id> expectedOn{};
        switch (fate) {
        case Fate::RunByAHelper: {
            ThreadPool pool(1);
            pool.ExecuteEnd(&EndHanded, new Handed{ends, endedOn});
            ASSERT_TRUE(WaitUntil([&] { return ends == 1; }));
            EXPECT_NE(endedOn.load(), std::this_thread::get_id());
            expectedOn = endedOn.load();
            break;
        }
        case Fate::LeftQueuedAtTheEnd: {
            // No helper may be made, so the job stays queued.
            ThreadPool pool(0);
            pool.ExecuteEnd(&EndHanded, new Handed{ends, endedOn});
            EXPECT_EQ(ends, 0);
            expectedOn = std::this_thread::get_id();
            break;
        }
        case Fate::RefusedWhileThePoolEnds:
            ASSERT_TRUE(hx::test::EndThreadPoolWhile(
                [&] {
                    expectedOn = std::this_thread::get_id();
                    ThreadPool::ReleaseSingleton();
                },
                [&] { ThreadPool::GetDynamicSingletonPtr()->ExecuteEnd(&EndHanded, new Handed{ends, endedOn}); }));
            break;
        }
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(endedOn.load(), expectedOn.load());
    }
}

}  // namespace
