#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include <pthread.h>
#include <sanitizer/asan_interface.h>

#include "FullLog.h"
#include "mem/BitArray.h"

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

// Program-wide sums of the pools' statistics.
class CachingAllocatorBase {
public:
    static inline std::atomic<int64_t> mGlobalVirtualAllocatedMemory{0};  // bytes held in chunks
    static inline std::atomic<int64_t> mGlobalVirtualAllocatedBlocks{0};  // element slots held in chunks
    static inline std::atomic<int64_t> mGlobalAllocatedBlocks{0};         // elements handed out

protected:
    // Each element slot starts with this header; the object follows it.
    struct SlotHeader {
        int32_t chunk;    // row; -1 for an object too large for the slots
        int32_t element;  // column
    };
    static constexpr size_t kHeaderSize = 8;
    static_assert(sizeof(SlotHeader) == kHeaderSize);
};

// A class-level pool: T derives from it and gets an operator new and delete
// that cut equal slots out of chunks of ChunkSize bytes, keep a bitmap of
// the free slots and give a chunk back to malloc only while more than N
// chunks' worth of slots are free elsewhere. Allocation takes the lowest
// free slot, which keeps chunks dense.
// Any thread: one lock per instantiation (never taken twice by one thread)
// guards the chunk table, the bitmap and the hint; the statistics are atomic.
template <class T, int N, int ChunkSize>
class CachingAllocator : public CachingAllocatorBase {
public:
    static void* operator new(size_t size);
    static void operator delete(void* p);

    static inline std::atomic<int64_t> mLocalVirtualAllocatedMemory{0};
    static inline std::atomic<int64_t> mLocalVirtualAllocatedBlocks{0};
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
        PoolLock lock;
        std::vector<uint8_t*> mAllocatedChunks;  // null for a free chunk slot
        StatBitArray mAvailableBlocks;           // row = chunk, column = element; set = free
        StatBitArray::iterator mNextFreeBlock{Point(0, 0), mAvailableBlocks.Bits()};
        int32_t mNotAllocatedChunks = 0;
        int32_t mNextNotAllocatedChunk = -1;
        int32_t mSingleElementSize = -1;
        int32_t mElementsPerChunk = -1;
    };

    // Never destroyed: objects may be deleted while statics die at exit.
    static State& state()
    {
        static State* s = new State;
        return *s;
    }
    static SlotHeader* Header(void* p) { return reinterpret_cast<SlotHeader*>(static_cast<uint8_t*>(p) - kHeaderSize); }
    static void* Oversized(size_t size);
    // The header names a slot of a live chunk that holds p and is in use.
    static bool Owns(const State& s, SlotHeader header, const void* p)
    {
        if (header.chunk < 0 || header.chunk >= s.mAvailableBlocks.height() || header.element < 0 ||
            header.element >= s.mElementsPerChunk) {
            return false;
        }
        const uint8_t* chunk = s.mAllocatedChunks[static_cast<size_t>(header.chunk)];
        return chunk && chunk + static_cast<size_t>(header.element) * s.mSingleElementSize + kHeaderSize == p &&
               !s.mAvailableBlocks.Test(header.element, header.chunk);
    }
    static void Grow(State& s, size_t size);
    static void AddChunk(State& s);
    static void ReleaseChunk(State& s, int32_t chunk);
    static void Count(std::atomic<int64_t>& local, std::atomic<int64_t>& global, int64_t delta)
    {
        local.fetch_add(delta, std::memory_order_relaxed);
        global.fetch_add(delta, std::memory_order_relaxed);
    }
};

template <class T, int N, int ChunkSize>
void* CachingAllocator<T, N, ChunkSize>::operator new(size_t size)
{
    static_assert(alignof(T) <= kHeaderSize, "slots align objects to 8 bytes");
    State& s = state();
    std::lock_guard<PoolLock> guard(s.lock);
    if (s.mSingleElementSize < 0) {
        Grow(s, size);
    }
    if (s.mElementsPerChunk == 0 || size + kHeaderSize > static_cast<size_t>(s.mSingleElementSize)) {
        return Oversized(size);
    }
    if (s.mAvailableBlocks.SumSetPositions() == 0) {
        if (s.mNotAllocatedChunks == 0) {
            Grow(s, size);
        }
        AddChunk(s);
    }
    StatBitArray::iterator& next = s.mNextFreeBlock;
    if (next.AtEnd() || !s.mAvailableBlocks.Test(next.x, next.y)) {
        ++next;
        if (next.AtEnd()) {
            next = StatBitArray::iterator(Point(0, 0), s.mAvailableBlocks.Bits());
        }
    }
    s.mAvailableBlocks.Reset(next.x, next.y);
    Count(mLocalAllocatedBlocks, mGlobalAllocatedBlocks, 1);
    uint8_t* object = s.mAllocatedChunks[static_cast<size_t>(next.y)] +
                      static_cast<size_t>(next.x) * s.mSingleElementSize + kHeaderSize;
    ASAN_UNPOISON_MEMORY_REGION(object, size);
    return object;
}

template <class T, int N, int ChunkSize>
void CachingAllocator<T, N, ChunkSize>::operator delete(void* p)
{
    if (!p) {
        return;
    }
    // Free slots and headers are poisoned under AddressSanitizer, so a
    // pooled object is checked like one from malloc.
    ASAN_UNPOISON_MEMORY_REGION(Header(p), kHeaderSize);
    SlotHeader header = *Header(p);
    if (header.chunk == -1) {
        std::free(Header(p));
        return;
    }
    State& s = state();
    std::lock_guard<PoolLock> guard(s.lock);
    if (!Owns(s, header, p)) {
        // A pointer that is not ours or is freed twice: losing the slot is
        // better than corrupting the pool.
        FullLog(LogError) << HX_LOG_POS << "pool slot " << header.chunk << "/" << header.element
                          << " cannot be freed";
        return;
    }
    ASAN_POISON_MEMORY_REGION(Header(p), static_cast<size_t>(s.mSingleElementSize));
    s.mAvailableBlocks.Set(header.element, header.chunk);
    if (s.mAvailableBlocks.SumSetPositions() > N * s.mElementsPerChunk &&
        s.mAvailableBlocks.RowCounts()[static_cast<size_t>(header.chunk)] == s.mElementsPerChunk) {
        ReleaseChunk(s, header.chunk);
    } else {
        StatBitArray::iterator& next = s.mNextFreeBlock;
        if (header.chunk < next.y || (header.chunk == next.y && header.element < next.x)) {
            next = StatBitArray::iterator(Point(header.element, header.chunk), s.mAvailableBlocks.Bits());
        }
    }
    Count(mLocalAllocatedBlocks, mGlobalAllocatedBlocks, -1);
}

template <class T, int N, int ChunkSize>
void* CachingAllocator<T, N, ChunkSize>::Oversized(size_t size)
{
    void* raw = std::malloc(size + kHeaderSize);
    if (!raw) {
        throw std::bad_alloc();
    }
    auto* header = static_cast<SlotHeader*>(raw);
    *header = SlotHeader{-1, -1};
    return static_cast<uint8_t*>(raw) + kHeaderSize;
}

template <class T, int N, int ChunkSize>
void CachingAllocator<T, N, ChunkSize>::Grow(State& s, size_t size)
{
    if (s.mSingleElementSize < 0) {
        // Fixed by the first object; a later, larger one gets memory of its own.
        s.mSingleElementSize = static_cast<int32_t>((size + 19) & ~size_t{7});
        s.mElementsPerChunk = ChunkSize / s.mSingleElementSize;
    }
    int rows = s.mAvailableBlocks.height();
    s.mNextNotAllocatedChunk = rows;
    s.mAvailableBlocks.Resize(Point(s.mElementsPerChunk, rows + N));
    s.mAllocatedChunks.resize(static_cast<size_t>(rows + N), nullptr);
    s.mNotAllocatedChunks = N;
}

template <class T, int N, int ChunkSize>
void CachingAllocator<T, N, ChunkSize>::AddChunk(State& s)
{
    auto* chunk = static_cast<uint8_t*>(std::malloc(ChunkSize));
    if (!chunk) {
        throw std::bad_alloc();
    }
    int32_t index = s.mNextNotAllocatedChunk;
    s.mAllocatedChunks[static_cast<size_t>(index)] = chunk;
    Count(mLocalVirtualAllocatedMemory, mGlobalVirtualAllocatedMemory, ChunkSize);
    Count(mLocalVirtualAllocatedBlocks, mGlobalVirtualAllocatedBlocks, s.mElementsPerChunk);
    for (int32_t e = 0; e < s.mElementsPerChunk; ++e) {
        auto* header = reinterpret_cast<SlotHeader*>(chunk + static_cast<size_t>(e) * s.mSingleElementSize);
        *header = SlotHeader{index, e};
    }
    ASAN_POISON_MEMORY_REGION(chunk, ChunkSize);
    s.mAvailableBlocks.Set(Rect(0, index, s.mElementsPerChunk, index + 1));
    s.mNextFreeBlock = StatBitArray::iterator(Point(0, index), s.mAvailableBlocks.Bits());
    if (--s.mNotAllocatedChunks == 0) {
        s.mNextNotAllocatedChunk = -1;
    } else {
        while (s.mAllocatedChunks[static_cast<size_t>(s.mNextNotAllocatedChunk)] != nullptr) {
            ++s.mNextNotAllocatedChunk;
        }
    }
}

template <class T, int N, int ChunkSize>
void CachingAllocator<T, N, ChunkSize>::ReleaseChunk(State& s, int32_t chunk)
{
    s.mAvailableBlocks.Reset(Rect(0, chunk, s.mElementsPerChunk, chunk + 1));
    if (s.mNextNotAllocatedChunk == -1 || chunk < s.mNextNotAllocatedChunk) {
        s.mNextNotAllocatedChunk = chunk;
    }
    ++s.mNotAllocatedChunks;
    ASAN_UNPOISON_MEMORY_REGION(s.mAllocatedChunks[static_cast<size_t>(chunk)], ChunkSize);
    std::free(s.mAllocatedChunks[static_cast<size_t>(chunk)]);
    s.mAllocatedChunks[static_cast<size_t>(chunk)] = nullptr;
    Count(mLocalVirtualAllocatedMemory, mGlobalVirtualAllocatedMemory, -ChunkSize);
    Count(mLocalVirtualAllocatedBlocks, mGlobalVirtualAllocatedBlocks, -s.mElementsPerChunk);
}

template <class T, int N, int ChunkSize>
typename CachingAllocator<T, N, ChunkSize>::Stats CachingAllocator<T, N, ChunkSize>::GetStats()
{
    State& s = state();
    std::lock_guard<PoolLock> guard(s.lock);
    int chunks = 0;
    for (const uint8_t* chunk : s.mAllocatedChunks) {
        chunks += chunk != nullptr;
    }
    return Stats{s.mAvailableBlocks.height(), chunks, s.mAvailableBlocks.SumSetPositions(), s.mElementsPerChunk,
                 s.mSingleElementSize};
}

}  // namespace hx::mem
