#pragma once

#include <cstdint>

// The keys of a PC keyboard by their place, as X's evdev key codes name
// them, and the Mac key code of the key at the same place: a Mac names a
// key by where it is, and its layout says what the key types. Keys a Mac
// keyboard has no key for at their place take the Mac key of their kind:
// Insert is Help, Num Lock the keypad's Clear, Print F13, Scroll Lock F14,
// Pause F16 (the key the keyboard map names Pause), Menu the contextual
// menu key. Keys without a Mac key (the extra keys of Asian keyboards, the
// media keys) have none.
// Any thread; constant tables.

namespace platform::x11 {

inline constexpr uint32_t kNoMacKey = UINT32_MAX;

// kNoMacKey for a key code without a Mac key.
uint32_t MacKeyOfKeycode(unsigned keycode);
// The X key code at the place of the Mac key; 0 for none.
unsigned KeycodeOfMacKey(uint32_t macKey);

}  // namespace platform::x11
