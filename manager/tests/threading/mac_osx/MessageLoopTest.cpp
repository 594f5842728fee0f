#include "threading/mac_osx/MessageLoop_macosx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appkit/Application.h"
#include "runloop/EventQueue.h"
#include "FullLog.h"
#include "ThreadTestSupport.h"
#include "threading/Wait.h"

namespace {

using namespace std::chrono_literals;
using hx::smart_ptr::Ptr;
using hx::threading::CountableEvent;
using hx::threading::ThreadCallBackBase;
using platform::EventQueue;

constexpr platform::EventTypeSpec kRunQueue{hx::kEventClassQuorvel, hx::kEventQuorvelRunQueue};
constexpr platform::EventTypeSpec kPrepare{hx::kEventClassQuorvel, hx::kEventQuorvelPrepareCocoa};

// What the operations saw: their numbers and threads, in run order.
struct Record {
    std::mutex lock;
    std::vector<int> numbers;
    std::vector<std::thread::id> threads;
};

Ptr<ThreadCallBackBase> Op(Record& record, int number)
{
    return hx::test::Op([&record, number] {
        std::lock_guard<std::mutex> guard(record.lock);
        record.numbers.push_back(number);
        record.threads.push_back(std::this_thread::get_id());
    });
}

// The test's thread plays the main thread: it adopts the loop and runs the
// main event queue.
class MessageLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EventQueue::Main().Reset();
        platform::ResetApplication();
        mLoop.AssignCurrentThread2();
    }
    void TearDown() override
    {
        if (mLoop.GetState() == hx::threading::ThreadObj::THREAD_RUNNING) {
            mLoop.EndForAssignedThread();
        }
        EventQueue::Main().Reset();
        platform::ResetApplication();
    }

    hx::MessageLoop mLoop;
};

TEST_F(MessageLoopTest, WorkerOperationRunsOnTheMainThreadWhenItsEventIsDispatched)
{
    Record record;
    std::atomic<hx::threading::EVENT> waited{hx::threading::EVENT_NONE};
    std::thread worker([&] {
        Ptr<CountableEvent> done(new CountableEvent());
        done->IncrementTicks(1);
        EXPECT_TRUE(mLoop.ScheduleOperation(Op(record, 1), done));
        waited = hx::threading::WaitForObjectEx(done, hx::test::kBoundMs);
    });
    EXPECT_EQ(EventQueue::Main().RunEvents(1, 10s), 1u);
    worker.join();
    EXPECT_EQ(waited, hx::threading::EVENT_OBJECT);
    ASSERT_EQ(record.numbers, std::vector<int>{1});
    EXPECT_EQ(record.threads[0], std::this_thread::get_id());
}

TEST_F(MessageLoopTest, OperationsQueuedBackToBackRunInOrderInTheFirstDispatch)
{
    Record record;
    std::thread([&] {
        for (int i = 1; i <= 3; ++i) {
            mLoop.ScheduleOperation(Op(record, i));
        }
    }).join();
    EXPECT_EQ(EventQueue::Main().PostedEvents(kRunQueue), 3u);
    EXPECT_EQ(EventQueue::Main().RunEvents(1, 10s), 1u);
    EXPECT_EQ(record.numbers, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(EventQueue::Main().RunUntilIdle(), 2u);
    EXPECT_EQ(record.numbers.size(), 3u);
}

TEST_F(MessageLoopTest, ApplicationLoopServesTheQueueUntilStopped)
{
    Record record;
    std::thread worker([&] {
        for (int i = 1; i <= 20; ++i) {
            mLoop.ScheduleOperation(Op(record, i));
        }
        mLoop.Execute(&mLoop, &hx::MessageLoop::Stop, 0);
    });
    EXPECT_TRUE(EventQueue::Main().RunApplicationEventLoop(10s));
    worker.join();
    std::vector<int> expected;
    for (int i = 1; i <= 20; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(record.numbers, expected);
}

TEST_F(MessageLoopTest, ExecuteRunsAtOnceOnlyOnTheMainThread)
{
    static std::atomic<int> calls{0};
    calls = 0;
    void (*count)() = [] { ++calls; };
    mLoop.Execute(count);
    EXPECT_EQ(calls, 1);
    std::thread([&] { mLoop.Execute(count); }).join();
    EXPECT_EQ(calls, 1);
    EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(calls, 2);
}

TEST_F(MessageLoopTest, AfterTheAdoptionEndsOperationsAreRefusedWithoutEvents)
{
    Record record;
    std::thread([&] { mLoop.ScheduleOperation(Op(record, 1)); }).join();
    mLoop.EndForAssignedThread();
    // The event posted before the end finds nothing to run.
    EXPECT_EQ(EventQueue::Main().RunUntilIdle(), 1u);

    Ptr<CountableEvent> done(new CountableEvent());
    done->IncrementTicks(1);
    EXPECT_FALSE(mLoop.ScheduleOperation(Op(record, 2), done));
    EXPECT_EQ(hx::threading::WaitForObject(done, 0), hx::threading::EVENT_OBJECT);
    EXPECT_EQ(EventQueue::Main().PostedEvents(kRunQueue), 1u);
    EXPECT_EQ(EventQueue::Main().PendingEvents(), 0u);
    EXPECT_TRUE(record.numbers.empty());
}

TEST_F(MessageLoopTest, OnlyKindsOneAndTwoReachTheHandler)
{
    // A handler installed before the loop's is asked only for what the loop
    // does not handle.
    struct Probe {
        std::vector<uint32_t> kinds;
    } probe;
    const platform::EventTypeSpec types[] = {kRunQueue, kPrepare, {hx::kEventClassQuorvel, 3}};
    auto ref = EventQueue::Main().InstallEventHandler(
        [](const platform::Event& event, void* data) {
            static_cast<Probe*>(data)->kinds.push_back(event.eventKind);
            return platform::noErr;
        },
        types, &probe);
    {
        hx::MessageLoop second;
        for (uint32_t kind : {1u, 3u}) {
            EventQueue::Main().PostEventToQueue({hx::kEventClassQuorvel, kind});
        }
        EventQueue::Main().RunUntilIdle();
    }
    EventQueue::Main().RemoveEventHandler(ref);
    EXPECT_EQ(probe.kinds, std::vector<uint32_t>{3});
}

TEST_F(MessageLoopTest, PrepareCocoaFromAWorkerIsCarriedOutOnceByTheMainThread)
{
    std::atomic<int> results{0};
    std::thread worker([&] {
        results += mLoop.PrepareCocoa() ? 1 : 0;
        results += mLoop.PrepareCocoa() ? 1 : 0;
    });
    EXPECT_EQ(EventQueue::Main().RunEvents(1, 10s), 1u);
    worker.join();
    EXPECT_EQ(results, 2);
    EXPECT_EQ(EventQueue::Main().PostedEvents(kPrepare), 1u);
    EXPECT_EQ(platform::ApplicationLoadCalls(), 1u);
    EXPECT_TRUE(platform::IsMultiThreaded());
}

TEST_F(MessageLoopTest, PrepareCocoaOnTheMainThreadPostsNothing)
{
    EXPECT_TRUE(mLoop.PrepareCocoa());
    EXPECT_TRUE(mLoop.PrepareCocoa());
    EXPECT_EQ(EventQueue::Main().PostedEvents(kPrepare), 0u);
    EXPECT_EQ(platform::ApplicationLoadCalls(), 1u);
}

std::vector<std::string> gExceptions;
void CaptureExceptions(int level, const std::string& message)
{
    if (level == hx::LogException) {
        gExceptions.push_back(message);
    }
}

TEST_F(MessageLoopTest, FailedLoadIsLoggedReportedAndTriedAgain)
{
    gExceptions.clear();
    hx::LogSink previous = hx::SetLogSink(&CaptureExceptions);
    platform::SetApplicationLoadFails(true);
    EXPECT_FALSE(mLoop.PrepareCocoa());
    platform::SetApplicationLoadFails(false);
    EXPECT_TRUE(mLoop.PrepareCocoa());
    hx::SetLogSink(previous);

    ASSERT_EQ(gExceptions.size(), 1u);
    EXPECT_EQ(gExceptions[0].find("manager/src/threading/mac_osx/MessageLoop_macosx: 149: P-T: $"), 0u)
        << gExceptions[0];
    EXPECT_NE(gExceptions[0].find(" : NSApplicationLoad() failed, can not use Cocoa!"), std::string::npos);
    EXPECT_EQ(platform::ApplicationLoadCalls(), 2u);
}

TEST_F(MessageLoopTest, PrepareCocoaWaitingAsTheMainThreadEndsItsAdoptionReturns)
{
    std::atomic<bool> returned{false};
    std::atomic<bool> result{true};
    std::thread worker([&] {
        result = mLoop.PrepareCocoa();
        returned = true;
    });
    // The request is posted; the main thread ends before it dispatches it.
    ASSERT_TRUE(hx::test::WaitUntil([] { return EventQueue::Main().PostedEvents(kPrepare) == 1; }));
    mLoop.EndForAssignedThread();
    EXPECT_TRUE(hx::test::WaitUntil([&] { return returned.load(); }));
    if (!returned) {
        // Lets a worker go that would otherwise wait for good.
        EventQueue::Main().RunUntilIdle();
    }
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(platform::ApplicationLoadCalls(), 0u);
}

TEST_F(MessageLoopTest, PrepareCocoaWithoutAnAdoptedMainThreadDoesNotWait)
{
    mLoop.EndForAssignedThread();
    bool result = true;
    std::thread([&] { result = mLoop.PrepareCocoa(); }).join();
    EXPECT_FALSE(result);
    EXPECT_EQ(EventQueue::Main().PostedEvents(kPrepare), 0u);
}

}  // namespace
