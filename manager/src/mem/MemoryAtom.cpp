#include "mem/MemoryAtom.h"

#include <utility>

namespace hx::mem {

MemoryAtom* MemoryAtom::NewBlockAtom()
{
    smart_ptr::Ptr<MemoryBlock> block(new MemoryBlock);
    return new MemoryAtom(block, block->begin(), kBlockSize);
}

MemoryAtom::~MemoryAtom()
{
    // Release the atoms that only their left neighbour holds one after the
    // other, so a long chain never recurses; stop at one held elsewhere too.
    const MemoryAtom* left = this;
    smart_ptr::Ptr<MemoryAtom> next = std::move(mNext);
    while (next && next->GetRefCount() == 1) {
        smart_ptr::Ptr<MemoryAtom> after = std::move(next->mNext);
        left = next.get();
        next = std::move(after);
    }
    if (next && next->mPrev == left) {
        next->mPrev = nullptr;
    }
}

void MemoryAtom::UnlinkRight()
{
    if (mNext) {
        mNext->mPrev = mPrev;
    }
}

bool MemoryAtom::CheckIntegrity() const
{
    if (!mBlock) {
        return mLength == 0 && mData == nullptr;
    }
    return mLength <= kBlockSize && mData >= mBlock->begin() && mData + mLength <= mBlock->end();
}

}  // namespace hx::mem
