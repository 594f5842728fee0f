#include "appkit/Application.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override { platform::ResetApplication(); }
    void TearDown() override { platform::ResetApplication(); }
};

TEST_F(ApplicationTest, LoadSucceedsUnlessSwitchedToFail)
{
    EXPECT_TRUE(platform::NSApplicationLoad());
    platform::SetApplicationLoadFails(true);
    EXPECT_FALSE(platform::NSApplicationLoad());
    platform::SetApplicationLoadFails(false);
    EXPECT_TRUE(platform::NSApplicationLoad());
    EXPECT_EQ(platform::ApplicationLoadCalls(), 3u);
}

TEST_F(ApplicationTest, DetachedThreadRunsElsewhereAndMakesProcessMultithreaded)
{
    EXPECT_FALSE(platform::IsMultiThreaded());
    std::thread::id ranOn;
    platform::DetachNewThread([](void* arg) { *static_cast<std::thread::id*>(arg) = std::this_thread::get_id(); },
                              &ranOn);
    EXPECT_NE(ranOn, std::thread::id());
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(platform::IsMultiThreaded());
}

TEST_F(ApplicationTest, ActiveFlagAndMainMenuAreWhatTheTestSet)
{
    EXPECT_FALSE(platform::NSAppIsActive());
    EXPECT_FALSE(platform::NSAppHasMainMenu());
    EXPECT_EQ(platform::NSAppMenuBarHeight(), 0);
    platform::SetApplicationActive(true);
    platform::SetMainMenu(22);
    EXPECT_TRUE(platform::NSAppIsActive());
    EXPECT_TRUE(platform::NSAppHasMainMenu());
    EXPECT_EQ(platform::NSAppMenuBarHeight(), 22);
    EXPECT_EQ(platform::NSAppContextID(), platform::CGSDefaultConnection());
}

TEST_F(ApplicationTest, PoolsLiveUntilDrained)
{
    const int64_t live = platform::LiveAutoreleasePools();
    platform::NSAutoreleasePool* pool = platform::NSAutoreleasePoolCreate();
    EXPECT_EQ(platform::LiveAutoreleasePools(), live + 1);
    platform::NSAutoreleasePoolDrain(pool);
    EXPECT_EQ(platform::LiveAutoreleasePools(), live);
}

}  // namespace
