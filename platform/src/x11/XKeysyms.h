#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What X keysyms type, through libxkbcommon: a keysym's character, and the
// dead keys' compositions as the user's compose table (the X locale's
// Compose file, by LC_ALL, LC_CTYPE or LANG) has them.
// Any thread.

namespace platform::x11 {

// The UTF-16 units of the keysym's character; empty for a keysym that
// types none (a function or modifier key, a dead key).
std::u16string KeysymText(uint32_t keysym);
bool IsDeadKeysym(uint32_t keysym);
// What the dead key and the keysym after it compose to; none when the
// table has no such sequence (or none at all).
std::optional<std::u16string> Compose(uint32_t deadKeysym, uint32_t next);

}  // namespace platform::x11
