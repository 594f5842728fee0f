#include "system/Sessions.h"

#include <gtest/gtest.h>

namespace {

class SessionsTest : public ::testing::Test {
protected:
    void TearDown() override { platform::ResetSessions(); }
};

TEST_F(SessionsTest, ThisPlatformHasOneActiveSessionAndOneDesktop)
{
    EXPECT_EQ(platform::StartSession(), 0);
    EXPECT_EQ(platform::CurrentInputSession(), 0);
    EXPECT_TRUE(platform::IsSessionActive(0));
    EXPECT_TRUE(platform::IsSessionActive(4));
    EXPECT_EQ(platform::CurrentDesktopName(), "Workspace1");
}

TEST_F(SessionsTest, TheHooksSetEveryAnswerAndTheResetRestoresThem)
{
    platform::SessionState state;
    state.startSession = 2;
    state.startSessionActive = false;
    state.currentInputSession = 5;
    state.desktopName = "Locked";
    platform::SetSessions(state);
    EXPECT_EQ(platform::StartSession(), 2);
    EXPECT_FALSE(platform::IsSessionActive(2));
    EXPECT_TRUE(platform::IsSessionActive(5));
    EXPECT_EQ(platform::CurrentInputSession(), 5);
    EXPECT_EQ(platform::CurrentDesktopName(), "Locked");
    EXPECT_EQ(platform::GetSessions().desktopName, "Locked");
    platform::ResetSessions();
    EXPECT_EQ(platform::StartSession(), 0);
    EXPECT_TRUE(platform::IsSessionActive(0));
    EXPECT_EQ(platform::CurrentDesktopName(), "Workspace1");
}

}  // namespace
