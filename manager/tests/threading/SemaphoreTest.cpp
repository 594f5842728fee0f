#include "threading/Semaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace hx::threading;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SemaphoreTest, CountsAndCodesAreKeptApart)
{
    Semaphore s;
    s.Release(EVENT_TASK);
    s.Release(EVENT_TASK);
    EXPECT_EQ(s.GetPendingEvents(), 2);
    EXPECT_TRUE(s.Wait(0, false));
    EXPECT_TRUE(s.Wait(0, false));
    EXPECT_FALSE(s.Wait(0, false));
    EXPECT_EQ(s.GetNextEvent(), EVENT_TASK);
    EXPECT_EQ(s.GetNextEvent(), EVENT_TASK);
    EXPECT_EQ(s.GetNextEvent(), EVENT_NONE);
}

TEST(SemaphoreTest, TimeoutIsMarkedOnlyWhenAsked)
{
    Semaphore s;
    auto start = Clock::now();
    EXPECT_FALSE(s.Wait(50, true));
    EXPECT_GE(Clock::now() - start, 45ms);
    EXPECT_EQ(s.GetPendingEvents(), 1);
    EXPECT_EQ(s.GetNextEvent(), EVENT_TIMEOUT);

    EXPECT_FALSE(s.Wait(20, false));
    EXPECT_EQ(s.GetPendingEvents(), 0);
    // The marker carries no count.
    EXPECT_FALSE(s.Wait(0, false));
}

TEST(SemaphoreTest, LongestTimeoutWaitsForRelease)
{
    hx::smart_ptr::Ptr<Semaphore> s(new Semaphore);
    std::thread releaser([s] {
        std::this_thread::sleep_for(20ms);
        s->Release(EVENT_OBJECT);
    });
    // The largest limited time-out must not overflow into an immediate time-out.
    EXPECT_TRUE(s->Wait(0xFFFFFFFE, true));
    EXPECT_EQ(s->GetNextEvent(), EVENT_OBJECT);
    releaser.join();

    s->Release(EVENT_FINISH);
    EXPECT_TRUE(s->Wait(kInfinite, true));
    EXPECT_EQ(s->GetNextEvent(), EVENT_FINISH);
}

}  // namespace
