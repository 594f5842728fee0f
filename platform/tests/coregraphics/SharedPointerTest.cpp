// Compiled alone: Xlib's macros stay in this file.

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "coregraphics/InputSink.h"
#include "x11/SharedDisplay.h"
#include "x11/SharedDisplayX11.h"
#include "x11/SystemCursor.h"
#include "support/MainQueueWait.h"
#include "support/OwnXvfb.h"

namespace {

using namespace std::chrono_literals;
using platform::test::DispatchUntil;
using platform::test::OwnXvfb;

void CountCursor(void* user)
{
    ++*static_cast<int*>(user);
}

// A connection of the test's own (another X client) with a window over the
// screen's top-left corner whose cursor the test sets.
class CursorWindow {
public:
    explicit CursorWindow(const std::string& name) : mDisplay(XOpenDisplay(name.c_str()))
    {
        if (!mDisplay) {
            return;
        }
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        mWindow = XCreateWindow(mDisplay, DefaultRootWindow(mDisplay), 0, 0, 300, 300, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect, &attributes);
        XMapRaised(mDisplay, mWindow);
        XSync(mDisplay, False);
    }
    ~CursorWindow()
    {
        if (mDisplay) {
            XCloseDisplay(mDisplay);
        }
    }
    bool Open() const { return mDisplay != nullptr; }

    // A cursor of the core cursor font, named as a desktop theme names it.
    void UseFontCursor(unsigned int shape, const char* name)
    {
        const Cursor cursor = XCreateFontCursor(mDisplay, shape);
        XFixesSetCursorName(mDisplay, cursor, name);
        XDefineCursor(mDisplay, mWindow, cursor);
        XFreeCursor(mDisplay, cursor);
        XSync(mDisplay, False);
    }
    // A cursor of which nothing is seen.
    void UseBlankCursor()
    {
        const char bits = 0;
        const Pixmap empty = XCreateBitmapFromData(mDisplay, mWindow, &bits, 1, 1);
        XColor black{};
        const Cursor cursor = XCreatePixmapCursor(mDisplay, empty, empty, &black, &black, 0, 0);
        XDefineCursor(mDisplay, mWindow, cursor);
        XFreeCursor(mDisplay, cursor);
        XFreePixmap(mDisplay, empty);
        XSync(mDisplay, False);
    }
    // The window takes the pointer's motion itself, as most applications'
    // windows do: no motion over it reaches the root.
    void TakeMotion()
    {
        XSelectInput(mDisplay, mWindow, PointerMotionMask);
        XSync(mDisplay, False);
    }
    // The pointer moved as a device moves it.
    void DeviceMoveTo(int x, int y)
    {
        XTestFakeMotionEvent(mDisplay, -1, x, y, CurrentTime);
        XSync(mDisplay, False);
    }
    // The pointer put elsewhere by a client, as a device never moves it.
    void WarpTo(int x, int y)
    {
        XWarpPointer(mDisplay, None, DefaultRootWindow(mDisplay), 0, 0, 0, 0, x, y);
        XSync(mDisplay, False);
    }
    // What XFixes reports as the current cursor, through this connection.
    std::pair<int, int> CurrentSize()
    {
        XFixesCursorImage* image = XFixesGetCursorImage(mDisplay);
        if (!image) {
            return {0, 0};
        }
        const std::pair<int, int> size{image->width, image->height};
        XFree(image);
        return size;
    }

private:
    Display* mDisplay;
    Window mWindow = 0;
};

// The requests the shared display's connection has sent so far.
unsigned long RequestsSent()
{
    unsigned long next = 0;
    platform::x11shared::WithDisplay([&](Display* display) { next = XNextRequest(display); });
    return next;
}

bool PointerIs(int x, int y)
{
    platform::Point pointer{};
    platform::GetGlobalMouse(&pointer);
    return pointer.h == x && pointer.v == y;
}

bool PointerComesTo(int x, int y)
{
    return DispatchUntil(5s, [&] { return PointerIs(x, y); });
}

class SharedPointerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::EventQueue::Main().Reset();
        platform::ResetSystemCursor();
        platform::ResetInputSink();
        ASSERT_FALSE(mServer.Display().empty());
        platform::AddSystemCursorCallback(&CountCursor, &mCursorNotices);
        ASSERT_TRUE(platform::ShareDisplay(mServer.Display()));
    }
    void TearDown() override
    {
        platform::StopSharingDisplay();
        platform::EventQueue::Main().Reset();
        platform::ResetSystemCursor();
        platform::ResetInputSink();
    }

    OwnXvfb mServer{"640x480x24"};
    int mCursorNotices = 0;
};

TEST_F(SharedPointerTest, ThePointerIsWhereTheDisplayHasIt)
{
    for (const auto& [x, y] : {std::pair{123, 45}, std::pair{0, 0}, std::pair{639, 479}}) {
        ASSERT_EQ(mServer.Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)), 0);
        EXPECT_TRUE(PointerComesTo(x, y)) << x << ", " << y;
    }
    // the sink's own pointer answers again once sharing ends
    platform::StopSharingDisplay();
    platform::MoveLocalPointer(CGPoint{7, 9});
    EXPECT_TRUE(PointerIs(7, 9));
}

TEST_F(SharedPointerTest, ReadingsOfAStillPointerAskTheDisplayNothing)
{
    ASSERT_EQ(mServer.Run("xdotool mousemove 200 100"), 0);
    ASSERT_TRUE(PointerComesTo(200, 100));
    // The notice of the move may still be on its way and ask once more:
    // some run of readings, within a few, asks nothing.
    bool silent = false;
    for (int run = 0; run < 5 && !silent; ++run) {
        const unsigned long before = RequestsSent();
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(PointerIs(200, 100));
        }
        silent = RequestsSent() == before;
    }
    EXPECT_TRUE(silent) << "every reading of the pointer asks the display";
}

TEST_F(SharedPointerTest, MovesOverAWindowThatTakesTheMotionAreSeen)
{
    CursorWindow window(mServer.Display());
    ASSERT_TRUE(window.Open());
    window.TakeMotion();
    window.DeviceMoveTo(100, 120);
    EXPECT_TRUE(PointerComesTo(100, 120));
    window.DeviceMoveTo(101, 120);
    EXPECT_TRUE(PointerComesTo(101, 120));
    // a client's warp announces nothing there; it is seen all the same
    window.WarpTo(150, 40);
    EXPECT_TRUE(PointerComesTo(150, 40));
}

TEST_F(SharedPointerTest, AMovePostedByTheProcessIsReadAtOnce)
{
    ASSERT_TRUE(platform::InjectsIntoDisplay());
    for (const auto& [x, y] : {std::pair{300, 200}, std::pair{301, 200}, std::pair{20, 400}}) {
        CGPostMouseEvent(CGPoint{static_cast<CGFloat>(x), static_cast<CGFloat>(y)}, true, 3, false, false, false);
        EXPECT_TRUE(PointerIs(x, y)) << x << ", " << y;
    }
}

TEST_F(SharedPointerTest, TheCursorShownIsTheSystemCursorAndEachChangeIsAnnounced)
{
    CursorWindow window(mServer.Display());
    ASSERT_TRUE(window.Open());
    ASSERT_EQ(mServer.Run("xdotool mousemove 500 400"), 0);
    window.UseFontCursor(XC_xterm, "xterm");
    const int before = mCursorNotices;
    ASSERT_EQ(mServer.Run("xdotool mousemove 50 50"), 0);
    ASSERT_TRUE(DispatchUntil(
        5s, [&] { return platform::CurrentSystemCursor().name == "xterm" && mCursorNotices > before; }));
    const platform::SystemCursor text = platform::CurrentSystemCursor();
    EXPECT_EQ(std::pair(text.width, text.height), window.CurrentSize());
    EXPECT_FALSE(text.Invisible());

    window.UseBlankCursor();
    ASSERT_TRUE(DispatchUntil(5s, [&] { return platform::CurrentSystemCursor().serial != text.serial; }));
    EXPECT_TRUE(platform::CurrentSystemCursor().Invisible());

    platform::StopSharingDisplay();
    EXPECT_EQ(platform::CurrentSystemCursor().name, "left_ptr");
}

}  // namespace
