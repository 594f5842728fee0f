#pragma once

// The fuzz input as a buffer of two pieces, cut where its first byte says,
// so that readers also cross a piece boundary.

#include <cstddef>
#include <cstdint>

#include "mem/MemoryAtomList.h"

namespace service_layer::fuzz {

inline hx::mem::MemoryAtomList TwoPieces(const uint8_t* data, size_t size)
{
    hx::mem::MemoryAtomList in;
    const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    hx::mem::MemoryAtomList second;
    in.push_back(data, static_cast<uint32_t>(cut));
    second.push_back(data + cut, static_cast<uint32_t>(size - cut));
    in.push_back(second);
    return in;
}

}  // namespace service_layer::fuzz
