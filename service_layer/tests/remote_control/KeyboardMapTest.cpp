#include "remote_control/mac_osx/KeyboardMap_macosx.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <sstream>
#include <string>

#include "carbon/KeyboardLayouts.h"
#include "LogCapture.h"
#include "remote_control/InputEvents.h"

namespace {

using platform::KeyboardLayoutKind;
using service_layer::KeyboardMap_macosx;
using MacKey = KeyboardMap_macosx::MacKey;

constexpr uint32_t kShift = KeyboardMap_macosx::MOD_SHIFT;
constexpr uint32_t kOption = KeyboardMap_macosx::MOD_ALT;

class KeyboardMapTest : public ::testing::Test {
protected:
    void SetUp() override { ResetAll(); }
    void TearDown() override { ResetAll(); }

    static void ResetAll()
    {
        KeyboardMap_macosx::ReleaseSingleton();
        platform::ResetKeyboardLayouts();
    }

    static std::unique_ptr<KeyboardMap_macosx> Build(KeyboardLayoutKind kind)
    {
        platform::SelectKeyboardLayout(kind);
        return std::make_unique<KeyboardMap_macosx>();
    }
};

TEST_F(KeyboardMapTest, ReverseLookupsFindTheFirstKeyOfTheLayoutOrTheFixedTables)
{
    struct Case {
        const char* name;
        KeyboardLayoutKind layout;
        bool byCharacter;
        uint32_t value;
        MacKey key;
    };
    const KeyboardLayoutKind us = KeyboardLayoutKind::UnitedStates;
    const KeyboardLayoutKind german = KeyboardLayoutKind::German;
    const Case cases[] = {
        {"a", us, true, 0x61, {0x00, 0, true}},
        {"A needs shift", us, true, 0x41, {0x00, kShift, true}},
        {"1 from the main block, not the keypad", us, true, 0x31, {0x12, 0, true}},
        {"the function-key character from the lowest function key", us, true, 0x10, {0x60, 0, true}},
        {"F1", us, false, 0xFFBE, {0x7A, 0, true}},
        {"Shift_L", us, false, 0xFFE1, {0x38, 0, true}},
        {"Return, not replaced by the line-feed row", us, false, 0xFF0D, {0x24, 0, true}},
        {"BackSpace", us, false, 0xFF08, {0x33, 0, true}},
        {"asciitilde from the key that types it", us, false, 0x7E, {0x32, kShift, true}},
        {"multiply as the asterisk, unmodified on the keypad", us, false, 0xD7, {0x43, 0, true}},
        {"acute accent not from the dead key", us, false, 0xB4, {0x0E, kShift | kOption, true}},
        {"section sign", us, false, 0xA7, {0x16, kOption, true}},
        {"German z", german, true, 0x7A, {0x10, 0, true}},
        {"German acute accent with option", german, false, 0xB4, {0x18, kOption, true}},
        {"German section sign", german, false, 0xA7, {0x14, kShift, true}},
        {"German o umlaut", german, false, 0xF6, {0x29, 0, true}},
        {"a surrogate pair as its code point", german, true, 0x1D11E, {0x32, kOption, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto map = Build(c.layout);
        MacKey key;
        ASSERT_TRUE(c.byCharacter ? map->RevLookupFromUTF(c.value, key) : map->RevLookupFromX11(c.value, key));
        EXPECT_EQ(key.keyCode, c.key.keyCode);
        EXPECT_EQ(key.modifiers, c.key.modifiers);
        EXPECT_EQ(key.hasKey, c.key.hasKey);
    }
}

TEST_F(KeyboardMapTest, ForwardLookupsGiveTheLaterFixedRowOrTheFirstCharacterRow)
{
    struct Case {
        const char* name;
        MacKey key;
        unsigned int keysym;
    };
    const Case cases[] = {
        {"F1 as keypad F1", {0x7A, 0, true}, 0xFF91},
        {"F4 as keypad F4", {0x76, 0, true}, 0xFF94},
        {"shift as Shift_R", {0x38, 0, true}, 0xFFE2},
        {"option as Alt_R", {0x3A, 0, true}, 0xFFEA},
        {"home as the main-block Home", {0x73, 0, true}, 0xFF50},
        {"forward delete as Delete", {0x75, 0, true}, 0xFFFF},
        {"tab as Tab", {0x30, 0, true}, 0xFF09},
        {"the A key", {0x00, 0, true}, 0x61},
        {"shift-A", {0x00, kShift, true}, 0x41},
        {"F13 as Print, at its place", {0x69, 0, true}, 0xFF61},
        {"F14 as Scroll_Lock", {0x6B, 0, true}, 0xFF14},
        {"the keypad's Clear as Num_Lock", {0x47, 0, true}, 0xFF7F},
        {"the contextual menu key as Menu", {0x6E, 0, true}, 0xFF67},
    };
    const auto map = Build(KeyboardLayoutKind::UnitedStates);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned int keysym = 0;
        EXPECT_TRUE(map->LookupX11(c.key, keysym));
        EXPECT_EQ(keysym, c.keysym);
    }
    uint32_t character = 0;
    EXPECT_TRUE(map->LookupUTF({0x00, kShift, true}, character));
    EXPECT_EQ(character, 0x41u);
    EXPECT_TRUE(map->LookupUTF({0x28, kShift | kOption, true}, character));
    EXPECT_EQ(character, 0xF8FFu);
}

TEST_F(KeyboardMapTest, KeysThatTypeNoSingleCharacterHaveNoCharacter)
{
    struct Case {
        const char* name;
        KeyboardLayoutKind layout;
        MacKey key;
    };
    const Case cases[] = {
        {"option-E is dead", KeyboardLayoutKind::UnitedStates, {0x0E, kOption, true}},
        {"option-U is dead", KeyboardLayoutKind::UnitedStates, {0x20, kOption, true}},
        {"a modifier key", KeyboardLayoutKind::UnitedStates, {0x38, 0, true}},
        {"the German acute key is dead", KeyboardLayoutKind::German, {0x18, 0, true}},
        {"a letter with a combining accent", KeyboardLayoutKind::German, {0x32, kShift | kOption, true}},
        {"three characters", KeyboardLayoutKind::German, {0x0A, kShift | kOption, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto map = Build(c.layout);
        uint32_t character = 7;
        EXPECT_FALSE(map->LookupUTF(c.key, character));
        EXPECT_EQ(character, 0u);
    }
}

TEST_F(KeyboardMapTest, MissesReturnFalseWithZeroedOutputs)
{
    const auto map = Build(KeyboardLayoutKind::UnitedStates);
    uint32_t character = 9;
    EXPECT_FALSE(map->LookupUTF({0x00, 0x1000, true}, character));
    EXPECT_EQ(character, 0u);
    unsigned int keysym = 9;
    EXPECT_FALSE(map->LookupX11({0x00, 0, false}, keysym));
    EXPECT_EQ(keysym, 0u);
    MacKey key{5, 5, true};
    EXPECT_FALSE(map->RevLookupFromUTF(0x1F600, key));
    EXPECT_EQ(key.keyCode, 0);
    EXPECT_EQ(key.modifiers, 0u);
    key = {5, 5, true};
    EXPECT_FALSE(map->RevLookupFromX11(0x12345678u, key));
    EXPECT_EQ(key.keyCode, 0);
    EXPECT_EQ(key.modifiers, 0u);
}

TEST_F(KeyboardMapTest, MultiLookupGivesLeftHandModifiersInMapOrderThenTheKey)
{
    struct Case {
        const char* name;
        MacKey key;
        std::list<unsigned int> keysyms;
    };
    const Case cases[] = {
        {"shift and option", {0x00, 0x0A00, true}, {0xFFE1, 0xFFE9, 0x61}},
        {"command and control", {0x00, 0x1100, true}, {0xFFE3, 0xFFEB, 0x61}},
        {"F1 alone", {0x7A, 0, true}, {0xFF91}},
        {"modifiers without a key", {0x00, 0x0200, false}, {0xFFE1}},
        {"caps lock has no keysym", {0x00, 0x0400, false}, {}},
    };
    const auto map = Build(KeyboardLayoutKind::UnitedStates);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::list<unsigned int> keysyms = {1, 2};
        EXPECT_EQ(map->LookupX11Multi(c.key, keysyms), !c.keysyms.empty());
        EXPECT_EQ(keysyms, c.keysyms);
    }
}

TEST_F(KeyboardMapTest, ModifierWordsBecomeLeftHandInputFlags)
{
    using namespace service_layer::InputEvents;
    uint32_t flags = 1;
    EXPECT_TRUE(KeyboardMap_macosx::LookupModifiers(0, flags));
    EXPECT_EQ(flags, 0u);
    EXPECT_TRUE(KeyboardMap_macosx::LookupModifiers(0x1F00, flags));
    EXPECT_EQ(flags, uint32_t{rfbLShift | rfbLAlt | rfbLControl | rfbLSuper | rfbCapsLock});
    EXPECT_TRUE(KeyboardMap_macosx::LookupModifiers(0x0800, flags));
    EXPECT_EQ(flags, uint32_t{rfbLAlt});
}

TEST_F(KeyboardMapTest, KeysOrderByHasKeyThenCodeThenModifiers)
{
    EXPECT_LT((MacKey{0x7F, 0xFFFF, false}), (MacKey{0x00, 0, true}));
    EXPECT_LT((MacKey{0x01, 0x0A00, true}), (MacKey{0x02, 0, true}));
    EXPECT_LT((MacKey{0x01, 0x0200, true}), (MacKey{0x01, 0x0800, true}));
    EXPECT_FALSE((MacKey{0x01, 0, true}) < (MacKey{0x01, 0, true}));
    EXPECT_EQ((MacKey{0x01, 0, true}), (MacKey{0x01, 0, true}));
    EXPECT_NE((MacKey{0x01, 0, true}), (MacKey{0x01, 0, false}));
}

TEST_F(KeyboardMapTest, PrintShowsTheHeaderAndFourSectionsInHexadecimal)
{
    const auto map = Build(KeyboardLayoutKind::UnitedStates);
    std::ostringstream os;
    map->Print(os);
    os << 10;
    const std::string text = os.str();
    EXPECT_EQ(text.rfind("Keyboard: (" " isChr: 1\nMac To UTF\n", 0), 0u) << text.substr(0, 40);
    const size_t macToUtf = text.find("Mac To UTF\n");
    const size_t utfToMac = text.find("UTF to Mac\n");
    const size_t macToX11 = text.find("Mac to X11\n");
    const size_t x11ToMac = text.find("X11 To Mac\n");
    ASSERT_NE(x11ToMac, std::string::npos);
    EXPECT_LT(macToUtf, utfToMac);
    EXPECT_LT(utfToMac, macToX11);
    EXPECT_LT(macToX11, x11ToMac);
    const auto inSection = [&](const std::string& line, size_t from, size_t to) {
        const size_t at = text.find("\n" + line + "\n");
        return at != std::string::npos && at >= from && at < to;
    };
    EXPECT_TRUE(inSection("(1:0,0)\t61\ta", macToUtf, utfToMac));
    EXPECT_TRUE(inSection("(1:24,0)\td", macToUtf, utfToMac)) << "no character shown outside 33 to 126";
    EXPECT_TRUE(inSection("(1:0,a00)\tc5", macToUtf, utfToMac));
    EXPECT_TRUE(inSection("41\t(1:0,200)", utfToMac, macToX11));
    EXPECT_TRUE(inSection("(1:7a,0)\tff91", macToX11, x11ToMac));
    EXPECT_TRUE(inSection("ffbe\t(1:7a,0)", x11ToMac, text.size()));
    EXPECT_EQ(text.substr(text.size() - 3), "\n10") << "the stream's formatting is restored";
}

TEST_F(KeyboardMapTest, EightBitDataGivesTheSameCharactersAndDeadKeysAccents)
{
    const auto unicode = Build(KeyboardLayoutKind::UnitedStates);
    const auto eightBit = Build(KeyboardLayoutKind::UnitedStates8Bit);
    std::ostringstream header;
    eightBit->Print(header);
    EXPECT_EQ(header.str().rfind("Keyboard: ( isChr: 0\n", 0), 0u);
    int compared = 0;
    for (const uint32_t modifiers : {0u, kShift, kOption, kShift | kOption}) {
        for (uint16_t code = 0; code < 128; ++code) {
            SCOPED_TRACE(testing::Message() << "key " << code << " modifiers " << modifiers);
            uint32_t fromUnicode = 0;
            uint32_t fromEightBit = 0;
            const bool inUnicode = unicode->LookupUTF({code, modifiers, true}, fromUnicode);
            const bool inEightBit = eightBit->LookupUTF({code, modifiers, true}, fromEightBit);
            if (inUnicode && fromUnicode == 0x10) {
                EXPECT_FALSE(inEightBit) << "function keys are skipped in 8-bit data";
            } else if (modifiers == kOption && (code == 0x0E || code == 0x20)) {
                EXPECT_FALSE(inUnicode);
                ASSERT_TRUE(inEightBit) << "the dead key's accent from its release";
                EXPECT_EQ(fromEightBit, code == 0x0E ? 0xB4u : 0xA8u);
            } else {
                EXPECT_EQ(inEightBit, inUnicode);
                EXPECT_EQ(fromEightBit, fromUnicode);
                compared += inUnicode ? 1 : 0;
            }
        }
    }
    EXPECT_GT(compared, 200);
    MacKey key;
    ASSERT_TRUE(eightBit->RevLookupFromUTF(0x20AC, key));
    EXPECT_EQ(key.keyCode, 0x13) << "the euro sign from its Mac OS Roman byte";
}

TEST_F(KeyboardMapTest, ALayoutWithoutDataKeepsOnlyTheFixedKeysAndLogsOnce)
{
    hx::test::LogCapture log;
    const auto map = Build(KeyboardLayoutKind::NoData);
    ASSERT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("neither Unicode nor 8-bit key data"), std::string::npos) << log.last();
    MacKey key;
    EXPECT_FALSE(map->RevLookupFromUTF(0x61, key));
    EXPECT_FALSE(map->RevLookupFromX11(0x61, key)) << "character rows need a key that types the character";
    EXPECT_TRUE(map->RevLookupFromX11(0xFFBE, key));
    EXPECT_EQ(key.keyCode, 0x7A);
    EXPECT_TRUE(map->RevLookupFromX11(0x7E, key));
    EXPECT_EQ(key.keyCode, 0x0A) << "asciitilde keeps its fixed key";
    unsigned int keysym = 0;
    EXPECT_TRUE(map->LookupX11({0x7A, 0, true}, keysym));
    EXPECT_EQ(keysym, 0xFF91u);
}

TEST_F(KeyboardMapTest, TheSingletonKeepsTheLayoutItWasBuiltWith)
{
    KeyboardMap_macosx* first = KeyboardMap_macosx::GetDynamicSingletonPtr();
    platform::SelectKeyboardLayout(KeyboardLayoutKind::German);
    EXPECT_EQ(KeyboardMap_macosx::GetDynamicSingletonPtr(), first);
    MacKey key;
    ASSERT_TRUE(first->RevLookupFromUTF(0x7A, key));
    EXPECT_EQ(key.keyCode, 0x06) << "still the U.S. z";
}

}  // namespace
