#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ByteVector.h"
#include "mem/MemoryAtomList.h"

namespace hx::mem::test {

inline std::string Bytes(const MemoryAtomList& b)
{
    std::string s(b.size(), '\0');
    b.copy(s.data());
    return s;
}

// A buffer whose atoms hold exactly the given pieces, in order.
inline MemoryAtomList Cut(const std::vector<std::string>& pieces)
{
    MemoryAtomList b;
    for (const std::string& piece : pieces) {
        MemoryAtomList part;
        part.push_back(piece.data(), static_cast<uint32_t>(piece.size()));
        b.push_back(part);
    }
    return b;
}

// Lengths of all atoms of the chain, empty ones included.
inline std::vector<uint32_t> AtomLengths(const MemoryAtomList& b)
{
    std::vector<uint32_t> lengths;
    for (const MemoryAtom* a = b.end().mAtom; a; a = a->mPrev) {
        lengths.push_back(a->mLength);
    }
    std::reverse(lengths.begin(), lengths.end());
    return lengths;
}

// The chain links, sizes and every atom's window are sound.
inline ::testing::AssertionResult Sound(const MemoryAtomList& b)
{
    if (!b.check_chain()) {
        return ::testing::AssertionFailure() << "chain check failed";
    }
    for (const MemoryAtom* a = b.end().mAtom; a; a = a->mPrev) {
        if (!a->CheckIntegrity()) {
            return ::testing::AssertionFailure() << "atom outside its block: " << *a;
        }
    }
    return ::testing::AssertionSuccess();
}

// Makes the calling thread's current block have exactly `left` free bytes.
inline void LeaveInCurrentBlock(uint32_t left)
{
    smart_ptr::Ptr<MemoryAtom>& space = *MemoryAtomList::GetMemoryAtomAllocator();
    space = MemoryAtom::NewBlockAtom();
    space->mLength = left;
}

}  // namespace hx::mem::test
