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
#include "carbon/KeyboardLayouts.h"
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

// What the current layout types with the Mac key and modifier word, the dead
// key before it given.
std::u16string Typed(uint16_t key, uint32_t modifierWord, uint32_t& deadKeyState)
{
    KeyboardLayoutRef layout = nullptr;
    const void* data = nullptr;
    if (KLGetCurrentKeyboardLayout(&layout) != platform::noErr ||
        KLGetKeyboardLayoutProperty(layout, kKLuchrData, &data) != platform::noErr) {
        return u"(no layout)";
    }
    UniChar units[8] = {};
    UniCharCount length = 0;
    UCKeyTranslate(static_cast<const UCKeyboardLayout*>(data), key, kUCKeyActionDown, modifierWord >> 8,
                   LMGetKbdType(), 0, &deadKeyState, 8, &length, units);
    return std::u16string(reinterpret_cast<const char16_t*>(units), length);
}

std::u16string Typed(uint16_t key, uint32_t modifierWord)
{
    uint32_t deadKeyState = 0;
    return Typed(key, modifierWord, deadKeyState);
}

// A Mac names a key by its place and its user's layout says what it types:
// the window's keys arrive as the Mac keys at their places, every key of a
// PC keyboard that a Mac has a key for, and the layout the keyboard map
// reads is the display's own, followed as it changes.
TEST_F(ViewerWindowManagerTest, KeysArriveByTheirPlaceAndTheDisplaysKeymapSaysWhatTheyType)
{
    constexpr uint32_t kOption = 0x0800;
    constexpr uint32_t kShift = 0x0200;
    ASSERT_EQ(sServer->Run("setxkbmap -layout de"), 0);
    struct Case {
        const char* keys;  // for xdotool key: keysyms, or X key codes
        std::vector<int> macKeys;  // pressed, in order
        uint32_t modifierWord = 0;  // of the last
    };
    const Case cases[] = {
        {"odiaeresis", {0x29}},
        {"ssharp", {0x1B}},
        {"49", {0x32}},  // the dead circumflex left of 1
        {"less", {0x0A}},
        {"y", {0x06}},
        // xdotool's AltGr is the level-three key of no place, whose state the
        // letter carries
        {"at", {0x0C}, kOption},
        {"Alt_L+x", {0x3A, 0x07}, kOption},
        {"Insert", {0x72}},
        {"KP_Add", {0x45}},
        {"KP_End", {0x77}},
        {"Num_Lock", {0x47}},
        {"Num_Lock", {0x47}},
        {"Print", {0x69}},
        {"Super_L", {0x37}},
        {"Menu", {0x6E}},
        {"F1", {0x7A}},
        {"F12", {0x6F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        mWindow->mCalls.clear();
        ASSERT_EQ(sServer->Run(std::string("xdotool key ") + c.keys), 0);
        ASSERT_TRUE(RunUntil([&] { return Seen("keyup").size() >= c.macKeys.size(); })) << "no key arrived";
        std::vector<int> pressed;
        for (const RecordingWindow::Call& call : Seen("keydown")) {
            pressed.push_back(call.value);
        }
        EXPECT_EQ(pressed, c.macKeys);
        EXPECT_EQ(Seen("keydown").back().extra, c.modifierWord);
    }
    EXPECT_EQ(Typed(0x29, 0), u"\u00F6");
    EXPECT_EQ(Typed(0x29, kShift), u"\u00D6");
    EXPECT_EQ(Typed(0x0C, kOption), u"@") << "AltGr's level is the option level";
    EXPECT_EQ(Typed(0x0E, kOption), u"\u20AC");
    EXPECT_EQ(Typed(0x53, 0), u"1") << "the keypad types digits";
    EXPECT_EQ(Typed(0x7A, 0), u"") << "F1 types no character";
    uint32_t dead = 0;
    EXPECT_EQ(Typed(0x32, 0, dead), u"");
    EXPECT_EQ(Typed(0x0E, 0, dead), u"\u00EA") << "the dead circumflex composes";

    ASSERT_EQ(sServer->Run("setxkbmap -layout fr"), 0);
    EXPECT_TRUE(RunUntil([&] { return Typed(0x0C, 0) == u"a"; })) << "the layout did not follow the display's";
    EXPECT_EQ(Typed(0x13, 0), u"\u00E9");
    dead = 0;
    EXPECT_EQ(Typed(0x21, kShift, dead), u"") << "the dead diaeresis";
    EXPECT_EQ(Typed(0x0E, 0, dead), u"\u00EB");
    ASSERT_EQ(sServer->Run("setxkbmap -layout us"), 0);
    EXPECT_TRUE(RunUntil([&] { return Typed(0x0C, 0) == u"q"; }));
}

}  // namespace
}  // namespace viewer_test
