// The lock that keeps a second client out of a home.
#include "HomeLock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "support/UserDatabase.h"

namespace {

// Without HOME the lock is in the home the user database names, never at
// the root; a user without a home has no lock path at all.
TEST(HomeLockTest, WithoutHomeTheLockIsInTheUserDatabasesHome)
{
    const platform::test::ScopedVariable home("HOME", nullptr);
    const platform::test::ScopedVariable configHome("XDG_CONFIG_HOME", nullptr);
    const std::string database = platform::test::DatabaseHome(::getuid());
    ASSERT_FALSE(database.empty());
    EXPECT_EQ(HomeLock::DefaultPath(), database + "/.config/hx-client.lock");
    const std::optional<std::string> none =
        platform::test::InWorld({std::nullopt, platform::test::kUnknownUser}, [] { return HomeLock::DefaultPath(); });
    if (!none) {
        GTEST_SKIP() << "a child of another user takes root";
    }
    EXPECT_EQ(*none, "");
}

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
