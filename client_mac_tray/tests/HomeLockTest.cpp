// The lock that keeps a second client out of a home.
#include "HomeLock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace {

TEST(HomeLockTest, ASecondHolderIsToldTheFirstOnesPid)
{
    hx::test::TempDir dir;
    const std::string path = dir.File("config/hx-client.lock");
    pid_t holder = -1;
    std::string problem;
    {
        HomeLock first;
        ASSERT_EQ(first.Take(path, holder, problem), HomeLock::Result::Taken) << problem;
        EXPECT_EQ(hx::test::ReadFile(path), std::to_string(::getpid()) + "\n");
        HomeLock second;
        EXPECT_EQ(second.Take(path, holder, problem), HomeLock::Result::HeldByOther);
        EXPECT_EQ(holder, ::getpid());
    }
    // released with its holder
    HomeLock again;
    EXPECT_EQ(again.Take(path, holder, problem), HomeLock::Result::Taken);
}

TEST(HomeLockTest, ALockLeftBehindIsTakenOverWhateverItHolds)
{
    hx::test::TempDir dir;
    const std::string path = dir.File("hx-client.lock");
    const std::string lefts[] = {"999999999\n", "", "no pid at all", std::string(100, '7')};
    for (const std::string& left : lefts) {
        hx::test::WriteFile(path, left);
        HomeLock lock;
        pid_t holder = -1;
        std::string problem;
        EXPECT_EQ(lock.Take(path, holder, problem), HomeLock::Result::Taken) << left;
        EXPECT_EQ(hx::test::ReadFile(path), std::to_string(::getpid()) + "\n") << left;
    }
}

TEST(HomeLockTest, ALinkInItsPlaceIsNotFollowed)
{
    hx::test::TempDir dir;
    const std::string path = dir.File("hx-client.lock");
    const std::string target = dir.File("elsewhere");
    hx::test::WriteFile(target, "kept");
    std::filesystem::create_symlink(target, path);
    HomeLock lock;
    pid_t holder = -1;
    std::string problem;
    EXPECT_EQ(lock.Take(path, holder, problem), HomeLock::Result::Failed);
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(hx::test::ReadFile(target), "kept");
}

}  // namespace
