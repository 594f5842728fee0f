#pragma once

#include <pthread.h>
#include <sys/uio.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Crc16.h"
#include "ErrorID.h"
#include "SmartPtr.h"
#include "mem/MemoryAtom.h"

namespace hx::mem {

// The byte buffer of the system: a chain of windows into shared blocks, so
// that joining, splitting and sharing never copy bytes. New bytes come from
// the calling thread's own current block, which needs no lock.
// A buffer and its iterators belong to one thread at a time. Copies and
// assignments share the whole chain, which costs one count whatever the
// size; a buffer whose chain has another holder copies the atoms (never the
// bytes) before it changes one of them.
class MemoryAtomList {
public:
    // A position: an atom and an offset in its window, kept past exhausted
    // atoms. Writing and reading through it stop at the buffer's end.
    class iterator {
    public:
        iterator() = default;
        iterator(MemoryAtom* atom, uint32_t offset) : mAtom(atom), mOffset(offset) { normalize(); }

        iterator& operator+=(uint32_t n);
        iterator& operator-=(uint32_t n);
        iterator& write(const void* data, uint32_t n);
        iterator& write(const MemoryAtomList& src);
        iterator& operator>>(std::pair<void*, uint32_t> dst);
        iterator& fill(uint8_t c, uint32_t n);

        bool operator==(const iterator& other) const = default;

        // Moves past atoms whose window is used up, unless it is the last.
        void normalize();
        // Bytes of the current window from the position on.
        uint32_t available() const { return mAtom->mLength - mOffset; }
        uint8_t* data() const { return mAtom->mData + mOffset; }

        MemoryAtom* mAtom = nullptr;
        uint32_t mOffset = 0;

    private:
        // Visits the next n bytes window by window and advances past them.
        template <class Step>
        iterator& walk(uint32_t n, Step step);
    };

    MemoryAtomList();
    // Shares the other's chain; no atom is made and no byte is copied.
    MemoryAtomList(const MemoryAtomList& other)
        : mHead(other.mSize != 0 ? other.mHead
                                 : smart_ptr::Ptr<MemoryAtom>(SharedEmptyAtom(), smart_ptr::SmartPtrBase::fixed)),
          mTail(other.mSize != 0 ? other.mTail : mHead.get()),
          mSize(other.mSize),
          mShared(true)
    {
        if (mSize != 0) {
            other.mShared.store(true, std::memory_order_relaxed);
        }
    }
    // Takes the other's chain; the other is left empty.
    MemoryAtomList(MemoryAtomList&& other) noexcept;
    // n bytes of uninitialised space.
    explicit MemoryAtomList(uint32_t n);
    // Shares the other's chain.
    MemoryAtomList& operator=(const MemoryAtomList& other);
    MemoryAtomList& operator=(MemoryAtomList&& other) noexcept;
    ~MemoryAtomList() = default;

    void swap(MemoryAtomList& other) noexcept;
    void clear();

    uint32_t size() const { return mSize; }
    iterator begin() const { return iterator(mHead.get(), 0); }
    iterator end() const { return iterator(mTail, mTail->mLength); }

    void push_back(uint32_t n) { append(nullptr, n); }
    void push_back(const void* data, uint32_t n)
    {
        // The common small append: the bytes fit the thread's current block
        // right behind this buffer's tail, so the tail grows over them.
        MemoryAtom* space = CurrentFreeSpace();
        MemoryAtom* tail = mTail;
        if (!mShared.load(std::memory_order_relaxed) && space && n != 0 && n <= space->mLength &&
            tail->end() == space->mData) [[likely]] {
            uint8_t* to = space->mData;
            space->mData = to + n;
            space->mLength -= n;
            tail->mLength += n;
            mSize += n;
            std::memcpy(to, data, n);
            return;
        }
        append(static_cast<const uint8_t*>(data), n);
    }
    void push_back(MemoryAtomList& other);
    void push_front(uint32_t n) { prepend(nullptr, n); }
    void push_front(const void* data, uint32_t n) { prepend(static_cast<const uint8_t*>(data), n); }
    void push_front(MemoryAtomList& other);

    // The removing and reading forms take counts that may come from outside:
    // they refuse a count larger than the buffer and then change nothing.
    bool pop_front(uint32_t n);
    bool pop_back(uint32_t n);
    bool pop_front(void* dst, uint32_t n);
    bool pop_back(void* dst, uint32_t n);
    bool pop_front(MemoryAtomList& dst, uint32_t n);
    bool pop_back(MemoryAtomList& dst, uint32_t n);
    bool peek_front(MemoryAtomList& dst, uint32_t n) const;
    void peek(MemoryAtomList& dst) const { peek_front(dst, mSize); }

    // The string form: a 4-byte length in host order, then the bytes.
    MemoryAtomList& operator<<(const std::string& s);
    // Reads a string form; a short buffer logs, leaves the buffer as it was
    // and yields an empty string.
    MemoryAtomList& operator>>(std::string& s);
    bool pop_front(std::string& s);

    void copy(void* dst) const;
    bool copy_front(void* dst, uint32_t n) const;
    bool copy_back(void* dst, uint32_t n) const;
    void copy(MemoryAtomList& dst) const { copy(dst, begin(), end()); }
    void copy(MemoryAtomList& dst, const iterator& from, const iterator& to) const;

    // Feeds every byte into crc, whose start value the caller has set.
    void crc16(Crc16& crc) const;

    // The windows for a gathering write (max -1: all); returns the number of
    // entries and of bytes listed.
    std::pair<int, uint32_t> get_data_segments(std::vector<iovec>& out, int max) const;

    // Chain surgery for code that builds chains itself.
    static MemoryAtom* rip(iterator& at);
    static void extract_left(const iterator& at, MemoryAtom* atom);
    static void extract_right(const iterator& at, MemoryAtom* atom);

    // Comparison and search, reading only the bytes the buffers hold.
    static int compare(const MemoryAtomList& a, const MemoryAtomList& b, uint32_t* matched);
    static int compare(const iterator& at, const void* data, uint32_t n, uint32_t* matched);
    static int find_first_of(const iterator& from, const iterator& to, const std::string& s);
    // Checks the chain on every 100th call; the other calls return true.
    bool check_integrity() const;
    // Checks the chain now.
    bool check_chain() const;

    // Deflates into / inflates from buffers; z is initialised by the caller.
    int compress(z_stream* z, const void* data, uint32_t n, bool flush, int flushMode);
    int compress(z_stream* z, const MemoryAtomList& src, bool flush, int flushMode);
    int compress(z_stream* z, int flushMode);
    int decompress(z_stream* z, void* out, uint32_t n, bool flush);
    // A decompressed block is at most what a sender may send: a whole screen
    // of 16384 x 16384 pixels of 4 bytes.
    static constexpr uint32_t kMaxDecompressedLength = 1u << 30;
    // Replaces the content by its inflated form of originalLength bytes;
    // on any failure the buffer keeps its compressed content.
    int decompress(z_stream* z, uint32_t originalLength, uint32_t maxLength = kMaxDecompressedLength);
    // Replaces the content, sync-flushed deflate output whose inflated length
    // the sender did not announce, by its inflated form; more than maxLength
    // inflated bytes, or a stream that ends inside the content, fail. On any
    // failure the buffer keeps its compressed content.
    int decompress_flushed(z_stream* z, uint32_t maxLength);

    // The calling thread's free space, from which all new bytes are taken.
    static ErrorID Init();
    static void Exit();
    static smart_ptr::Ptr<MemoryAtom>* GetMemoryAtomAllocator()
    {
        if (tFreeSpace && *tFreeSpace) [[likely]] {
            return tFreeSpace;
        }
        return AnnounceThread();
    }
    // Thread-state listener: running (2) creates the thread's free space,
    // ended (3) releases it.
    static constexpr int32_t kThreadRunning = 2;
    static constexpr int32_t kThreadEnded = 3;
    static void ManageThreadStates(pthread_t thread, int32_t state);

private:
    // The calling thread's entry in the map of free space. Only the thread
    // itself removes its entry; Exit and the end of another thread release
    // the free-space atom and leave the entry, so this stays valid.
    static inline constinit thread_local smart_ptr::Ptr<MemoryAtom>* tFreeSpace = nullptr;
    static smart_ptr::Ptr<MemoryAtom>* AnnounceThread();
    // The calling thread's free-space atom, or null while it has none.
    static MemoryAtom* CurrentFreeSpace() { return tFreeSpace ? tFreeSpace->get() : nullptr; }

    friend std::ostream& operator<<(std::ostream& os, const std::pair<const MemoryAtomList, unsigned>& p);

    void append(const uint8_t* data, uint32_t n);
    void prepend(const uint8_t* data, uint32_t n);
    void take_back(MemoryAtom& space, const uint8_t* data, uint32_t n);
    void take_front(MemoryAtom& space, const uint8_t* data, uint32_t n);
    void link_back(MemoryAtom* atom);
    void link_front(MemoryAtom* atom);
    // Unchecked forms; callers have checked n against mSize.
    void discard_front(uint32_t n);
    void discard_back(uint32_t n);
    void move_front(MemoryAtomList& dst, uint32_t n);
    void move_back(MemoryAtomList& dst, uint32_t n);
    void copy_front_unchecked(void* dst, uint32_t n) const;
    void copy_back_unchecked(void* dst, uint32_t n) const;
    void peek_front_unchecked(MemoryAtomList& dst, uint32_t n) const;
    // Gives this buffer a chain of its own before one of its atoms changes.
    void own()
    {
        if (mShared.load(std::memory_order_relaxed)) [[unlikely]] {
            own_shared();
        }
    }
    void own_shared();
    void copy_chain();
    // The head of every copy of an empty buffer, held without a count.
    static MemoryAtom* SharedEmptyAtom()
    {
        static MemoryAtom* const atom = MakeSharedEmptyAtom();
        return atom;
    }
    static MemoryAtom* MakeSharedEmptyAtom();
    // Removes atoms without bytes from both ends, keeping at least one.
    void drop_empty_ends();
    // Inflates n bytes into out from the position on, which it advances;
    // consumed grows by the compressed bytes read. ended is set once the
    // stream has ended with its check value.
    int inflate_window(z_stream* z, iterator& at, uint32_t& consumed, uint8_t* out, uint32_t n, bool flush,
                       bool& ended) const;
    // Inflates n bytes, at most a block, straight into the current block
    // and appends them to out.
    int inflate_back(z_stream* z, iterator& in, uint32_t& consumed, MemoryAtomList& out, uint32_t n, bool flush,
                     bool& ended) const;

    smart_ptr::Ptr<MemoryAtom> mHead;
    MemoryAtom* mTail = nullptr;
    uint32_t mSize = 0;
    // Set on both sides of a copy or assignment: the chain may have another
    // holder, which the head atom's count then tells. Atomic because
    // several threads may copy one buffer at once.
    mutable std::atomic<bool> mShared{false};
};

std::ostream& operator<<(std::ostream& os, const MemoryAtom& atom);
std::ostream& operator<<(std::ostream& os, const std::pair<const MemoryAtomList, unsigned>& p);
std::ostream& operator<<(std::ostream& os, const MemoryAtomList& b);

}  // namespace hx::mem
