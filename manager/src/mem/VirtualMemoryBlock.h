#pragma once

#include <cstddef>
#include <cstdint>

#include "SmartPtr.h"
#include "mem/CachingAllocator.h"

namespace hx::mem {

// Bytes of storage in every message-buffer block.
inline constexpr uint32_t kBlockSize = 8140;

// Free block storage the pool keeps rather than giving it back to malloc:
// a sender fills and frees about a megabyte of blocks for every frame of a
// full-HD screen, and with only the default reserve glibc trimmed those
// chunks off its heap after each frame and faulted them in again for the
// next one.
inline constexpr int kBlockChunkSize = 32700;
inline constexpr int kKeptBlockChunks = (4 << 20) / kBlockChunkSize;

// A reference-counted storage block; atoms hold windows into it.
// Any thread; the count is atomic, the bytes belong to whoever holds a window.
template <uint32_t Size>
class VirtualMemoryBlock : public smart_ptr::Obj,
                           public CachingAllocator<VirtualMemoryBlock<Size>, 4, kBlockChunkSize, kKeptBlockChunks> {
public:
    // User-provided so that creating a block never zeroes its storage.
    VirtualMemoryBlock() noexcept {}

    uint8_t* begin() { return mStorage; }
    uint8_t* end() { return mStorage + Size; }

    uint8_t mStorage[Size];
};

}  // namespace hx::mem
