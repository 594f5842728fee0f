// What waits for the user leaves the machines only once the thread holds
// none of their locks.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "statemachines/MachineLock.h"

namespace {

TEST(MachineLockTest, WorkRunsOnceTheThreadsLastMachineLockIsReleased)
{
    MachineLock startup;
    MachineLock inSession;
    std::vector<std::string> done;
    MachineLock::AfterMachines([&] { done.push_back("free"); });
    EXPECT_EQ(done, std::vector<std::string>{"free"}) << "no lock held: at once";
    {
        std::lock_guard<MachineLock> outer(startup);
        {
            // Nested, recursive and another machine's: all count.
            std::lock_guard<MachineLock> again(startup);
            std::lock_guard<MachineLock> inner(inSession);
            EXPECT_TRUE(MachineLock::AnyHeldByCurrentThread());
            MachineLock::AfterMachines([&] { done.push_back("first"); });
        }
        MachineLock::AfterMachines([&] { done.push_back("second"); });
        EXPECT_EQ(done.size(), 1u) << "the outer hold still keeps it";
    }
    EXPECT_FALSE(MachineLock::AnyHeldByCurrentThread());
    EXPECT_EQ(done, (std::vector<std::string>{"free", "first", "second"}));
}

TEST(MachineLockTest, WorkThatTakesAMachineLockLeavesItsOwnForItsRelease)
{
    MachineLock machine;
    std::vector<std::string> done;
    {
        std::lock_guard<MachineLock> guard(machine);
        MachineLock::AfterMachines([&] {
            EXPECT_FALSE(MachineLock::AnyHeldByCurrentThread());
            std::lock_guard<MachineLock> again(machine);
            MachineLock::AfterMachines([&] { done.push_back("inner"); });
            done.push_back("outer");
        });
    }
    EXPECT_EQ(done, (std::vector<std::string>{"outer", "inner"}));
}

TEST(MachineLockTest, TryLockCountsAsAHold)
{
    MachineLock machine;
    bool ran = false;
    ASSERT_TRUE(machine.try_lock());
    MachineLock::AfterMachines([&] { ran = true; });
    EXPECT_FALSE(ran);
    machine.unlock();
    EXPECT_TRUE(ran);
}

}  // namespace
