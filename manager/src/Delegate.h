#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "Lockable.h"
#include "ReaderWriterLockable.h"
#include "SmartPtr.h"
#include "threading/ThreadInfo.h"

namespace hx::delegate {

namespace comfort {
class CallBack;
}

// 1 while a slot is live, 0 once it is dead; shared by every copy of the slot.
using LivenessCounter = smart_ptr::CreatePtrType<threading::SaveCounterBase<long>>;

// The stored form of one slot: a member function of a receiver, or a plain
// function, and the typed caller that knows the signature. Copies share the
// liveness counter.
class DelegateMemento {
public:
    using Function = void (*)();
    using MemberBytes = std::array<unsigned char, 2 * sizeof(void*)>;

    DelegateMemento() : mLiveness(new LivenessCounter(1)) {}

    bool IsLive() const { return mLiveness->value() != 0; }
    void Kill() const { mLiveness->threading::SaveCounterBase<long>::operator=(0); }
    // Same receiver, member function and plain function.
    bool SameSlot(const DelegateMemento& other) const
    {
        return mReceiver == other.mReceiver && mMember == other.mMember && mFunction == other.mFunction;
    }

    void* mReceiver = nullptr;
    MemberBytes mMember{};  // the pointer to member function, as the platform stores it
    comfort::CallBack* mCallBack = nullptr;
    Function mFunction = nullptr;
    Function mInvoke = nullptr;  // the typed caller, see detail::ClosurePtrBase
    smart_ptr::Ptr<LivenessCounter> mLiveness;
};

namespace comfort {

// One entry of a connection list: a slot and, optionally, the thread it must
// run on. An entry is dead once its slot's liveness counter is 0 (the
// receiver was cut loose; copies posted to other threads die with it) or it
// was marked erased (removed from this list alone while the remover was
// walking it); dead entries are never called and wait to be erased.
class ComplexMemento : public DelegateMemento {
public:
    ComplexMemento(const DelegateMemento& slot, const smart_ptr::Ptr<threading::ThreadInfo>& thread)
        : DelegateMemento(slot), mThread(thread)
    {
    }
    ComplexMemento(const ComplexMemento&) = delete;
    ComplexMemento& operator=(const ComplexMemento&) = delete;

    bool IsActive() const { return !mErased.load(std::memory_order_relaxed) && IsLive(); }
    // True for the one caller that marked it.
    bool MarkErased() const { return !mErased.exchange(true); }

    smart_ptr::Ptr<threading::ThreadInfo> mThread;

private:
    mutable std::atomic<bool> mErased{false};
};

// Entries run in ascending receiver address; plain functions (address 0)
// first, the slots of one receiver in connection order.
struct ByReceiver {
    bool operator()(const ComplexMemento& a, const ComplexMemento& b) const
    {
        return reinterpret_cast<uintptr_t>(a.mReceiver) < reinterpret_cast<uintptr_t>(b.mReceiver);
    }
};

// The connection list of one signal, shared with the receivers connected to
// it. Any thread. Emissions and the marking of entries read-lock it; connect
// and the erasing of entries write-lock it. A thread that is walking the list
// only marks entries, without the write lock (which would wait for the walks
// of other threads, while they may wait for it), and flags the list; the end
// of its outermost walk erases them, or, while another thread still walks,
// the end of the last walk. For the same reason its connections wait
// aside, pending, until the end of a walk adds them to the list: they count in
// GetConnectionCount at once, walks that begin after the connect call them
// after the list's entries (walks under way do not), and disconnect removes
// them as it removes entries.
class SignalObserver : public smart_ptr::Obj, public threading::ReaderWriterLockable {
public:
    struct Sort4Ptr {
        bool operator()(const smart_ptr::Ptr<SignalObserver>& a, const smart_ptr::Ptr<SignalObserver>& b) const
        {
            return std::less<const void*>()(a.get(), b.get());
        }
    };

    // Emitted far more often than connected, mostly from one thread, whose
    // walks then take no locked instruction.
    SignalObserver() : ReaderWriterLockable(Writes::Rarely) {}

    // size: the receiver's class size (12 for the copies of posted calls,
    // 0 for plain functions).
    void connect(const DelegateMemento& slot, unsigned int size);
    void connect(const DelegateMemento& slot, unsigned int size, const smart_ptr::Ptr<threading::ThreadInfo>& thread);
    // Removes the first entry of this receiver and function. Its liveness is
    // kept, so calls already posted to other threads still run.
    void disconnect(const DelegateMemento& slot);
    // Kills every entry of this receiver, then erases them unless the
    // calling thread is walking this list.
    void disconnect(const CallBack* receiver, unsigned int size);
    // Kills the receiver's entries without waiting; true when there were any.
    bool Kill(const CallBack* receiver);
    // Erases the dead entries unless the calling thread is walking this list.
    void disconnect_empties();
    // Removes every entry; liveness is kept as by disconnect(slot).
    void disconnect_all();

    // Entries not erased yet, dead and pending ones included; readable
    // without the lock.
    size_t GetConnectionCount() const { return mCount.load(); }

    // Calls visit(entry) for each live entry in order, then for each live
    // pending connection made before the walk began, under a read lock.
    // The list outlives the walk without a count held for it: a signal that
    // dies inside a walk of its own list on the same thread hands its
    // reference over until no thread walks the list (KeepUntilWalkEnds), and
    // one that dies on another thread waits in disconnect_all for the walk
    // to end.
    template <class Visit>
    void Walk(Visit&& visit);

    // Keeps the reference of a list that the calling thread is walking until
    // no thread walks it any more: other threads may be inside emissions of
    // the same signal.
    static void KeepUntilWalkEnds(smart_ptr::Ptr<SignalObserver> observer);

private:
    using Entries = std::multiset<ComplexMemento, ByReceiver>;

    class WalkGuard;
    // Lets go of the kept lists that no thread walks or writes now; the end
    // of every walk looks while any is kept.
    static void ReleaseUnwalkedKept();
    static bool AnyKept() { return gKeptCount.load(std::memory_order_relaxed) != 0; }
    void Insert(const DelegateMemento& slot, unsigned int size, const smart_ptr::Ptr<threading::ThreadInfo>& thread);
    // Under the write lock.
    void Erase(Entries::iterator it);
    // Adds the live pending connections to the entries; under the write lock.
    void JoinPending();
    // Erases the dead entries and adds the pending connections; under the
    // write lock.
    void Tidy();
    // What walks left to do, for a writer: a tidy when the list is
    // flagged, else the pending connections; under the write lock.
    void CatchUp();
    // Tidies at the end of a walk, unless another thread reads or writes the
    // list: that thread may be waiting for this one. The list stays flagged,
    // and a later walk's end or write tidies it; until then dead entries are
    // skipped and pending connections called as they are.
    void TidyIfFree();
    // The pending connection i, below the count a walk of this thread read.
    const ComplexMemento& PendingAt(size_t i) const;

    // How many lists KeepUntilWalkEnds holds.
    static inline constinit std::atomic<uint32_t> gKeptCount{0};

    Entries mEntries;
    std::atomic<size_t> mCount{0};
    // Entries died or were made while a thread walked the list; its
    // outermost walk erases or adds them.
    std::atomic<bool> mDirty{false};
    // Connections made by walking threads, in order; only the write lock
    // clears them, so their addresses hold while anybody walks. mPendingLock
    // guards the container.
    threading::Lockable mPendingLock;
    std::deque<ComplexMemento> mPending;
    std::atomic<size_t> mPendingCount{0};
};

class SignalObserver::WalkGuard {
public:
    explicit WalkGuard(SignalObserver& observer) : mObserver(observer), mOutermost(observer.acquire_read()) {}
    ~WalkGuard()
    {
        if (!mOutermost) {
            return;
        }
        if (!AnyKept() && !mObserver.mDirty.load()) [[likely]] {
            mObserver.release_read();
            return;
        }
        EndWithErasures();
    }
    WalkGuard(const WalkGuard&) = delete;
    WalkGuard& operator=(const WalkGuard&) = delete;

private:
    // The end of an outermost walk while a list is kept or this one has
    // dead entries to erase.
    [[gnu::noinline]] void EndWithErasures()
    {
        {
            // Once the read ends, another thread may end the list: whatever
            // is still to be done with it after that is done under a count.
            smart_ptr::Ptr<SignalObserver> hold;
            const bool dirty = mObserver.mDirty.load();
            if (dirty) {
                hold = smart_ptr::Ptr<SignalObserver>(&mObserver);
            }
            mObserver.release_read();
            if (dirty) {
                mObserver.TidyIfFree();
            }
        }
        if (AnyKept()) {
            ReleaseUnwalkedKept();
        }
    }

    SignalObserver& mObserver;
    bool mOutermost;
};

template <class Visit>
void SignalObserver::Walk(Visit&& visit)
{
    WalkGuard guard(*this);
    // Connections made from here on are left to later walks.
    const size_t pending = mPendingCount.load(std::memory_order_acquire);
    // Entries are only marked while this thread walks, so the iterators stay valid.
    for (const ComplexMemento& entry : mEntries) {
        if (entry.IsActive()) {
            visit(entry);
        }
    }
    for (size_t i = 0; i < pending; ++i) {
        const ComplexMemento& entry = PendingAt(i);
        if (entry.IsActive()) {
            visit(entry);
        }
    }
}

// The receiver base: remembers every connection list it joined and kills its
// entries there when it dies. Receivers that can be signalled from other
// threads call disconnect_all() first thing in their own destructors, so that
// no slot runs while their members go. Any thread; mLock guards the fields.
class CallBack {
public:
    CallBack() = default;
    // A copy joins no lists.
    CallBack(const CallBack&) {}
    CallBack& operator=(const CallBack&) { return *this; }
    ~CallBack() { disconnect_all(); }

    // Called by SignalObserver::connect only.
    void connect(SignalObserver* observer, unsigned int size);
    // Returns once no slot of this receiver runs on another thread for the
    // lists it joined.
    void disconnect_all();

    // The lists recorded now, empty ones included until the next purge.
    size_t GetObserverCount() const;

private:
    threading::Lockable mLock;
    std::set<smart_ptr::Ptr<SignalObserver>, SignalObserver::Sort4Ptr> mObservers;
    uint32_t mPurgeThreshold = 16;
    uint32_t mWidestSize = 16;
};

// The holder of a connection list; every signal is one.
class DelegateMemenToProxy {
public:
    DelegateMemenToProxy() : mObserver(new SignalObserver) {}
    ~DelegateMemenToProxy()
    {
        mObserver->disconnect_all();
        // Destroyed by one of its own slots: the emission still walks the list.
        if (mObserver->IsReadByCurrentThread()) {
            SignalObserver::KeepUntilWalkEnds(std::move(mObserver));
        }
    }
    DelegateMemenToProxy(const DelegateMemenToProxy&) = delete;
    DelegateMemenToProxy& operator=(const DelegateMemenToProxy&) = delete;

    SignalObserver& observer() const { return *mObserver; }

protected:
    smart_ptr::Ptr<SignalObserver> mObserver;
};

}  // namespace comfort
}  // namespace hx::delegate
