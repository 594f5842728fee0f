#pragma once

#include <cstdint>

namespace platform {

// A four-character code as the Mac interfaces store it: the first character
// in the most significant byte.
constexpr uint32_t FourCharCode(const char (&code)[5])
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

// The result of a Mac interface: 0 or an error number.
using OSStatus = int32_t;
constexpr OSStatus noErr = 0;
constexpr OSStatus paramErr = -50;

}  // namespace platform
