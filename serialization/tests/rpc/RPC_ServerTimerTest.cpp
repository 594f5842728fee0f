#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "support/HandTicks.h"
#include "rpc/IExternizable.h"
#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "support/ServerPeers.h"
#include "support/TestSinks.h"
#include "rpc/RPC_Server.h"
#include "support/ReflectedObjects.h"
#include "time/LayerTimer.h"

namespace {

using hx::LayerTimer;
using hx::smart_ptr::Ptr;

// Records when its private timer fires and with which count.
class TimedObject : public sl::IExternizable {
public:
    TimedObject(const std::string& path, const sl::test::HandTicks& clock) : IExternizable(hx::Empty{}), mClock(clock)
    {
        SetPath(path);
    }
    void OnTimerEvent(uint32_t count) override
    {
        mCounts.push_back(count);
        mTimesMs.push_back(mClock.mNow / 1000);
        if (mOnFire) {
            mOnFire();
        }
        if (mRearmWithZeroDelay) {
            SetTimerEvent(0, 1);
        }
    }
    const sl::test::HandTicks& mClock;
    std::vector<uint32_t> mCounts;
    std::vector<uint64_t> mTimesMs;
    bool mRearmWithZeroDelay = false;
    std::function<void()> mOnFire;
};

// A server on a layer timer stepped by hand, 16 ms per tick.
class TimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(LayerTimer::GetSingletonPtr(), &mTimer);
        mServer = std::make_unique<sl::test::TestServer>("node/");
    }
    void TearDown() override
    {
        mServer.reset();
        LayerTimer::ReleaseSingleton();
    }
    void Step(int ticks)
    {
        for (int i = 0; i < ticks; ++i) {
            mClock.mNow += 16'000;
            mTimer.Tick();
        }
    }

    sl::test::HandTicks mClock;
    LayerTimer mTimer{16, mClock};
    std::unique_ptr<sl::test::TestServer> mServer;
};

TEST_F(TimerTest, PrivateTimersFireTheirCountAPeriodApart)
{
    Ptr<TimedObject> object(new TimedObject("t", mClock));
    EXPECT_EQ(object->SetTimerEvent(100, 3), hx::sl_ServerNotFound);
    mServer->Publish(object.get());
    Step(3);
    const uint64_t armedMs = mClock.mNow / 1000;
    ASSERT_EQ(object->SetTimerEvent(100, 3), hx::NoError);
    Step(40);
    EXPECT_EQ(object->mCounts, (std::vector<uint32_t>{2, 1, 0}));
    ASSERT_EQ(object->mTimesMs.size(), 3u);
    uint64_t previous = armedMs;
    for (uint64_t firedMs : object->mTimesMs) {
        EXPECT_GE(firedMs - previous, 100u);
        EXPECT_LE(firedMs - previous, 100u + sl::RPC_Server::TIMER_EVENT_PERIOD_MS + 16u);
        previous = firedMs;
    }
    EXPECT_EQ(object->mTimerKey, 0u);
}

TEST_F(TimerTest, CancelledAndReplacedTimersLeaveNoEntry)
{
    Ptr<TimedObject> object(new TimedObject("t", mClock));
    mServer->Publish(object.get());
    Step(3);
    ASSERT_EQ(object->SetTimerEvent(100, 1), hx::NoError);
    ASSERT_EQ(object->SetTimerEvent(200, 1), hx::NoError);
    Step(9);
    EXPECT_TRUE(object->mCounts.empty());
    Step(9);
    EXPECT_EQ(object->mCounts, (std::vector<uint32_t>{0}));

    ASSERT_EQ(object->SetTimerEvent(100, 2), hx::NoError);
    ASSERT_EQ(object->SetTimerEvent(100, 0), hx::NoError);
    Step(30);
    EXPECT_EQ(object->mCounts.size(), 1u);
}

TEST_F(TimerTest, AZeroDelayFromAHandlerWaitsForTheNextTick)
{
    Ptr<TimedObject> object(new TimedObject("t", mClock));
    mServer->Publish(object.get());
    Step(3);
    object->mRearmWithZeroDelay = true;
    ASSERT_EQ(object->SetTimerEvent(0, 1), hx::NoError);
    Step(3);
    EXPECT_EQ(object->mCounts.size(), 1u);
    Step(3);
    EXPECT_EQ(object->mCounts.size(), 2u);
    object->mRearmWithZeroDelay = false;
}

TEST_F(TimerTest, DestroyedObjectsCancelTheirTimer)
{
    {
        Ptr<TimedObject> object(new TimedObject("t", mClock));
        mServer->Publish(object.get());
        ASSERT_EQ(object->SetTimerEvent(50, 5), hx::NoError);
    }
    Step(30);
}

// Steps the server's timer from its own destructor, as the timer thread may
// tick while another thread lets go of the object's last count: the entry is
// still there until the base part goes, but the object's own members are
// already gone.
class EndingTimedObject : public TimedObject {
public:
    EndingTimedObject(const std::string& path, const sl::test::HandTicks& clock, std::function<void()> onDestruction)
        : TimedObject(path, clock), mOnDestruction(std::move(onDestruction))
    {
    }
    ~EndingTimedObject() override { mOnDestruction(); }
    std::function<void()> mOnDestruction;
};

TEST_F(TimerTest, ATimerOfAnObjectBeingDestroyedDoesNotFire)
{
    size_t firedDuringDestruction = 0;
    EndingTimedObject* raw = nullptr;
    Ptr<EndingTimedObject> ending(new EndingTimedObject("ending", mClock, [&] {
        Step(10);
        firedDuringDestruction = raw->mCounts.size();
    }));
    raw = ending.get();
    mServer->Publish(ending.get());
    ASSERT_EQ(ending->SetTimerEvent(50, 1), hx::NoError);
    ending = nullptr;
    EXPECT_EQ(firedDuringDestruction, 0u);

    // An object nobody counts still fires, and a counted one is held while
    // its handler runs.
    TimedObject uncounted("plain", mClock);
    mServer->Publish(&uncounted);
    ASSERT_EQ(uncounted.SetTimerEvent(50, 1), hx::NoError);
    Ptr<TimedObject> counted(new TimedObject("counted", mClock));
    mServer->Publish(counted.get());
    int32_t countInHandler = -1;
    counted->mOnFire = [&] { countInHandler = counted->GetRefCount(); };
    ASSERT_EQ(counted->SetTimerEvent(50, 1), hx::NoError);
    const int32_t outside = counted->GetRefCount();
    Step(10);
    EXPECT_EQ(uncounted.mCounts.size(), 1u);
    EXPECT_EQ(countInHandler, outside + 1);
}

// Ends its server for good from its timer handler.
class ServerEndingObject : public TimedObject {
public:
    using TimedObject::TimedObject;
    void OnTimerEvent(uint32_t count) override
    {
        TimedObject::OnTimerEvent(count);
        sl::RPC_Server::Destroy(*mServer);
    }
    sl::RPC_Server** mServer = nullptr;
};

TEST_F(TimerTest, AServerDestroyedByATimerHandlerEndsAfterThePass)
{
    Ptr<ServerEndingObject> ending(new ServerEndingObject("end", mClock));
    Ptr<TimedObject> other(new TimedObject("other", mClock));
    ending->mServer = &mServer->mServer;
    mServer->Publish(ending.get());
    mServer->Publish(other.get());
    ASSERT_EQ(ending->SetTimerEvent(50, 1), hx::NoError);
    ASSERT_EQ(other->SetTimerEvent(50, 1), hx::NoError);
    Step(10);
    EXPECT_EQ(mServer->mServer, nullptr);
    EXPECT_EQ(ending->mCounts.size(), 1u);
    EXPECT_FALSE(ending->mRpcServer);
    EXPECT_FALSE(other->mRpcServer);
}

// Keeps the clock times at which a sink received a ping.
class PingLog {
public:
    PingLog(sl::test::RecordingSink& sink, const sl::test::HandTicks& clock)
    {
        sink.mOnWrite = [this, &clock](sl::SinkConnector::Package& package) {
            for (const sl::test::SentCall& call : sl::test::CallsIn(sl::test::PacketText(*package))) {
                if (call.mReference == "RpcServerBios" && call.mMethod == "Ping") {
                    mTimesMs.push_back(clock.mNow / 1000);
                }
            }
        };
    }
    std::vector<uint64_t> mTimesMs;
};

TEST_F(TimerTest, TheKeepAlivePingGoesToEveryChannelEvery2500ms)
{
    sl::test::TestServer pinging("ping/", true, true);
    sl::test::RecordingSink first;
    sl::test::RecordingSink second;
    pinging->ConnectSink(0, first);
    pinging->ConnectSink(0, second);
    PingLog pings(first, mClock);
    PingLog others(second, mClock);
    const uint64_t constructedMs = mClock.mNow / 1000;
    const uint64_t periodMs = sl::RPC_Server::TIMER_EVENT_PERIOD_MS;
    Step(static_cast<int>((2500 - periodMs) / 16));
    EXPECT_TRUE(pings.mTimesMs.empty());
    Step(static_cast<int>(3 * 2500 / 16));
    ASSERT_EQ(pings.mTimesMs.size(), 3u);
    EXPECT_EQ(others.mTimesMs, pings.mTimesMs);
    uint64_t previous = constructedMs;
    for (uint64_t pingMs : pings.mTimesMs) {
        EXPECT_GE(pingMs - previous, 2500u);
        EXPECT_LT(pingMs - previous, 2500u + periodMs);
        previous = pingMs;
    }
    // The server without pings stays silent.
    sl::test::RecordingSink quiet;
    (*mServer)->ConnectSink(0, quiet);
    Step(static_cast<int>(3000 / 16));
    EXPECT_EQ(quiet.Count(), 0u);
    (*mServer)->DisconnectAll(0);
    pinging->DisconnectAll(0);
}

// Moves the clock on inside each invocation it hears.
class SlowCall : public hx::delegate::comfort::CallBack {
public:
    explicit SlowCall(sl::test::HandTicks& clock) : mClock(clock) {}
    void OnInvoked(sl::IExternizable*, std::string) { mClock.mNow += mTakesQs; }
    sl::test::HandTicks& mClock;
    uint64_t mTakesQs = 0;
};

TEST_F(TimerTest, CallsOverEightyMillisecondsAreLogged)
{
    Ptr<sl::test::GadgetServer> gadget(new sl::test::GadgetServer("g"));
    mServer->Publish(gadget.get());
    SlowCall slow(mClock);
    gadget->mLocalInvokeEvent.connect(&slow, &SlowCall::OnInvoked);
    for (const uint64_t takesQs : {80'000u, 80'001u}) {
        hx::test::LogCapture log;
        slow.mTakesQs = takesQs;
        Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText("<Msg><Cmd ref=\"g\" foo=\"Ping\"/></Msg>");
        (*mServer)->WriteEvent(package);
        if (takesQs <= 80'000u) {
            EXPECT_EQ(log.count(), 0);
            continue;
        }
        ASSERT_EQ(log.count(), 1);
        EXPECT_EQ(log.levels().back(), hx::LogError);
        const std::string line = log.last();
        EXPECT_NE(line.find("RPC_Server"), std::string::npos);
        EXPECT_NE(line.find(" : call to g::Ping last for 80001qs, max. 10000 are allowed!"), std::string::npos)
            << line;
    }
    gadget->mLocalInvokeEvent.disconnect(&slow, &SlowCall::OnInvoked);
    EXPECT_EQ(gadget->mPings, 2);
}

// Keeps the waits of ShutDown instead of sleeping.
struct ShutDownWaits {
    static inline std::vector<uint32_t> sWaits;
    static void Record(uint32_t ms) { sWaits.push_back(ms); }
};

TEST_F(TimerTest, ShutDownWaitsTenMillisecondsEachTime)
{
    ShutDownWaits::sWaits.clear();
    const sl::RPC_Server::WaitFunction saved = sl::RPC_Server::SetShutDownWait(&ShutDownWaits::Record);
    (*mServer)->ShutDown();
    (*mServer)->ShutDown();
    mServer.reset();
    sl::RPC_Server::SetShutDownWait(saved);
    // Destroy shuts down, and so does the destructor after it.
    EXPECT_EQ(ShutDownWaits::sWaits, (std::vector<uint32_t>{10, 10, 10, 10}));
}

}  // namespace
