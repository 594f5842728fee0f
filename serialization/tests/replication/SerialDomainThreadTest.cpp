#include "replication/SerialDomain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "TestDomains.h"
#include "TestSinks.h"
#include "ThreadTestSupport.h"

namespace {

using hx::test::ServingThread;
using hx::test::WaitUntil;
using sl::test::CallDomain;
using sl::test::RecordingSink;

TEST(SerialDomainThreadTest, ReceiverOnAThreadOfItsOwnGetsTheFullStateFirstAndCallsInOrder)
{
    ServingThread thread;
    CallDomain sender;
    CallDomain receiver;
    receiver.mFirst.mValue = 0;
    std::atomic<uint32_t> handlerThread{0};
    std::atomic<int> calls{0};
    receiver.mOnCall = [&](uint32_t) {
        handlerThread = hx::threading::GetCurrentThreadNumber();
        ++calls;
    };
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), receiver, thread->GetThreadInfo()), hx::NoError);
    for (uint32_t value = 1; value <= 50; ++value) {
        ASSERT_EQ(sender.mCall.Update(-1, value), hx::NoError);
    }
    ASSERT_TRUE(WaitUntil([&] { return calls.load() == 50; }));
    uint32_t threadNumber = 0;
    std::vector<uint32_t> values;
    uint8_t first = 0;
    thread.Run([&] {
        threadNumber = hx::threading::GetCurrentThreadNumber();
        hx::threading::BasicLock guard(receiver.GetDomainLock());
        values = receiver.mValues;
        first = receiver.mFirst.mValue;
    });
    EXPECT_EQ(handlerThread.load(), threadNumber);
    EXPECT_EQ(first, 0x11);
    ASSERT_EQ(values.size(), 50u);
    for (uint32_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i], i + 1);
    }
    sender.DisconnectAll(sender.GetPort());
}

TEST(SerialDomainThreadTest, SendsFromSeveralThreadsAllArriveWhole)
{
    CallDomain sender;
    CallDomain receiver;
    RecordingSink wire;
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), receiver), hx::NoError);
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), wire), hx::NoError);
    constexpr uint32_t kThreads = 4;
    constexpr uint32_t kCalls = 200;
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; i < kCalls; ++i) {
                EXPECT_EQ(sender.mCall.Update(-1, t * kCalls + i), hx::NoError);
            }
        });
    }
    // Meanwhile receivers come and go.
    for (int round = 0; round < 20; ++round) {
        RecordingSink passing;
        ASSERT_EQ(sender.ConnectSink(sender.GetPort(), passing), hx::NoError);
        sender.DisconnectSink(sender.GetPort(), passing);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    hx::threading::BasicLock guard(receiver.GetDomainLock());
    EXPECT_EQ(receiver.mValues.size(), kThreads * kCalls);
    std::vector<bool> seen(kThreads * kCalls);
    for (uint32_t value : receiver.mValues) {
        ASSERT_LT(value, seen.size());
        seen[value] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(kThreads * kCalls));
    EXPECT_EQ(wire.Count(), 1 + kThreads * kCalls);
}

}  // namespace
