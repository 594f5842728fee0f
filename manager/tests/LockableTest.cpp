#include "Lockable.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(LockableTest, KnowsWhetherTheCallingThreadHoldsIt)
{
    hx::threading::Lockable lock;
    EXPECT_FALSE(lock.IsHeldByCurrentThread());
    {
        hx::threading::BasicLock<> outer(lock);
        EXPECT_TRUE(lock.IsHeldByCurrentThread());
        {
            hx::threading::BasicLock<> inner(lock);
            EXPECT_TRUE(lock.IsHeldByCurrentThread());
        }
        EXPECT_TRUE(lock.IsHeldByCurrentThread());
    }
    EXPECT_FALSE(lock.IsHeldByCurrentThread());
    ASSERT_TRUE(lock.try_lock());
    EXPECT_TRUE(lock.IsHeldByCurrentThread());
    lock.unlock();
    EXPECT_FALSE(lock.IsHeldByCurrentThread());
}

TEST(LockableTest, AnotherThreadNeverPassesForTheHolder)
{
    hx::threading::Lockable lock;
    hx::threading::BasicLock<> held(lock);
    bool heldThere = true;
    bool tookIt = true;
    std::thread other([&] {
        heldThere = lock.IsHeldByCurrentThread();
        tookIt = lock.try_lock();
        if (tookIt) {
            lock.unlock();
        }
    });
    other.join();
    EXPECT_FALSE(heldThere);
    EXPECT_FALSE(tookIt);
    EXPECT_TRUE(lock.IsHeldByCurrentThread());
}

}  // namespace
