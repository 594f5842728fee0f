#include "replication/SourceConnector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "support/TestSinks.h"
#include "ThreadTestSupport.h"
#include "threading/ThreadObj.h"

namespace {

using hx::test::ServingThread;
using hx::test::WaitUntil;
using sl::test::PackageOf;
using sl::test::RecordingSink;
using sl::test::TestSource;

constexpr uint16_t kThreadPort = 3;

TEST(SourceConnectorThreadTest, SinkWithAThreadReceivesThereQueuedOrAtOnceWhenWrittenThere)
{
    ServingThread thread;
    TestSource source;
    RecordingSink sink;
    ASSERT_EQ(source.ConnectSink(kThreadPort, sink, thread->GetThreadInfo()), hx::NoError);

    // Hold the thread so that the writer is seen to return first.
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    thread->ScheduleOperation(hx::test::Op([&] {
        holding = true;
        WaitUntil([&] { return release.load(); });
    }));
    ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));
    source.GetWriteEvent(kThreadPort)(PackageOf({1}));
    EXPECT_EQ(sink.Count(), 0u);
    release = true;
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() == 1; }));

    uint32_t threadNumber = 0;
    size_t seenAtOnce = 0;
    thread.Run([&] {
        threadNumber = hx::threading::GetCurrentThreadNumber();
        source.GetWriteEvent(kThreadPort)(PackageOf({2}));
        seenAtOnce = sink.Count();
    });
    EXPECT_EQ(seenAtOnce, 2u);
    EXPECT_EQ(sink.Threads(), (std::vector<uint32_t>{threadNumber, threadNumber}));
}

TEST(SourceConnectorThreadTest, ThreadThatHasEndedIsRefusedOrItsPackagesDroppedWithALogLine)
{
    TestSource source;
    RecordingSink sink;
    {
        hx::threading::ThreadObj ended;
        ASSERT_TRUE(ended.Start());
        ended.FinishThread(0);
        hx::test::LogCapture log;
        EXPECT_EQ(source.ConnectSink(kThreadPort, sink, ended.GetThreadInfo()), hx::hx_WrongParameter);
        EXPECT_EQ(log.count(), 1);
        EXPECT_EQ(sink.mReceiveCount.load(), 0);
        EXPECT_EQ(source.HasReceivers(kThreadPort), 0);
    }
    {
        auto thread = std::make_unique<ServingThread>();
        ASSERT_EQ(source.ConnectSink(kThreadPort, sink, (*thread)->GetThreadInfo()), hx::NoError);
        thread.reset();
        hx::test::LogCapture log;
        source.GetWriteEvent(kThreadPort)(PackageOf({1}));
        EXPECT_EQ(log.count(), 1);
        EXPECT_NE(log.last().find("dropped"), std::string::npos);
        EXPECT_EQ(sink.Count(), 0u);
    }
}

// A package queued to a sink's thread does not reach the sink once the
// sink has been taken off the port, whichever way it was taken off.
TEST(SourceConnectorThreadTest, PackagesQueuedToASinksThreadAreDroppedWhenItIsTakenOff)
{
    struct Case {
        const char* name;
        std::function<void(TestSource&, RecordingSink&)> takeOff;
    };
    const Case cases[] = {
        {"disconnect", [](TestSource& source, RecordingSink& sink) { source.DisconnectSink(kThreadPort, sink); }},
        {"disconnect all", [](TestSource& source, RecordingSink&) { source.DisconnectAll(kThreadPort); }},
    };
    for (const Case& c : cases) {
        ServingThread thread;
        TestSource source;
        RecordingSink sink;
        ASSERT_EQ(source.ConnectSink(kThreadPort, sink, thread->GetThreadInfo()), hx::NoError) << c.name;
        std::atomic<bool> holding{false};
        std::atomic<bool> release{false};
        thread->ScheduleOperation(hx::test::Op([&] {
            holding = true;
            WaitUntil([&] { return release.load(); });
        }));
        ASSERT_TRUE(WaitUntil([&] { return holding.load(); })) << c.name;
        source.GetWriteEvent(kThreadPort)(PackageOf({1}));
        c.takeOff(source, sink);
        release = true;
        // Behind the queued delivery: once this has run, so has that.
        thread.Run([] {});
        EXPECT_EQ(sink.Count(), 0u) << c.name;
        EXPECT_EQ(sink.mReceiveCount.load(), 0) << c.name;
        EXPECT_EQ(source.HasReceivers(kThreadPort), 0) << c.name;
    }
}

// Two threads write to one port at once, and the sink that both writes
// reach changes the sinks of that port while the other write is under way.
TEST(SourceConnectorThreadTest, SinkChangesTheSinksOfThePortWhileAnotherThreadWritesThere)
{
    enum Change { kRemoveOne, kRemoveAll, kConnect };
    struct Case {
        const char* name;
        Change change;
        int32_t firstCount;
        int32_t secondCount;
        int32_t lateCount;
        int receivers;
    };
    const Case cases[] = {
        {"one sink", kRemoveOne, 1, 0, 0, 1},
        {"every sink", kRemoveAll, 0, 0, 0, 0},
        // Each write connects it once.
        {"connect", kConnect, 1, 1, 2, 4},
    };
    for (const Case& c : cases) {
        // Left behind, with the threads, when the writes hang.
        auto* source = new TestSource;
        auto* first = new RecordingSink;
        auto* second = new RecordingSink;
        auto* late = new RecordingSink;
        ASSERT_EQ(source->ConnectSink(kThreadPort, *first), hx::NoError);
        ASSERT_EQ(source->ConnectSink(kThreadPort, *second), hx::NoError);
        auto inside = std::make_shared<std::atomic<int>>(0);
        first->mOnWrite = [=](sl::SinkConnector::Package&) {
            ++*inside;
            WaitUntil([&] { return inside->load() >= 2; });
            switch (c.change) {
            case kRemoveOne:
                source->DisconnectSink(kThreadPort, *second);
                break;
            case kRemoveAll:
                source->DisconnectAll(kThreadPort);
                break;
            case kConnect:
                EXPECT_EQ(source->ConnectSink(kThreadPort, *late), hx::NoError);
                break;
            }
        };
        auto write = [=] { source->GetWriteEvent(kThreadPort)(PackageOf({1})); };
        ASSERT_TRUE(hx::test::RunBounded({write, write})) << c.name;
        EXPECT_EQ(first->mReceiveCount.load(), c.firstCount) << c.name;
        EXPECT_EQ(second->mReceiveCount.load(), c.secondCount) << c.name;
        EXPECT_EQ(late->mReceiveCount.load(), c.lateCount) << c.name;
        EXPECT_EQ(source->HasReceivers(kThreadPort), c.receivers) << c.name;
        // Writes under way when it was connected did not reach it.
        EXPECT_EQ(late->Count(), 0u) << c.name;
        delete late;
        delete second;
        delete first;
        delete source;
    }
}

// A connect waits for a write to a port, and a figure of the source is
// asked for behind the connect, while the write's sink asks for another port.
TEST(SourceConnectorThreadTest, FiguresOfTheSourceBehindAConnectLetAWriteAskForAPort)
{
    constexpr uint16_t kOtherPort = 4;
    struct Case {
        const char* name;
        std::function<void(const TestSource&)> figure;
    };
    const Case cases[] = {
        {"connections", [](const TestSource& source) { (void)source.GetNumberConnectedSinks(); }},
        {"sink-id mask",
         [](const TestSource& source) {
             hx::BitArray mask;
             source.GetSinkIdMask(kThreadPort, mask);
         }},
        {"dump",
         [](const TestSource& source) {
             std::ostringstream dump;
             dump << source;
         }},
    };
    for (const Case& c : cases) {
        // Left behind, with the threads, when they hang.
        auto* source = new TestSource;
        auto* sink = new RecordingSink;
        auto* late = new RecordingSink;
        ASSERT_EQ(source->ConnectSink(kThreadPort, *sink), hx::NoError);
        auto writing = std::make_shared<std::atomic<bool>>(false);
        auto connecting = std::make_shared<std::atomic<pid_t>>(0);
        auto asking = std::make_shared<std::atomic<pid_t>>(0);
        sink->mOnWrite = [=](sl::SinkConnector::Package&) {
            *writing = true;
            WaitUntil([&] { return asking->load() != 0; });
            hx::test::WaitUntilSleeping(asking->load());
            (void)source->HasReceivers(kOtherPort);
        };
        auto write = [=] { source->GetWriteEvent(kThreadPort)(PackageOf({1})); };
        auto connect = [=] {
            WaitUntil([&] { return writing->load(); });
            *connecting = hx::test::KernelThreadId();
            source->ConnectSink(kThreadPort, *late);
        };
        auto ask = [=, figure = c.figure] {
            WaitUntil([&] { return connecting->load() != 0; });
            hx::test::WaitUntilSleeping(connecting->load());
            *asking = hx::test::KernelThreadId();
            figure(*source);
        };
        ASSERT_TRUE(hx::test::RunBounded({write, connect, ask})) << c.name;
        EXPECT_EQ(source->HasReceivers(kThreadPort), 2) << c.name;
        delete late;
        delete sink;
        delete source;
    }
}

}  // namespace
