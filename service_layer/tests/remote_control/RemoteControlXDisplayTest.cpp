// The partner's control over the remote-control peer channel reaching a
// real X display: the controlled side shares an Xvfb of the test's own,
// where a small client records what it receives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "InputInjectionTestSupport.h"
#include "RemoteControlPeerTestSupport.h"
#include "support/XDisplayTest.h"
// after the project's headers, as Xlib's
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

namespace ie = service_layer::InputEvents;
using platform::test::RecordedEvent;
using remote_control_test::JoinedRemoteControl;
using remote_control_test::kViewerUser;
using service_layer::KeyboardMap_macosx;
using service_layer::RemoteControlPeerClient_macosx;
using K = RecordedEvent::Kind;

constexpr uint32_t kShift = KeyboardMap_macosx::MOD_SHIFT;
constexpr uint32_t kOption = KeyboardMap_macosx::MOD_ALT;
constexpr uint16_t kShiftKey = 0x38;
constexpr uint16_t kOptionKey = 0x3A;
// A wheel value is 60 a step.
constexpr short kWheelStep = 60;

class RemoteControlXDisplayTest : public platform::test::XDisplayTestOn<injection_test::InjectionTest> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(XDisplayTestOn::SetUp());
        if (IsSkipped()) {
            return;
        }
        // level three (AltGr) types the umlauts and accented letters
        ASSERT_EQ(sServer->Run("setxkbmap -layout us -variant intl"), 0);
        ASSERT_NO_FATAL_FAILURE(Share());
        mLink = std::make_unique<JoinedRemoteControl>();
        mLink->viewer->StartRemoteControling();
    }
    void TearDown() override
    {
        mLink.reset();
        // what the injection holds is let go while the display takes it
        ie::ReleaseHeldInput();
        XDisplayTestOn::TearDown();
    }

    // The keys typed, without the modifier keys pressed for them.
    std::vector<unsigned long> Typed()
    {
        std::vector<unsigned long> typed;
        for (const RecordedEvent& e : Take()) {
            if (e.kind == K::KeyDown && !IsModifierKey(e.keysym)) {
                typed.push_back(e.keysym);
            }
        }
        return typed;
    }
    // B's user types the key with the modifier keys of the word, as B's
    // viewer reports them.
    static void TypeOnB(uint16_t keyCode, uint32_t modifierWord)
    {
        if (modifierWord & kShift) {
            JoinedRemoteControl::Key(kShiftKey, 0, true);
        }
        if (modifierWord & kOption) {
            JoinedRemoteControl::Key(kOptionKey, modifierWord & kShift, true);
        }
        JoinedRemoteControl::Key(keyCode, modifierWord, true);
        JoinedRemoteControl::Key(keyCode, modifierWord, false);
        if (modifierWord & kOption) {
            JoinedRemoteControl::Key(kOptionKey, modifierWord & kShift, false);
        }
        if (modifierWord & kShift) {
            JoinedRemoteControl::Key(kShiftKey, 0, false);
        }
    }
    // A keyboard call from the viewer's user, pressed and released.
    void Receive(unsigned keysym, unsigned character)
    {
        for (const bool down : {true, false}) {
            varno::Handle sender = kViewerUser;
            unsigned sym = keysym;
            bool pressed = down;
            unsigned typed = character;
            mLink->controlled->HandleRcpControlPeerKeyboard(sender, sym, pressed, typed, sym);
        }
    }
    std::unique_ptr<JoinedRemoteControl> mLink;
};

TEST_F(RemoteControlXDisplayTest, ThePartnersClicksWheelAndTypingReachAClientOnTheDisplay)
{
    ASSERT_EQ(mLink->controlled->AllowRemoteControl(kViewerUser), 0);
    JoinedRemoteControl::Mouse(ie::rfbNone, 0, {150, 100});
    JoinedRemoteControl::Mouse(ie::rfbButton1MaskDown, 0, {150, 100});
    JoinedRemoteControl::Mouse(ie::rfbButton1MaskUp, 0, {150, 100});
    JoinedRemoteControl::Mouse(ie::rfbButton3MaskDown, 0, {151, 101});
    JoinedRemoteControl::Mouse(ie::rfbButton3MaskUp, 0, {151, 101});
    JoinedRemoteControl::Mouse(ie::rfbNone, 2 * kWheelStep, {151, 101});
    JoinedRemoteControl::Mouse(ie::rfbNone, -kWheelStep / 2, {151, 101});
    JoinedRemoteControl::Mouse(ie::rfbNone, -kWheelStep / 2 - 1, {151, 101});
    const std::vector<RecordedEvent> expected = {
        {K::Motion, 150, 100},   {K::ButtonDown, 0, 0, 1}, {K::ButtonUp, 0, 0, 1}, {K::Motion, 151, 101},
        {K::ButtonDown, 0, 0, 3}, {K::ButtonUp, 0, 0, 3},   {K::ButtonDown, 0, 0, 4}, {K::ButtonUp, 0, 0, 4},
        {K::ButtonDown, 0, 0, 4}, {K::ButtonUp, 0, 0, 4},   {K::ButtonDown, 0, 0, 5}, {K::ButtonUp, 0, 0, 5},
    };
    EXPECT_EQ(Take(), expected) << "half steps add up to a step";
    EXPECT_EQ(PointerLocation(), "X=151\nY=101");

    // B types on a U.S. layout, then on a German one
    TypeOnB(0x04, kShift);  // H
    TypeOnB(0x22, 0);       // i
    TypeOnB(0x12, kShift);  // !
    platform::SelectKeyboardLayout(platform::KeyboardLayoutKind::German);
    KeyboardMap_macosx::ReleaseSingleton();
    TypeOnB(0x29, 0);        // o with diaeresis: level three on the display
    TypeOnB(0x29, kShift);   // O with diaeresis: level four
    TypeOnB(0x32, kOption);  // a musical sign outside the basic plane: on no key
    EXPECT_EQ(Typed(), (std::vector<unsigned long>{XK_H, XK_i, XK_exclam, XK_odiaeresis, XK_Odiaeresis, 0x101D11E}));

    // a partner whose keyboard has the letter sends its keysym
    Receive(XK_Eacute, 0xC9);
    EXPECT_EQ(Typed(), std::vector<unsigned long>{XK_Eacute});
}

// As on a Mac the character a key types wins over its keysym: the keyboard
// map names the key beside the left shift asciitilde whatever it types, and
// its F1 to F4 and Help keys by the keypad's keysyms, which are the F-keys
// and Insert to a display.
TEST_F(RemoteControlXDisplayTest, TheCharacterWinsOverTheKeysymAndTheMacsFunctionKeysAreTheDisplays)
{
    ASSERT_EQ(mLink->controlled->AllowRemoteControl(kViewerUser), 0);
    struct Case {
        const char* name;
        unsigned keysym;
        unsigned character;
        unsigned long typed;
    };
    const Case cases[] = {
        {"the ISO key typing less", XK_asciitilde, '<', XK_less},
        {"keypad plus", XK_KP_Add, '+', XK_plus},
        {"F1 with the function-key character", XK_KP_F1, 0x10, XK_F1},
        {"F4", XK_KP_F4, 0, XK_F4},
        {"Help, the Insert key's place", XK_KP_Insert, 0x05, XK_Insert},
        {"Return", XK_Return, '\r', XK_Return},
        {"a key of a sequence", XK_c, RemoteControlPeerClient_macosx::kSequenceCharacter, XK_c},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Receive(c.keysym, c.character);
        EXPECT_EQ(Typed(), std::vector<unsigned long>{c.typed});
        EXPECT_FALSE(mRecorder->AnyKeyDown());
    }
}

// Control-shift-Z and alt-shift-F go out as their modifiers' keysyms and
// the key's unshifted one: the display presses the key under the modifiers,
// as the user did, and does not work shift away for a lower-case letter.
TEST_F(RemoteControlXDisplayTest, AShortcutsKeyIsPressedUnderItsModifiers)
{
    ASSERT_EQ(mLink->controlled->AllowRemoteControl(kViewerUser), 0);
    constexpr uint32_t kControl = KeyboardMap_macosx::MOD_CONTROL;
    constexpr uint16_t kControlKey = 0x3B;
    struct Case {
        const char* name;
        uint16_t key;
        uint32_t modifierWord;
        unsigned long typed;
    };
    const Case cases[] = {
        {"control-shift-Z", 0x06, kControl | kShift, XK_Z},
        {"option-shift-F", 0x03, kOption | kShift, XK_F},
        {"control-C", 0x08, kControl, XK_c},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t word = 0;
        std::vector<uint16_t> modifierKeys;
        for (const auto& [flag, key] : {std::pair{kControl, kControlKey}, std::pair{kOption, kOptionKey},
                                        std::pair{kShift, kShiftKey}}) {
            if (c.modifierWord & flag) {
                JoinedRemoteControl::Key(key, word, true);
                word |= flag;
                modifierKeys.push_back(key);
            }
        }
        JoinedRemoteControl::Key(c.key, word, true);
        JoinedRemoteControl::Key(c.key, word, false);
        for (auto it = modifierKeys.rbegin(); it != modifierKeys.rend(); ++it) {
            JoinedRemoteControl::Key(*it, word, false);
        }
        EXPECT_EQ(Typed(), std::vector<unsigned long>{c.typed});
        EXPECT_FALSE(mRecorder->AnyKeyDown());
    }
}

TEST_F(RemoteControlXDisplayTest, WithoutTheGrantNothingReachesTheDisplay)
{
    const std::string before = PointerLocation();
    const auto controlOnce = [] {
        JoinedRemoteControl::Mouse(ie::rfbNone, 0, {200, 120});
        JoinedRemoteControl::Mouse(ie::rfbButton1MaskDown, kWheelStep, {201, 120});
        JoinedRemoteControl::Mouse(ie::rfbButton1MaskUp, 0, {202, 120});
        JoinedRemoteControl::Key(0x00, 0, true);
        JoinedRemoteControl::Key(0x00, 0, false);
    };
    struct Case {
        const char* name;
        varno::Handle allowed;  // none: not allowed at all
    };
    const Case cases[] = {
        {"not allowed", varno::Handle()},
        {"allowed for another participant", varno::Handle{0x01000001, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.allowed != varno::Handle()) {
            ASSERT_EQ(mLink->controlled->AllowRemoteControl(c.allowed), 0);
        }
        controlOnce();
        EXPECT_TRUE(Take().empty());
        EXPECT_EQ(PointerLocation(), before);
        mLink->controlled->DenyRemoteControl();
        controlOnce();
        EXPECT_TRUE(Take().empty()) << "after the grant is taken back";
    }
}

TEST_F(RemoteControlXDisplayTest, HeldKeysAndButtonsAreLetGoWhenControlEnds)
{
    ASSERT_EQ(mLink->controlled->AllowRemoteControl(kViewerUser), 0);
    JoinedRemoteControl::Mouse(ie::rfbButton1MaskDown, 0, {40, 40});
    platform::SelectKeyboardLayout(platform::KeyboardLayoutKind::German);
    KeyboardMap_macosx::ReleaseSingleton();
    JoinedRemoteControl::Key(0x29, 0, true);        // o with diaeresis: level three on the display
    JoinedRemoteControl::Key(0x32, kOption, true);  // on a spare keycode
    Take();
    EXPECT_TRUE(mRecorder->AnyKeyDown());

    mLink->controlled->DenyRemoteControl();
    std::vector<RecordedEvent> released = Take();
    std::vector<K> kinds;
    for (const RecordedEvent& e : released) {
        kinds.push_back(e.kind);
    }
    EXPECT_EQ(kinds, (std::vector<K>{K::KeyUp, K::KeyUp, K::KeyUp, K::ButtonUp}))
        << "the spare's key, the letter's key and its level-three key, then the button";
    EXPECT_FALSE(mRecorder->AnyKeyDown());
}

}  // namespace
