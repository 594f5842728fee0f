#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "IExternizable.h"
#include "RPC_Server.h"
#include "ReflectedObjects.h"
#include "time/LayerTimer.h"

namespace {

using hx::LayerTimer;
using hx::smart_ptr::Ptr;

class SteppedClock : public LayerTimer::TickSource {
public:
    uint64_t Now() override { return mNowQs; }
    uint64_t mNowQs = 1'000'000;
};

// Records when its private timer fires and with which count.
class TimedObject : public sl::IExternizable {
public:
    TimedObject(const std::string& path, const SteppedClock& clock) : IExternizable(hx::Empty{}), mClock(clock)
    {
        SetPath(path);
    }
    void OnTimerEvent(uint32_t count) override
    {
        mCounts.push_back(count);
        mTimesMs.push_back(mClock.mNowQs / 1000);
        if (mRearmWithZeroDelay) {
            SetTimerEvent(0, 1);
        }
    }
    const SteppedClock& mClock;
    std::vector<uint32_t> mCounts;
    std::vector<uint64_t> mTimesMs;
    bool mRearmWithZeroDelay = false;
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
            mClock.mNowQs += 16'000;
            mTimer.Tick();
        }
    }

    SteppedClock mClock;
    LayerTimer mTimer{16, mClock};
    std::unique_ptr<sl::test::TestServer> mServer;
};

TEST_F(TimerTest, PrivateTimersFireTheirCountAPeriodApart)
{
    Ptr<TimedObject> object(new TimedObject("t", mClock));
    EXPECT_EQ(object->SetTimerEvent(100, 3), hx::sl_ServerNotFound);
    mServer->Publish(object.get());
    Step(3);
    const uint64_t armedMs = mClock.mNowQs / 1000;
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

}  // namespace
