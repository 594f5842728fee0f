#include "mem/MemoryAtomList.h"

#include <algorithm>
#include <cstring>

#include "FullLog.h"

namespace hx::mem {

namespace {

using smart_ptr::Ptr;

// A request below this size that does not fit the current block goes whole
// into a new one; a larger one first uses up a rest of at least this size.
constexpr uint32_t kMinSplit = 64;

}  // namespace

// ---- iterator ----

void MemoryAtomList::iterator::normalize()
{
    while (mOffset >= mAtom->mLength && mAtom->mNext) {
        mOffset -= mAtom->mLength;
        mAtom = mAtom->mNext.get();
    }
    // Beyond the last byte is the end: the window must not reach past the
    // atom's bytes into whatever the block holds behind them.
    mOffset = std::min(mOffset, mAtom->mLength);
}

MemoryAtomList::iterator& MemoryAtomList::iterator::operator+=(uint32_t n)
{
    // A count that would wrap the offset would move the position backwards.
    mOffset = n > UINT32_MAX - mOffset ? UINT32_MAX : mOffset + n;
    normalize();
    return *this;
}

MemoryAtomList::iterator& MemoryAtomList::iterator::operator-=(uint32_t n)
{
    if (n <= mOffset) {
        mOffset -= n;
        return *this;
    }
    uint32_t rest = n - mOffset;
    while (MemoryAtom* atom = mAtom->mPrev) {
        mAtom = atom;
        if (rest <= atom->mLength) {
            mOffset = atom->mLength - rest;
            return *this;
        }
        rest -= atom->mLength;
    }
    // Before the first byte is the begin, as beyond the last is the end.
    mOffset = 0;
    normalize();
    return *this;
}

template <class Step>
MemoryAtomList::iterator& MemoryAtomList::iterator::walk(uint32_t n, Step step)
{
    while (n > 0) {
        normalize();
        uint32_t k = std::min(n, available());
        if (k == 0) {
            break;  // the buffer ends here
        }
        step(data(), k);
        mOffset += k;
        n -= k;
    }
    normalize();
    return *this;
}

MemoryAtomList::iterator& MemoryAtomList::iterator::write(const void* data, uint32_t n)
{
    auto* from = static_cast<const uint8_t*>(data);
    return walk(n, [&from](uint8_t* to, uint32_t k) {
        std::memcpy(to, from, k);
        from += k;
    });
}

MemoryAtomList::iterator& MemoryAtomList::iterator::write(const MemoryAtomList& src)
{
    for (const MemoryAtom* atom = src.mHead.get(); atom; atom = atom->mNext.get()) {
        if (atom->mLength > 0) {
            write(atom->mData, atom->mLength);
        }
    }
    return *this;
}

MemoryAtomList::iterator& MemoryAtomList::iterator::operator>>(std::pair<void*, uint32_t> dst)
{
    auto* to = static_cast<uint8_t*>(dst.first);
    return walk(dst.second, [&to](uint8_t* from, uint32_t k) {
        std::memcpy(to, from, k);
        to += k;
    });
}

MemoryAtomList::iterator& MemoryAtomList::iterator::fill(uint8_t c, uint32_t n)
{
    return walk(n, [c](uint8_t* to, uint32_t k) { std::memset(to, c, k); });
}

// ---- construction ----

MemoryAtomList::MemoryAtomList() : mHead(new MemoryAtom), mTail(mHead.get()) {}

// Such a copy costs no locked instruction to make or to drop. Two counts
// that are never let go make the atom shared for good, so a copy that
// changes gets a chain of its own first and this atom is never written.
MemoryAtom* MemoryAtomList::MakeSharedEmptyAtom()
{
    static const Ptr<MemoryAtom>* const holders = [] {
        auto* empty = new MemoryAtom;
        return new Ptr<MemoryAtom>[2]{Ptr<MemoryAtom>(empty), Ptr<MemoryAtom>(empty)};
    }();
    return holders[0].get();
}

MemoryAtomList::MemoryAtomList(MemoryAtomList&& other) noexcept : MemoryAtomList()
{
    swap(other);
}

MemoryAtomList::MemoryAtomList(uint32_t n) : MemoryAtomList()
{
    push_back(n);
}

MemoryAtomList& MemoryAtomList::operator=(const MemoryAtomList& other)
{
    if (this != &other) {
        mHead = other.mHead;
        mTail = other.mTail;
        mSize = other.mSize;
        mShared.store(true, std::memory_order_relaxed);
        other.mShared.store(true, std::memory_order_relaxed);
    }
    return *this;
}

MemoryAtomList& MemoryAtomList::operator=(MemoryAtomList&& other) noexcept
{
    if (this != &other) {
        swap(other);
        other.clear();
    }
    return *this;
}

void MemoryAtomList::swap(MemoryAtomList& other) noexcept
{
    std::swap(mHead, other.mHead);
    std::swap(mTail, other.mTail);
    std::swap(mSize, other.mSize);
    const bool shared = mShared.load(std::memory_order_relaxed);
    mShared.store(other.mShared.load(std::memory_order_relaxed), std::memory_order_relaxed);
    other.mShared.store(shared, std::memory_order_relaxed);
}

void MemoryAtomList::clear()
{
    if (mHead && !mHead->IsShared()) {
        // The head of a chain of its own becomes the empty atom; the rest
        // of the chain goes with the link.
        MemoryAtom& head = *mHead;
        head.mNext = nullptr;
        head.mData = nullptr;
        head.mLength = 0;
        head.mBlock = nullptr;
    } else {
        // Shared, or handed on to another buffer.
        mHead = new MemoryAtom;
    }
    mTail = mHead.get();
    mSize = 0;
    mShared.store(false, std::memory_order_relaxed);
}

void MemoryAtomList::own_shared()
{
    // The acquiring look at the count orders the last reads of holders that
    // have let go before this buffer changes the atoms in place.
    if (mHead->IsShared()) {
        copy_chain();
    }
    mShared.store(false, std::memory_order_relaxed);
}

void MemoryAtomList::copy_chain()
{
    // Atoms without bytes are left behind, as sharing blocks leaves them.
    Ptr<MemoryAtom> head;
    MemoryAtom* tail = nullptr;
    for (const MemoryAtom* atom = mHead.get();; atom = atom->mNext.get()) {
        if (atom->mLength > 0) {
            auto* twin = new MemoryAtom(atom->mBlock, atom->mData, atom->mLength);
            if (tail) {
                tail->mNext = twin;
                twin->mPrev = tail;
            } else {
                head = twin;
            }
            tail = twin;
        }
        if (atom == mTail) {
            break;
        }
    }
    if (!head) {
        head = new MemoryAtom;
        tail = head.get();
    }
    mHead = std::move(head);
    mTail = tail;
}

// ---- linking ----

void MemoryAtomList::link_back(MemoryAtom* atom)
{
    atom->mPrev = mTail;
    mTail->mNext = atom;
    mTail = atom;
}

void MemoryAtomList::link_front(MemoryAtom* atom)
{
    atom->mNext = std::move(mHead);
    atom->mNext->mPrev = atom;
    mHead = atom;
}

// Appends the first n bytes of the free space, which holds at least n.
void MemoryAtomList::take_back(MemoryAtom& space, const uint8_t* data, uint32_t n)
{
    if (mTail->end() == space.mData) {
        mTail->mLength += n;
    } else {
        link_back(new MemoryAtom(space.mBlock, space.mData, n));
    }
    if (data) {
        std::memcpy(space.mData, data, n);
    }
    space.mData += n;
    space.mLength -= n;
}

// Prepends the last n bytes of the free space, which holds at least n.
void MemoryAtomList::take_front(MemoryAtom& space, const uint8_t* data, uint32_t n)
{
    uint8_t* start = space.end() - n;
    if (mHead->mData == space.end()) {
        mHead->mData = start;
        mHead->mLength += n;
    } else {
        link_front(new MemoryAtom(space.mBlock, start, n));
    }
    if (data) {
        std::memcpy(start, data, n);
    }
    space.mLength -= n;
}

void MemoryAtomList::append(const uint8_t* data, uint32_t n)
{
    if (n == 0) {
        return;
    }
    own();
    mSize += n;
    Ptr<MemoryAtom>& space = *GetMemoryAtomAllocator();
    if (n <= space->mLength) {
        take_back(*space, data, n);
        return;
    }
    // Whole blocks never touch the thread's current block.
    while (n >= kBlockSize) {
        MemoryAtom* atom = MemoryAtom::NewBlockAtom();
        if (data) {
            std::memcpy(atom->mData, data, kBlockSize);
            data += kBlockSize;
        }
        link_back(atom);
        n -= kBlockSize;
    }
    if (n == 0) {
        return;
    }
    if (space->mLength >= std::min(n, kMinSplit)) {
        uint32_t k = std::min(n, space->mLength);
        take_back(*space, data, k);
        n -= k;
        if (n == 0) {
            return;
        }
        if (data) {
            data += k;
        }
    }
    space = MemoryAtom::NewBlockAtom();
    take_back(*space, data, n);
}

void MemoryAtomList::prepend(const uint8_t* data, uint32_t n)
{
    if (n == 0) {
        return;
    }
    own();
    mSize += n;
    Ptr<MemoryAtom>& space = *GetMemoryAtomAllocator();
    if (n <= space->mLength) {
        take_front(*space, data, n);
        return;
    }
    // Placed from the end of the data backwards, so the bytes keep their order.
    while (n >= kBlockSize) {
        MemoryAtom* atom = MemoryAtom::NewBlockAtom();
        if (data) {
            std::memcpy(atom->mData, data + n - kBlockSize, kBlockSize);
        }
        link_front(atom);
        n -= kBlockSize;
    }
    if (n == 0) {
        return;
    }
    if (space->mLength >= std::min(n, kMinSplit)) {
        uint32_t k = std::min(n, space->mLength);
        take_front(*space, data ? data + n - k : nullptr, k);
        n -= k;
        if (n == 0) {
            return;
        }
    }
    space = MemoryAtom::NewBlockAtom();
    take_front(*space, data, n);
}

void MemoryAtomList::push_back(MemoryAtomList& other)
{
    if (other.mSize == 0 || &other == this) {
        return;
    }
    own();
    other.own();
    // Empty atoms at the joint carry nothing; moving them would pile them up.
    drop_empty_ends();
    other.drop_empty_ends();
    other.mHead->mPrev = mTail;
    mTail->mNext = std::move(other.mHead);
    mTail = other.mTail;
    mSize += other.mSize;
    other.clear();
}

void MemoryAtomList::push_front(MemoryAtomList& other)
{
    if (other.mSize == 0 || &other == this) {
        return;
    }
    own();
    other.own();
    drop_empty_ends();
    other.drop_empty_ends();
    mHead->mPrev = other.mTail;
    other.mTail->mNext = std::move(mHead);
    mHead = std::move(other.mHead);
    mSize += other.mSize;
    other.clear();
}

// ---- removing ----

void MemoryAtomList::discard_front(uint32_t n)
{
    own();
    iterator at = begin();
    at += n;
    if (at.mAtom != mHead.get()) {
        // The atoms before the position die with the old head.
        mHead = at.mAtom;
        at.mAtom->mPrev = nullptr;
    }
    at.mAtom->mData += at.mOffset;
    at.mAtom->mLength -= at.mOffset;
    mSize -= n;
}

void MemoryAtomList::discard_back(uint32_t n)
{
    own();
    uint32_t rest = n;
    MemoryAtom* atom = mTail;
    while (rest > atom->mLength) {
        rest -= atom->mLength;
        atom = atom->mPrev;
    }
    if (atom->mNext) {
        atom->mNext->mPrev = nullptr;
        atom->mNext = nullptr;
    }
    mTail = atom;
    atom->mLength -= rest;
    mSize -= n;
}

void MemoryAtomList::drop_empty_ends()
{
    while (mHead->mLength == 0 && mHead->mNext) {
        Ptr<MemoryAtom> next = mHead->mNext;
        next->mPrev = nullptr;
        mHead = std::move(next);
    }
    while (mTail->mLength == 0 && mTail->mPrev) {
        MemoryAtom* prev = mTail->mPrev;
        prev->mNext = nullptr;
        mTail = prev;
    }
}

void MemoryAtomList::move_front(MemoryAtomList& dst, uint32_t n)
{
    own();
    dst.own();
    drop_empty_ends();
    iterator at = begin();
    at += n;
    // The first atom that stays: cut in front of it when the position is
    // at its start, else split it.
    MemoryAtom* first = at.mOffset == 0 && at.mAtom->mPrev ? at.mAtom : rip(at);
    MemoryAtom* last = first->mPrev;
    if (!first->mNext) {
        mTail = first;
    }
    mHead->mPrev = dst.mTail;
    dst.mTail->mNext = std::move(mHead);
    mHead = std::move(last->mNext);
    first->mPrev = nullptr;
    dst.mTail = last;
    dst.mSize += n;
    mSize -= n;
}

void MemoryAtomList::move_back(MemoryAtomList& dst, uint32_t n)
{
    own();
    dst.own();
    drop_empty_ends();
    uint32_t rest = n;
    MemoryAtom* atom = mTail;
    while (rest > atom->mLength) {
        rest -= atom->mLength;
        atom = atom->mPrev;
    }
    // The first atom that moves, cut off or split off as above.
    iterator at;
    at.mAtom = atom;
    at.mOffset = atom->mLength - rest;
    MemoryAtom* first = at.mOffset == 0 && atom->mPrev ? atom : rip(at);
    MemoryAtom* keep = first->mPrev;
    MemoryAtom* last = first->mNext ? mTail : first;
    first->mPrev = dst.mTail;
    dst.mTail->mNext = std::move(keep->mNext);
    dst.mTail = last;
    mTail = keep;
    dst.mSize += n;
    mSize -= n;
}

bool MemoryAtomList::pop_front(uint32_t n)
{
    if (n > mSize) {
        return false;
    }
    discard_front(n);
    return true;
}

bool MemoryAtomList::pop_back(uint32_t n)
{
    if (n > mSize) {
        return false;
    }
    discard_back(n);
    return true;
}

bool MemoryAtomList::pop_front(void* dst, uint32_t n)
{
    if (n > mSize) {
        return false;
    }
    copy_front_unchecked(dst, n);
    discard_front(n);
    return true;
}

bool MemoryAtomList::pop_back(void* dst, uint32_t n)
{
    if (n > mSize) {
        return false;
    }
    copy_back_unchecked(dst, n);
    discard_back(n);
    return true;
}

bool MemoryAtomList::pop_front(MemoryAtomList& dst, uint32_t n)
{
    if (n > mSize || &dst == this) {
        return false;
    }
    if (n > 0) {
        move_front(dst, n);
    }
    return true;
}

bool MemoryAtomList::pop_back(MemoryAtomList& dst, uint32_t n)
{
    if (n > mSize || &dst == this) {
        return false;
    }
    if (n > 0) {
        move_back(dst, n);
    }
    return true;
}

// ---- sharing and copying ----

void MemoryAtomList::peek_front_unchecked(MemoryAtomList& dst, uint32_t n) const
{
    if (n == 0) {
        return;
    }
    dst.own();
    dst.mSize += n;
    for (const MemoryAtom* atom = mHead.get(); n > 0; atom = atom->mNext.get()) {
        if (atom->mLength == 0) {
            continue;
        }
        uint32_t k = std::min(n, atom->mLength);
        dst.link_back(new MemoryAtom(atom->mBlock, atom->mData, k));
        n -= k;
    }
}

bool MemoryAtomList::peek_front(MemoryAtomList& dst, uint32_t n) const
{
    if (n > mSize) {
        return false;
    }
    peek_front_unchecked(dst, n);
    return true;
}

void MemoryAtomList::copy(void* dst) const
{
    copy_front_unchecked(dst, mSize);
}

void MemoryAtomList::copy_front_unchecked(void* dst, uint32_t n) const
{
    auto* to = static_cast<uint8_t*>(dst);
    for (const MemoryAtom* atom = mHead.get(); n > 0; atom = atom->mNext.get()) {
        uint32_t k = std::min(n, atom->mLength);
        if (k > 0) {
            std::memcpy(to, atom->mData, k);
        }
        to += k;
        n -= k;
    }
}

void MemoryAtomList::copy_back_unchecked(void* dst, uint32_t n) const
{
    auto* to = static_cast<uint8_t*>(dst) + n;
    for (const MemoryAtom* atom = mTail; n > 0; atom = atom->mPrev) {
        uint32_t k = std::min(n, atom->mLength);
        to -= k;
        if (k > 0) {
            std::memcpy(to, atom->end() - k, k);
        }
        n -= k;
    }
}

bool MemoryAtomList::copy_front(void* dst, uint32_t n) const
{
    if (n > mSize) {
        return false;
    }
    copy_front_unchecked(dst, n);
    return true;
}

bool MemoryAtomList::copy_back(void* dst, uint32_t n) const
{
    if (n > mSize) {
        return false;
    }
    copy_back_unchecked(dst, n);
    return true;
}

void MemoryAtomList::copy(MemoryAtomList& dst, const iterator& from, const iterator& to) const
{
    // The bytes are counted before anything is appended: copying into this
    // buffer itself links new atoms behind the range, where a walk up to an
    // end position that lies in an empty tail atom would go on reading.
    int64_t n = int64_t{to.mOffset} - from.mOffset;
    for (const MemoryAtom* atom = from.mAtom; atom != to.mAtom; atom = atom->mNext.get()) {
        if (!atom) {
            return;  // the end does not follow the start
        }
        n += atom->mLength;
    }
    for (iterator at = from; n > 0;) {
        at.normalize();
        uint32_t k = static_cast<uint32_t>(std::min<int64_t>(n, at.available()));
        if (k == 0) {
            break;
        }
        dst.push_back(at.data(), k);
        at.mOffset += k;
        n -= k;
    }
}

void MemoryAtomList::crc16(Crc16& crc) const
{
    for (const MemoryAtom* atom = mHead.get(); atom; atom = atom->mNext.get()) {
        crc.crc16_update(atom->mData, atom->mLength);
    }
}

std::pair<int, uint32_t> MemoryAtomList::get_data_segments(std::vector<iovec>& out, int max) const
{
    out.clear();
    if (max != -1) {
        if (max <= 0) {
            return {0, 0};
        }
        out.reserve(static_cast<size_t>(std::min(max, 1024)));
    }
    uint32_t bytes = 0;
    for (const MemoryAtom* atom = mHead.get(); atom; atom = atom->mNext.get()) {
        if (atom->mLength == 0) {
            continue;
        }
        out.push_back(iovec{atom->mData, atom->mLength});
        bytes += atom->mLength;
        if (static_cast<int>(out.size()) == max) {
            break;
        }
    }
    return {static_cast<int>(out.size()), bytes};
}

// ---- string form ----

MemoryAtomList& MemoryAtomList::operator<<(const std::string& s)
{
    uint32_t length = static_cast<uint32_t>(s.size());
    push_back(&length, sizeof(length));
    push_back(s.data(), length);
    return *this;
}

bool MemoryAtomList::pop_front(std::string& s)
{
    s.clear();
    uint32_t length = 0;
    if (!copy_front(&length, sizeof(length))) {
        FullLog(LogError) << HX_LOG_POS << "string length needs 4 bytes, but only " << mSize << " remain";
        return false;
    }
    if (length > mSize - sizeof(length)) {
        FullLog(LogError) << HX_LOG_POS << "string of " << length << " bytes announced, but only "
                          << mSize - sizeof(length) << " bytes follow";
        return false;
    }
    s.resize(length);
    discard_front(sizeof(length));
    pop_front(s.data(), length);
    return true;
}

MemoryAtomList& MemoryAtomList::operator>>(std::string& s)
{
    pop_front(s);
    return *this;
}

// ---- splitting ----

MemoryAtom* MemoryAtomList::rip(iterator& at)
{
    MemoryAtom* atom = at.mAtom;
    auto* right = new MemoryAtom(atom->mBlock, atom->mData + at.mOffset, atom->mLength - at.mOffset);
    right->mNext = std::move(atom->mNext);
    if (right->mNext) {
        right->mNext->mPrev = right;
    }
    right->mPrev = atom;
    atom->mNext = right;
    atom->mLength = at.mOffset;
    return right;
}

void MemoryAtomList::extract_left(const iterator& at, MemoryAtom* atom)
{
    MemoryAtom* source = at.mAtom;
    atom->mBlock = source->mBlock;
    atom->mData = source->mData;
    atom->mLength = at.mOffset;
    atom->mPrev = source->mPrev;
    atom->mNext = nullptr;
    if (source->mNext) {
        source->mNext->mPrev = nullptr;
    }
    if (atom->mPrev) {
        atom->mPrev->mNext = atom;
    }
}

void MemoryAtomList::extract_right(const iterator& at, MemoryAtom* atom)
{
    MemoryAtom* source = at.mAtom;
    atom->mBlock = source->mBlock;
    atom->mData = source->mData + at.mOffset;
    atom->mLength = source->mLength - at.mOffset;
    atom->mNext = source->mNext;
    if (atom->mNext) {
        atom->mNext->mPrev = atom;
    }
    if (source->mPrev) {
        source->mPrev->mNext = nullptr;
    }
    atom->mPrev = nullptr;
}

}  // namespace hx::mem
