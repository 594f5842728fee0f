#pragma once

// Tests against an X server of the suite's own, with the test's connection
// to it and a recording client whose window has the input focus, over the
// fixture Base. Every test starts on the U.S. keyboard layout; one that
// shares the display (Share) ends sharing at its end. A test is skipped
// when Xvfb did not start.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appkit/Application.h"
#include "x11/SharedDisplay.h"
#include "support/OwnXvfb.h"
// Xlib after the project's headers: its macros name things they define
#include "x11/SharedDisplayX11.h"
#include "support/XEventRecorder.h"

namespace platform::test {

// A keysym that no keyboard layout has: a smiling face.
constexpr unsigned long kKeysymOnNoKey = 0x100263A;

template <class Base = ::testing::Test>
class XDisplayTestOn : public Base {
protected:
    static void SetUpTestSuite() { sServer = new OwnXvfb("1024x768x24"); }
    static void TearDownTestSuite()
    {
        delete sServer;
        sServer = nullptr;
    }

    void SetUp() override
    {
        Base::SetUp();
        if (sServer->Display().empty()) {
            GTEST_SKIP() << "Xvfb did not start";
        }
        ASSERT_EQ(sServer->Run("setxkbmap -layout us"), 0);
        mDisplay = XOpenDisplay(sServer->Display().c_str());
        ASSERT_NE(mDisplay, nullptr);
        mRecorder = std::make_unique<XEventRecorder>(sServer->Display());
        ASSERT_TRUE(mRecorder->Ready());
    }
    void TearDown() override
    {
        platform::StopSharingDisplay();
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

    // The process shares the suite's display, as the client's
    // --share-display makes it.
    void Share() { ASSERT_TRUE(platform::ShareDisplay(sServer->Display())); }

    // Everything the test's connection and the shared one posted has
    // reached the server.
    void Settle()
    {
        platform::x11shared::WithDisplay([](Display* shared) { XSync(shared, False); });
        XSync(mDisplay, False);
    }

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

    static inline OwnXvfb* sServer = nullptr;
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

}  // namespace platform::test
