#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <pthread.h>
#include <sanitizer/asan_interface.h>

#include "mem/BitArray.h"
#include "mem/ThreadExit.h"
#include "system/Sanitizers.h"

namespace hx::mem {

// The pools' lock: held for a few dozen instructions, so a waiter spins a
// little before it sleeps.
class PoolLock {
public:
    PoolLock() = default;
    ~PoolLock() { pthread_mutex_destroy(&mMutex); }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;

    void lock() { pthread_mutex_lock(&mMutex); }
    void unlock() { pthread_mutex_unlock(&mMutex); }

private:
    pthread_mutex_t mMutex = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
};

// Program-wide sums of the pools' statistics, and what all pools share.
class CachingAllocatorBase {
public:
    static inline std::atomic<int64_t> mGlobalVirtualAllocatedMemory{0};  // bytes held in chunks
    static inline std::atomic<int64_t> mGlobalVirtualAllocatedBlocks{0};  // element slots held in chunks
    static inline std::atomic<int64_t> mGlobalAllocatedBlocks{0};         // slots out of the chunks

protected:
    // Each element slot starts with this header; the object follows it.
    struct SlotHeader {
        int32_t chunk;    // row; -1 for an object too large for the slots
        int32_t element;  // column; its complement (negative) while the slot is free
    };
    static constexpr size_t kHeaderSize = 8;
    static_assert(sizeof(SlotHeader) == kHeaderSize);
    static constexpr SlotHeader kOversized{-1, -1};

    // A thread keeps at most this many free slots of a pool, and no more
    // than about kCachedBytes of them.
    static constexpr int32_t kMaxCachedSlots = 64;
    static constexpr int32_t kCachedBytes = 32 << 10;

    // The chunks by index, null for a free index. Grows under the pool's
    // lock by segments that never move, so that a freeing thread checks a
    // slot header against it without the lock.
    class ChunkTable {
    public:
        ChunkTable() = default;
        ChunkTable(const ChunkTable&) = delete;
        ChunkTable& operator=(const ChunkTable&) = delete;

        // Any thread.
        uint8_t* Get(int32_t index) const
        {
            if (static_cast<uint32_t>(index) >= kCapacity) {
                return nullptr;
            }
            const std::atomic<uint8_t*>* segment = mSegments[index >> kSegmentBits].load(std::memory_order_acquire);
            return segment ? segment[index & (kSegmentSize - 1)].load(std::memory_order_acquire) : nullptr;
        }
        // Under the pool's lock; false when the index is beyond the capacity.
        bool Set(int32_t index, uint8_t* chunk);

        static constexpr int32_t kSegmentBits = 10;
        static constexpr int32_t kSegmentSize = 1 << kSegmentBits;
        static constexpr uint32_t kCapacity = 1u << 20;  // 16 GiB of the smallest chunks

    private:
        std::atomic<std::atomic<uint8_t*>*> mSegments[kCapacity >> kSegmentBits]{};
    };

    // Headers and free slots are poisoned under AddressSanitizer, so a
    // pooled object is checked like one from malloc.
    static SlotHeader* Header(void* p) { return reinterpret_cast<SlotHeader*>(static_cast<uint8_t*>(p) - kHeaderSize); }
    static SlotHeader ReadHeader(void* p)
    {
#if HX_UNDER_ASAN
        if (!__asan_address_is_poisoned(Header(p))) {
            return *Header(p);  // not a slot of ours; its owner's memory stays as it is
        }
#endif
        ASAN_UNPOISON_MEMORY_REGION(Header(p), kHeaderSize);
        SlotHeader header = *Header(p);
        ASAN_POISON_MEMORY_REGION(Header(p), kHeaderSize);
        return header;
    }
    static void WriteHeader(void* p, SlotHeader header)
    {
        ASAN_UNPOISON_MEMORY_REGION(Header(p), kHeaderSize);
        *Header(p) = header;
        ASAN_POISON_MEMORY_REGION(Header(p), kHeaderSize);
    }
    // A pointer that is not ours or is freed twice: losing the slot is
    // better than corrupting the pool.
    static void RefuseFree(SlotHeader header);
};

// A class-level pool: T derives from it and gets an operator new and delete
// that cut equal slots out of chunks of ChunkSize bytes, keep a bitmap of
// the free slots and give a chunk back to malloc only while at least
// Reserve chunks' worth of slots stay free elsewhere (N by default; N is also
// how many chunk entries the table grows by). The pool hands out the lowest
// free slots first, which keeps chunks dense.
// Each thread keeps a few free slots of its own, so that most allocations
// and frees take no lock: it takes and gives back slots in batches, and all
// of them when it ends.
// Any thread: one lock per instantiation (never taken twice by one thread)
// guards the chunks, the bitmap and the hint; a thread's cache is its own.
template <class T, int N, int ChunkSize, int Reserve = N>
class CachingAllocator : public CachingAllocatorBase {
public:
    static void* operator new(size_t size)
    {
        Cache& c = tCache;
        if (c.count > 0 && size <= c.objectSize) [[likely]] {
            return TakeSlot(c.slots[--c.count], size);
        }
        return NewSlow(size);
    }

    static void operator delete(void* p)
    {
        if (!p) {
            return;
        }
        Cache& c = tCache;
        SlotHeader header = ReadHeader(p);
        if (c.count < c.limit && header.element >= 0 && c.pool->Holds(header, p)) [[likely]] {
            c.slots[c.count++] = FreeSlot(p, header, c.pool->slotSize);
            return;
        }
        DeleteSlow(p, header);
    }

    // Gives the calling thread's cached slots back to the pool.
    static void ReleaseThreadCache();

    static inline std::atomic<int64_t> mLocalVirtualAllocatedMemory{0};
    static inline std::atomic<int64_t> mLocalVirtualAllocatedBlocks{0};
    // Slots out of the chunks: in use, or waiting in a thread's cache.
    static inline std::atomic<int64_t> mLocalAllocatedBlocks{0};

    struct Stats {
        int tableSize;  // chunk slots
        int chunks;     // chunks held
        int freeElements;
        int elementsPerChunk;
        int elementSize;
    };
    static Stats GetStats();

private:
    struct State {
        // Fixed by the first object, before any slot exists; read without
        // the lock.
        std::atomic<int32_t> singleElementSize{-1};
        std::atomic<int32_t> elementsPerChunk{-1};
        int32_t slotSize = 0;  // singleElementSize once fixed, for the caches
        ChunkTable mAllocatedChunks;

        alignas(64) PoolLock lock;
        StatBitArray mAvailableBlocks;  // row = chunk, column = element; set = free
        StatBitArray::iterator mNextFreeBlock{Point(0, 0), mAvailableBlocks.Bits()};
        int32_t mNotAllocatedChunks = 0;
        int32_t mNextNotAllocatedChunk = -1;

        // The header names an element of a live chunk that lies at p.
        bool Holds(SlotHeader header, const void* p) const
        {
            const uint8_t* chunk = mAllocatedChunks.Get(header.chunk);
            return chunk && header.element < elementsPerChunk.load(std::memory_order_relaxed) &&
                   chunk + static_cast<size_t>(header.element) * slotSize + kHeaderSize == p;
        }
    };

    // One thread's free slots of this pool; the top is taken first.
    struct Cache {
        ThreadExitHook hook;
        State* pool = nullptr;
        int32_t count = 0;
        int32_t limit = 0;  // 0 while the thread has no cache of this pool
        size_t objectSize = 0;
        void* slots[kMaxCachedSlots];
    };
    static inline constinit thread_local Cache tCache{};

    // Never destroyed: objects may be deleted while statics die at exit.
    static State& state()
    {
        static State* s = new State;
        return *s;
    }

    static void* TakeSlot(void* p, size_t size)
    {
        SlotHeader header = ReadHeader(p);
        WriteHeader(p, SlotHeader{header.chunk, ~header.element});
        ASAN_UNPOISON_MEMORY_REGION(p, size);
        return p;
    }
    static void* FreeSlot(void* p, SlotHeader header, int32_t slotSize)
    {
        WriteHeader(p, SlotHeader{header.chunk, ~header.element});
        ASAN_POISON_MEMORY_REGION(Header(p), static_cast<size_t>(slotSize));
        return p;
    }

    static void* NewSlow(size_t size);
    static void DeleteSlow(void* p, SlotHeader header);
    static bool Attach(State& s, Cache& c);
    static void Detach(ThreadExitHook&);
    static void* Oversized(size_t size);
    // Under the lock: fixes the slot size and grows the table by N.
    static void Grow(State& s, size_t size);
    static void AddChunk(State& s);
    static void ReleaseChunk(State& s, int32_t chunk);
    // Under the lock: moves up to n free slots into out, the lowest last;
    // returns how many.
    static int32_t Take(State& s, void** out, int32_t n);
    // Under the lock: gives n free slots back.
    static void Return(State& s, void* const* slots, int32_t n);
    static void Count(std::atomic<int64_t>& local, std::atomic<int64_t>& global, int64_t delta)
    {
        local.fetch_add(delta, std::memory_order_relaxed);
        global.fetch_add(delta, std::memory_order_relaxed);
    }
};

template <class T, int N, int ChunkSize, int Reserve>
void* CachingAllocator<T, N, ChunkSize, Reserve>::NewSlow(size_t size)
{
    static_assert(alignof(T) <= kHeaderSize, "slots align objects to 8 bytes");
    State& s = state();
    Cache& c = tCache;
    if (c.limit == 0) {
        {
            std::lock_guard<PoolLock> guard(s.lock);
            if (s.singleElementSize.load(std::memory_order_relaxed) < 0) {
                Grow(s, size);
            }
        }
        if (!Attach(s, c)) {
            // No cache (the thread is ending, or slots do not fit in a
            // chunk): one slot at a time under the lock.
            void* slot = nullptr;
            if (s.elementsPerChunk.load(std::memory_order_relaxed) > 0 &&
                size + kHeaderSize <= static_cast<size_t>(s.slotSize)) {
                std::lock_guard<PoolLock> guard(s.lock);
                Take(s, &slot, 1);
            }
            return slot ? TakeSlot(slot, size) : Oversized(size);
        }
    }
    if (size > c.objectSize) {
        // Fixed by the first object; a later, larger one gets memory of its own.
        return Oversized(size);
    }
    {
        std::lock_guard<PoolLock> guard(s.lock);
        c.count = Take(s, c.slots, std::max(c.limit / 2, 1));
    }
    return TakeSlot(c.slots[--c.count], size);
}

template <class T, int N, int ChunkSize, int Reserve>
void CachingAllocator<T, N, ChunkSize, Reserve>::DeleteSlow(void* p, SlotHeader header)
{
    if (header.chunk == kOversized.chunk && header.element == kOversized.element) {
        ASAN_UNPOISON_MEMORY_REGION(Header(p), kHeaderSize);
        std::free(Header(p));
        return;
    }
    State& s = state();
    if (header.element < 0 || !s.Holds(header, p)) {
        RefuseFree(header);
        return;
    }
    Cache& c = tCache;
    if (c.limit == 0 && !Attach(s, c)) {
        FreeSlot(p, header, s.slotSize);
        std::lock_guard<PoolLock> guard(s.lock);
        Return(s, &p, 1);
        return;
    }
    if (c.count == c.limit) {
        // The older half goes back; the recently freed slots stay warm here.
        int32_t half = std::max(c.limit / 2, 1);
        {
            std::lock_guard<PoolLock> guard(s.lock);
            Return(s, c.slots, half);
        }
        c.count -= half;
        std::memmove(c.slots, c.slots + half, static_cast<size_t>(c.count) * sizeof(void*));
    }
    c.slots[c.count++] = FreeSlot(p, header, s.slotSize);
}

template <class T, int N, int ChunkSize, int Reserve>
bool CachingAllocator<T, N, ChunkSize, Reserve>::Attach(State& s, Cache& c)
{
    if (s.elementsPerChunk.load(std::memory_order_relaxed) <= 0) {
        return false;
    }
    c.hook.release = &Detach;
    if (!ReleaseAtThreadExit(c.hook)) {
        return false;
    }
    c.pool = &s;
    c.count = 0;
    c.limit = std::clamp(kCachedBytes / s.slotSize, 2, kMaxCachedSlots);
    c.objectSize = static_cast<size_t>(s.slotSize) - kHeaderSize;
    return true;
}

template <class T, int N, int ChunkSize, int Reserve>
void CachingAllocator<T, N, ChunkSize, Reserve>::Detach(ThreadExitHook&)
{
    // Runs on the ending thread itself, whose cache this is.
    ReleaseThreadCache();
    tCache.limit = 0;
}

template <class T, int N, int ChunkSize, int Reserve>
void CachingAllocator<T, N, ChunkSize, Reserve>::ReleaseThreadCache()
{
    Cache& c = tCache;
    if (c.count > 0) {
        std::lock_guard<PoolLock> guard(c.pool->lock);
        Return(*c.pool, c.slots, c.count);
        c.count = 0;
    }
}

template <class T, int N, int ChunkSize, int Reserve>
void* CachingAllocator<T, N, ChunkSize, Reserve>::Oversized(size_t size)
{
    void* raw = std::malloc(size + kHeaderSize);
    if (!raw) {
        throw std::bad_alloc();
    }
    *static_cast<SlotHeader*>(raw) = kOversized;
    return static_cast<uint8_t*>(raw) + kHeaderSize;
}

template <class T, int N, int ChunkSize, int Reserve>
void CachingAllocator<T, N, ChunkSize, Reserve>::Grow(State& s, size_t size)
{
    if (s.singleElementSize.load(std::memory_order_relaxed) < 0) {
        int32_t slot = static_cast<int32_t>((size + 19) & ~size_t{7});
        s.slotSize = slot;
        s.elementsPerChunk.store(ChunkSize / slot, std::memory_order_relaxed);
        s.singleElementSize.store(slot, std::memory_order_release);
    }
    int rows = s.mAvailableBlocks.height();
    s.mNextNotAllocatedChunk = rows;
    s.mAvailableBlocks.Resize(Point(s.elementsPerChunk.load(std::memory_order_relaxed), rows + N));
    s.mNotAllocatedChunks = N;
}

template <class T, int N, int ChunkSize, int Reserve>
void CachingAllocator<T, N, ChunkSize, Reserve>::AddChunk(State& s)
{
    auto* chunk = static_cast<uint8_t*>(std::malloc(ChunkSize));
    int32_t index = s.mNextNotAllocatedChunk;
    if (!chunk || !s.mAllocatedChunks.Set(index, chunk)) {
        std::free(chunk);
        throw std::bad_alloc();
    }
    int32_t perChunk = s.elementsPerChunk.load(std::memory_order_relaxed);
    Count(mLocalVirtualAllocatedMemory, mGlobalVirtualAllocatedMemory, ChunkSize);
    Count(mLocalVirtualAllocatedBlocks, mGlobalVirtualAllocatedBlocks, perChunk);
    for (int32_t e = 0; e < perChunk; ++e) {
        *reinterpret_cast<SlotHeader*>(chunk + static_cast<size_t>(e) * s.slotSize) = SlotHeader{index, ~e};
    }
    ASAN_POISON_MEMORY_REGION(chunk, ChunkSize);
    s.mAvailableBlocks.Set(Rect(0, index, perChunk, index + 1));
    s.mNextFreeBlock = StatBitArray::iterator(Point(0, index), s.mAvailableBlocks.Bits());
    if (--s.mNotAllocatedChunks == 0) {
        s.mNextNotAllocatedChunk = -1;
    } else {
        while (s.mAllocatedChunks.Get(s.mNextNotAllocatedChunk) != nullptr) {
            ++s.mNextNotAllocatedChunk;
        }
    }
}

template <class T, int N, int ChunkSize, int Reserve>
void CachingAllocator<T, N, ChunkSize, Reserve>::ReleaseChunk(State& s, int32_t chunk)
{
    int32_t perChunk = s.elementsPerChunk.load(std::memory_order_relaxed);
    s.mAvailableBlocks.Reset(Rect(0, chunk, perChunk, chunk + 1));
    if (s.mNextNotAllocatedChunk == -1 || chunk < s.mNextNotAllocatedChunk) {
        s.mNextNotAllocatedChunk = chunk;
    }
    ++s.mNotAllocatedChunks;
    uint8_t* memory = s.mAllocatedChunks.Get(chunk);
    s.mAllocatedChunks.Set(chunk, nullptr);
    ASAN_UNPOISON_MEMORY_REGION(memory, ChunkSize);
    std::free(memory);
    Count(mLocalVirtualAllocatedMemory, mGlobalVirtualAllocatedMemory, -ChunkSize);
    Count(mLocalVirtualAllocatedBlocks, mGlobalVirtualAllocatedBlocks, -perChunk);
}

template <class T, int N, int ChunkSize, int Reserve>
int32_t CachingAllocator<T, N, ChunkSize, Reserve>::Take(State& s, void** out, int32_t n)
{
    if (s.mAvailableBlocks.SumSetPositions() == 0) {
        if (s.mNotAllocatedChunks == 0) {
            Grow(s, 0);
        }
        AddChunk(s);
    }
    n = std::min(n, s.mAvailableBlocks.SumSetPositions());
    StatBitArray::iterator& next = s.mNextFreeBlock;
    for (int32_t i = n - 1; i >= 0; --i) {
        // No slot before the hint is free.
        if (next.AtEnd() || !s.mAvailableBlocks.Test(next.x, next.y)) {
            ++next;
            if (next.AtEnd()) {
                next = StatBitArray::iterator(Point(0, 0), s.mAvailableBlocks.Bits());
            }
        }
        s.mAvailableBlocks.Reset(next.x, next.y);
        out[i] = s.mAllocatedChunks.Get(next.y) + static_cast<size_t>(next.x) * s.slotSize + kHeaderSize;
    }
    Count(mLocalAllocatedBlocks, mGlobalAllocatedBlocks, n);
    return n;
}

template <class T, int N, int ChunkSize, int Reserve>
void CachingAllocator<T, N, ChunkSize, Reserve>::Return(State& s, void* const* slots, int32_t n)
{
    int32_t perChunk = s.elementsPerChunk.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < n; ++i) {
        SlotHeader header = ReadHeader(slots[i]);
        int32_t chunk = header.chunk;
        int32_t element = ~header.element;
        s.mAvailableBlocks.Set(element, chunk);
        // The chunk goes only when the other chunks still hold the reserve's
        // worth of free slots; one partly used counts what it has free.
        if (s.mAvailableBlocks.SumSetPositions() - perChunk >= Reserve * perChunk &&
            s.mAvailableBlocks.RowCounts()[static_cast<size_t>(chunk)] == perChunk) {
            ReleaseChunk(s, chunk);
        } else {
            StatBitArray::iterator& next = s.mNextFreeBlock;
            if (chunk < next.y || (chunk == next.y && element < next.x)) {
                next = StatBitArray::iterator(Point(element, chunk), s.mAvailableBlocks.Bits());
            }
        }
    }
    Count(mLocalAllocatedBlocks, mGlobalAllocatedBlocks, -n);
}

template <class T, int N, int ChunkSize, int Reserve>
typename CachingAllocator<T, N, ChunkSize, Reserve>::Stats CachingAllocator<T, N, ChunkSize, Reserve>::GetStats()
{
    State& s = state();
    std::lock_guard<PoolLock> guard(s.lock);
    int chunks = 0;
    for (int32_t i = 0; i < s.mAvailableBlocks.height(); ++i) {
        chunks += s.mAllocatedChunks.Get(i) != nullptr;
    }
    return Stats{s.mAvailableBlocks.height(), chunks, s.mAvailableBlocks.SumSetPositions(),
                 s.elementsPerChunk.load(std::memory_order_relaxed), s.singleElementSize.load(std::memory_order_relaxed)};
}

}  // namespace hx::mem
