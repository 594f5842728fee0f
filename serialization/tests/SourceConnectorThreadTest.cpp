#include "SourceConnector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TestSinks.h"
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

}  // namespace
