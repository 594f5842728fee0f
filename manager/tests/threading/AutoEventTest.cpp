#include "threading/AutoEvent.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace hx::threading;
using hx::smart_ptr::Ptr;

struct AutoEventTest : ::testing::Test {
    Ptr<Semaphore> sem{new Semaphore};

    int Counts()
    {
        int n = 0;
        while (sem->Wait(0, false)) {
            ++n;
        }
        return n;
    }
};

TEST_F(AutoEventTest, SignalsWhileDisconnectedCollapseIntoOne)
{
    AutoEvent e(EVENT_TASK);
    EXPECT_FALSE(e.Signal());
    EXPECT_FALSE(e.Signal());
    EXPECT_FALSE(e.Signal());
    EXPECT_TRUE(e.IsPending());
    e.Connect(sem);
    EXPECT_FALSE(e.IsPending());
    EXPECT_EQ(Counts(), 1);
    EXPECT_EQ(sem->GetNextEvent(), EVENT_TASK);

    EXPECT_TRUE(e.Signal());
    EXPECT_TRUE(e.Signal());
    EXPECT_EQ(Counts(), 2);
    e.Disconnect();
    EXPECT_FALSE(e.Signal());
    EXPECT_EQ(Counts(), 0);
}

TEST_F(AutoEventTest, ClearedPendingSignalIsNotDelivered)
{
    AutoEvent e(EVENT_FINISH);
    e.Signal();
    e.ClearPending();
    e.Connect(sem);
    EXPECT_EQ(Counts(), 0);
}

TEST_F(AutoEventTest, CountableEventSignalsWhenTicksReachZero)
{
    Ptr<CountableEvent> e(new CountableEvent);
    e->Connect(sem);
    e->IncrementTicks(2);
    e->DecrementTicks();
    EXPECT_EQ(e->GetRemainingTicks(), 1);
    EXPECT_EQ(Counts(), 0);
    e->DecrementTicks();
    EXPECT_EQ(Counts(), 1);
    EXPECT_EQ(sem->GetNextEvent(), EVENT_OBJECT);
    // Below zero nothing is signalled.
    e->DecrementTicks();
    EXPECT_EQ(Counts(), 0);
}

TEST_F(AutoEventTest, WouldBlockWaitFollowsTicksAndPendingSignal)
{
    CountableEvent e(EVENT_POOL_WAKE);
    EXPECT_TRUE(e.WouldBlockWait());
    e.IncrementTicks(1);
    EXPECT_FALSE(e.WouldBlockWait());
    e.DecrementTicks();
    EXPECT_FALSE(e.WouldBlockWait());  // the signal is pending
    e.Connect(sem);
    EXPECT_TRUE(e.WouldBlockWait());
    EXPECT_EQ(Counts(), 1);
    EXPECT_EQ(sem->GetNextEvent(), EVENT_POOL_WAKE);
}

TEST_F(AutoEventTest, IncrementDiscardsUndeliveredSignal)
{
    CountableEvent e;
    e.IncrementTicks(1);
    e.DecrementTicks();
    e.IncrementTicks(1);
    e.Connect(sem);
    EXPECT_EQ(Counts(), 0);
}

TEST_F(AutoEventTest, PrintsTickCounterAddressAndTicks)
{
    CountableEvent e;
    e.IncrementTicks(3);
    std::ostringstream os;
    os << e << ' ' << 10;
    std::string text = os.str();
    EXPECT_EQ(text.rfind(" addr: 0x", 0), 0u);
    EXPECT_NE(text.find(", active ticks: 3 10"), std::string::npos);
}

}  // namespace
