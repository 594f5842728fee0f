#include "ReaderWriterLockable.h"

#include <algorithm>
#include <vector>

#include "FullLog.h"

namespace hx::threading {

namespace {

// The locks the calling thread holds a read registration on. Kept per thread
// so that any number of readers is tracked exactly and the re-entrant check
// needs no lock.
thread_local std::vector<const ReaderWriterLockable*> tReads;

bool IsRegistered(const ReaderWriterLockable* lock)
{
    return std::find(tReads.begin(), tReads.end(), lock) != tReads.end();
}

}  // namespace

ReaderWriterLockable::~ReaderWriterLockable()
{
    if (mReaders.load() != 0) {
        FullLog(LogError) << HX_LOG_POS << "reader/writer lock destroyed with " << mReaders.load()
                          << " readers";
    }
}

bool ReaderWriterLockable::IsReadByCurrentThread() const
{
    return IsRegistered(this);
}

bool ReaderWriterLockable::acquire_read() const
{
    if (IsRegistered(this)) {
        return false;
    }
    mReaders.fetch_add(1);
    // A thread that writes may also read.
    if (mWriting.load() && !mWriters.IsHeldByCurrentThread()) [[unlikely]] {
        // Steps back and blocks while the other thread writes.
        DropReader();
        mWriters.acquire_write();
        mReaders.fetch_add(1);
        mWriters.release();
    }
    tReads.push_back(this);
    return true;
}

bool ReaderWriterLockable::Unregister() const
{
    auto it = std::find(tReads.begin(), tReads.end(), this);
    if (it == tReads.end()) {
        return false;
    }
    *it = tReads.back();
    tReads.pop_back();
    return true;
}

void ReaderWriterLockable::DropReader() const
{
    // Only a writer ever waits for the count to drain, and it raises its
    // flag before it looks at the count.
    if (mReaders.fetch_sub(1) == 1 && mWriting.load()) {
        std::lock_guard<std::mutex> guard(mDrainLock);
        mDrained.notify_all();
    }
}

void ReaderWriterLockable::WaitForNoReaders() const
{
    std::unique_lock<std::mutex> guard(mDrainLock);
    mDrained.wait(guard, [this] { return mReaders.load() == 0; });
}

void ReaderWriterLockable::release_read() const
{
    if (!Unregister()) {
        FullLog(LogError) << HX_LOG_POS << "release_read without a read registration";
        return;
    }
    DropReader();
}

void ReaderWriterLockable::acquire_write() const
{
    // From here on no thread can register as a new reader.
    mWriters.acquire_write();
    if (mWriteDepth++ == 0) {
        mWriting.store(true);
    }
    if (mReaders.load() == 0) {
        return;
    }
    // The caller's own registration is not waited for.
    bool selfReads = IsRegistered(this);
    if (selfReads) {
        DropReader();
    }
    WaitForNoReaders();
    if (selfReads) {
        mReaders.fetch_add(1);
    }
}

void ReaderWriterLockable::release() const
{
    if (--mWriteDepth == 0) {
        mWriting.store(false);
    }
    mWriters.release();
}

ReaderLock::ReaderLock(const ReaderWriterLockable* lock) : mLock(lock->acquire_read() ? lock : nullptr) {}

ReaderLock::~ReaderLock()
{
    if (mLock) {
        mLock->release_read();
    }
}

UpgradeReaderLock::UpgradeReaderLock(const ReaderWriterLockable* lock) : mLock(lock)
{
    if (lock->Unregister()) {
        mGivenUp = lock;
        lock->DropReader();
    }
    lock->acquire_write();
}

UpgradeReaderLock::~UpgradeReaderLock()
{
    mLock->release();
    if (mGivenUp) {
        mGivenUp->acquire_read();
    }
}

}  // namespace hx::threading

