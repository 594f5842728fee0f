#include "Delegate.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace hx::delegate::comfort {

using threading::BasicLock;
using threading::ReaderWriterLockable;

namespace {

// Lists whose signals died inside a walk of them; the lock guards the lists.
struct KeptLists {
    std::mutex lock;
    std::vector<smart_ptr::Ptr<SignalObserver>> lists;
};

KeptLists& Kept()
{
    // Never destroyed: threads may still end their walks while the process exits.
    static KeptLists& kept = *new KeptLists;
    return kept;
}

}  // namespace

void SignalObserver::KeepUntilWalkEnds(smart_ptr::Ptr<SignalObserver> observer)
{
    KeptLists& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    kept.lists.push_back(std::move(observer));
    gKeptCount.store(static_cast<uint32_t>(kept.lists.size()));
}

void SignalObserver::ReleaseUnwalkedKept()
{
    // Dropped once the lock is released: the last count deletes a list.
    std::vector<smart_ptr::Ptr<SignalObserver>> unwalked;
    KeptLists& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    std::erase_if(kept.lists, [&unwalked](smart_ptr::Ptr<SignalObserver>& list) {
        // A dead signal's list is reached anew only under a count of its
        // own: once no thread walks or writes it, none will. Counting its
        // readers first spares a list that is still walked the writer's
        // process-wide barrier.
        if (list->IsReadByCurrentThread() || list->GetReaderCount() != 0 || !list->try_acquire_write()) {
            return false;
        }
        list->release();
        unwalked.push_back(std::move(list));
        return true;
    });
    gKeptCount.store(static_cast<uint32_t>(kept.lists.size()));
}

void SignalObserver::connect(const DelegateMemento& slot, unsigned int size)
{
    Insert(slot, size, nullptr);
}

void SignalObserver::connect(const DelegateMemento& slot, unsigned int size,
                             const smart_ptr::Ptr<threading::ThreadInfo>& thread)
{
    Insert(slot, size, thread);
}

void SignalObserver::Insert(const DelegateMemento& slot, unsigned int size,
                            const smart_ptr::Ptr<threading::ThreadInfo>& thread)
{
    // The write lock would wait for the walks of other threads, which may wait for this one.
    const bool walking = IsReadByCurrentThread();
    BasicLock<ReaderWriterLockable> lock(walking ? nullptr : this);
    if (walking) {
        BasicLock<threading::Lockable> pending(mPendingLock);
        mPending.emplace_back(slot, thread);
        mCount.fetch_add(1);
        mPendingCount.store(mPending.size(), std::memory_order_release);
        mDirty.store(true);
    } else {
        CatchUp();
        mEntries.emplace(slot, thread);
        mCount.fetch_add(1);
    }
    if (slot.mCallBack) {
        slot.mCallBack->connect(this, size);
    }
}

void SignalObserver::Erase(Entries::iterator it)
{
    mEntries.erase(it);
    mCount.fetch_sub(1);
}

void SignalObserver::JoinPending()
{
    BasicLock<threading::Lockable> pending(mPendingLock);
    if (mPending.empty()) {
        return;
    }
    for (const ComplexMemento& entry : mPending) {
        if (entry.IsActive()) {
            mEntries.emplace(entry, entry.mThread);
        } else {
            mCount.fetch_sub(1);
        }
    }
    mPending.clear();
    mPendingCount.store(0);
}

const ComplexMemento& SignalObserver::PendingAt(size_t i) const
{
    BasicLock<threading::Lockable> pending(mPendingLock);
    return mPending[i];
}

void SignalObserver::disconnect(const DelegateMemento& slot)
{
    // Nobody erases while this thread reads, so a walker only marks.
    const bool walking = IsReadByCurrentThread();
    BasicLock<ReaderWriterLockable> lock(walking ? nullptr : this);
    if (!walking) {
        CatchUp();
    }
    for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
        if (it->SameSlot(slot) && it->MarkErased()) {
            if (walking) {
                mDirty.store(true);
            } else {
                Erase(it);
            }
            return;
        }
    }
    if (walking) {
        BasicLock<threading::Lockable> pending(mPendingLock);
        for (const ComplexMemento& entry : mPending) {
            if (entry.SameSlot(slot) && entry.MarkErased()) {
                mDirty.store(true);
                return;
            }
        }
    }
}

void SignalObserver::disconnect(const CallBack* receiver, unsigned int /*size*/)
{
    if (Kill(receiver)) {
        disconnect_empties();
    }
}

bool SignalObserver::Kill(const CallBack* receiver)
{
    // Entries are found by their CallBack, not by an address window: a
    // receiver connected through any of its bases is always found.
    bool found = false;
    threading::ReaderLock read(this);
    for (const ComplexMemento& entry : mEntries) {
        if (entry.mCallBack == receiver) {
            entry.Kill();
            found = true;
        }
    }
    BasicLock<threading::Lockable> pending(mPendingLock);
    for (const ComplexMemento& entry : mPending) {
        if (entry.mCallBack == receiver) {
            entry.Kill();
            found = true;
        }
    }
    return found;
}

void SignalObserver::disconnect_empties()
{
    if (IsReadByCurrentThread()) {
        mDirty.store(true);
        return;
    }
    // Waits until the walks of other threads have ended.
    BasicLock<ReaderWriterLockable> lock(this);
    Tidy();
}

void SignalObserver::TidyIfFree()
{
    if (!try_acquire_write()) {
        return;
    }
    Tidy();
    release();
}

void SignalObserver::CatchUp()
{
    if (mDirty.load()) {
        Tidy();
    } else {
        JoinPending();
    }
}

void SignalObserver::Tidy()
{
    mDirty.store(false);
    JoinPending();
    for (auto it = mEntries.begin(); it != mEntries.end();) {
        auto next = std::next(it);
        if (!it->IsActive()) {
            Erase(it);
        }
        it = next;
    }
}

void SignalObserver::disconnect_all()
{
    if (IsReadByCurrentThread()) {
        for (const ComplexMemento& entry : mEntries) {
            entry.MarkErased();
        }
        BasicLock<threading::Lockable> pending(mPendingLock);
        for (const ComplexMemento& entry : mPending) {
            entry.MarkErased();
        }
        mDirty.store(true);
        return;
    }
    BasicLock<ReaderWriterLockable> lock(this);
    mEntries.clear();
    BasicLock<threading::Lockable> pending(mPendingLock);
    mPending.clear();
    mPendingCount.store(0);
    mCount.store(0);
}

void CallBack::connect(SignalObserver* observer, unsigned int size)
{
    BasicLock<threading::Lockable> lock(mLock);
    mWidestSize = std::max(mWidestSize, static_cast<uint32_t>(size));
    // Each posted call leaves a short-lived list behind; drop the empty ones.
    if (mObservers.size() > mPurgeThreshold) {
        std::erase_if(mObservers, [](const smart_ptr::Ptr<SignalObserver>& o) { return o->GetConnectionCount() == 0; });
        mPurgeThreshold = static_cast<uint32_t>(mObservers.size()) + 16;
    }
    mObservers.insert(smart_ptr::Ptr<SignalObserver>(observer));
}

size_t CallBack::GetObserverCount() const
{
    BasicLock<threading::Lockable> lock(mLock);
    return mObservers.size();
}

void CallBack::disconnect_all()
{
    for (;;) {
        std::vector<smart_ptr::Ptr<SignalObserver>> observers;
        {
            BasicLock<threading::Lockable> lock(mLock);
            if (mObservers.empty()) {
                return;
            }
            observers.assign(mObservers.begin(), mObservers.end());
            mObservers.clear();
        }
        // Every entry dies before any wait: while one list's running slot is
        // awaited, a queued copy on another list must not start.
        // Never holds this lock while taking an observer's.
        std::vector<smart_ptr::Ptr<SignalObserver>> killed;
        for (const smart_ptr::Ptr<SignalObserver>& observer : observers) {
            if (observer->Kill(this)) {
                killed.push_back(observer);
            }
        }
        for (const smart_ptr::Ptr<SignalObserver>& observer : killed) {
            observer->disconnect_empties();
        }
    }
}

}  // namespace hx::delegate::comfort
