#include "Lockable.h"

#include <gtest/gtest.h>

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

}  // namespace
