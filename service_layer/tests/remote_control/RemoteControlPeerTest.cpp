// The Mac remote-control peers joined directly, from the viewer's signals to
// the input sink of the controlled side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "InputInjectionTestSupport.h"
#include "LogCapture.h"
#include "RemoteControlPeerTestSupport.h"
#include "carbon/KeyboardLayouts.h"
#include "remote_control/RemoteControlPeerClient.h"

namespace {

namespace ie = service_layer::InputEvents;
using platform::PostedInputEvent;
using remote_control_test::HeldKeys;
using remote_control_test::JoinedRemoteControl;
using remote_control_test::kViewerUser;
using service_layer::KeyboardMap_macosx;
using service_layer::RemoteControlPeerClient;
using service_layer::RemoteControlPeerClient_macosx;
using service_layer::test::ControlPeer;

constexpr uint32_t kShiftWord = KeyboardMap_macosx::MOD_SHIFT;
constexpr uint16_t kKeyA = 0x00;
constexpr uint16_t kShiftKey = 0x38;

class RemoteControlPeerTest : public injection_test::InjectionTest {
protected:
    void SetUp() override
    {
        InjectionTest::SetUp();
        mLink = std::make_unique<JoinedRemoteControl>();
    }
    void TearDown() override
    {
        mLink.reset();
        InjectionTest::TearDown();
    }
    // Viewer controlling, controlled side allowing the viewer's user.
    void Control(JoinedRemoteControl& link)
    {
        link.viewer->StartRemoteControling();
        EXPECT_EQ(link.controlled->AllowRemoteControl(kViewerUser), 0);
    }
    static std::vector<PostedInputEvent> MouseStates(const std::vector<PostedInputEvent>& events)
    {
        std::vector<PostedInputEvent> states;
        for (const PostedInputEvent& e : events) {
            if (e.kind == PostedInputEvent::MouseState) {
                states.push_back(e);
            }
        }
        return states;
    }

    std::unique_ptr<JoinedRemoteControl> mLink;
};

TEST_F(RemoteControlPeerTest, CreateMakesTheMacPeerWithItsKeyboardFlag)
{
    hx::smart_ptr::Ptr<service::remote_control::InputControlServer> server;
    for (const bool disabled : {false, true}) {
        std::unique_ptr<RemoteControlPeerClient> peer(RemoteControlPeerClient::Create(disabled, server));
        auto* mac = dynamic_cast<RemoteControlPeerClient_macosx*>(peer.get());
        ASSERT_NE(mac, nullptr);
        EXPECT_EQ(mac->mKeyboardDisabled, disabled);
        EXPECT_FALSE(mac->IsRemoteControlAllowed());
        EXPECT_FALSE(mac->IsControlling());
        EXPECT_EQ(mac->mLastPos, hx::Point(0, 0));
        EXPECT_EQ(mac->mOwnHandle, varno::Handle());
        EXPECT_TRUE(mac->GetShownApplications().empty());
        EXPECT_EQ(mac->mDomainProperty, sl::SerialDomain::DomainProperty{2});
        EXPECT_EQ(mac->GetName(), "class RemoteControlPeerRMI");
    }
}

TEST_F(RemoteControlPeerTest, ShownApplicationsAreASet)
{
    RemoteControlPeerClient& peer = *mLink->viewer;
    peer.ShowApplication(7);
    peer.ShowApplication(7);
    EXPECT_EQ(peer.GetShownApplications(), (std::set<uint32_t>{7}));
    peer.HideApplication(8);
    EXPECT_EQ(peer.GetShownApplications(), (std::set<uint32_t>{7}));
    peer.HideApplication(7);
    EXPECT_TRUE(peer.GetShownApplications().empty());
}

TEST_F(RemoteControlPeerTest, ACallBeforeAnyConnectionGoesNowhereWithoutError)
{
    hx::test::LogCapture log;
    RemoteControlPeerClient_macosx lonely(false);
    lonely.StartRemoteControling();
    JoinedRemoteControl::Mouse(ie::rfbButton1MaskDown, 0, {3, 4});
    JoinedRemoteControl::Key(kKeyA, 0, true);
    EXPECT_EQ(lonely.mLastPos, hx::Point(3, 4)) << "the values count as sent";
    lonely.StopRemoteControling();
    EXPECT_EQ(log.count(), 0);
    EXPECT_TRUE(mLink->recorder.mMice.empty());
}

TEST_F(RemoteControlPeerTest, StartAndStopFollowIsRemoteControllingAndRepeatsChangeNothing)
{
    RemoteControlPeerClient_macosx& viewer = *mLink->viewer;
    viewer.StopRemoteControling();
    EXPECT_FALSE(viewer.IsControlling());
    EXPECT_FALSE(ie::IsRemoteControlling());
    JoinedRemoteControl::Mouse(ie::rfbNone, 0, {1, 1});
    EXPECT_EQ(mLink->wire.Count(), 0u) << "not controlling: nothing is sent";

    viewer.StartRemoteControling();
    viewer.StartRemoteControling();
    EXPECT_TRUE(viewer.IsControlling());
    EXPECT_TRUE(ie::IsRemoteControlling());
    JoinedRemoteControl::Mouse(ie::rfbNone, 0, {2, 2});
    EXPECT_EQ(mLink->wire.Count(), 1u) << "one connection after two starts";

    viewer.StopRemoteControling();
    EXPECT_FALSE(viewer.IsControlling());
    EXPECT_FALSE(ie::IsRemoteControlling());
    JoinedRemoteControl::Mouse(ie::rfbNone, 0, {3, 3});
    EXPECT_EQ(mLink->wire.Count(), 1u);
}

TEST_F(RemoteControlPeerTest, MouseRepeatsAreSentOnceAndTheFirstEventAlwaysGoesOut)
{
    Control(*mLink);
    struct Step {
        ie::MODIFIERS modifiers;
        short wheel;
        hx::Point point;
        bool sent;
    };
    const Step steps[] = {
        {ie::rfbNone, 0, {0, 0}, true},       // the start values, yet the first event
        {ie::rfbNone, 0, {0, 0}, false},      // an identical event
        {ie::rfbNone, 120, {0, 0}, true},     // only the wheel differs
        {ie::rfbNone, 120, {0, 0}, false},    // an equal wheel step at the same place
        {ie::rfbNone, -120, {0, 0}, true},
        {ie::rfbNone, -120, {0, 1}, true},    // y alone
        {ie::rfbNone, -120, {1, 1}, true},    // x alone
        {ie::rfbButton1MaskDown, -120, {1, 1}, true},
        {ie::rfbButton1MaskDown, -120, {1, 1}, false},
    };
    size_t expected = 0;
    for (const Step& step : steps) {
        JoinedRemoteControl::Mouse(step.modifiers, step.wheel, step.point);
        expected += step.sent ? 1 : 0;
        EXPECT_EQ(mLink->recorder.mMice.size(), expected) << step.point << " wheel " << step.wheel;
    }
    const ControlPeer::Mouse& last = mLink->recorder.mMice.back();
    EXPECT_EQ(last.user, kViewerUser);
    EXPECT_EQ(last.modifiers, ie::rfbButton1MaskDown);
    EXPECT_EQ(last.wheel, -120);
    EXPECT_EQ(mLink->recorder.mMice[1].wheel, 120);

    const std::vector<PostedInputEvent> states = MouseStates(platform::TakePostedInputEvents());
    ASSERT_EQ(states.size(), expected);
    EXPECT_TRUE(states.back().left) << "the press reached the sink";
    EXPECT_EQ(states.back().position.x, 1);
}

TEST_F(RemoteControlPeerTest, KeyDirectionComesFromTheFlagsWhateverTheBoolSays)
{
    Control(*mLink);
    const ie::MODIFIERS press = static_cast<ie::MODIFIERS>(ie::rfbKeyPressed);
    const ie::MODIFIERS release = static_cast<ie::MODIFIERS>(ie::rfbKeyReleased);
    ie::GetRemoteKeyEvent()(varno::Handle(), kKeyA, press, false);
    ie::GetRemoteKeyEvent()(varno::Handle(), kKeyA, release, true);
    ASSERT_EQ(mLink->recorder.mKeys.size(), 2u);
    EXPECT_TRUE(mLink->recorder.mKeys[0].down);
    EXPECT_FALSE(mLink->recorder.mKeys[1].down);
    for (const ControlPeer::Key& key : mLink->recorder.mKeys) {
        EXPECT_EQ(key.user, kViewerUser);
        EXPECT_EQ(key.keysym, 0x61u);
        EXPECT_EQ(key.character, 0x61u);
        EXPECT_EQ(key.keysymCopy, 0x61u);
    }
    EXPECT_EQ(HeldKeys(platform::PostedInputEvents()), std::vector<uint16_t>{});
    const std::vector<PostedInputEvent> keys = platform::TakePostedInputEvents();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].keyCode, kKeyA);
    EXPECT_TRUE(keys[0].down);
}

TEST_F(RemoteControlPeerTest, KeysWithoutKeysymOrWithoutCharacterSendZeroForIt)
{
    Control(*mLink);
    const KeyboardMap_macosx& map = *KeyboardMap_macosx::GetDynamicSingletonPtr();
    struct Case {
        const char* name;
        KeyboardMap_macosx::MacKey key;
        bool hasKeysym;
        bool hasCharacter;
    };
    const Case cases[] = {
        {"option-shift-K types a character without keysym", {0x28, kShiftWord | KeyboardMap_macosx::MOD_ALT, true},
         false, true},
        {"shift has a keysym and no character", {kShiftKey, 0, true}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t character = 0;
        unsigned int keysym = 0;
        ASSERT_EQ(map.LookupUTF(c.key, character), c.hasCharacter);
        ASSERT_EQ(map.LookupX11(c.key, keysym), c.hasKeysym);
        mLink->recorder.mKeys.clear();
        JoinedRemoteControl::Key(c.key.keyCode, c.key.modifiers, true);
        ASSERT_EQ(mLink->recorder.mKeys.size(), 1u);
        const ControlPeer::Key& sent = mLink->recorder.mKeys[0];
        EXPECT_EQ(sent.keysym, c.hasKeysym ? keysym : 0u);
        EXPECT_EQ(sent.keysymCopy, sent.keysym);
        EXPECT_EQ(sent.character, c.hasCharacter ? character : 0u);
        EXPECT_TRUE(sent.down);
        JoinedRemoteControl::Key(c.key.keyCode, c.key.modifiers, false);
    }
}

TEST_F(RemoteControlPeerTest, AKeysymSequenceGoesOutInOrderAndComesBackReversed)
{
    Control(*mLink);
    constexpr uint32_t kCommandControl = KeyboardMap_macosx::MOD_COMMAND | KeyboardMap_macosx::MOD_CONTROL;
    JoinedRemoteControl::Key(kKeyA, kCommandControl, true);
    JoinedRemoteControl::Key(kKeyA, kCommandControl, false);
    const std::vector<std::pair<unsigned int, bool>> expected = {
        {0xFFE3, true}, {0xFFEB, true}, {0x61, true}, {0x61, false}, {0xFFEB, false}, {0xFFE3, false}};
    std::vector<std::pair<unsigned int, bool>> sent;
    for (const ControlPeer::Key& key : mLink->recorder.mKeys) {
        sent.emplace_back(key.keysym, key.down);
        EXPECT_EQ(key.character, RemoteControlPeerClient_macosx::kSequenceCharacter);
        EXPECT_EQ(key.keysymCopy, key.keysym);
    }
    EXPECT_EQ(sent, expected);
}

// Most typists let go of the modifier before the letter: the letter's
// release then carries other modifiers than its press, and must still let go
// of what the press pressed at the partner. Each case, typed both ways
// round, leaves nothing held there.
TEST_F(RemoteControlPeerTest, AKeyUpReleasesWhatItsPressPressedWhateverTheModifiersAreByThen)
{
    Control(*mLink);
    constexpr uint16_t kKeyS = 0x01;
    constexpr uint16_t kKey2 = 0x13;
    constexpr uint16_t kOptionKey = 0x3A;
    constexpr uint32_t kOptionWord = KeyboardMap_macosx::MOD_ALT;
    struct Case {
        const char* name;
        uint16_t key;
        uint32_t modifierWord;
        uint32_t character;  // what the press sends
    };
    const Case cases[] = {
        {"shift-T", 0x11, kShiftWord, 'T'},
        {"option-s, sharp s", kKeyS, kOptionWord, 0xDF},
        {"shift-option-2, the euro sign", kKey2, kShiftWord | kOptionWord, 0x20AC},
    };
    for (const Case& c : cases) {
        for (const bool modifiersFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (modifiersFirst ? ", modifiers let go first" : ", key let go first"));
            mLink->recorder.mKeys.clear();
            platform::TakePostedInputEvents();
            // the modifier keys' events carry the word as it was before them
            uint32_t word = 0;
            const auto modifierKeys = [&](bool down) {
                for (const auto& [flag, key] : {std::pair{kShiftWord, kShiftKey}, std::pair{kOptionWord, kOptionKey}}) {
                    if ((c.modifierWord & flag) != 0) {
                        JoinedRemoteControl::Key(key, word, down);
                        word = down ? word | flag : word & ~flag;
                    }
                }
            };
            modifierKeys(true);
            JoinedRemoteControl::Key(c.key, word, true);
            if (modifiersFirst) {
                modifierKeys(false);
                JoinedRemoteControl::Key(c.key, word, false);
            } else {
                JoinedRemoteControl::Key(c.key, word, false);
                modifierKeys(false);
            }
            const auto& keys = mLink->recorder.mKeys;
            const auto press = std::find_if(keys.begin(), keys.end(), [&](const ControlPeer::Key& key) {
                return key.down && key.character == c.character;
            });
            ASSERT_NE(press, keys.end()) << "the press is sent as its character";
            const auto release = std::find_if(press, keys.end(), [&](const ControlPeer::Key& key) {
                return !key.down && key.character == press->character && key.keysym == press->keysym;
            });
            EXPECT_NE(release, keys.end()) << "the release names what the press sent";
            EXPECT_EQ(HeldKeys(platform::TakePostedInputEvents()), std::vector<uint16_t>{}) << "left held";
        }
    }
}

// Option-E is a dead key of the layout: it sends nothing, and the E after
// it goes out as the letter with the accent, pressed and released once.
TEST_F(RemoteControlPeerTest, ADeadKeyAndTheNextKeySendTheLetterTheyCompose)
{
    Control(*mLink);
    constexpr uint16_t kKeyE = 0x0E;
    constexpr uint16_t kOptionKey = 0x3A;
    constexpr uint32_t kOptionWord = KeyboardMap_macosx::MOD_ALT;
    JoinedRemoteControl::Key(kOptionKey, 0, true);
    mLink->recorder.mKeys.clear();
    JoinedRemoteControl::Key(kKeyE, kOptionWord, true);
    JoinedRemoteControl::Key(kKeyE, kOptionWord, false);
    EXPECT_TRUE(mLink->recorder.mKeys.empty()) << "the dead key sends nothing";
    JoinedRemoteControl::Key(kOptionKey, kOptionWord, false);
    mLink->recorder.mKeys.clear();
    JoinedRemoteControl::Key(kKeyE, 0, true);
    JoinedRemoteControl::Key(kKeyE, 0, false);
    std::vector<std::pair<unsigned int, bool>> sent;
    for (const ControlPeer::Key& key : mLink->recorder.mKeys) {
        sent.emplace_back(key.character, key.down);
    }
    EXPECT_EQ(sent, (std::vector<std::pair<unsigned int, bool>>{{0xE9, true}, {0xE9, false}}));
}

// The user switches layouts in the session: the key at the place of the
// U.S. Y types what the new layout has there.
TEST_F(RemoteControlPeerTest, KeysTypeWhatTheLayoutOfTheMomentSays)
{
    Control(*mLink);
    constexpr uint16_t kKeyY = 0x10;
    JoinedRemoteControl::Key(kKeyY, 0, true);
    JoinedRemoteControl::Key(kKeyY, 0, false);
    platform::SelectKeyboardLayout(platform::KeyboardLayoutKind::German);
    JoinedRemoteControl::Key(kKeyY, 0, true);
    JoinedRemoteControl::Key(kKeyY, 0, false);
    platform::ResetKeyboardLayouts();
    std::vector<unsigned int> pressed;
    for (const ControlPeer::Key& key : mLink->recorder.mKeys) {
        if (key.down) {
            pressed.push_back(key.character);
        }
    }
    EXPECT_EQ(pressed, (std::vector<unsigned int>{'y', 'z'}));
}

TEST_F(RemoteControlPeerTest, AnUntranslatableKeyIsLoggedAndNotSent)
{
    Control(*mLink);
    hx::test::LogCapture log;
    JoinedRemoteControl::Key(0x7F, 0x0400, true);
    EXPECT_TRUE(mLink->recorder.mKeys.empty());
    ASSERT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("Did not found a good translation for (1:7f,400)"), std::string::npos) << log.last();
}

TEST_F(RemoteControlPeerTest, TheReceiverInjectsTheSecondKeysym)
{
    Control(*mLink);
    // 'b' in the first field, 'a' in the copy receivers use; no character.
    ASSERT_EQ(mLink->viewer->mKeyboardCall.Update(-1, kViewerUser, 0x62u, true, 0u, 0x61u), hx::NoError);
    const std::vector<PostedInputEvent> keys = platform::TakePostedInputEvents();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].keyCode, kKeyA);
    EXPECT_TRUE(keys[0].down);
}

TEST_F(RemoteControlPeerTest, MouseIsInjectedWhileTheKeyboardIsDisabled)
{
    JoinedRemoteControl link(true);
    Control(link);
    JoinedRemoteControl::Mouse(ie::rfbButton3MaskDown, 0, {40, 50});
    JoinedRemoteControl::Key(kKeyA, 0, true);
    EXPECT_EQ(link.recorder.mKeys.size(), 1u) << "the key was sent";
    const std::vector<PostedInputEvent> posted = platform::TakePostedInputEvents();
    ASSERT_EQ(posted.size(), 1u) << "only the mouse reached the sink";
    EXPECT_EQ(posted[0].kind, PostedInputEvent::MouseState);
    EXPECT_TRUE(posted[0].right);
    EXPECT_EQ(posted[0].position.x, 40);
    EXPECT_EQ(posted[0].position.y, 50);
}

// Every way a call may arrive without the right to control: nothing reaches
// the sink, and each refused sender is logged once.
TEST_F(RemoteControlPeerTest, OnlyTheGrantedParticipantsCallsAreInjected)
{
    struct Case {
        const char* name;
        void (*gate)(RemoteControlPeerClient_macosx&);
        varno::Handle sender;
    };
    const Case cases[] = {
        {"gate closed", [](RemoteControlPeerClient_macosx&) {}, kViewerUser},
        {"opened for nobody", [](RemoteControlPeerClient_macosx& p) { p.AllowRemoteControl(); }, kViewerUser},
        {"opened for the unset handle",
         [](RemoteControlPeerClient_macosx& p) { p.AllowRemoteControl(varno::Handle()); }, varno::Handle()},
        {"another sender", [](RemoteControlPeerClient_macosx& p) { p.AllowRemoteControl(kViewerUser); },
         varno::Handle(0x01000002, 7)},
        {"denied again",
         [](RemoteControlPeerClient_macosx& p) {
             p.AllowRemoteControl(kViewerUser);
             p.DenyRemoteControl();
         },
         kViewerUser},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JoinedRemoteControl link;
        link.viewer->SetOwnHandle(c.sender);
        link.viewer->StartRemoteControling();
        c.gate(*link.controlled);
        hx::test::LogCapture log;
        JoinedRemoteControl::Mouse(ie::rfbButton1MaskDown, 0, {5, 5});
        JoinedRemoteControl::Key(kKeyA, 0, true);
        JoinedRemoteControl::Mouse(ie::rfbButton1MaskUp, 0, {6, 5});
        EXPECT_EQ(link.recorder.mMice.size(), 2u);
        EXPECT_EQ(link.recorder.mKeys.size(), 1u);
        EXPECT_TRUE(platform::TakePostedInputEvents().empty());
        ASSERT_EQ(log.count(), 1);
        EXPECT_NE(log.last().find("sl_InsufficientRights"), std::string::npos) << log.last();
        link.viewer->StopRemoteControling();
    }
}

TEST_F(RemoteControlPeerTest, DenyingReleasesWhatThePartnerHolds)
{
    Control(*mLink);
    JoinedRemoteControl::Key(kKeyA, kShiftWord, true);
    JoinedRemoteControl::Mouse(ie::rfbButton1MaskDown, 0, {9, 9});
    EXPECT_EQ(HeldKeys(platform::PostedInputEvents()), (std::vector<uint16_t>{kShiftKey, kKeyA}));
    EXPECT_EQ(mLink->controlled->DenyRemoteControl(), 0);
    const std::vector<PostedInputEvent> posted = platform::TakePostedInputEvents();
    EXPECT_TRUE(HeldKeys(posted).empty());
    const std::vector<PostedInputEvent> states = MouseStates(posted);
    ASSERT_FALSE(states.empty());
    EXPECT_FALSE(states.back().left);
}

// The keys and buttons a controller holds down are his: a grant to another
// participant releases them, a grant renewed for him keeps them.
TEST_F(RemoteControlPeerTest, AGrantToAnotherParticipantReleasesWhatThePreviousOneHolds)
{
    struct Case {
        const char* name;
        varno::Handle next;
        bool released;
    };
    const Case cases[] = {
        {"another participant", varno::Handle(0x01000003, 3), true},
        {"the same participant", kViewerUser, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JoinedRemoteControl link;
        Control(link);
        JoinedRemoteControl::Key(kKeyA, kShiftWord, true);
        JoinedRemoteControl::Mouse(ie::rfbButton1MaskDown, 0, {9, 9});
        ASSERT_EQ(HeldKeys(platform::PostedInputEvents()), (std::vector<uint16_t>{kShiftKey, kKeyA}));
        EXPECT_EQ(link.controlled->AllowRemoteControl(c.next), 0);
        const std::vector<PostedInputEvent> posted = platform::PostedInputEvents();
        EXPECT_EQ(HeldKeys(posted).empty(), c.released);
        const std::vector<PostedInputEvent> states = MouseStates(posted);
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back().left, !c.released);
        link.viewer->StopRemoteControling();
        link.controlled->DenyRemoteControl();
        platform::TakePostedInputEvents();
    }
}

TEST_F(RemoteControlPeerTest, DeletingAnAllowedPeerReleasesWhatThePartnerHolds)
{
    Control(*mLink);
    JoinedRemoteControl::Key(kKeyA, kShiftWord, true);
    mLink->controlled.reset();
    EXPECT_TRUE(HeldKeys(platform::TakePostedInputEvents()).empty());
}

TEST_F(RemoteControlPeerTest, StoppingReleasesAtThePartnerWhatTheViewerHolds)
{
    Control(*mLink);
    JoinedRemoteControl::Key(kKeyA, 0, true);
    JoinedRemoteControl::Mouse(ie::rfbButton1MaskDown | ie::rfbButton3MaskDown, 0, {12, 13});
    JoinedRemoteControl::Mouse(ie::rfbButton3MaskUp, 0, {12, 13});
    mLink->recorder.mKeys.clear();
    mLink->recorder.mMice.clear();
    mLink->viewer->StopRemoteControling();

    ASSERT_EQ(mLink->recorder.mKeys.size(), 1u);
    EXPECT_EQ(mLink->recorder.mKeys[0].keysym, 0x61u);
    EXPECT_FALSE(mLink->recorder.mKeys[0].down);
    ASSERT_EQ(mLink->recorder.mMice.size(), 1u);
    EXPECT_EQ(mLink->recorder.mMice[0].modifiers, ie::rfbButton1MaskUp);
    EXPECT_EQ(mLink->recorder.mMice[0].point, hx::Point(12, 13));

    const std::vector<PostedInputEvent> posted = platform::TakePostedInputEvents();
    EXPECT_TRUE(HeldKeys(posted).empty());
    const std::vector<PostedInputEvent> states = MouseStates(posted);
    ASSERT_FALSE(states.empty());
    EXPECT_FALSE(states.back().left);
    EXPECT_FALSE(states.back().right);

    mLink->recorder.mKeys.clear();
    mLink->viewer->StartRemoteControling();
    mLink->viewer->StopRemoteControling();
    EXPECT_TRUE(mLink->recorder.mKeys.empty()) << "nothing held, nothing released";
}

TEST_F(RemoteControlPeerTest, ReceivedInputFocusChangesNothing)
{
    ie::GetReceiveInputFocusEvent()(true);
    EXPECT_TRUE(platform::PostedInputEvents().empty());
    EXPECT_EQ(mLink->wire.Count(), 0u);
}

}  // namespace
