#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

// Narrowing helpers for coordinates computed wide: results that an int32_t
// cannot hold either saturate or wrap as the 32-bit values they stand for.

namespace hx {

inline int32_t Saturate32(int64_t v)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

inline int32_t Wrap32(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace hx
