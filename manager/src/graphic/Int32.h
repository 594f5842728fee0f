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

constexpr int32_t Wrap32(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// Division by one divisor from 1 to 2^32 - 1 of numerators from 0 to
// 2^32 - 1, through the divisor's 64-bit reciprocal and exact for all of
// them: walks over grid cells and tiles divide per box edge, where a
// hardware division costs more than the rest of the step.
class Divisor32 {
public:
    explicit Divisor32(uint32_t divisor) : mReciprocal(~uint64_t{0} / divisor + 1), mByOne(divisor == 1) {}
    int64_t operator()(int64_t numerator) const
    {
        const auto n = static_cast<uint64_t>(numerator);
        return static_cast<int64_t>(mByOne ? n : static_cast<uint64_t>((unsigned __int128){mReciprocal} * n >> 64));
    }

private:
    uint64_t mReciprocal;
    bool mByOne;
};

}  // namespace hx
