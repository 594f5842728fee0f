#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSinks.h"
#include "ThreadTestSupport.h"
#include "stack/StackTestSupport.h"

namespace stack_thread_test {

using hx::smart_ptr::Ptr;
using hx::test::Op;
using hx::test::ServingThread;
using hx::test::WaitUntil;
using sl::SerialScatterGather;
using Package = Ptr<SerialScatterGather>;

using StackThreadTest = sl::test::StackFixture<>;

// Holds a thread's queue until opened.
struct Gate {
    std::atomic<bool> open{false};
    void Close(hx::threading::ThreadObj& thread)
    {
        thread.ScheduleOperation(Op([this] { WaitUntil([this] { return open.load(); }); }));
    }
};

// One order of what happened, on whatever thread.
class Journal : public hx::delegate::comfort::CallBack {
public:
    ~Journal() { disconnect_all(); }
    void Connected(hx::ErrorID, sl::ControlConnector*) { Add("connect"); }
    void Closed(hx::ErrorID, sl::ControlConnector*) { Add("close"); }
    void Add(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mEntries.push_back(what);
    }
    std::vector<std::string> Entries()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mEntries;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mEntries;
};

// The stack's connect slot runs on a thread of its own, which holds it
// back until the gate opens.
class HeldSlotTest : public StackThreadTest {
public:
    void SetUp() override
    {
        StackThreadTest::SetUp();
        stack().mConnectEvent.connect(&journal, &Journal::Connected, target->GetThreadInfo());
        gate.Close(*target);
    }
    void TearDown() override
    {
        gate.open = true;
        StackThreadTest::TearDown();
    }

    // The thread ends first, while what its operations use still exists.
    Gate gate;
    Journal journal;
    ServingThread target;
};

TEST_F(HeldSlotTest, WaitIsFalseWhileAQueuedConnectSlotHasNotRun)
{
    ConnectNow();
    EXPECT_TRUE(stack().IsConnected());
    sl::test::gClockStep = 10;
    EXPECT_FALSE(stack().Wait(sl::CONNECTED, 100, false));
    gate.open = true;
    // Bounded on the stepped clock, so a slot that never runs fails the test.
    sl::test::gClockStep = 1;
    EXPECT_TRUE(stack().Wait(sl::CONNECTED, hx::test::kBoundMs, false));
    EXPECT_EQ(journal.Entries(), std::vector<std::string>{"connect"});
}

TEST_F(HeldSlotTest, WaitThatServesRunsTheSlotQueuedToItsOwnThread)
{
    // Queued before the slot, so the slot can only run inside the wait.
    std::atomic<int> reached{-1};
    sl::test::gClockStep = 1;
    target->ScheduleOperation(
        Op([&] { reached = stack().Wait(sl::CONNECTED, hx::test::kBoundMs, true) ? 1 : 0; }));
    ConnectNow();
    gate.open = true;
    ASSERT_TRUE(WaitUntil([&] { return reached.load() != -1; }));
    EXPECT_EQ(reached.load(), 1);
    EXPECT_EQ(journal.Entries(), std::vector<std::string>{"connect"});
}

TEST_F(HeldSlotTest, CloseIsNeverSignalledBeforeAQueuedConnectSlotHasRun)
{
    stack().mCloseEvent.connect(&journal, &Journal::Closed);
    ConnectNow();
    std::thread closer([&] { Layer().ReportClose(hx::sl_ConnectionClosed); });
    gate.open = true;
    closer.join();
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"connect", "close"}));
}

TEST_F(HeldSlotTest, PackagesWaitForTheQueuedConnectSlot)
{
    sl::test::RecordingSink sink;
    sink.mOnWrite = [&](Package&) { journal.Add("package"); };
    ASSERT_EQ(stack().ConnectSink(5, sink), hx::NoError);
    ConnectNow();
    std::thread reader([&] {
        Package package = MakePackage(5, 3);
        Layer().ReportRead(hx::NoError, package);
    });
    gate.open = true;
    reader.join();
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"connect", "package"}));
}

// The timer thread also runs every connection's socket passes: the read
// timer must not hold it while a queued connect slot has not run; the
// packages stay queued until a tick after the slot.
TEST_F(HeldSlotTest, ReadTimerLeavesPackagesQueuedWhileAConnectSlotWaits)
{
    sl::test::RecordingSink sink;
    sink.mOnWrite = [&](Package&) { journal.Add("package"); };
    ASSERT_EQ(stack().ConnectSink(5, sink), hx::NoError);
    ConnectNow();
    ReadUnderDataLock(5, {3});
    ASSERT_TRUE(stack().HasReadTimer());
    std::atomic<bool> ticked{false};
    std::thread timerThread([&] {
        Tick();
        ticked = true;
    });
    // The gate gives way by itself after the bound: a tick that waited for
    // the slot returns then, with the package delivered.
    EXPECT_TRUE(WaitUntil([&] { return ticked.load(); }));
    EXPECT_TRUE(journal.Entries().empty()) << "the tick waited for the connect slot";
    gate.open = true;
    timerThread.join();
    sl::test::gClockStep = 1;
    ASSERT_TRUE(stack().Wait(sl::CONNECTED, hx::test::kBoundMs, false));
    Tick();
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"connect", "package"}));
    EXPECT_FALSE(stack().HasReadTimer());
}

// A slot on a thread of its own that calls back into the stack.
class CallingBack : public hx::delegate::comfort::CallBack {
public:
    ~CallingBack() { disconnect_all(); }
    void Run(hx::ErrorID, sl::ControlConnector* stack)
    {
        mResult = mAction(*stack);
        mDone = true;
    }
    std::function<hx::ErrorID(sl::ControlConnector&)> mAction;
    std::atomic<bool> mDone{false};
    std::atomic<hx::ErrorID> mResult{hx::sl_GeneralException};
};

// Opens the gate and waits for the slot to return. A slot that does not is
// waited for by the stack's report: that wait is ended, so that both threads
// can end, and the result is false.
bool SlotRunsOnceTheGateOpens(HeldSlotTest& test, CallingBack& slot)
{
    test.gate.open = true;
    if (WaitUntil([&] { return slot.mDone.load(); })) {
        return true;
    }
    test.stack().GetPendingEvent()->DecrementTicks();
    return false;
}

// The socket layer reports a close with the stack's three locks held. A
// queued connect slot that reads the stack (here its listen address) waits
// for those locks, so the close report must not wait for it without end.
TEST_F(HeldSlotTest, CloseReportedUnderTheStackLocksDoesNotWaitForAConnectSlotThatNeedsThem)
{
    CallingBack reader;
    reader.mAction = [](sl::ControlConnector& stack) {
        std::string address;
        stack.GetListenAddress(address);
        return hx::NoError;
    };
    stack().mConnectEvent.connect(&reader, &CallingBack::Run, target->GetThreadInfo());
    stack().mCloseEvent.connect(&journal, &Journal::Closed);
    ConnectNow();
    std::atomic<bool> holding{false};
    std::thread closer([&] {
        hx::threading::BasicLock<> control(stack().mControlLock);
        hx::threading::BasicLock<> data(stack().mDataLock);
        hx::threading::BasicLock<> state(stack().mStateLock);
        holding = true;
        Layer().ReportClose(hx::sl_ConnectionClosed);
    });
    ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));
    EXPECT_TRUE(SlotRunsOnceTheGateOpens(*this, reader));
    closer.join();
    EXPECT_TRUE(stack().IsClosed());
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"connect", "close"}));
}

// The socket layer reports reads with the stack's control lock held. A
// queued connect slot that closes the stack waits for that lock, so the
// read must not wait for the slot: it is queued, and the read timer
// delivers it once the slot has run.
TEST_F(HeldSlotTest, ReadReportedUnderAStackLockDoesNotWaitForAConnectSlotThatNeedsIt)
{
    sl::test::RecordingSink sink;
    sink.mOnWrite = [&](Package&) { journal.Add("package"); };
    ASSERT_EQ(stack().ConnectSink(5, sink), hx::NoError);
    CallingBack closer;
    closer.mAction = [](sl::ControlConnector& stack) { return stack.Close(hx::NoError); };
    stack().mConnectEvent.connect(&closer, &CallingBack::Run, target->GetThreadInfo());
    ConnectNow();
    std::atomic<pid_t> readerId{0};
    std::atomic<bool> reported{false};
    std::thread reader([&] {
        readerId = hx::test::KernelThreadId();
        hx::threading::BasicLock<> control(stack().mControlLock);
        Package package = MakePackage(5, 3);
        Layer().ReportRead(hx::NoError, package);
        reported = true;
    });
    // The slot runs only once the report has returned or waits.
    int sleepingLooks = 0;
    ASSERT_TRUE(WaitUntil([&] {
        sleepingLooks = readerId.load() != 0 && hx::test::IsSleeping(readerId.load()) ? sleepingLooks + 1 : 0;
        return reported.load() || sleepingLooks == 3;
    }));
    EXPECT_TRUE(SlotRunsOnceTheGateOpens(*this, closer));
    reader.join();
    ASSERT_TRUE(WaitUntil([&] { return closer.mDone.load(); }));
    EXPECT_EQ(closer.mResult.load(), hx::NoError);
    // The slot's delivery ends only after the slot has returned.
    sl::test::gClockStep = 1;
    ASSERT_TRUE(stack().Wait(sl::CLOSING, hx::test::kBoundMs, false));
    Tick();
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"connect", "package"}));
}

// Its own delivery holds a tick of the notification's event until it
// returns: the stack waits for the other deliveries, never for that one.
TEST_F(StackThreadTest, QueuedSlotThatCallsBackIntoTheStackDoesNotWaitForItself)
{
    struct Case {
        const char* name;
        sl::ControlConnector::StateSignal sl::ControlConnector::*signal;
        std::function<hx::ErrorID(sl::ControlConnector&)> action;
        bool (sl::ControlConnector::*after)() const;
    };
    const Case cases[] = {
        {"connect slot closes", &sl::ControlConnector::mConnectEvent,
         [](sl::ControlConnector& stack) { return stack.Close(hx::NoError); }, &sl::ControlConnector::IsClosed},
        {"close slot connects again", &sl::ControlConnector::mCloseEvent,
         [](sl::ControlConnector& stack) { return stack.Connect(sl::CONNECTION_SETTINGS()); },
         &sl::ControlConnector::IsConnecting},
    };
    Layer().mCloseAtOnce = true;
    for (const Case& c : cases) {
        ServingThread target;
        CallingBack slot;
        slot.mAction = c.action;
        (stack().*c.signal).connect(&slot, &CallingBack::Run, target->GetThreadInfo());
        ConnectNow();
        if (c.signal == &sl::ControlConnector::mCloseEvent) {
            ASSERT_EQ(stack().Close(hx::NoError), hx::NoError) << c.name;
        }
        const bool done = WaitUntil([&] { return slot.mDone.load(); });
        EXPECT_TRUE(done) << c.name;
        if (!done) {
            // Frees the slot that waits for itself, so the thread can end.
            stack().GetPendingEvent()->DecrementTicks();
            WaitUntil([&] { return slot.mDone.load(); });
        }
        EXPECT_EQ(slot.mResult.load(), hx::NoError) << c.name;
        EXPECT_TRUE((stack().*c.after)()) << c.name;
    }
}

TEST_F(StackThreadTest, SendersOnManyThreadsKeepTheBooksBalanced)
{
    stack().StartReceive(3);
    ConnectNow();
    constexpr int kThreads = 4;
    constexpr int kPackages = 200;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPackages; ++i) {
                Package package = MakePackage(3, 10, t);
                stack().WriteEvent(package);
                (void)stack().GetPendingBytes(sl::PriorityLevel{9});
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(stack().GetSentPackets(9), (sl::ControlConnector::Counts{kThreads * kPackages, kThreads * kPackages * 10}));
    EXPECT_EQ(stack().GetScheduledPackets(9), (sl::ControlConnector::Counts{0, 0}));
}

TEST_F(StackThreadTest, SendersFollowThePortRecordWhileOtherPortsComeAndGo)
{
    stack().StartReceive(3);
    ConnectNow();
    const auto record = stack().GetPortEntry(3).second;
    constexpr int kThreads = 3;
    constexpr int kPackages = 200;
    std::atomic<int> foreign{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPackages; ++i) {
                Package package = MakePackage(3, 10);
                stack().WriteEvent(package);
                if (package->mMessageProperties.get() != record.get()) {
                    ++foreign;
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kPackages; ++i) {
            stack().StartReceive(4);
            stack().StopReceive(4);
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(foreign.load(), 0);
    EXPECT_EQ(stack().GetSentPackets(9), (sl::ControlConnector::Counts{kThreads * kPackages, kThreads * kPackages * 10}));
    EXPECT_EQ(stack().GetPortEntry(4).first, 0);
}

// Threads that each report a numbered run of reads on port 5.
class ManyReadersTest : public StackThreadTest {
public:
    void SetUp() override
    {
        StackThreadTest::SetUp();
        ASSERT_EQ(stack().ConnectSink(5, sink), hx::NoError);
    }
    // Each of the threads reports packages reads, those for which
    // underDataLock says so as a thread inside the send path would.
    void ReportOnThreads(uint32_t threads, uint32_t packages,
                         const std::function<bool(uint32_t thread, uint32_t read)>& underDataLock)
    {
        std::vector<std::thread> readers;
        for (uint32_t t = 0; t < threads; ++t) {
            readers.emplace_back([&, t] {
                for (uint32_t i = 0; i < packages; ++i) {
                    Package package(new SerialScatterGather());
                    package->mClassId = 5;
                    const uint32_t tag = t * packages + i;
                    package->WriteBytes(&tag, sizeof(tag));
                    if (underDataLock(t, i)) {
                        hx::threading::BasicLock<> guard(stack().mDataLock);
                        Layer().ReportRead(hx::NoError, package);
                    } else {
                        Layer().ReportRead(hx::NoError, package);
                    }
                }
            });
        }
        for (std::thread& reader : readers) {
            reader.join();
        }
    }
    void ExpectEachOnceInTheirThreadsOrder(uint32_t threads, uint32_t packages)
    {
        ASSERT_EQ(sink.Count(), size_t{threads} * packages);
        std::vector<uint32_t> next(threads, 0);
        for (const Package& package : sink.Packages()) {
            uint32_t tag = 0;
            ASSERT_TRUE(package->PeekBytes(&tag, sizeof(tag)));
            const uint32_t thread = tag / packages;
            ASSERT_LT(thread, threads);
            EXPECT_EQ(tag % packages, next[thread]++) << "thread " << thread;
        }
        EXPECT_EQ(stack().GetReceivedPackets(), (sl::ControlConnector::Counts{threads * packages, threads * packages * 4}));
        EXPECT_FALSE(stack().HasReadTimer());
    }

    sl::test::RecordingSink sink;
};

TEST_F(ManyReadersTest, ReadsReportedOnManyThreadsAreEachDeliveredOnceInTheirThreadsOrder)
{
    // One comes from a thread inside the send path and waits for the next
    // direct report (which removes the read timer, a wait of up to one tick
    // of the layer timer that this test steps by hand).
    ReportOnThreads(4, 150, [](uint32_t t, uint32_t i) { return t == 0 && i == 3; });
    Tick();
    ExpectEachOnceInTheirThreadsOrder(4, 150);
}

TEST_F(ManyReadersTest, ReadsFromManyThreadsBesideTheTimerAreEachDeliveredOnceInTheirThreadsOrder)
{
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done) {
            Tick();
            std::this_thread::yield();
        }
    });
    ReportOnThreads(3, 2000, [](uint32_t, uint32_t i) { return i % 50 == 7; });
    done = true;
    ticker.join();
    Tick();
    ExpectEachOnceInTheirThreadsOrder(3, 2000);
}

// The first thread to report a read delivers its packages without a locked
// instruction. A package another thread reports while that thread is inside
// a delivery must neither overtake nor overlap it.
class FirstReporterTest : public StackThreadTest {
public:
    void SetUp() override
    {
        StackThreadTest::SetUp();
        ASSERT_EQ(stack().ConnectSink(5, sink), hx::NoError);
        sink.mOnWrite = [this](Package& package) {
            if (package->size() == 1) {
                inside = true;
                WaitUntil([this] { return release.load(); });
            }
        };
        first = std::thread([this] {
            Package package = MakePackage(5, 1);
            Layer().ReportRead(hx::NoError, package);
        });
        ASSERT_TRUE(WaitUntil([this] { return inside.load(); }));
    }
    void TearDown() override
    {
        release = true;
        if (first.joinable()) {
            first.join();
        }
        StackThreadTest::TearDown();
    }
    // Lets the first reporter's delivery end and waits for its thread.
    void Release()
    {
        release = true;
        first.join();
    }

    sl::test::RecordingSink sink;
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::thread first;
};

TEST_F(FirstReporterTest, AnotherThreadsReadIsHandedToTheDeliveryUnderWay)
{
    Package second = MakePackage(5, 2);
    Layer().ReportRead(hx::NoError, second);
    EXPECT_EQ(sink.Count(), 1u) << "returned without delivering beside the first reporter";
    Release();
    ASSERT_EQ(sink.Count(), 2u);
    EXPECT_EQ(sink.Packages()[1]->size(), 2u);
    EXPECT_EQ(sink.Threads()[1], sink.Threads()[0]) << "delivered by the run under way";
    // From here on every thread starts runs the ordinary way.
    Package third = MakePackage(5, 3);
    Layer().ReportRead(hx::NoError, third);
    ASSERT_EQ(sink.Count(), 3u);
    EXPECT_EQ(stack().GetReceivedPackets(), (sl::ControlConnector::Counts{3, 6}));
}

TEST_F(FirstReporterTest, TimerOnAnotherThreadLeavesTheQueueToTheDeliveryUnderWay)
{
    ReadUnderDataLock(5, {2});
    ASSERT_TRUE(stack().HasReadTimer());
    std::thread timer([this] { Tick(); });
    timer.join();
    EXPECT_EQ(sink.Count(), 1u);
    Release();
    ASSERT_EQ(sink.Count(), 2u);
    EXPECT_EQ(sink.Packages()[1]->size(), 2u);
    EXPECT_FALSE(stack().HasReadTimer()) << "removed by the run that took the queue";
    Tick();
    EXPECT_EQ(sink.Count(), 2u);
}

TEST_F(StackThreadTest, DeleteThisWaitsForAThreadInsideALockedSection)
{
    std::atomic<bool> inside{false};
    std::atomic<bool> left{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        hx::threading::BasicLock<> guard(stack().mDataLock);
        inside = true;
        WaitUntil([&] { return release.load(); });
        left = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
    Layer().mCloseAtOnce = true;
    std::thread releaser([&] { release = true; });
    mControl->DeleteThis();
    mControl = nullptr;
    EXPECT_TRUE(left.load());
    holder.join();
    releaser.join();
}

}  // namespace stack_thread_test
