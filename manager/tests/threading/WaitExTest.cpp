#include "threading/ThreadObj.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "ThreadTestSupport.h"
#include "threading/Wait.h"

namespace {

using namespace hx::threading;
using hx::smart_ptr::Ptr;
using hx::test::kBoundMs;
using hx::test::Op;
using hx::test::ScenarioThread;
using hx::test::WaitUntil;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One wake-up code: what happens before the wait (on the waiting thread
// itself), how it waits and what it must return.
struct WakeCase {
    std::string name;
    std::function<void(ScenarioThread&, EventList&, int& ran)> prepare;
    bool serveQueue;
    uint32_t ms;
    EVENT expected;
    int expectedRan;
};

void PrintTo(const WakeCase& c, std::ostream* os)
{
    *os << c.name;
}

class WaitExCodes : public ::testing::TestWithParam<WakeCase> {};

TEST_P(WaitExCodes, ReturnsTheWakeUpCode)
{
    const WakeCase& c = GetParam();
    EVENT got = EVENT_NONE;
    int ran = 0;
    ScenarioThread thread([&](ScenarioThread& self) {
        EventList events;
        c.prepare(self, events, ran);
        got = c.serveQueue ? self.WaitEx(events, c.ms) : self.Wait(events, c.ms);
    });
    ASSERT_TRUE(thread.Start());
    thread.Join(0);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(ran, c.expectedRan);
}

Ptr<CountableEvent> Fired(EVENT code)
{
    Ptr<CountableEvent> e(new CountableEvent(code));
    e->IncrementTicks(1);
    e->DecrementTicks();
    return e;
}

const WakeCase kWakeCases[] = {
    {"NothingQueuedTimesOut", [](ScenarioThread&, EventList&, int&) {}, true, 0, EVENT_TIMEOUT, 0},
    {"QueuedOperationRunsAsTask",
     [](ScenarioThread& self, EventList&, int& ran) { self.ScheduleOperation(Op([&ran] { ++ran; })); }, true, 0,
     EVENT_TASK, 1},
    {"PlainWaitLeavesOperationQueued",
     [](ScenarioThread& self, EventList&, int& ran) { self.ScheduleOperation(Op([&ran] { ++ran; })); }, false, 0,
     EVENT_TIMEOUT, 0},
    {"FinishRequest", [](ScenarioThread& self, EventList&, int&) { self.RequestFinish(); }, true, kInfinite,
     EVENT_FINISH, 0},
    {"NothingAfterFinishWasSeen",
     [](ScenarioThread& self, EventList&, int&) {
         self.RequestFinish();
         self.Wait(ThreadObj::gEmptyEventList, kInfinite);
     },
     true, kInfinite, EVENT_NOTHING, 0},
    {"ExtraEventFired", [](ScenarioThread&, EventList& events, int&) { events.push_back(Fired(EVENT_OBJECT)); }, false,
     kInfinite, EVENT_OBJECT, 0},
    {"EventWithOwnCode", [](ScenarioThread&, EventList& events, int&) { events.push_back(Fired(EVENT_POOL_WAKE)); },
     true, kInfinite, EVENT_POOL_WAKE, 0},
    {"FinishWinsOverExtraEvent",
     [](ScenarioThread& self, EventList& events, int&) {
         self.RequestFinish();
         events.push_back(Fired(EVENT_OBJECT));
     },
     true, kInfinite, EVENT_FINISH, 0},
};

INSTANTIATE_TEST_SUITE_P(Codes, WaitExCodes, ::testing::ValuesIn(kWakeCases),
                         [](const auto& info) { return info.param.name; });

// A code released while a wait times out: the waiter has queued its time-out
// and is held where it disconnects the event, which fires just then.
struct LateCodeCase {
    std::string name;
    bool finishRequest;  // otherwise an event of the wait's list fires
    EVENT expected;
    EVENT nextPoll;  // nothing of it may be left for a later wait
};

void PrintTo(const LateCodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class WaitExLateCode : public ::testing::TestWithParam<LateCodeCase> {};

TEST_P(WaitExLateCode, CodeReleasedAsTheWaitTimesOutIsReturned)
{
    const LateCodeCase& c = GetParam();
    Ptr<CountableEvent> event(new CountableEvent);
    event->IncrementTicks(1);
    std::atomic<pid_t> tid{0};
    std::atomic<EVENT> first{EVENT_NONE};
    std::atomic<EVENT> second{EVENT_NONE};
    ScenarioThread thread([&](ScenarioThread& self) {
        EventList events{event};
        tid = hx::test::KernelThreadId();
        first = self.Wait(events, 300);
        second = self.Wait(ThreadObj::gEmptyEventList, 0);
    });
    AutoEvent& held = c.finishRequest ? thread.FinishEvent() : static_cast<AutoEvent&>(*event);
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(WaitUntil([&] { return tid.load() != 0; }));
    std::this_thread::sleep_for(50ms);  // the wait has connected its events
    {
        BasicLock<Lockable> lock(&held);
        ASSERT_TRUE(WaitUntil([&] { return thread.GetPendingEvents() == 1; }));  // its time-out
        ASSERT_TRUE(hx::test::WaitUntilSleeping(tid));
        if (c.finishRequest) {
            thread.RequestFinish();
        } else {
            event->DecrementTicks();
        }
    }
    thread.Join(0);
    EXPECT_EQ(first, c.expected);
    EXPECT_EQ(second, c.nextPoll);
}

const LateCodeCase kLateCodeCases[] = {
    {"FinishRequest", true, EVENT_FINISH, EVENT_NOTHING},
    {"EventOfTheList", false, EVENT_OBJECT, EVENT_TIMEOUT},
};

INSTANTIATE_TEST_SUITE_P(Codes, WaitExLateCode, ::testing::ValuesIn(kLateCodeCases),
                         [](const auto& info) { return info.param.name; });

TEST(WaitExTest, WaitInsideAServedOperationLeavesTheOuterWaitItsCode)
{
    Ptr<CountableEvent> outerEvent(new CountableEvent);
    outerEvent->IncrementTicks(1);
    Ptr<CountableEvent> innerEvent(new CountableEvent);
    innerEvent->IncrementTicks(1);  // never fires
    std::atomic<pid_t> tid{0};
    EVENT outer = EVENT_NONE;
    EVENT inner = EVENT_NONE;
    ScenarioThread thread([&](ScenarioThread& self) {
        tid = hx::test::KernelThreadId();
        outer = self.WaitEx(EventList{outerEvent}, kBoundMs);
    });
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(WaitUntil([&] { return tid.load() != 0; }));
    ASSERT_TRUE(hx::test::WaitUntilSleeping(tid));
    {
        // Holds the waiter where it begins to disconnect, so that an
        // operation and the event both wake the same wait.
        BasicLock<Lockable> lock(&thread.FinishEvent());
        thread.ScheduleOperation(Op([&] { inner = WaitForObject(innerEvent, 50); }));
        outerEvent->DecrementTicks();
    }
    thread.Join(0);
    EXPECT_EQ(inner, EVENT_TIMEOUT);
    EXPECT_EQ(outer, EVENT_OBJECT);
}

TEST(WaitExTest, UnlimitedWaitExWakesForOperationFromAnotherThread)
{
    std::atomic<bool> waiting{false};
    EVENT got = EVENT_NONE;
    ScenarioThread thread([&](ScenarioThread& self) {
        waiting = true;
        got = self.WaitEx(ThreadObj::gEmptyEventList, kInfinite);
    });
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
    std::atomic<bool> ran{false};
    thread.ScheduleOperation(Op([&] { ran = true; }));
    thread.Join(0);
    EXPECT_EQ(got, EVENT_TASK);
    EXPECT_TRUE(ran);
}

TEST(WaitExTest, SleepExEndsEarlyForWorkWhileSleepDoesNot)
{
    std::atomic<int> phase{0};
    EVENT sleepEx = EVENT_NONE;
    EVENT sleep = EVENT_NONE;
    Clock::duration sleepExTook{};
    Clock::duration sleepTook{};
    std::atomic<int> ran{0};
    ScenarioThread thread([&](ScenarioThread&) {
        phase = 1;
        auto start = Clock::now();
        sleepEx = SleepEx(kBoundMs);
        sleepExTook = Clock::now() - start;
        phase = 2;
        start = Clock::now();
        sleep = Sleep(100);
        sleepTook = Clock::now() - start;
    });
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(WaitUntil([&] { return phase == 1; }));
    thread.ScheduleOperation(Op([&] { ++ran; }));
    ASSERT_TRUE(WaitUntil([&] { return phase == 2; }));
    thread.ScheduleOperation(Op([&] { ++ran; }));
    thread.Join(0);  // the second operation is dropped at the end
    EXPECT_EQ(sleepEx, EVENT_TASK);
    EXPECT_LT(sleepExTook, std::chrono::milliseconds(kBoundMs / 2));
    EXPECT_EQ(sleep, EVENT_TIMEOUT);
    EXPECT_GE(sleepTook, 95ms);
    EXPECT_EQ(ran, 1);
}

TEST(WaitExTest, WaitForUnusedEventReturnsNothingAtOnce)
{
    Ptr<CountableEvent> unused(new CountableEvent);
    EXPECT_EQ(WaitForObject(unused, kInfinite), EVENT_NOTHING);
    EXPECT_EQ(WaitForObjectEx(unused, kInfinite), EVENT_NOTHING);
    EVENT onLibraryThread = EVENT_NONE;
    ScenarioThread thread([&](ScenarioThread&) { onLibraryThread = WaitForObject(unused, kInfinite); });
    ASSERT_TRUE(thread.Start());
    thread.Join(0);
    EXPECT_EQ(onLibraryThread, EVENT_NOTHING);
}

TEST(WaitExTest, ForeignThreadWaitsForCompletionOrTimesOut)
{
    Ptr<CountableEvent> done(new CountableEvent);
    done->IncrementTicks(1);
    EXPECT_EQ(WaitForObject(done, 10), EVENT_TIMEOUT);
    std::thread worker([&] {
        std::this_thread::sleep_for(20ms);
        done->DecrementTicks();
    });
    // The longest limited time-out is a real limit, not an overflow.
    EXPECT_EQ(WaitForObject(done, 0xFFFFFFFE), EVENT_OBJECT);
    worker.join();
    EXPECT_EQ(Sleep(1), EVENT_TIMEOUT);
    EXPECT_EQ(SleepEx(1), EVENT_TIMEOUT);
}

// The completion comes as a foreign waiter times out: the waiter has queued
// its time-out and is held where it disconnects the event, which fires just
// then. The completion is consumed by this wait, so it must be reported.
TEST(WaitExTest, ForeignWaitReturnsCompletionReleasedAsItTimesOut)
{
    Ptr<CountableEvent> done(new CountableEvent);
    done->IncrementTicks(1);
    std::atomic<pid_t> tid{0};
    std::atomic<EVENT> got{EVENT_NONE};
    const auto start = Clock::now();
    std::thread waiter([&] {
        tid = hx::test::KernelThreadId();
        got = WaitForObject(done, 300);
    });
    bool held = WaitUntil([&] { return tid.load() != 0; });
    std::this_thread::sleep_for(50ms);  // the wait has connected its semaphore
    {
        BasicLock<Lockable> lock(done.get());
        std::this_thread::sleep_until(start + 400ms);  // past its time-out
        held = held && hx::test::WaitUntilSleeping(tid);
        done->DecrementTicks();
    }
    waiter.join();
    ASSERT_TRUE(held);
    EXPECT_EQ(got, EVENT_OBJECT);
    EXPECT_EQ(WaitForObject(done, 0), EVENT_NOTHING);
}

TEST(WaitExTest, CompletionOfWorkOnAnotherLibraryThread)
{
    hx::test::ServingThread worker;
    EVENT got = EVENT_NONE;
    std::atomic<int> ran{0};
    ScenarioThread caller([&](ScenarioThread&) {
        Ptr<CountableEvent> done(new CountableEvent);
        done->IncrementTicks(1);
        worker->ScheduleOperation(Op([&] { ++ran; }), done);
        got = WaitForObjectEx(done, kBoundMs);
    });
    ASSERT_TRUE(caller.Start());
    caller.Join(0);
    EXPECT_EQ(got, EVENT_OBJECT);
    EXPECT_EQ(ran, 1);
}

}  // namespace
