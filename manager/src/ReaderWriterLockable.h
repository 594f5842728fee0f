#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Lockable.h"

namespace hx::threading {

// Many readers or one writer. Read registrations belong to threads: a
// thread that reads may read again without ever blocking, even behind a
// waiting writer, and a writer waits for every other thread's reads.
// Writers are preferred: once a writer holds the writers' lock no new thread
// can start reading. Readers that must write use UpgradeReaderLock.
// A thread publishes its reads in slots of its own, which writers look
// through: a read costs one locked instruction, on a line no other thread
// writes, and its end none. The reader publishes, then looks whether a
// writer has come; a writer raises its flag, then looks at the slots. Both
// in one total order, so one of the two always sees the other; a reader that
// meets a writer steps back and queues behind the writers' lock. A thread
// that reads more locks at once than it has slots counts the others in
// their shared counts.
// A lock written rarely may also spare one reading thread that locked
// instruction: the first thread to read it again publishes its reads with
// plain stores from then on, and a writer on any other thread pays for a
// process-wide barrier instead (where the system has one), which brings
// those stores to light.
class ReaderWriterLockable {
public:
    enum class Writes : bool { Often, Rarely };

    ReaderWriterLockable() = default;
    explicit ReaderWriterLockable(Writes writes);
    ~ReaderWriterLockable();
    ReaderWriterLockable(const ReaderWriterLockable&) = delete;
    ReaderWriterLockable& operator=(const ReaderWriterLockable&) = delete;

    // True when the calling thread became a reader, false when it already was one.
    bool acquire_read() const;
    // Ends the calling thread's read registration.
    void release_read() const;
    // Takes the lock for writing; a registered reader keeps its registration.
    void acquire_write() const;
    // Takes it for writing only when no other thread reads or writes it;
    // false, holding nothing, otherwise.
    bool try_acquire_write() const;
    // Ends one level of writing.
    void release() const;

    // The threads reading now; looks through every thread's slots.
    long GetReaderCount() const;
    bool IsReadByCurrentThread() const;

private:
    friend class UpgradeReaderLock;

    // Removes the calling thread's registration; false when it had none.
    bool Unregister() const;
    // Publishes the calling thread's read, waiting behind a writer.
    void Register() const;
    void Publish() const;
    // The outermost writer's start: raises its flag and brings reads made
    // with plain stores to light.
    void RaiseWriting() const;
    // A new reader that met a writer waits for its end, unless it is that writer.
    void StepBack() const;
    // Whether a thread other than the caller reads.
    bool OthersRead() const;
    void WaitForNoReaders() const;

    // Readers without a slot of their own.
    mutable std::atomic<long> mReaders{0};
    // Raised by the first read ever; until then a writer has no slots to
    // look through.
    mutable std::atomic<bool> mEverRead{false};
    // Whether a thread may read with plain stores, and the record of the
    // thread that does; set once.
    const bool mBiasable = false;
    mutable std::atomic<const void*> mBias{nullptr};
    Lockable mWriters;
    // Raised by the writer for as long as it holds the writers' lock; the
    // depth of its nesting is written only by the holder, under that lock.
    mutable std::atomic<bool> mWriting{false};
    mutable uint32_t mWriteDepth = 0;
    mutable std::mutex mDrainLock;
    mutable std::condition_variable mDrained;
};

// Scoped read; nested guards of one thread register and release once.
class ReaderLock {
public:
    explicit ReaderLock(const ReaderWriterLockable* lock);
    explicit ReaderLock(const ReaderWriterLockable& lock) : ReaderLock(&lock) {}
    ~ReaderLock();
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    const ReaderWriterLockable* mLock;
};

// Turns the calling thread's read into a write for a scope. The read is
// given up before the write is asked for, so two upgrading threads do not
// block each other; data read before the upgrade must be read again.
class UpgradeReaderLock {
public:
    explicit UpgradeReaderLock(const ReaderWriterLockable* lock);
    explicit UpgradeReaderLock(const ReaderWriterLockable& lock) : UpgradeReaderLock(&lock) {}
    ~UpgradeReaderLock();
    UpgradeReaderLock(const UpgradeReaderLock&) = delete;
    UpgradeReaderLock& operator=(const UpgradeReaderLock&) = delete;

private:
    const ReaderWriterLockable* mGivenUp = nullptr;
    const ReaderWriterLockable* mLock;
};

}  // namespace hx::threading
