#include "KeyboardLayouts.h"

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "x11/X11Display.h"
#include "x11/XKeysyms.h"

namespace platform::layout_tables {

// What a key types in one modifier state: UTF-16 units (none when null), the
// Mac OS Roman byte of the 8-bit data (0 for none), whether it is a dead
// key, whose units are then its accent, and the X keysym of a display's key.
struct Typed {
    const char16_t* units = nullptr;
    uint8_t roman = 0;
    bool dead = false;
    uint32_t keysym = 0;
};

constexpr Typed Types(const char16_t* units)
{
    return Typed{units, static_cast<uint8_t>(units[0] < 0x80 ? units[0] : 0), false};
}
constexpr Typed TypesRoman(const char16_t* units, uint8_t roman)
{
    return Typed{units, roman, false};
}
constexpr Typed DeadKey(const char16_t* accent, uint8_t roman)
{
    return Typed{accent, roman, true};
}

// A key and what it types unshifted, with shift, with option, with both.
struct KeyRow {
    uint16_t code;
    std::array<Typed, 4> typed;
};

constexpr KeyRow SameInAllStates(uint16_t code, Typed typed)
{
    return KeyRow{code, {typed, typed, typed, typed}};
}

const std::vector<KeyRow> kUnitedStates = {
    {0x00, {Types(u"a"), Types(u"A"), TypesRoman(u"\u00E5", 0x8C), TypesRoman(u"\u00C5", 0x81)}},
    {0x01, {Types(u"s"), Types(u"S"), TypesRoman(u"\u00DF", 0xA7), {}}},
    {0x02, {Types(u"d"), Types(u"D"), TypesRoman(u"\u2202", 0xB6), {}}},
    {0x03, {Types(u"f"), Types(u"F"), TypesRoman(u"\u0192", 0xC4), {}}},
    {0x04, {Types(u"h"), Types(u"H"), TypesRoman(u"\u02D9", 0xFA), {}}},
    {0x05, {Types(u"g"), Types(u"G"), TypesRoman(u"\u00A9", 0xA9), {}}},
    {0x06, {Types(u"z"), Types(u"Z"), TypesRoman(u"\u03A9", 0xBD), {}}},
    {0x07, {Types(u"x"), Types(u"X"), TypesRoman(u"\u2248", 0xC5), {}}},
    {0x08, {Types(u"c"), Types(u"C"), TypesRoman(u"\u00E7", 0x8D), TypesRoman(u"\u00C7", 0x82)}},
    {0x09, {Types(u"v"), Types(u"V"), TypesRoman(u"\u221A", 0xC3), {}}},
    {0x0B, {Types(u"b"), Types(u"B"), TypesRoman(u"\u222B", 0xBA), {}}},
    {0x0C, {Types(u"q"), Types(u"Q"), TypesRoman(u"\u0153", 0xCF), TypesRoman(u"\u0152", 0xCE)}},
    {0x0D, {Types(u"w"), Types(u"W"), TypesRoman(u"\u2211", 0xB7), {}}},
    {0x0E, {Types(u"e"), Types(u"E"), DeadKey(u"\u00B4", 0xAB), TypesRoman(u"\u00B4", 0xAB)}},
    {0x0F, {Types(u"r"), Types(u"R"), TypesRoman(u"\u00AE", 0xA8), {}}},
    {0x10, {Types(u"y"), Types(u"Y"), TypesRoman(u"\u00A5", 0xB4), {}}},
    {0x11, {Types(u"t"), Types(u"T"), TypesRoman(u"\u2020", 0xA0), {}}},
    {0x12, {Types(u"1"), Types(u"!"), TypesRoman(u"\u00A1", 0xC1), {}}},
    {0x13, {Types(u"2"), Types(u"@"), TypesRoman(u"\u2122", 0xAA), TypesRoman(u"\u20AC", 0xDB)}},
    {0x14, {Types(u"3"), Types(u"#"), TypesRoman(u"\u00A3", 0xA3), {}}},
    {0x15, {Types(u"4"), Types(u"$"), TypesRoman(u"\u00A2", 0xA2), {}}},
    {0x16, {Types(u"6"), Types(u"^"), TypesRoman(u"\u00A7", 0xA4), {}}},
    {0x17, {Types(u"5"), Types(u"%"), TypesRoman(u"\u221E", 0xB0), {}}},
    {0x18, {Types(u"="), Types(u"+"), TypesRoman(u"\u2260", 0xAD), TypesRoman(u"\u00B1", 0xB1)}},
    {0x19, {Types(u"9"), Types(u"("), TypesRoman(u"\u00AA", 0xBB), {}}},
    {0x1A, {Types(u"7"), Types(u"&"), TypesRoman(u"\u00B6", 0xA6), {}}},
    {0x1B, {Types(u"-"), Types(u"_"), TypesRoman(u"\u2013", 0xD0), TypesRoman(u"\u2014", 0xD1)}},
    {0x1C, {Types(u"8"), Types(u"*"), TypesRoman(u"\u2022", 0xA5), TypesRoman(u"\u00B0", 0xA1)}},
    {0x1D, {Types(u"0"), Types(u")"), TypesRoman(u"\u00BA", 0xBC), {}}},
    {0x1E, {Types(u"]"), Types(u"}"), {}, {}}},
    {0x1F, {Types(u"o"), Types(u"O"), TypesRoman(u"\u00F8", 0xBF), TypesRoman(u"\u00D8", 0xAF)}},
    {0x20, {Types(u"u"), Types(u"U"), DeadKey(u"\u00A8", 0xAC), TypesRoman(u"\u00A8", 0xAC)}},
    {0x21, {Types(u"["), Types(u"{"), {}, {}}},
    {0x22, {Types(u"i"), Types(u"I"), {}, {}}},
    {0x23, {Types(u"p"), Types(u"P"), TypesRoman(u"\u03C0", 0xB9), TypesRoman(u"\u220F", 0xB8)}},
    SameInAllStates(0x24, Types(u"\r")),
    {0x25, {Types(u"l"), Types(u"L"), TypesRoman(u"\u00AC", 0xC2), {}}},
    {0x26, {Types(u"j"), Types(u"J"), TypesRoman(u"\u2206", 0xC6), {}}},
    {0x27, {Types(u"'"), Types(u"\""), {}, {}}},
    {0x28, {Types(u"k"), Types(u"K"), TypesRoman(u"\u02DA", 0xFB), TypesRoman(u"\uF8FF", 0xF0)}},
    {0x29, {Types(u";"), Types(u":"), {}, {}}},
    {0x2A, {Types(u"\\"), Types(u"|"), {}, {}}},
    {0x2B, {Types(u","), Types(u"<"), {}, {}}},
    {0x2C, {Types(u"/"), Types(u"?"), TypesRoman(u"\u00F7", 0xD6), TypesRoman(u"\u00BF", 0xC0)}},
    {0x2D, {Types(u"n"), Types(u"N"), {}, {}}},
    {0x2E, {Types(u"m"), Types(u"M"), TypesRoman(u"\u00B5", 0xB5), {}}},
    {0x2F, {Types(u"."), Types(u">"), {}, {}}},
    SameInAllStates(0x30, Types(u"\t")),
    {0x31, {Types(u" "), Types(u" "), TypesRoman(u"\u00A0", 0xCA), TypesRoman(u"\u00A0", 0xCA)}},
    {0x32, {Types(u"`"), Types(u"~"), {}, {}}},
    SameInAllStates(0x33, Types(u"\b")),
    SameInAllStates(0x35, Types(u"\x1B")),
    SameInAllStates(0x41, Types(u".")),
    SameInAllStates(0x43, Types(u"*")),
    SameInAllStates(0x45, Types(u"+")),
    SameInAllStates(0x47, Types(u"\x1B")),
    SameInAllStates(0x4B, Types(u"/")),
    SameInAllStates(0x4C, Types(u"\x03")),
    SameInAllStates(0x4E, Types(u"-")),
    SameInAllStates(0x51, Types(u"=")),
    SameInAllStates(0x52, Types(u"0")),
    SameInAllStates(0x53, Types(u"1")),
    SameInAllStates(0x54, Types(u"2")),
    SameInAllStates(0x55, Types(u"3")),
    SameInAllStates(0x56, Types(u"4")),
    SameInAllStates(0x57, Types(u"5")),
    SameInAllStates(0x58, Types(u"6")),
    SameInAllStates(0x59, Types(u"7")),
    SameInAllStates(0x5B, Types(u"8")),
    SameInAllStates(0x5C, Types(u"9")),
    // The function keys F1 to F12 all type the function-key character.
    SameInAllStates(0x7A, Types(u"\x10")),
    SameInAllStates(0x78, Types(u"\x10")),
    SameInAllStates(0x63, Types(u"\x10")),
    SameInAllStates(0x76, Types(u"\x10")),
    SameInAllStates(0x60, Types(u"\x10")),
    SameInAllStates(0x61, Types(u"\x10")),
    SameInAllStates(0x62, Types(u"\x10")),
    SameInAllStates(0x64, Types(u"\x10")),
    SameInAllStates(0x65, Types(u"\x10")),
    SameInAllStates(0x6D, Types(u"\x10")),
    SameInAllStates(0x67, Types(u"\x10")),
    SameInAllStates(0x6F, Types(u"\x10")),
    SameInAllStates(0x72, Types(u"\x05")),
    SameInAllStates(0x73, Types(u"\x01")),
    SameInAllStates(0x74, Types(u"\x0B")),
    SameInAllStates(0x75, Types(u"\x7F")),
    SameInAllStates(0x77, Types(u"\x04")),
    SameInAllStates(0x79, Types(u"\x0C")),
    SameInAllStates(0x7B, Types(u"\x1C")),
    SameInAllStates(0x7C, Types(u"\x1D")),
    SameInAllStates(0x7D, Types(u"\x1F")),
    SameInAllStates(0x7E, Types(u"\x1E")),
};

// The German keys that differ from the U.S. ones.
const std::vector<KeyRow> kGermanKeys = {
    {0x06, {Types(u"y"), Types(u"Y"), {}, {}}},
    {0x10, {Types(u"z"), Types(u"Z"), {}, {}}},
    {0x0E, {Types(u"e"), Types(u"E"), Types(u"\u20AC"), {}}},
    {0x25, {Types(u"l"), Types(u"L"), Types(u"@"), {}}},
    {0x29, {Types(u"\u00F6"), Types(u"\u00D6"), {}, {}}},
    {0x27, {Types(u"\u00E4"), Types(u"\u00C4"), {}, {}}},
    {0x21, {Types(u"\u00FC"), Types(u"\u00DC"), {}, {}}},
    {0x1B, {Types(u"\u00DF"), Types(u"?"), {}, {}}},
    {0x18, {DeadKey(u"\u00B4", 0), DeadKey(u"`", 0), Types(u"\u00B4"), {}}},
    {0x12, {Types(u"1"), Types(u"!"), {}, {}}},
    {0x13, {Types(u"2"), Types(u"\""), {}, {}}},
    {0x14, {Types(u"3"), Types(u"\u00A7"), {}, {}}},
    {0x15, {Types(u"4"), Types(u"$"), {}, {}}},
    {0x17, {Types(u"5"), Types(u"%"), Types(u"["), {}}},
    {0x16, {Types(u"6"), Types(u"&"), Types(u"]"), {}}},
    {0x1A, {Types(u"7"), Types(u"/"), Types(u"|"), {}}},
    {0x1C, {Types(u"8"), Types(u"("), Types(u"{"), {}}},
    {0x19, {Types(u"9"), Types(u")"), Types(u"}"), {}}},
    {0x1D, {Types(u"0"), Types(u"="), Types(u"\u2260"), {}}},
    {0x1E, {Types(u"+"), Types(u"*"), Types(u"\u00B1"), {}}},
    {0x2A, {Types(u"#"), Types(u"'"), {}, {}}},
    {0x2B, {Types(u","), Types(u";"), {}, {}}},
    {0x2F, {Types(u"."), Types(u":"), {}, {}}},
    {0x2C, {Types(u"-"), Types(u"_"), {}, {}}},
    {0x32, {Types(u"<"), Types(u">"), Types(u"\U0001D11E"), Types(u"e\u0301")}},
    {0x0A, {DeadKey(u"^", 0), Types(u"\u00B0"), {}, Types(u"ffi")}},
};

bool TypesAlike(const Typed& a, const Typed& b)
{
    if (!a.units || !b.units) {
        return a.units == b.units;
    }
    return a.dead == b.dead && std::u16string_view(a.units) == std::u16string_view(b.units);
}

// The U.S. letters and control keys, without the U.S. option characters,
// then the German keys.
std::vector<KeyRow> MakeGerman()
{
    std::vector<KeyRow> rows;
    for (const KeyRow& row : kUnitedStates) {
        const bool optionTypesAlike = TypesAlike(row.typed[2], row.typed[0]);
        rows.push_back(optionTypesAlike ? row : KeyRow{row.code, {row.typed[0], row.typed[1], {}, {}}});
    }
    for (const KeyRow& german : kGermanKeys) {
        bool replaced = false;
        for (KeyRow& row : rows) {
            if (row.code == german.code) {
                row = german;
                replaced = true;
            }
        }
        if (!replaced) {
            rows.push_back(german);
        }
    }
    return rows;
}

const std::vector<KeyRow> kGerman = MakeGerman();

}  // namespace platform::layout_tables

namespace platform::layout_tables {

// What a dead key and the key after it type together; the next key types
// something.
using Composer = std::u16string (*)(const Typed& dead, const Typed& next);

// The letters with an accent that the tables' dead keys make: each row the
// accent, then pairs of a letter and the letter with the accent.
constexpr std::u16string_view kAccentedLetters[] = {
    u"\u00B4a\u00E1e\u00E9i\u00EDo\u00F3u\u00FAy\u00FDA\u00C1E\u00C9I\u00CDO\u00D3U\u00DAY\u00DD",
    u"`a\u00E0e\u00E8i\u00ECo\u00F2u\u00F9A\u00C0E\u00C8I\u00CCO\u00D2U\u00D9",
    u"^a\u00E2e\u00EAi\u00EEo\u00F4u\u00FBA\u00C2E\u00CAI\u00CEO\u00D4U\u00DB",
    u"\u00A8a\u00E4e\u00EBi\u00EFo\u00F6u\u00FCy\u00FFA\u00C4E\u00CBI\u00CFO\u00D6U\u00DCY\u0178",
    u"~a\u00E3n\u00F1o\u00F5A\u00C3N\u00D1O\u00D5",
};

// As a Mac's dead keys do: the letter with the accent; space, the accent
// alone; anything else, the accent and then what the key types.
std::u16string ComposeAccent(const Typed& dead, const Typed& next)
{
    const std::u16string accent(dead.units);
    const std::u16string_view letter(next.units);
    if (letter == u" ") {
        return accent;
    }
    for (const std::u16string_view row : kAccentedLetters) {
        if (accent.size() != 1 || letter.size() != 1 || row[0] != accent[0]) {
            continue;
        }
        for (size_t i = 1; i + 1 < row.size(); i += 2) {
            if (row[i] == letter[0]) {
                return std::u16string(1, row[i + 1]);
            }
        }
    }
    return accent + std::u16string(letter);
}

// A display's dead keys compose as the user's compose table says; what it
// does not compose types as the tables' dead keys do.
std::u16string ComposeByTable(const Typed& dead, const Typed& next)
{
    if (dead.keysym != 0 && next.keysym != 0) {
        if (std::optional<std::u16string> composed = x11::Compose(dead.keysym, next.keysym)) {
            return *composed;
        }
    }
    return ComposeAccent(dead, next);
}

}  // namespace platform::layout_tables

// The layout data the two property tags hand out.
struct UCKeyboardLayout {
    const std::vector<platform::layout_tables::KeyRow>* rows;
    platform::layout_tables::Composer compose;
};
struct OpaqueKeyboardLayoutRef {
    const UCKeyboardLayout* unicode;
    const void* eightBit;
};

namespace platform::layout_tables {

struct EightBitData {
    const std::vector<KeyRow>* rows;
};

const UCKeyboardLayout kUnitedStatesUnicode{&kUnitedStates, &ComposeAccent};
const UCKeyboardLayout kGermanUnicode{&kGerman, &ComposeAccent};
const EightBitData kUnitedStatesEightBit{&kUnitedStates};

OpaqueKeyboardLayoutRef gLayouts[] = {
    {&kUnitedStatesUnicode, nullptr},
    {&kGermanUnicode, nullptr},
    {nullptr, &kUnitedStatesEightBit},
    {nullptr, nullptr},
};

std::atomic<KeyboardLayoutKind> gCurrentLayout{KeyboardLayoutKind::UnitedStates};
// Until a test selects a layout: the window display's keymap while one is
// open, as a Mac's layout is its user's own.
std::atomic<bool> gFollowDisplay{true};

const KeyRow* FindKeyRow(const std::vector<KeyRow>& rows, uint16_t code)
{
    for (const KeyRow& row : rows) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

// Shift and option choose the column; other modifiers change nothing.
Typed TypedByKey(const std::vector<KeyRow>& rows, uint16_t code, bool shift, bool option)
{
    const KeyRow* row = FindKeyRow(rows, code);
    return row ? row->typed[(shift ? 1 : 0) + (option ? 2 : 0)] : Typed{};
}

const std::vector<KeyRow>* LayoutRows(KeyboardLayoutKind kind)
{
    switch (kind) {
    case KeyboardLayoutKind::UnitedStates:
    case KeyboardLayoutKind::UnitedStates8Bit:
        return &kUnitedStates;
    case KeyboardLayoutKind::German:
        return &kGerman;
    case KeyboardLayoutKind::NoData:
        break;
    }
    return nullptr;
}

// The layout read from a display's keyboard map; it lives as long as the
// process, as refs handed out may be held.
struct DisplayLayout {
    std::vector<x11::KeyLevels> keys;
    std::deque<std::u16string> texts;  // what the rows' units point into
    std::vector<KeyRow> rows;
    UCKeyboardLayout unicode{nullptr, &ComposeByTable};
    OpaqueKeyboardLayoutRef ref{nullptr, nullptr};
};

constexpr uint32_t kSpaceKeysym = 0x20;

// What a display's key types with a keysym: its character, a dead key's
// accent (what it composes with space), or nothing.
Typed TypedOfKeysym(uint32_t keysym, std::deque<std::u16string>& texts)
{
    if (keysym == 0) {
        return Typed{};
    }
    const bool dead = x11::IsDeadKeysym(keysym);
    std::u16string text = dead ? x11::Compose(keysym, kSpaceKeysym).value_or(u"") : x11::KeysymText(keysym);
    if (text.empty() && !dead) {
        return Typed{nullptr, 0, false, keysym};
    }
    texts.push_back(std::move(text));
    return Typed{texts.back().c_str(), 0, dead, keysym};
}

std::unique_ptr<DisplayLayout> MakeDisplayLayout(std::vector<x11::KeyLevels> keys)
{
    auto layout = std::make_unique<DisplayLayout>();
    layout->keys = std::move(keys);
    for (const x11::KeyLevels& key : layout->keys) {
        KeyRow row{key.macKey, {}};
        for (size_t column = 0; column < row.typed.size(); ++column) {
            row.typed[column] = TypedOfKeysym(key.keysyms[column], layout->texts);
        }
        layout->rows.push_back(row);
    }
    layout->unicode.rows = &layout->rows;
    layout->ref.unicode = &layout->unicode;
    return layout;
}

struct DisplayLayouts {
    std::mutex lock;  // guards the fields below
    // one for each keyboard map seen, so that a switch back finds its own
    std::vector<std::unique_ptr<DisplayLayout>> made;
    DisplayLayout* current = nullptr;
    uint64_t generation = 0;
};

DisplayLayouts& TheDisplayLayouts()
{
    static DisplayLayouts& layouts = *new DisplayLayouts;
    return layouts;
}

// The open window display's layout, read again after its keymap changed;
// null when there is none.
KeyboardLayoutRef DisplayLayoutRef()
{
    DisplayLayouts& layouts = TheDisplayLayouts();
    std::lock_guard<std::mutex> guard(layouts.lock);
    const uint64_t generation = x11::KeymapGeneration();
    if (layouts.current && layouts.generation == generation) {
        return &layouts.current->ref;
    }
    std::vector<x11::KeyLevels> keys;
    if (!x11::ReadKeyLevels(keys)) {
        return nullptr;
    }
    layouts.current = nullptr;
    for (const std::unique_ptr<DisplayLayout>& made : layouts.made) {
        if (made->keys == keys) {
            layouts.current = made.get();
        }
    }
    if (!layouts.current) {
        layouts.made.push_back(MakeDisplayLayout(std::move(keys)));
        layouts.current = layouts.made.back().get();
    }
    layouts.generation = generation;
    return &layouts.current->ref;
}

// The dead-key state of a dead key: its code and its column, and never 0.
uint32_t DeadKeyState(uint16_t code, bool shift, bool option)
{
    return 1u + ((shift ? 1u : 0u) << 7 | (option ? 2u : 0u) << 7 | (code & 0x7Fu));
}

Typed DeadKeyOfState(const std::vector<KeyRow>& rows, uint32_t state)
{
    const uint32_t value = state - 1;
    return TypedByKey(rows, static_cast<uint16_t>(value & 0x7F), (value & 0x80) != 0, (value & 0x100) != 0);
}

}  // namespace platform::layout_tables


uint8_t LMGetKbdType()
{
    return platform::kStandInKeyboardType;
}

platform::OSStatus KLGetCurrentKeyboardLayout(KeyboardLayoutRef* layout)
{
    if (!layout) {
        return platform::paramErr;
    }
    namespace tables = platform::layout_tables;
    KeyboardLayoutRef display = nullptr;
    if (tables::gFollowDisplay.load() && platform::x11::IsOpen()) {
        display = tables::DisplayLayoutRef();
    }
    *layout = display ? display : &tables::gLayouts[static_cast<size_t>(tables::gCurrentLayout.load())];
    return platform::noErr;
}

platform::OSStatus KLGetKeyboardLayoutProperty(KeyboardLayoutRef layout, KeyboardLayoutPropertyTag tag,
                                               const void** value)
{
    if (!layout || !value) {
        return platform::paramErr;
    }
    *value = tag == kKLuchrData ? static_cast<const void*>(layout->unicode)
             : tag == kKLKCHRData ? layout->eightBit
                                  : nullptr;
    return *value ? platform::noErr : kKLNoData;
}

platform::OSStatus UCKeyTranslate(const UCKeyboardLayout* layout, uint16_t virtualKeyCode, uint16_t keyAction,
                                  uint32_t modifierKeyState, uint32_t, OptionBits options, uint32_t* deadKeyState,
                                  UniCharCount maxStringLength, UniCharCount* actualStringLength,
                                  UniChar unicodeString[])
{
    if (!layout || !deadKeyState || !actualStringLength || (maxStringLength > 0 && !unicodeString)) {
        return platform::paramErr;
    }
    *actualStringLength = 0;
    if (keyAction != kUCKeyActionDown && keyAction != kUCKeyActionAutoKey) {
        return platform::noErr;
    }
    namespace tables = platform::layout_tables;
    const bool shift = (modifierKeyState & 0x02) != 0;
    const bool option = (modifierKeyState & 0x08) != 0;
    const tables::Typed typed = tables::TypedByKey(*layout->rows, virtualKeyCode, shift, option);
    if (!typed.units) {
        // a key that types nothing (a modifier key) leaves a dead key waiting
        return platform::noErr;
    }
    std::u16string composed;
    if (*deadKeyState != 0) {
        const tables::Typed dead = tables::DeadKeyOfState(*layout->rows, *deadKeyState);
        *deadKeyState = 0;
        if (dead.dead && dead.units) {
            composed = layout->compose(dead, typed);
        }
    } else if (typed.dead && (options & kUCKeyTranslateNoDeadKeysMask) == 0) {
        *deadKeyState = tables::DeadKeyState(virtualKeyCode, shift, option);
        return platform::noErr;
    }
    const std::u16string_view units = composed.empty() ? std::u16string_view(typed.units) : composed;
    if (units.size() > maxStringLength) {
        return kUCOutputBufferTooSmall;
    }
    for (size_t i = 0; i < units.size(); ++i) {
        unicodeString[i] = units[i];
    }
    *actualStringLength = units.size();
    return platform::noErr;
}

uint32_t KeyTranslate(const void* transData, uint16_t keycode, uint32_t* state)
{
    if (!transData || !state) {
        return 0;
    }
    const auto* data = static_cast<const platform::layout_tables::EightBitData*>(transData);
    const auto code = static_cast<uint16_t>(keycode & 0x7F);
    const bool up = (keycode & 0x80) != 0;
    const platform::layout_tables::Typed typed =
        platform::layout_tables::TypedByKey(*data->rows, code, (keycode & 0x0200) != 0, (keycode & 0x0800) != 0);
    if (up) {
        return typed.dead ? typed.roman : 0;
    }
    if (typed.dead && *state == 0) {
        *state = 1u + code;
        return 0;
    }
    *state = 0;
    return typed.roman;
}

namespace platform {

void SelectKeyboardLayout(KeyboardLayoutKind kind)
{
    layout_tables::gCurrentLayout.store(kind);
    layout_tables::gFollowDisplay.store(false);
}

void ResetKeyboardLayouts()
{
    layout_tables::gCurrentLayout.store(KeyboardLayoutKind::UnitedStates);
    layout_tables::gFollowDisplay.store(true);
}

std::optional<LayoutKey> KeyForCharacter(KeyboardLayoutKind kind, char32_t character)
{
    const std::vector<layout_tables::KeyRow>* rows = layout_tables::LayoutRows(kind);
    if (!rows) {
        return std::nullopt;
    }
    static constexpr uint32_t kColumnModifiers[] = {0, 0x0200, 0x0800, 0x0A00};
    for (size_t column = 0; column < 4; ++column) {
        for (uint16_t code = 0; code < 128; ++code) {
            const layout_tables::Typed typed =
                layout_tables::TypedByKey(*rows, code, (column & 1) != 0, (column & 2) != 0);
            if (typed.dead || !typed.units) {
                continue;
            }
            const std::u16string_view units(typed.units);
            char32_t typedCharacter = units[0];
            if (units.size() == 2 && units[0] >= 0xD800 && units[0] < 0xDC00 && units[1] >= 0xDC00 &&
                units[1] < 0xE000) {
                typedCharacter = 0x10000 + ((char32_t{units[0]} - 0xD800) << 10) + (units[1] - 0xDC00);
            } else if (units.size() != 1) {
                continue;
            }
            if (typedCharacter == character) {
                return LayoutKey{code, kColumnModifiers[column]};
            }
        }
    }
    return std::nullopt;
}

}  // namespace platform
