#pragma once

#include <cstdint>

#include "SmartPtr.h"
#include "mem/CachingAllocator.h"
#include "mem/VirtualMemoryBlock.h"

namespace hx::mem {

using MemoryBlock = VirtualMemoryBlock<kBlockSize>;

// A window into a storage block and a link in a buffer's chain. The chain
// owns atoms from left to right through mNext; mPrev is a plain back link.
// One thread at a time changes an atom; counts of atoms and blocks are atomic.
class MemoryAtom : public smart_ptr::Obj, public CachingAllocator<MemoryAtom, 2, 16350> {
public:
    MemoryAtom() noexcept = default;
    MemoryAtom(const smart_ptr::Ptr<MemoryBlock>& block, uint8_t* data, uint32_t length) noexcept
        : mData(data), mLength(length), mBlock(block)
    {
    }
    // A whole new block with its window over all of its storage.
    static MemoryAtom* NewBlockAtom();

    // Releases the right part of the chain without recursion.
    ~MemoryAtom() override;

    MemoryAtom(const MemoryAtom&) = delete;
    MemoryAtom& operator=(const MemoryAtom&) = delete;

    // Hands this atom's left link to the right neighbour.
    void UnlinkRight();
    // The window lies inside the block (or the atom is empty without one).
    bool CheckIntegrity() const;

    uint8_t* end() const { return mData + mLength; }

    smart_ptr::Ptr<MemoryAtom> mNext;
    MemoryAtom* mPrev = nullptr;
    uint8_t* mData = nullptr;
    uint32_t mLength = 0;
    smart_ptr::Ptr<MemoryBlock> mBlock;
};

}  // namespace hx::mem
