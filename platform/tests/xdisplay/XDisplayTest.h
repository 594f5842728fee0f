#pragma once

// Tests against an X server of the suite's own, with the test's connection
// to it and a recording client whose window has the input focus, over the
// fixture Base. Every test starts on the U.S. keyboard layout; a test is
// skipped when Xvfb did not start.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Application.h"
// Xlib after the project's headers: its macros name things they define
#include <X11/Xlib.h>

#include "XEventRecorder.h"
#include "XvfbDisplay.h"

namespace platform_test {

// A keysym that no keyboard layout has: a smiling face.
constexpr unsigned long kKeysymOnNoKey = 0x100263A;

template <class Base = ::testing::Test>
class XDisplayTestOn : public Base {
protected:
    static void SetUpTestSuite() { sServer = new XvfbDisplay; }
    static void TearDownTestSuite()
    {
        delete sServer;
        sServer = nullptr;
    }

    void SetUp() override
    {
        Base::SetUp();
        if (sServer->Name().empty()) {
            GTEST_SKIP() << "Xvfb did not start";
        }
        ASSERT_EQ(sServer->Run("setxkbmap -layout us"), 0);
        mDisplay = XOpenDisplay(sServer->Name().c_str());
        ASSERT_NE(mDisplay, nullptr);
        mRecorder = std::make_unique<XEventRecorder>(sServer->Name());
        ASSERT_TRUE(mRecorder->Ready());
    }
    void TearDown() override
    {
        if (mRecorder && mDisplay) {
            Settle();
            EXPECT_FALSE(mRecorder->AnyKeyDown()) << "a key stayed down";
        }
        mRecorder.reset();
        if (mDisplay) {
            XCloseDisplay(mDisplay);
            mDisplay = nullptr;
        }
        Base::TearDown();
    }

    // Everything the test's connection posted has reached the server.
    void Settle() { XSync(mDisplay, False); }

    std::vector<RecordedEvent> Take()
    {
        Settle();
        return mRecorder->Take();
    }

    // The keysym the display's map gives the keycode now, unshifted.
    unsigned long KeysymOf(uint8_t keycode)
    {
        int perKeycode = 0;
        KeySym* symbols = XGetKeyboardMapping(mRecorder->Connection(), keycode, 1, &perKeycode);
        const unsigned long keysym = symbols && perKeycode > 0 ? symbols[0] : NoSymbol;
        XFree(symbols);
        return keysym;
    }

    // What xdotool reads of the pointer: "X=x\nY=y".
    std::string PointerLocation() const
    {
        const std::string shell = sServer->Output("xdotool getmouselocation --shell");
        return shell.substr(0, shell.find("\nSCREEN"));
    }

    static inline XvfbDisplay* sServer = nullptr;
    Display* mDisplay = nullptr;
    std::unique_ptr<XEventRecorder> mRecorder;
};

// The platform's own: each test also starts and ends with an empty log.
class XDisplayTest : public XDisplayTestOn<> {
protected:
    void SetUp() override
    {
        platform::ResetAppKit();
        XDisplayTestOn::SetUp();
    }
    void TearDown() override
    {
        XDisplayTestOn::TearDown();
        platform::ResetAppKit();
    }
};

}  // namespace platform_test
