#pragma once

#include <cstdint>
#include <optional>

#include "system/MacTypes.h"

// The keyboard layouts of the text input services and the translation of a
// key with modifiers into what it types, over the project's own tables:
// - U.S.: Unicode layout data, option-E and option-U dead keys;
// - German: Unicode layout data (QWERTZ, umlauts; the acute key is dead
//   unshifted and types the accent with option; option-< types a character
//   outside the basic plane, shift-option-< a letter with a combining
//   accent, shift-option-^ three characters);
// - the U.S. keys as 8-bit layout data only (Mac OS Roman bytes);
// - a layout with no data at all;
// and, while the window front has an X display open and no test has chosen
// a layout, that display's keymap as its user's own: the Mac key at each
// key's place (x11/KeyPlaces.h) typing what the keymap's keysyms do
// unshifted, shifted, at level three (option) and both, read again after the
// keymap changed; its dead keys compose by the locale's compose table.
// Modifier words are the platform's: command 0x0100, shift 0x0200, caps
// lock 0x0400, option 0x0800, control 0x1000; the layouts know shift and
// option. Keys that type nothing (modifier keys, unknown codes) translate to
// no character. Any thread; the chosen layout is one atomic value, the
// display's layouts are guarded by a lock of their own.

using UniChar = uint16_t;
using UniCharCount = unsigned long;
using OptionBits = uint32_t;

constexpr uint16_t kUCKeyActionDown = 0;
constexpr uint16_t kUCKeyActionUp = 1;
constexpr uint16_t kUCKeyActionAutoKey = 2;
constexpr uint16_t kUCKeyActionDisplay = 3;
constexpr OptionBits kUCKeyTranslateNoDeadKeysMask = 1;
constexpr platform::OSStatus kUCOutputBufferTooSmall = -25340;

struct UCKeyboardLayout;
struct OpaqueKeyboardLayoutRef;
using KeyboardLayoutRef = OpaqueKeyboardLayoutRef*;
using KeyboardLayoutPropertyTag = uint32_t;
constexpr KeyboardLayoutPropertyTag kKLKCHRData = 0;
constexpr KeyboardLayoutPropertyTag kKLuchrData = 1;
constexpr platform::OSStatus kKLNoData = -28101;

// The hardware keyboard type.
uint8_t LMGetKbdType();
platform::OSStatus KLGetCurrentKeyboardLayout(KeyboardLayoutRef* layout);
// The layout's Unicode ('uchr') or 8-bit ('KCHR') data; kKLNoData and null
// when it has none.
platform::OSStatus KLGetKeyboardLayoutProperty(KeyboardLayoutRef layout, KeyboardLayoutPropertyTag tag,
                                               const void** value);
// The UTF-16 units the key types. modifierKeyState is the modifier word
// shifted right by 8. A dead key pressed with a dead-key state of 0 types
// nothing and sets the state (unless kUCKeyTranslateNoDeadKeysMask asks for
// its accent); with a state set, the key types the letter the two compose,
// or the accent and then what it types alone (space: the accent alone), and
// the state is cleared; a key that types nothing leaves it. Only key-down and
// auto-key actions type.
platform::OSStatus UCKeyTranslate(const UCKeyboardLayout* layout, uint16_t virtualKeyCode, uint16_t keyAction,
                                  uint32_t modifierKeyState, uint32_t keyboardType, OptionBits options,
                                  uint32_t* deadKeyState, UniCharCount maxStringLength,
                                  UniCharCount* actualStringLength, UniChar unicodeString[]);
// keycode: the modifier word ORed with the key code (bits 0-6) and 0x80 for
// a key going up. Returns the Mac OS Roman byte typed in bits 0-7, 0 for
// none. A dead key going down types nothing and sets the state; going up it
// types its accent. A function key types 0x10.
uint32_t KeyTranslate(const void* transData, uint16_t keycode, uint32_t* state);

namespace platform {

enum class KeyboardLayoutKind : uint8_t { UnitedStates, German, UnitedStates8Bit, NoData };

// The keyboard type LMGetKbdType answers.
constexpr uint8_t kStandInKeyboardType = 40;

// Test hooks.
// The layout KLGetCurrentKeyboardLayout answers from now on, whatever
// display is open; at first (and after the reset) U.S., or the window
// display's keymap while one is open.
void SelectKeyboardLayout(KeyboardLayoutKind kind);
void ResetKeyboardLayouts();

struct LayoutKey {
    uint16_t keyCode;
    uint32_t modifiers;
};
// The first key (unshifted before shift, before option, before both; lowest
// code first) that types the character on the layout without a dead key,
// for stand-ins that make keyboard events.
std::optional<LayoutKey> KeyForCharacter(KeyboardLayoutKind kind, char32_t character);

}  // namespace platform
