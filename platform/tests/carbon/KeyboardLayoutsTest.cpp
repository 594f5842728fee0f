#include "carbon/KeyboardLayouts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::KeyboardLayoutKind;

class KeyboardLayoutsTest : public ::testing::Test {
protected:
    void SetUp() override { platform::ResetKeyboardLayouts(); }
    void TearDown() override { platform::ResetKeyboardLayouts(); }

    static const void* Data(KeyboardLayoutKind kind, KeyboardLayoutPropertyTag tag)
    {
        platform::SelectKeyboardLayout(kind);
        KeyboardLayoutRef layout = nullptr;
        EXPECT_EQ(KLGetCurrentKeyboardLayout(&layout), platform::noErr);
        const void* data = nullptr;
        KLGetKeyboardLayoutProperty(layout, tag, &data);
        return data;
    }

    // What the key types from a fresh dead-key state, and the state after.
    static std::u16string Type(const void* data, uint16_t code, uint32_t modifierWord, uint32_t& deadKeyState)
    {
        UniChar units[4] = {};
        UniCharCount length = 0;
        EXPECT_EQ(UCKeyTranslate(static_cast<const UCKeyboardLayout*>(data), code, kUCKeyActionDown,
                                 modifierWord >> 8, LMGetKbdType(), 0, &deadKeyState, 4, &length, units),
                  platform::noErr);
        return std::u16string(reinterpret_cast<const char16_t*>(units), length);
    }
};

TEST_F(KeyboardLayoutsTest, EachLayoutOffersOnlyItsOwnKindOfData)
{
    struct Case {
        KeyboardLayoutKind kind;
        bool unicode;
        bool eightBit;
    };
    const Case cases[] = {
        {KeyboardLayoutKind::UnitedStates, true, false},
        {KeyboardLayoutKind::German, true, false},
        {KeyboardLayoutKind::UnitedStates8Bit, false, true},
        {KeyboardLayoutKind::NoData, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(Data(c.kind, kKLuchrData) != nullptr, c.unicode);
        EXPECT_EQ(Data(c.kind, kKLKCHRData) != nullptr, c.eightBit);
    }
}

TEST_F(KeyboardLayoutsTest, UnicodeDataTypesByModifiersAndHoldsDeadKeys)
{
    const void* us = Data(KeyboardLayoutKind::UnitedStates, kKLuchrData);
    uint32_t state = 0;
    EXPECT_EQ(Type(us, 0x00, 0, state), u"a");
    EXPECT_EQ(Type(us, 0x00, 0x0200, state), u"A");
    EXPECT_EQ(Type(us, 0x00, 0x0100, state), u"a") << "command changes nothing";
    EXPECT_EQ(Type(us, 0x38, 0, state), u"") << "a modifier key types nothing";
    EXPECT_EQ(Type(us, 0x0E, 0x0800, state), u"") << "option-E is dead";
    EXPECT_NE(state, 0u);
    EXPECT_EQ(Type(us, 0x0E, 0, state), u"\u00E9") << "and composes with the next key";
    EXPECT_EQ(state, 0u);

    const void* german = Data(KeyboardLayoutKind::German, kKLuchrData);
    EXPECT_EQ(Type(german, 0x10, 0, state), u"z");
    EXPECT_EQ(Type(german, 0x32, 0x0800, state), u"\U0001D11E");
    state = 0;
    UniChar units[2] = {};
    UniCharCount length = 0;
    EXPECT_EQ(UCKeyTranslate(static_cast<const UCKeyboardLayout*>(german), 0x0A, kUCKeyActionDown, 0x0A, 0, 0,
                             &state, 2, &length, units),
              kUCOutputBufferTooSmall);
    EXPECT_EQ(UCKeyTranslate(static_cast<const UCKeyboardLayout*>(german), 0x00, kUCKeyActionUp, 0, 0, 0, &state, 2,
                             &length, units),
              platform::noErr);
    EXPECT_EQ(length, 0u) << "a key going up types nothing";
}

// A dead key types nothing and waits: the next key types the letter with
// the accent, or, where the two make no letter, the accent and then what the
// key types alone; space types the accent.
TEST_F(KeyboardLayoutsTest, ADeadKeyComposesWithTheNextKeyAsTheLayoutSays)
{
    struct Case {
        const char* name;
        KeyboardLayoutKind kind;
        uint16_t deadKey;
        uint32_t deadWord;
        uint16_t nextKey;
        uint32_t nextWord;
        std::u16string typed;
    };
    constexpr uint32_t kShift = 0x0200;
    constexpr uint32_t kOption = 0x0800;
    const Case cases[] = {
        {"option-E, E", KeyboardLayoutKind::UnitedStates, 0x0E, kOption, 0x0E, 0, u"\u00E9"},
        {"option-E, shift-E", KeyboardLayoutKind::UnitedStates, 0x0E, kOption, 0x0E, kShift, u"\u00C9"},
        {"option-U, O", KeyboardLayoutKind::UnitedStates, 0x20, kOption, 0x1F, 0, u"\u00F6"},
        {"option-E, space", KeyboardLayoutKind::UnitedStates, 0x0E, kOption, 0x31, 0, u"\u00B4"},
        {"option-E, T", KeyboardLayoutKind::UnitedStates, 0x0E, kOption, 0x11, 0, u"\u00B4t"},
        {"German circumflex, O", KeyboardLayoutKind::German, 0x0A, 0, 0x1F, 0, u"\u00F4"},
        {"German grave, A", KeyboardLayoutKind::German, 0x18, kShift, 0x00, 0, u"\u00E0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const void* data = Data(c.kind, kKLuchrData);
        uint32_t state = 0;
        EXPECT_EQ(Type(data, c.deadKey, c.deadWord, state), u"");
        EXPECT_NE(state, 0u) << "the dead key waits";
        EXPECT_EQ(Type(data, c.nextKey, c.nextWord, state), c.typed);
        EXPECT_EQ(state, 0u);
    }
}

TEST_F(KeyboardLayoutsTest, EightBitDataTypesMacRomanAndTheDeadKeysAccentOnRelease)
{
    const void* data = Data(KeyboardLayoutKind::UnitedStates8Bit, kKLKCHRData);
    uint32_t state = 0;
    EXPECT_EQ(KeyTranslate(data, 0x0200 | 0x00, &state), uint32_t{'A'});
    EXPECT_EQ(KeyTranslate(data, 0x0A00 | 0x28, &state), 0xF0u) << "shift-option-K";
    EXPECT_EQ(KeyTranslate(data, 0x7A, &state), 0x10u) << "F1";
    EXPECT_EQ(KeyTranslate(data, 0x0800 | 0x0E, &state), 0u);
    EXPECT_NE(state, 0u);
    state = 0;
    EXPECT_EQ(KeyTranslate(data, 0x0800 | 0x0E | 0x80, &state), 0xABu);
    EXPECT_EQ(KeyTranslate(data, 0x00 | 0x80, &state), 0u);
}

TEST_F(KeyboardLayoutsTest, KeyForCharacterPrefersUnmodifiedKeysAndLowCodes)
{
    struct Case {
        KeyboardLayoutKind kind;
        char32_t character;
        uint16_t keyCode;
        uint32_t modifiers;
    };
    const Case cases[] = {
        {KeyboardLayoutKind::UnitedStates, U'1', 0x12, 0},
        {KeyboardLayoutKind::UnitedStates, U'A', 0x00, 0x0200},
        {KeyboardLayoutKind::UnitedStates, U'\u00B4', 0x0E, 0x0A00},
        {KeyboardLayoutKind::German, U'z', 0x10, 0},
        {KeyboardLayoutKind::German, U'\u00A7', 0x14, 0x0200},
        {KeyboardLayoutKind::German, U'\U0001D11E', 0x32, 0x0800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<uint32_t>(c.character));
        const std::optional<platform::LayoutKey> key = platform::KeyForCharacter(c.kind, c.character);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->keyCode, c.keyCode);
        EXPECT_EQ(key->modifiers, c.modifiers);
    }
    EXPECT_FALSE(platform::KeyForCharacter(KeyboardLayoutKind::NoData, U'a').has_value());
    EXPECT_FALSE(platform::KeyForCharacter(KeyboardLayoutKind::German, U'`').has_value()) << "only as a dead key";
}

}  // namespace
