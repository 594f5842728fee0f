// Comparing, searching, checking and printing buffers; nothing here
// changes a buffer.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "FullLog.h"
#include "mem/DumpMemory.h"
#include "mem/MemoryAtomList.h"

namespace hx::mem {

namespace {

// Bytes up to the first difference of two areas known to differ.
uint32_t EqualPrefix(const uint8_t* a, const uint8_t* b, uint32_t n)
{
    uint32_t i = 0;
    while (i < n && a[i] == b[i]) {
        ++i;
    }
    return i;
}

// Bytes from one position to a later one in the same chain; all bytes
// up to the end when to is not reached.
uint32_t Distance(MemoryAtomList::iterator from, const MemoryAtomList::iterator& to)
{
    uint32_t d = 0;
    for (MemoryAtomList::iterator at = from;;) {
        if (at.mAtom == to.mAtom) {
            return d + (to.mOffset > at.mOffset ? to.mOffset - at.mOffset : 0);
        }
        d += at.available();
        if (!at.mAtom->mNext) {
            return d;
        }
        at.mOffset = at.mAtom->mLength;
        at.normalize();
    }
}

std::atomic<int> checkcycle{100};
std::atomic<uint32_t> wasHere{0};

}  // namespace

int MemoryAtomList::compare(const MemoryAtomList& a, const MemoryAtomList& b, uint32_t* matched)
{
    iterator ia = a.begin();
    iterator ib = b.begin();
    uint32_t done = 0;
    for (;;) {
        uint32_t k = std::min(ia.available(), ib.available());
        if (k == 0) {
            bool endA = ia.available() == 0;
            bool endB = ib.available() == 0;
            if (endA && endB) {
                return 0;
            }
            if (matched) {
                *matched = done;
            }
            return endA ? 1 : -1;
        }
        if (int r = std::memcmp(ia.data(), ib.data(), k); r != 0) {
            if (matched) {
                *matched = done + EqualPrefix(ia.data(), ib.data(), k);
            }
            return r;
        }
        done += k;
        ia += k;
        ib += k;
    }
}

int MemoryAtomList::compare(const iterator& at, const void* data, uint32_t n, uint32_t* matched)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    iterator it = at;
    uint32_t done = 0;
    while (done < n) {
        uint32_t k = std::min(n - done, it.available());
        if (k == 0) {
            if (matched) {
                *matched = done;
            }
            return 1;
        }
        if (int r = std::memcmp(it.data(), bytes + done, k); r != 0) {
            if (matched) {
                *matched = done + EqualPrefix(it.data(), bytes + done, k);
            }
            return r;
        }
        done += k;
        it += k;
    }
    return 0;
}

int MemoryAtomList::find_first_of(const iterator& from, const iterator& to, const std::string& s)
{
    if (s.empty()) {
        return 0;
    }
    uint32_t span = Distance(from, to);
    iterator at = from;
    uint32_t d = 0;
    while (d < span) {
        uint32_t window = std::min(at.available(), span - d);
        const void* hit = std::memchr(at.data(), static_cast<unsigned char>(s[0]), window);
        if (!hit) {
            d += window;
            at += window;
            continue;
        }
        uint32_t skip = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - at.data());
        d += skip;
        at += skip;
        if (compare(at, s.data(), static_cast<uint32_t>(s.size()), nullptr) == 0) {
            return static_cast<int>(d);
        }
        // One byte on, not past the matched bytes: occurrences may overlap.
        d += 1;
        at += 1;
    }
    return -1;
}

bool MemoryAtomList::check_integrity() const
{
    if (checkcycle.fetch_sub(1, std::memory_order_relaxed) - 1 > 0) {
        return true;
    }
    checkcycle.store(100, std::memory_order_relaxed);
    wasHere.fetch_add(1, std::memory_order_relaxed);
    return check_chain();
}

bool MemoryAtomList::check_chain() const
{
    if (mHead->mPrev || mTail->mNext) {
        return false;
    }
    // A second walker at half the speed meets the first one only in a circle.
    const MemoryAtom* slow = mHead.get();
    uint64_t steps = 0;
    uint64_t sum = 0;
    for (const MemoryAtom* atom = mHead.get();;) {
        if ((atom->mNext && atom->mNext->mPrev != atom) || (atom->mPrev && atom->mPrev->mNext.get() != atom)) {
            FullLog(LogError) << HX_LOG_POS << "memory atoms are linked wrong... ";
            return false;
        }
        sum += atom->mLength;
        if (atom == mTail) {
            break;
        }
        if (!atom->mNext) {
            FullLog(LogError) << HX_LOG_POS << "memory atoms are linked really wrong... ";
            return false;
        }
        atom = atom->mNext.get();
        if (++steps % 2 == 0) {
            slow = slow->mNext.get();
        }
        if (atom == slow) {
            FullLog(LogError) << HX_LOG_POS << "memory atoms are linked in a circle... ";
            return false;
        }
    }
    if (sum != mSize) {
        FullLog(LogError) << HX_LOG_POS << "wrong size, " << sum << " instead " << mSize;
        return false;
    }
    return true;
}

std::ostream& operator<<(std::ostream& os, const MemoryAtom& atom)
{
    const uint8_t* base = atom.mBlock ? atom.mBlock->begin() : nullptr;
    return os << "addr: 0x" << std::hex << reinterpret_cast<uintptr_t>(atom.mData) << " (base: 0x"
              << reinterpret_cast<uintptr_t>(base) << " + offset: " << std::dec
              << (base ? atom.mData - base : 0) << ")"
              << ", len: " << atom.mLength;
}

std::ostream& operator<<(std::ostream& os, const std::pair<const MemoryAtomList, unsigned>& p)
{
    const MemoryAtomList& b = p.first;
    os << "dump MemoryAtomList at 0x" << std::hex << reinterpret_cast<uintptr_t>(&b) << std::dec << std::endl;
    os << "overall size: " << b.mSize << std::endl;
    uint32_t shown = 0;
    for (MemoryAtomList::iterator at = b.begin(); at.available() > 0 && shown < p.second;) {
        uint32_t d = std::min(at.available(), p.second - shown);
        os << 0 << ") " << ", raddr: " << shown << " ->";
        DumpMemory(os, at.data(), std::min<uint32_t>(d, 48), 16);
        shown += d;
        at += at.available();
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, const MemoryAtomList& b)
{
    return os << std::pair<const MemoryAtomList, unsigned>(b, b.size());
}

}  // namespace hx::mem
