#include "ReaderWriterLockable.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <vector>

#include "FullLog.h"
#include "HeavyBarrier.h"

namespace hx::threading {

namespace {

// One thread's reads, published for writers. Records are never freed: the
// record of an ended thread goes to the next thread that reads, so writers
// walk the list without a lock.
struct ReadRecord {
    static constexpr int kSlots = 8;
    // The locks the thread reads now; only the thread writes them.
    std::array<std::atomic<const ReaderWriterLockable*>, kSlots> mSlots{};
    // Bit i: slot i holds a lock; only the thread uses it.
    uint32_t mUsed = 0;
    // Reads beyond the slots, counted in the locks' shared counts; only the
    // thread uses it.
    std::vector<const ReaderWriterLockable*> mCounted;
    std::atomic<bool> mTaken{true};
    ReadRecord* mNext = nullptr;  // constant once the record is listed
};

std::atomic<ReadRecord*> gRecords{nullptr};
constinit thread_local ReadRecord* tRecord = nullptr;

// At the thread's end, after its C++ thread-locals have gone. A thread that
// ends inside a read keeps its record: writers go on seeing the read rather
// than a later thread inheriting it.
void GiveBack(void* data)
{
    auto* record = static_cast<ReadRecord*>(data);
    tRecord = nullptr;
    if (record->mUsed != 0 || !record->mCounted.empty()) {
        FullLog(LogError) << HX_LOG_POS << "thread ended while reading a reader/writer lock";
        return;
    }
    record->mTaken.store(false, std::memory_order_release);
}

pthread_key_t RecordKey()
{
    static const pthread_key_t key = [] {
        pthread_key_t made{};
        pthread_key_create(&made, &GiveBack);
        return made;
    }();
    return key;
}

ReadRecord& Adopt()
{
    ReadRecord* record = nullptr;
    for (ReadRecord* r = gRecords.load(std::memory_order_acquire); r && !record; r = r->mNext) {
        bool taken = false;
        if (r->mTaken.compare_exchange_strong(taken, true, std::memory_order_acquire)) {
            record = r;
        }
    }
    if (!record) {
        record = new ReadRecord;
        record->mNext = gRecords.load(std::memory_order_relaxed);
        while (!gRecords.compare_exchange_weak(record->mNext, record, std::memory_order_release,
                                               std::memory_order_relaxed)) {
        }
    }
    pthread_setspecific(RecordKey(), record);
    tRecord = record;
    return *record;
}

std::atomic<const ReaderWriterLockable*>* FindSlot(ReadRecord& record, const ReaderWriterLockable* lock)
{
    for (uint32_t used = record.mUsed; used != 0; used &= used - 1) {
        auto& slot = record.mSlots[std::countr_zero(used)];
        if (slot.load(std::memory_order_relaxed) == lock) {
            return &slot;
        }
    }
    return nullptr;
}

bool IsCounted(const ReadRecord& record, const ReaderWriterLockable* lock)
{
    return !record.mCounted.empty() &&
           std::find(record.mCounted.begin(), record.mCounted.end(), lock) != record.mCounted.end();
}

}  // namespace

ReaderWriterLockable::ReaderWriterLockable(Writes writes)
    : mBiasable(writes == Writes::Rarely && HasHeavyBarrier())
{
}

ReaderWriterLockable::~ReaderWriterLockable()
{
    if (mReaders.load() != 0) {
        FullLog(LogError) << HX_LOG_POS << "reader/writer lock destroyed with " << mReaders.load()
                          << " readers";
    }
}

long ReaderWriterLockable::GetReaderCount() const
{
    long count = mReaders.load();
    for (ReadRecord* r = gRecords.load(std::memory_order_acquire); r; r = r->mNext) {
        for (const auto& slot : r->mSlots) {
            count += slot.load() == this ? 1 : 0;
        }
    }
    return count;
}

bool ReaderWriterLockable::IsReadByCurrentThread() const
{
    ReadRecord* own = tRecord;
    return own && (FindSlot(*own, this) || IsCounted(*own, this));
}

bool ReaderWriterLockable::acquire_read() const
{
    ReadRecord* own = tRecord;
    if (!own) [[unlikely]] {
        own = &Adopt();
    }
    if ((own->mUsed != 0 || !own->mCounted.empty()) && (FindSlot(*own, this) || IsCounted(*own, this))) {
        return false;
    }
    const int free = std::countr_one(own->mUsed);
    if (free >= ReadRecord::kSlots || !mEverRead.load(std::memory_order_relaxed)) [[unlikely]] {
        Register();
        return true;
    }
    own->mUsed |= 1u << free;
    if (mBias.load(std::memory_order_relaxed) == own) {
        // Seen by a writer on another thread through its heavy barrier; the
        // compiler must still not move the flag's load above the store.
        own->mSlots[free].store(this, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        own->mSlots[free].store(this);
        if (mBiasable && !mBias.load(std::memory_order_relaxed)) {
            const void* none = nullptr;
            mBias.compare_exchange_strong(none, own);
        }
    }
    if (mWriting.load()) [[unlikely]] {
        StepBack();
    }
    return true;
}

void ReaderWriterLockable::Register() const
{
    if (!mEverRead.load(std::memory_order_relaxed)) {
        mEverRead.store(true);
    }
    Publish();
    if (mWriting.load()) {
        StepBack();
    }
}

void ReaderWriterLockable::Publish() const
{
    ReadRecord& own = *tRecord;
    if (const int free = std::countr_one(own.mUsed); free < ReadRecord::kSlots) {
        own.mUsed |= 1u << free;
        own.mSlots[free].store(this);
    } else {
        own.mCounted.push_back(this);
        mReaders.fetch_add(1);
    }
}

void ReaderWriterLockable::StepBack() const
{
    // A thread that writes may also read.
    if (mWriters.IsHeldByCurrentThread()) {
        return;
    }
    // Steps back and blocks while the other thread writes.
    Unregister();
    mWriters.acquire_write();
    Publish();
    mWriters.release();
}

bool ReaderWriterLockable::Unregister() const
{
    ReadRecord* own = tRecord;
    if (!own) {
        return false;
    }
    auto* slot = FindSlot(*own, this);
    auto counted = slot ? own->mCounted.end() : std::find(own->mCounted.begin(), own->mCounted.end(), this);
    if (!slot && counted == own->mCounted.end()) {
        return false;
    }
    auto unpublish = [&] {
        if (slot) {
            own->mUsed &= ~(1u << (slot - own->mSlots.data()));
            slot->store(nullptr, std::memory_order_release);
        } else {
            own->mCounted.erase(counted);
            mReaders.fetch_sub(1);
        }
    };
    // Once unpublished, a writer may go on and end the lock; a waiting
    // writer looks only under the drain lock, so it is told under it.
    if (!mWriting.load()) {
        unpublish();
        return true;
    }
    std::lock_guard<std::mutex> guard(mDrainLock);
    unpublish();
    mDrained.notify_all();
    return true;
}

bool ReaderWriterLockable::OthersRead() const
{
    const ReadRecord* own = tRecord;
    long counted = mReaders.load();
    if (own && IsCounted(*own, this)) {
        --counted;
    }
    if (counted > 0) {
        return true;
    }
    for (ReadRecord* r = gRecords.load(std::memory_order_acquire); r; r = r->mNext) {
        if (r == own) {
            continue;  // the caller's own read is not waited for
        }
        for (const auto& slot : r->mSlots) {
            if (slot.load() == this) {
                return true;
            }
        }
    }
    return false;
}

void ReaderWriterLockable::WaitForNoReaders() const
{
    // Read the first time after the writer's flag rose, such a reader meets
    // the flag and steps back.
    if (!mEverRead.load()) {
        return;
    }
    std::unique_lock<std::mutex> guard(mDrainLock);
    while (OthersRead()) {
        // A reader that ends as the flag rises may miss it and not tell:
        // look again now and then.
        mDrained.wait_for(guard, std::chrono::milliseconds(1));
    }
}

void ReaderWriterLockable::release_read() const
{
    ReadRecord* own = tRecord;
    auto* slot = own ? FindSlot(*own, this) : nullptr;
    if (slot && !mWriting.load()) [[likely]] {
        // No writer waits: once unpublished, the lock is not touched again.
        own->mUsed &= ~(1u << (slot - own->mSlots.data()));
        slot->store(nullptr, std::memory_order_release);
        return;
    }
    if (!Unregister()) {
        FullLog(LogError) << HX_LOG_POS << "release_read without a read registration";
    }
}

void ReaderWriterLockable::RaiseWriting() const
{
    mWriting.store(true);
    // A thread that reads with plain stores either shows its read to the
    // barrier or meets the flag after it.
    const void* bias = mBias.load();
    if (bias && bias != tRecord) {
        HeavyBarrier();
    }
}

void ReaderWriterLockable::acquire_write() const
{
    // From here on no thread can register as a new reader.
    mWriters.acquire_write();
    if (mWriteDepth++ != 0) {
        return;
    }
    RaiseWriting();
    WaitForNoReaders();
}

bool ReaderWriterLockable::try_acquire_write() const
{
    if (!mWriters.try_acquire_write()) {
        return false;
    }
    if (mWriteDepth++ != 0) {
        return true;
    }
    RaiseWriting();
    if (mEverRead.load() && OthersRead()) {
        release();
        return false;
    }
    return true;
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
