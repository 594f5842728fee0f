#pragma once

#include <cstddef>
#include <cstdint>

#include "SmartPtr.h"
#include "mem/CachingAllocator.h"

namespace hx::mem {

// Bytes of storage in every message-buffer block.
inline constexpr uint32_t kBlockSize = 8140;

// A reference-counted storage block; atoms hold windows into it.
// Any thread; the count is atomic, the bytes belong to whoever holds a window.
template <uint32_t Size>
class VirtualMemoryBlock : public smart_ptr::Obj, public CachingAllocator<VirtualMemoryBlock<Size>, 4, 32700> {
public:
    // User-provided so that creating a block never zeroes its storage.
    VirtualMemoryBlock() noexcept {}

    uint8_t* begin() { return mStorage; }
    uint8_t* end() { return mStorage + Size; }

    uint8_t mStorage[Size];
};

}  // namespace hx::mem
