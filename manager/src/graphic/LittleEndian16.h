#pragma once

#include <cstdint>

// 16-bit little-endian values of the wire forms, written and read through a
// moving byte pointer. Callers check the room before.

namespace hx {

inline void PutLe16(uint8_t*& out, uint16_t v)
{
    *out++ = static_cast<uint8_t>(v);
    *out++ = static_cast<uint8_t>(v >> 8);
}

inline uint16_t GetLe16(const uint8_t*& in)
{
    const auto v = static_cast<uint16_t>(in[0] | in[1] << 8);
    in += 2;
    return v;
}

}  // namespace hx
