// The keep-alive of one connection: the pinger's pings reach the peer on
// their port, and a connected stack that hears nothing for the bound is
// closed as lost, on a pool thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ErrorCause.h"
#include "LogCapture.h"
#include "ThreadTestSupport.h"
#include "rpc/ConnectionKeepAlive.h"
#include "rpc/RPC_Server.h"
#include "stack/ControlConnector.h"
#include "support/HandTicks.h"
#include "support/StubStack.h"
#include "support/TestSinks.h"
#include "time/LayerTimer.h"

namespace {

using hx::smart_ptr::Ptr;

// The stack's top sink: what the keep-alive writes, with the port record
// it asked for.
class PortSink : public sl::SinkConnector {
public:
    ~PortSink() override { disconnect_all(); }
    void WriteEvent(Package& package) override
    {
        // A call message's text travels in the second list.
        std::string text(package->mSecondList.size(), '\0');
        if (!text.empty()) {
            package->mSecondList.copy(text.data());
        }
        std::lock_guard<std::mutex> guard(mLock);
        mWritten.push_back({package->mClassId, text});
    }
    void StartReceive(uint16_t port) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mReceiving.push_back(port);
    }
    void StopReceive(uint16_t port) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStopped.push_back(port);
    }
    uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }

    std::vector<std::pair<uint16_t, std::string>> Written() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mWritten;
    }

    mutable std::mutex mLock;
    std::vector<std::pair<uint16_t, std::string>> mWritten;
    std::vector<uint16_t> mReceiving;
    std::vector<uint16_t> mStopped;
};

// A connection whose state, receive count and close the test sets and reads.
class WatchedStack : public sl::test::StubStack {
public:
    using Package = sl::SinkConnector::Package;

    hx::ErrorID Close(hx::ErrorID reason) override
    {
        ++mCloses;
        mCloseReason = reason;
        mConnected = false;
        return hx::NoError;
    }
    void SetMaxTimeOut(int32_t ms) override { mMaxTimeOut = ms; }
    Counts GetReceivedPackets() const override { return {mReceived.load(), mReceived.load() * 40}; }
    int32_t GetMaxTimeOut() const override { return mMaxTimeOut.load(); }
    bool IsClosed() const override { return !mConnected.load(); }
    bool IsConnected() const override { return mConnected.load(); }
    sl::SourceConnector* GetTopSourceConnector() override { return &mSource; }
    sl::SinkConnector* GetTopSinkConnector() override { return &mSink; }

    // A package from the peer on the ping port, as the stack delivers it.
    void PeerPings()
    {
        Package package(new sl::SerialScatterGather());
        package->mClassId = sl::ConnectionKeepAlive::kPingPort;
        mSource.GetWriteEvent(sl::ConnectionKeepAlive::kPingPort)(package);
        ++mReceived;
    }

    PortSink mSink;
    sl::test::TestSource mSource;
    std::atomic<bool> mConnected{true};
    std::atomic<uint32_t> mReceived{0};
    std::atomic<int32_t> mMaxTimeOut{180000};
    std::atomic<int> mCloses{0};
    std::atomic<hx::ErrorID> mCloseReason{hx::NoError};
};

class ConnectionKeepAliveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(hx::LayerTimer::GetSingletonPtr(), &mTimer);
        mPinger = sl::ConnectionKeepAlive::CreatePinger("pinger");
        mKeepAlive = std::make_unique<sl::ConnectionKeepAlive>(*mPinger, mStack, "the server");
        hx::ErrorCause::Clear();
    }
    void TearDown() override
    {
        mKeepAlive.reset();
        sl::RPC_Server::Destroy(mPinger);
        hx::ErrorCause::Clear();
        hx::LayerTimer::ReleaseSingleton();
    }
    uint64_t NowMs() const { return mClock.mNow / 1000; }
    void StepMs(uint64_t ms)
    {
        for (uint64_t passed = 0; passed < ms; passed += 16) {
            mClock.mNow += 16'000;
            mTimer.Tick();
        }
    }
    bool Closed() const
    {
        return hx::test::WaitUntil([this] { return mStack->mCloses.load() > 0; });
    }

    sl::test::HandTicks mClock;
    hx::LayerTimer mTimer{16, mClock};
    Ptr<WatchedStack> mStack{new WatchedStack()};
    sl::RPC_Server* mPinger = nullptr;
    std::unique_ptr<sl::ConnectionKeepAlive> mKeepAlive;
};

TEST_F(ConnectionKeepAliveTest, PingsReachThePeerOnTheirPortOnlyWhileWatched)
{
    EXPECT_EQ(mStack->mSink.mReceiving, std::vector<uint16_t>{sl::ConnectionKeepAlive::kPingPort})
        << "the port record the pings travel under";
    StepMs(3 * sl::RPC_Server::PING_PERIOD_MS);
    EXPECT_TRUE(mStack->mSink.Written().empty()) << "pinged before the connection was up";
    mKeepAlive->Start();
    StepMs(2 * sl::RPC_Server::PING_PERIOD_MS + 100);
    const auto written = mStack->mSink.Written();
    ASSERT_GE(written.size(), 2u);
    for (const auto& [port, text] : written) {
        EXPECT_EQ(port, sl::ConnectionKeepAlive::kPingPort);
        EXPECT_NE(text.find("Ping"), std::string::npos) << text;
    }
    mKeepAlive->Stop();
    StepMs(2 * sl::RPC_Server::PING_PERIOD_MS);
    EXPECT_EQ(mStack->mSink.Written().size(), written.size());
}

TEST_F(ConnectionKeepAliveTest, AConnectionSilentForTheBoundIsClosedAsLostOnce)
{
    const struct {
        const char* what;
        uint32_t bound;       // given to Start
        int32_t maxTimeOut;   // the stack's
        uint64_t expectedMs;  // the silence that closes
    } cases[] = {
        {"its own bound", 3000, 180000, 3000},
        {"the stack's maximum time-out", 0, 5000, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mKeepAlive.reset();
        mStack = Ptr<WatchedStack>(new WatchedStack());
        mStack->mMaxTimeOut = c.maxTimeOut;
        mKeepAlive = std::make_unique<sl::ConnectionKeepAlive>(*mPinger, mStack, "the server");
        hx::ErrorCause::Clear();
        mKeepAlive->Start(c.bound);
        mStack->PeerPings();
        const uint64_t start = NowMs();
        mKeepAlive->Check(start);
        mKeepAlive->Check(start + c.expectedMs - 1);
        EXPECT_EQ(mStack->mCloses.load(), 0);
        hx::test::LogCapture log;
        mKeepAlive->Check(start + c.expectedMs);
        ASSERT_TRUE(Closed());
        EXPECT_EQ(mStack->mCloseReason.load(), hx::sl_ConnectionClosed);
        EXPECT_EQ(log.count(), 1);
        EXPECT_EQ(hx::ErrorCause::Peek(), "nothing came from the server for " + std::to_string(c.expectedMs / 1000) +
                                              " s");
        EXPECT_FALSE(mKeepAlive->IsWatching());
        mStack->mConnected = true;
        mKeepAlive->Check(start + 10 * c.expectedMs);
        EXPECT_EQ(mStack->mCloses.load(), 1) << "closed once";
    }
}

// The peer's pings keep the count moving; a stall shorter than the bound
// that lifts again is survived, and silence counts from the last package.
TEST_F(ConnectionKeepAliveTest, WhatArrivesKeepsTheConnectionAndAStallThatLiftsIsSurvived)
{
    constexpr uint32_t kBound = 4000;
    mKeepAlive->Start(kBound);
    uint64_t now = NowMs();
    for (int ping = 0; ping < 20; ++ping) {
        now += sl::RPC_Server::PING_PERIOD_MS;
        mStack->PeerPings();
        mKeepAlive->Check(now);
    }
    // A stall just short of the bound, then the pings come again.
    mKeepAlive->Check(now + kBound - 1);
    ++mStack->mReceived;
    mKeepAlive->Check(now + kBound);
    const uint64_t last = now + kBound;
    mKeepAlive->Check(last + kBound - 1);
    EXPECT_EQ(mStack->mCloses.load(), 0);
    EXPECT_TRUE(mKeepAlive->IsWatching());
    mKeepAlive->Check(last + kBound);
    EXPECT_TRUE(Closed());
}

// A connect under way or a close has bounds of its own, a stopped watch
// judges nothing, and a peer that never pinged may stay quiet.
TEST_F(ConnectionKeepAliveTest, OnlyAConnectedWatchedStackWhosePeerPingsIsJudged)
{
    mKeepAlive->Start(1000);
    ++mStack->mReceived;
    mKeepAlive->Check(NowMs());
    mKeepAlive->Check(NowMs() + 60000);
    EXPECT_EQ(mStack->mCloses.load(), 0) << "a peer that never pinged was judged";
    mStack->PeerPings();
    const uint64_t start = NowMs();
    mStack->mConnected = false;
    mKeepAlive->Check(start + 5000);
    mStack->mConnected = true;
    mKeepAlive->Stop();
    mKeepAlive->Check(start + 10000);
    EXPECT_EQ(mStack->mCloses.load(), 0);
    // Started again (a new connection, whose peer pings again), the silence
    // counts afresh.
    mKeepAlive->Start(1000);
    mStack->PeerPings();
    mKeepAlive->Check(NowMs());
    mKeepAlive->Check(NowMs() + 999);
    EXPECT_EQ(mStack->mCloses.load(), 0);
    // The timer looks on its own.
    StepMs(1000 + 2 * sl::ConnectionKeepAlive::kCheckPeriodMs);
    EXPECT_TRUE(Closed());
}

}  // namespace
