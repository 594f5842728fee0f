#include "Application.h"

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

}  // namespace
