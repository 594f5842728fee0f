#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "runloop/EventQueue.h"
#include "x11/SharedDisplay.h"
#include "coregraphics/WindowServer.h"
#include "support/MainQueueWait.h"
#include "support/OwnXvfb.h"

namespace {

using namespace std::chrono_literals;
using platform::test::DispatchUntil;
using platform::test::OwnXvfb;

void CountAnnouncement(void* user)
{
    ++*static_cast<int*>(user);
}

std::vector<platform::CGSWindowID> OnScreen()
{
    const platform::CGSConnectionID self = platform::CGSDefaultConnection();
    int32_t count = 0;
    EXPECT_EQ(platform::CGSGetOnScreenWindowCount(self, 0, &count), kCGErrorSuccess);
    std::vector<platform::CGSWindowID> ids(static_cast<size_t>(count));
    int32_t written = 0;
    EXPECT_EQ(platform::CGSGetOnScreenWindowList(self, 0, count, ids.data(), &written), kCGErrorSuccess);
    ids.resize(static_cast<size_t>(written));
    return ids;
}

bool Listed(platform::CGSWindowID id)
{
    for (const platform::CGSWindowID shown : OnScreen()) {
        if (shown == id) {
            return true;
        }
    }
    return false;
}

using Facts = platform::test::ToolWindow;

Facts StandIn(platform::CGSWindowID id)
{
    const platform::CGSConnectionID self = platform::CGSDefaultConnection();
    Facts facts;
    CGRect bounds{};
    platform::CGSGetWindowBounds(self, id, &bounds);
    facts.x = static_cast<int>(bounds.origin.x);
    facts.y = static_cast<int>(bounds.origin.y);
    facts.width = static_cast<int>(bounds.size.width);
    facts.height = static_cast<int>(bounds.size.height);
    platform::CFStringRef title;
    platform::CGSGetWindowProperty(self, id, platform::kCGSWindowTitle, title);
    facts.name = platform::CFStringToUTF8(title);
    platform::CGSConnectionID owner = 0;
    pid_t pid = 0;
    platform::CGSGetWindowOwner(self, id, &owner);
    platform::CGSConnectionGetPID(owner, &pid, owner);
    facts.pid = pid;
    return facts;
}

class SharedWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Reset();
        ASSERT_FALSE(mServer.Display().empty());
        // One after the other: the window mapped later lies in front.
        mTerminal = mServer.Spawn({"xterm", "-T", "terminal one", "-geometry", "40x8+50+60"});
        ASSERT_NE(mTerminalId = static_cast<platform::CGSWindowID>(platform::test::WindowNamed(mServer, "terminal one")), 0u);
        mClock = mServer.Spawn({"xclock", "-geometry", "100x100+400+60"});
        ASSERT_NE(mClockId = static_cast<platform::CGSWindowID>(platform::test::WindowNamed(mServer, "xclock")), 0u);
        ASSERT_EQ(platform::CGSRegisterWindowListCallback(&CountAnnouncement, &mAnnouncements), kCGErrorSuccess);
        ASSERT_TRUE(platform::ShareDisplay(mServer.Display()));
    }
    void TearDown() override
    {
        platform::StopSharingDisplay();
        platform::test::EndProcess(mTerminal);
        platform::test::EndProcess(mClock);
        Reset();
    }
    static void Reset()
    {
        platform::EventQueue::Main().Reset();
        platform::ResetWindowServer();
    }

    OwnXvfb mServer{"800x600x24"};
    pid_t mTerminal = -1;
    pid_t mClock = -1;
    platform::CGSWindowID mTerminalId = 0;
    platform::CGSWindowID mClockId = 0;
    int mAnnouncements = 0;
};

TEST_F(SharedWindowsTest, TheDisplaysWindowsAreTheWindowServersWithWhatTheToolsSay)
{
    for (const platform::CGSWindowID id : {mTerminalId, mClockId}) {
        EXPECT_TRUE(Listed(id)) << id;
        EXPECT_EQ(StandIn(id), platform::test::AskTools(mServer, id));
    }
    EXPECT_EQ(StandIn(mTerminalId).name, "terminal one");
    EXPECT_EQ(StandIn(mTerminalId).pid, mTerminal);
    // the later one lies in front
    EXPECT_EQ(OnScreen().front(), mClockId);
}

TEST_F(SharedWindowsTest, MovedRaisedHiddenAndShownWindowsAreAnnounced)
{
    struct Step {
        std::string command;
        std::function<bool()> done;
    };
    const std::string terminal = std::to_string(mTerminalId);
    const std::vector<Step> steps{
        {"xdotool windowmove " + terminal + " 200 300", [&] { return StandIn(mTerminalId).x == 200; }},
        {"xdotool windowraise " + terminal, [&] { return OnScreen().front() == mTerminalId; }},
        {"xdotool windowunmap " + terminal, [&] { return !Listed(mTerminalId); }},
        {"xdotool windowmap " + terminal, [&] { return Listed(mTerminalId); }},
        {"xdotool set_window --name \"renamed\" " + terminal, [&] { return StandIn(mTerminalId).name == "renamed"; }},
    };
    for (const Step& step : steps) {
        const int before = mAnnouncements;
        ASSERT_EQ(mServer.Run(step.command), 0) << step.command;
        EXPECT_TRUE(DispatchUntil(5s, [&] { return mAnnouncements > before && step.done(); })) << step.command;
        EXPECT_EQ(StandIn(mTerminalId), platform::test::AskTools(mServer, mTerminalId)) << step.command;
    }
}

TEST_F(SharedWindowsTest, AWindowThatEndsLeavesAndStoppingForgetsTheRest)
{
    platform::test::EndProcess(mClock);
    mClock = -1;
    EXPECT_TRUE(DispatchUntil(5s, [&] { return !Listed(mClockId); }));
    CGRect bounds{};
    EXPECT_NE(platform::CGSGetWindowBounds(platform::CGSDefaultConnection(), mClockId, &bounds), kCGErrorSuccess);
    platform::StopSharingDisplay();
    EXPECT_TRUE(OnScreen().empty());
}

}  // namespace
