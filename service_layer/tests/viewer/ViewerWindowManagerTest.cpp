// A viewer window on an X server with a reparenting window manager (twm),
// as a user's desktop has one: its clicks after the manager resized or moved
// it, and the keys typed into it on the display's keyboard layouts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ViewerTestSupport.h"
#include "support/OwnXvfb.h"
#include "support/TestProcesses.h"

namespace viewer_test {
namespace {

using namespace std::chrono_literals;

class ViewerWindowManagerTest : public ViewerTest {
protected:
    static void SetUpTestSuite()
    {
        sServer = new platform::test::OwnXvfb("1600x1200x24");
        if (!sServer->Display().empty() && ::access("/usr/bin/twm", X_OK) == 0) {
            sManager = platform::test::StartQuiet({"/usr/bin/twm"}, {"DISPLAY=" + sServer->Display()});
        }
    }
    static void TearDownTestSuite()
    {
        ResetAll();
        platform::test::EndProcess(sManager);
        sManager = -1;
        delete sServer;
        sServer = nullptr;
    }

    void SetUp() override
    {
        ASSERT_FALSE(sServer->Display().empty()) << "Xvfb did not start";
        ASSERT_GT(sManager, 0) << "twm did not start (package twm)";
        ASSERT_EQ(sServer->Run("setxkbmap -layout us"), 0) << "setxkbmap (package x11-xkb-utils)";
        ViewerTest::SetUp();
        mWindow = std::make_unique<RecordingWindow>();
        ASSERT_EQ(mWindow->Create("Partner"), hx::NoError);
        mWindow->Show();
        mXid = std::to_string(platform::WindowXID(mWindow->GetWindowRef()));
        // the manager has framed the window, and the window is drawn
        ASSERT_TRUE(RunUntil([&] { return Framed() && !mWindow->mCalls.empty(); })) << "twm did not frame the window";
    }
    void TearDown() override
    {
        mWindow.reset();
        ViewerTest::TearDown();
    }

    std::string DisplayName() const override { return sServer->Display(); }

    bool Framed() const
    {
        const std::string tree = sServer->Output("xwininfo -id " + mXid + " -tree");
        return !tree.empty() && tree.find("Parent window id:") != std::string::npos &&
               tree.find("(the root window)", tree.find("Parent window id:")) == std::string::npos;
    }
    // The window's content where the server has it.
    platform::test::ToolWindow OnScreen() const { return platform::test::AskTools(*sServer, std::stoul(mXid)); }
    platform::Rect Content() const
    {
        platform::Rect content{};
        platform::GetWindowBounds(mWindow->GetWindowRef(), platform::kWindowContentRgn, &content);
        return content;
    }
    bool ContentIsWhereTheServerHasIt() const
    {
        const platform::test::ToolWindow shown = OnScreen();
        const platform::Rect content = Content();
        return content.left == shown.x && content.top == shown.y && content.right - content.left == shown.width &&
               content.bottom - content.top == shown.height;
    }
    std::vector<RecordingWindow::Call> Seen(const std::string& handler) const
    {
        std::vector<RecordingWindow::Call> seen;
        for (const RecordingWindow::Call& call : mWindow->mCalls) {
            if (call.handler == handler) {
                seen.push_back(call);
            }
        }
        return seen;
    }

    static inline platform::test::OwnXvfb* sServer = nullptr;
    static inline pid_t sManager = -1;
    std::unique_ptr<RecordingWindow> mWindow;
    std::string mXid;
};

// A manager's resize tells the window its place inside the frame, not on
// the screen: a click after it must still land where it was aimed.
TEST_F(ViewerWindowManagerTest, ClicksLandWhereAimedAfterTheManagerResizesAndMovesTheWindow)
{
    struct Step {
        const char* name;
        std::string command;
        hx::Point aim;  // a place of its own each time: xdotool waits for the pointer to move
    };
    const Step steps[] = {
        {"resized", "xdotool windowsize " + mXid + " 500 400", {100, 50}},
        {"moved", "xdotool windowmove " + mXid + " 300 240", {120, 60}},
        {"resized again", "xdotool windowsize " + mXid + " 700 300", {140, 70}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(sServer->Run(step.command), 0);
        ASSERT_TRUE(RunUntil([&] { return ContentIsWhereTheServerHasIt(); }))
            << "the window's content is at " << Content().left << "," << Content().top << ", the server has it at "
            << OnScreen().x << "," << OnScreen().y;
        mWindow->mCalls.clear();
        const std::string at = std::to_string(step.aim.x) + " " + std::to_string(step.aim.y);
        ASSERT_EQ(sServer->Run("xdotool mousemove --window " + mXid + " --sync " + at + " click 1"), 0);
        ASSERT_TRUE(RunUntil([&] { return Seen("button").size() >= 2; }));
        for (const RecordingWindow::Call& call : Seen("button")) {
            EXPECT_EQ(call.point, step.aim) << call.value;
        }
    }
}

}  // namespace
}  // namespace viewer_test
