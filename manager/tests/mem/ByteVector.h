#pragma once

#include <cstdint>
#include <vector>

#include "mem/MemoryAtomList.h"

// Free of GoogleTest, so fuzz targets can share it with the tests.
namespace hx::mem::test {

// The buffer's bytes as a byte vector, for comparing with golden bytes.
inline std::vector<uint8_t> BytesOf(const MemoryAtomList& list)
{
    std::vector<uint8_t> bytes(list.size());
    list.copy(bytes.data());
    return bytes;
}

}  // namespace hx::mem::test
