#pragma once

#include <bit>
#include <cstdint>

namespace hx {

// Number of set bits of a 32-bit value (not the iterator distance of std).
inline unsigned distance(uint32_t value)
{
    return static_cast<unsigned>(std::popcount(value));
}

// 0 for 0, else the position of the highest set bit plus one.
inline unsigned leadingOne(uint32_t value)
{
    return static_cast<unsigned>(32 - std::countl_zero(value));
}

// -1 for 0, else the index of the lowest set bit.
inline int lowestOne(uint32_t value)
{
    return value == 0 ? -1 : std::countr_zero(value);
}

}  // namespace hx
