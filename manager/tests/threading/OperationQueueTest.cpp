#include "threading/ThreadObj.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "FullLog.h"
#include "ThreadTestSupport.h"
#include "threading/Wait.h"

namespace {

using namespace hx::threading;
using hx::smart_ptr::Ptr;
using hx::test::kBoundMs;
using hx::test::Op;
using hx::test::WaitUntil;

Ptr<CountableEvent> TickedEvent()
{
    Ptr<CountableEvent> done(new CountableEvent);
    done->IncrementTicks(1);
    return done;
}

TEST(OperationQueueTest, OperationsRunInQueueOrderAcrossProducers)
{
    hx::test::ServingThread target;
    std::mutex lock;
    std::vector<std::pair<int, int>> ran;
    std::atomic<bool> open{false};
    // Hold the target so that everything below is queued before anything runs.
    target->ScheduleOperation(Op([&] { WaitUntil([&] { return open.load(); }); }));

    Ptr<ThreadInfo> info = target->GetThreadInfo();
    auto record = [&](int producer, int seq) {
        return Op([&, producer, seq] {
            std::lock_guard<std::mutex> guard(lock);
            ran.emplace_back(producer, seq);
        });
    };
    // A then B from two threads, B queued after A.
    std::thread([&] { ThreadObj::ScheduleOperation(*info, record(-1, 0)); }).join();
    std::thread([&] { target->ScheduleOperation(record(-2, 0)); }).join();

    constexpr int kProducers = 4;
    constexpr int kEach = 50;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                EXPECT_TRUE(target->ScheduleOperation(record(p, i)));
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    open = true;
    target.Run([] {});

    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(ran.size(), 2u + kProducers * kEach);
    EXPECT_EQ(ran[0], std::make_pair(-1, 0));
    EXPECT_EQ(ran[1], std::make_pair(-2, 0));
    std::vector<int> next(kProducers, 0);
    for (size_t i = 2; i < ran.size(); ++i) {
        EXPECT_EQ(ran[i].second, next[ran[i].first]++);
    }
    // The holder, A, B, the producers and Run's own operation.
    EXPECT_EQ(target->GetExecutedOperations(), 4u + kProducers * kEach);
}

TEST(OperationQueueTest, RefusedOperationReleasesItsWaiter)
{
    ThreadObj never;
    Ptr<CountableEvent> done = TickedEvent();
    bool ran = false;
    EXPECT_FALSE(never.ScheduleOperation(Op([&] { ran = true; }), done));
    EXPECT_EQ(done->GetRemainingTicks(), 0);
    EXPECT_EQ(WaitForObject(done, kBoundMs), EVENT_OBJECT);
    EXPECT_FALSE(ran);
}

TEST(OperationQueueTest, StaleDescriptorIsRefused)
{
    ThreadObj thread;
    ASSERT_TRUE(thread.Start());
    ThreadInfo first = *thread.GetThreadInfo();
    thread.FinishThread(0);
    ASSERT_TRUE(thread.Start());

    Ptr<CountableEvent> done = TickedEvent();
    EXPECT_FALSE(ThreadObj::ScheduleOperation(first, Op([] {}), done));
    EXPECT_EQ(WaitForObject(done, kBoundMs), EVENT_OBJECT);

    ThreadInfo unknown;  // this test's thread: not a library thread
    Ptr<CountableEvent> done2 = TickedEvent();
    EXPECT_FALSE(ThreadObj::ScheduleOperation(unknown, Op([] {}), done2));
    EXPECT_EQ(done2->GetRemainingTicks(), 0);

    Ptr<CountableEvent> done3 = TickedEvent();
    EXPECT_TRUE(ThreadObj::ScheduleOperation(*thread.GetThreadInfo(), Op([] {}), done3));
    EXPECT_EQ(WaitForObject(done3, kBoundMs), EVENT_OBJECT);
    thread.FinishThread(0);
}

TEST(OperationQueueTest, OperationQueuedToSelfRunsAtNextWaitEx)
{
    std::atomic<int> ranInsideSchedule{-1};
    std::atomic<int> ranAfterWait{-1};
    hx::test::ScenarioThread thread([&](hx::test::ScenarioThread& self) {
        int ran = 0;
        EXPECT_TRUE(self.ScheduleOperation(Op([&] { ++ran; })));
        ranInsideSchedule = ran;
        EXPECT_EQ(self.WaitEx(ThreadObj::gEmptyEventList, 0), EVENT_TASK);
        ranAfterWait = ran;
    });
    ASSERT_TRUE(thread.Start());
    thread.Join(0);
    EXPECT_EQ(ranInsideSchedule, 0);
    EXPECT_EQ(ranAfterWait, 1);
}

TEST(OperationQueueTest, WorkLeftAtThreadEndIsDroppedAndTicked)
{
    std::atomic<bool> waiting{false};
    hx::test::ScenarioThread thread([&](hx::test::ScenarioThread& self) {
        waiting = true;
        // Wait does not serve the queue.
        while (self.Wait(ThreadObj::gEmptyEventList, kBoundMs) != EVENT_FINISH) {
        }
    });
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
    bool ran = false;
    Ptr<CountableEvent> done = TickedEvent();
    EXPECT_TRUE(thread.ScheduleOperation(Op([&] { ran = true; }), done));
    thread.FinishThread(0);
    EXPECT_FALSE(ran);
    EXPECT_EQ(done->GetRemainingTicks(), 0);
    EXPECT_EQ(WaitForObject(done, kBoundMs), EVENT_OBJECT);
    // Fires exactly once.
    EXPECT_EQ(WaitForObject(done, 0), EVENT_NOTHING);
}

TEST(OperationQueueTest, DestroyedThreadObjectTicksItsQueue)
{
    std::vector<std::string> logged;
    static std::vector<std::string>* sink = &logged;
    hx::LogSink old = hx::SetLogSink([](int, const std::string& line) { sink->push_back(line); });
    Ptr<CountableEvent> done = TickedEvent();
    bool ran = false;
    Ptr<ThreadInfo> info;
    {
        ThreadObj adopted;
        adopted.AssignCurrentThread2();
        info = adopted.GetThreadInfo();
        EXPECT_TRUE(adopted.ScheduleOperation(Op([&] { ran = true; }), done));
        // Destroyed without EndForAssignedThread.
    }
    hx::SetLogSink(old);
    EXPECT_FALSE(ran);
    EXPECT_EQ(WaitForObject(done, kBoundMs), EVENT_OBJECT);
    EXPECT_EQ(logged.size(), 1u);
    // The descriptor no longer leads to the dead object.
    EXPECT_FALSE(ThreadObj::ScheduleOperation(*info, Op([] {})));
    EXPECT_FALSE(ThreadObj::IsAlive(*info));
}

}  // namespace
