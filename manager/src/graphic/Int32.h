#pragma once

#include <algorithm>
#include <cmath>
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

// Truncation towards zero that stays defined for values an int32_t cannot
// hold: they saturate, and NaN gives 0.
inline int32_t TruncateToInt32(double v)
{
    if (std::isnan(v)) {
        return 0;
    }
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

inline int32_t Wrap32(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace hx
