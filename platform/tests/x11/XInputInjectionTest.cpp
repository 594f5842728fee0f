#include "x11/XInputInjection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appkit/Application.h"
#include "support/XDisplayTest.h"
// after the project's headers, as Xlib's
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using platform::x11::InputInjector;
using platform::test::RecordedEvent;
using platform::test::kKeysymOnNoKey;

std::atomic<uint64_t> gNowMs{1000};
uint64_t SteppedNow()
{
    return gNowMs.load();
}

// The injector over the test's connection, the recorder over its own.
class XInputInjectionTest : public platform::test::XDisplayTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(XDisplayTest::SetUp());
        if (IsSkipped()) {
            return;
        }
        mInjector = std::make_unique<InputInjector>(mDisplay, &SteppedNow);
        // the pointer inside the recorder's window
        mInjector->MovePointer(10, 10);
        Take();
    }
    void TearDown() override
    {
        mInjector.reset();
        XDisplayTest::TearDown();
    }

    std::vector<unsigned long> Typed(unsigned long keysym)
    {
        EXPECT_TRUE(mInjector->PressKeysym(static_cast<uint32_t>(keysym), true));
        EXPECT_TRUE(mInjector->PressKeysym(static_cast<uint32_t>(keysym), false));
        Settle();
        return mRecorder->TakeTypedKeysyms();
    }

    std::unique_ptr<InputInjector> mInjector;
};

using K = RecordedEvent::Kind;

TEST_F(XInputInjectionTest, PointerMovesAndButtonsReachTheClientUnderThePointer)
{
    mInjector->MovePointer(120, 80);
    mInjector->SetButton(1, true);
    mInjector->SetButton(1, true);
    mInjector->SetButton(1, false);
    mInjector->SetButton(3, false);
    mInjector->SetButton(2, true);
    mInjector->SetButton(3, true);
    mInjector->SetButton(2, false);
    mInjector->SetButton(3, false);
    const std::vector<RecordedEvent> expected = {
        {K::Motion, 120, 80},    {K::ButtonDown, 0, 0, 1}, {K::ButtonUp, 0, 0, 1}, {K::ButtonDown, 0, 0, 2},
        {K::ButtonDown, 0, 0, 3}, {K::ButtonUp, 0, 0, 2},   {K::ButtonUp, 0, 0, 3},
    };
    EXPECT_EQ(Take(), expected) << "a second press of a held button and a release of a free one post nothing";
    EXPECT_EQ(PointerLocation(), "X=120\nY=80");
}

TEST_F(XInputInjectionTest, WheelTurnsAreClicksOfButtonsFourToSeven)
{
    struct Case {
        int vertical;
        int horizontal;
        std::vector<unsigned> buttons;  // each pressed and released
    };
    const Case cases[] = {
        {2, 0, {4, 4}}, {-1, 0, {5}}, {0, 1, {7}}, {0, -2, {6, 6}}, {1, -1, {4, 6}}, {0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vertical << "," << c.horizontal);
        mInjector->Scroll(c.vertical, c.horizontal);
        std::vector<RecordedEvent> expected;
        for (unsigned button : c.buttons) {
            expected.push_back({K::ButtonDown, 0, 0, button});
            expected.push_back({K::ButtonUp, 0, 0, button});
        }
        EXPECT_EQ(Take(), expected);
    }
}

TEST_F(XInputInjectionTest, KeysymsTypeThroughTheDisplaysKeymapWithTheModifiersTheyNeed)
{
    struct Case {
        const char* layout;
        unsigned long keysym;
    };
    const Case cases[] = {
        {"us", XK_a},          {"us", XK_A},           {"us", XK_at},         {"us", XK_Return},
        {"us", XK_F5},         {"us", XK_space},       {"us -variant intl", XK_eacute},
        {"us -variant intl", XK_Eacute}, {"de", XK_at}, {"de", XK_odiaeresis}, {"de", XK_EuroSign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.layout << " keysym 0x" << std::hex << c.keysym);
        ASSERT_EQ(sServer->Run(std::string("setxkbmap -layout ") + c.layout), 0);
        mRecorder->Take();
        // the modifiers come first: the last key down is the keysym's own
        const std::vector<unsigned long> typed = Typed(c.keysym);
        ASSERT_FALSE(typed.empty());
        EXPECT_EQ(typed.back(), c.keysym);
        EXPECT_TRUE(mInjector->SparesInUse().empty()) << "the keymap has the keysym";
        EXPECT_FALSE(mRecorder->AnyKeyDown());
    }
}

TEST_F(XInputInjectionTest, AKeysymOnNoKeyIsTypedOnASpareKeycodeThatGetsItsEmptyMapBack)
{
    EXPECT_EQ(Typed(kKeysymOnNoKey), std::vector<unsigned long>{kKeysymOnNoKey});
    const std::vector<uint8_t> spares = mInjector->SparesInUse();
    ASSERT_EQ(spares.size(), 1u);
    EXPECT_EQ(KeysymOf(spares[0]), kKeysymOnNoKey) << "clients read the map after the key event";

    EXPECT_EQ(Typed(kKeysymOnNoKey), std::vector<unsigned long>{kKeysymOnNoKey});
    EXPECT_EQ(mInjector->SparesInUse(), spares) << "typed again on the same spare";

    gNowMs += InputInjector::kSpareHoldMs;
    mInjector->MovePointer(11, 11);
    Settle();
    EXPECT_TRUE(mInjector->SparesInUse().empty());
    EXPECT_EQ(KeysymOf(spares[0]), static_cast<unsigned long>(NoSymbol));
}

// A client reads a spare keycode's keysym when it comes to the key event,
// which may be after further keys: a burst of keysyms on no key, each on a
// spare of its own, reads as typed by a client that reads them all at its
// end.
TEST_F(XInputInjectionTest, ABurstOfKeysymsOnNoKeyReadsAsTypedByAClientThatReadsItLate)
{
    std::vector<unsigned long> typed;
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t keysym = static_cast<uint32_t>(kKeysymOnNoKey) + i;
        ASSERT_TRUE(mInjector->PressKeysym(keysym, true));
        ASSERT_TRUE(mInjector->PressKeysym(keysym, false));
        typed.push_back(keysym);
    }
    Settle();
    EXPECT_EQ(mRecorder->TakeTypedKeysyms(), typed);
}

TEST_F(XInputInjectionTest, ReleaseAllPutsBackSparesAtOnce)
{
    Typed(kKeysymOnNoKey);
    const std::vector<uint8_t> spares = mInjector->SparesInUse();
    ASSERT_EQ(spares.size(), 1u);
    mInjector->ReleaseAll();
    Settle();
    EXPECT_TRUE(mInjector->SparesInUse().empty());
    EXPECT_EQ(KeysymOf(spares[0]), static_cast<unsigned long>(NoSymbol));
}

TEST_F(XInputInjectionTest, APartnersHeldModifierIsKeptAndOneThatRulesOutTheLevelIsWorkedAround)
{
    ASSERT_TRUE(mInjector->PressKeysym(XK_Shift_L, true));
    Take();
    EXPECT_EQ(Typed(XK_A), std::vector<unsigned long>{XK_A}) << "shift is held already";
    EXPECT_TRUE(mInjector->SparesInUse().empty());
    EXPECT_EQ(Typed(XK_a), std::vector<unsigned long>{XK_a}) << "with shift held, a lower-case a";
    EXPECT_EQ(mInjector->SparesInUse().size(), 1u);
    ASSERT_TRUE(mInjector->PressKeysym(XK_b, true, true));
    ASSERT_TRUE(mInjector->PressKeysym(XK_b, false, true));
    Settle();
    EXPECT_EQ(mRecorder->TakeTypedKeysyms(), std::vector<unsigned long>{XK_B}) << "b's key, as a shortcut's";
    EXPECT_EQ(mInjector->SparesInUse().size(), 1u) << "pressed as the key that has it";
    ASSERT_TRUE(mInjector->PressKeysym(XK_Shift_L, false));
    const std::vector<RecordedEvent> events = Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, K::KeyUp);
}

TEST_F(XInputInjectionTest, ALockedCapsLockIsCancelledForALowerCaseLetter)
{
    const auto toggleCaps = [&] {
        mInjector->PressKeysym(XK_Caps_Lock, true);
        mInjector->PressKeysym(XK_Caps_Lock, false);
    };
    toggleCaps();
    Take();
    EXPECT_EQ(Typed(XK_a), (std::vector<unsigned long>{XK_Shift_L, XK_a}));
    EXPECT_EQ(Typed(XK_A), std::vector<unsigned long>{XK_A});
    toggleCaps();
    EXPECT_TRUE(mInjector->SparesInUse().empty());
}

TEST_F(XInputInjectionTest, ReleaseAllLetsGoOfKeysThenButtons)
{
    ASSERT_TRUE(mInjector->PressKeysym(XK_A, true));
    ASSERT_TRUE(mInjector->PressKeysym(XK_b, true));
    mInjector->SetButton(1, true);
    Take();
    mInjector->ReleaseAll();
    const std::vector<RecordedEvent> events = Take();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, K::KeyUp);
    EXPECT_EQ(events[1].kind, K::KeyUp);
    EXPECT_EQ(events[2].kind, K::KeyUp) << "shift, pressed for the A";
    EXPECT_EQ(events[3], (RecordedEvent{K::ButtonUp, 0, 0, 1}));
    EXPECT_FALSE(mRecorder->AnyKeyDown());
    mInjector->ReleaseAll();
    EXPECT_TRUE(Take().empty()) << "nothing is held any more";
}

// Xlib keeps a broken display locked for the thread that found the break:
// an injector given up on it must end without a single request, not even a
// flush, or it waits for that lock forever.
TEST_F(XInputInjectionTest, AnAbandonedInjectorEndsWithoutARequestWhileAnotherThreadHoldsTheDisplay)
{
    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&] {
        XLockDisplay(mDisplay);
        locked.set_value();
        release.get_future().wait();
        XUnlockDisplay(mDisplay);
    });
    locked.get_future().wait();
    mInjector->Abandon();
    std::future<void> ended = std::async(std::launch::async, [&] { mInjector.reset(); });
    const bool endedAlone = ended.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    release.set_value();
    holder.join();
    ended.wait();
    EXPECT_TRUE(endedAlone) << "the injector waited for the display's lock";
}

TEST_F(XInputInjectionTest, WithEverySpareDownAFurtherKeysymIsRefusedWithALogLine)
{
    for (size_t i = 0; i < InputInjector::kMaxSpares; ++i) {
        ASSERT_TRUE(mInjector->PressKeysym(static_cast<uint32_t>(kKeysymOnNoKey + i), true));
    }
    // a keysym that none of them carries
    const unsigned long further = kKeysymOnNoKey + InputInjector::kMaxSpares;
    platform::ResetAppKit();
    EXPECT_FALSE(mInjector->PressKeysym(static_cast<uint32_t>(further), true));
    const std::vector<std::string> lines = platform::LoggedLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("no spare keycode is free"), std::string::npos) << lines[0];
    EXPECT_FALSE(mInjector->PressKeysym(0, true)) << "no keysym";

    // the spare whose key went up longest ago serves the next one
    ASSERT_TRUE(mInjector->PressKeysym(static_cast<uint32_t>(kKeysymOnNoKey + 1), false));
    ASSERT_TRUE(mInjector->PressKeysym(static_cast<uint32_t>(kKeysymOnNoKey + 2), false));
    Take();
    EXPECT_EQ(Typed(further), std::vector<unsigned long>{further});
    EXPECT_EQ(mInjector->SparesInUse().size(), InputInjector::kMaxSpares);
}

}  // namespace
