#pragma once

// The fuzz input as a buffer of two pieces, cut where its first byte says,
// so that readers also cross a piece boundary.

#include <cstddef>
#include <cstdint>

#include <algorithm>

#include "mem/MemoryAtomList.h"
#include "replication/SerialScatterGather.h"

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

// Cuts the input into a peer's packages and hands each to receive: a flag
// byte (bit 0: full state), a 2-byte length (little-endian, cut to what
// remains), the bytes. A receiver never leaves a package longer than it came.
template <class Receive>
void ForEachPackage(const uint8_t* data, size_t size, Receive receive)
{
    while (size >= 3) {
        const bool full = (data[0] & 1) != 0;
        const size_t length = std::min<size_t>(size - 3, data[1] | size_t{data[2]} << 8);
        hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
        package->WriteBytes(data + 3, static_cast<uint32_t>(length));
        package->mFirstFlag = full;
        receive(package);
        if (package->size() > length) {
            __builtin_trap();
        }
        data += 3 + length;
        size -= 3 + length;
    }
}

}  // namespace service_layer::fuzz
