#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <type_traits>
#include <utility>
#include <vector>

#include "Delegate.h"
#include "Lockable.h"
#include "Signal.h"
#include "Singleton.h"
#include "SmartPtr.h"
#include "threading/AutoEvent.h"
#include "threading/ThreadCallBackBase.h"
#include "threading/ThreadObj.h"

namespace hx::threading {

class ThreadPoolBase;

// One helper thread of a pool: idle on its wake event until the pool wakes
// it, then it takes jobs from the pool's queue until the queue is empty.
// Threads: the pool creates, wakes (under the pool lock) and finishes it; its
// own thread runs the jobs. The wake event holds 1 tick while the helper is
// idle and 0 while it works; the helper turns idle under the queue lock so
// that no job slips past an emptiness check.
class ThreadPoolHelper : public ThreadObj, public delegate::comfort::CallBack {
public:
    explicit ThreadPoolHelper(ThreadPoolBase& pool);
    ~ThreadPoolHelper() override;

    bool IsIdle() const { return mWakeEvent->GetRemainingTicks() != 0; }
    // Called under the pool lock on an idle helper.
    void Wake() { mWakeEvent->DecrementTicks(); }

protected:
    int OnBeginThread() override;

private:
    bool FinishRequested(EVENT lastWait) const { return lastWait == EVENT_FINISH || mFinishEvent.IsPending(); }

    ThreadPoolBase& mPool;
    smart_ptr::Ptr<CountableEvent> mWakeEvent;
};

// A pool job that hands its object to end exactly once: when it runs, or
// else when it is released unrun because the pool ended first.
template <class T>
class EndJob final : public ThreadCallBackBase {
public:
    EndJob(void (*end)(T*), T* object) : mEnd(end), mObject(object) {}
    ~EndJob() override { emit(); }

    void emit() const override
    {
        if (T* object = std::exchange(mObject, nullptr)) {
            mEnd(object);
        }
    }

private:
    void (*const mEnd)(T*);
    mutable T* mObject;
};

// Runs jobs that would block their submitter on up to `maximum` helper
// threads, created one at a time when no helper is idle; the helpers serve
// one first-in first-out queue. Submitting never waits.
// Any thread. The pool lock (the Lockable base) guards mHelpers and the
// choice of the helper to wake; m_lockDelayedFuncQueue guards the queue and
// the refused jobs. The two are never held together.
class ThreadPoolBase : public Lockable {
public:
    explicit ThreadPoolBase(unsigned maximum) : mMaximum(maximum) {}
    // FinishHelpers, unless a derived destructor did it already.
    virtual ~ThreadPoolBase();
    ThreadPoolBase(const ThreadPoolBase&) = delete;
    ThreadPoolBase& operator=(const ThreadPoolBase&) = delete;

    // With queue true the job (and done) is queued; then an idle helper is
    // woken, or one more created while fewer than the maximum exist. Once
    // the pool is ending a job is refused at once: it never runs and done is
    // left as it was. The pool keeps a refused job until its helpers have
    // ended and releases it then, on the ending thread, so that a job that
    // owns an object never frees it on its submitter's thread; one refused
    // after that waits for the pool to reopen.
    void Execute(smart_ptr::Ptr<ThreadCallBackBase> job, const smart_ptr::Ptr<CountableEvent>& done, bool queue);
    void Execute(smart_ptr::Ptr<ThreadCallBackBase> job, bool queue) { Execute(std::move(job), nullptr, queue); }

    // fn(args...) on a helper, with copies of the arguments.
    template <class... P>
    void Execute(void (*fn)(P...), typename ThreadObj::add_const_reference<P>::type... args)
    {
        Execute(delegate::MakeCrossThreadCall(fn, args...), true);
    }
    // receiver->fn(args...) on a helper; nothing runs if the receiver has
    // disconnected from its signals meanwhile.
    template <class U, class T, class... P>
    void Execute(U* receiver, void (T::*fn)(P...), typename ThreadObj::add_const_reference<P>::type... args)
    {
        Execute(delegate::MakeCrossThreadCall(receiver, fn, args...), true);
    }
    // end(object) on a helper, for an object whose submitter hands it over
    // because its own thread cannot end it. The job owns the object: when
    // the pool ends before running it, end(object) is called all the same,
    // on the thread that ends the pool.
    template <class T>
    void ExecuteEnd(void (*end)(T*), std::type_identity_t<T>* object)
    {
        Execute(smart_ptr::Ptr<ThreadCallBackBase>(new EndJob<T>(end, object)), true);
    }

    // Called with the pool lock held.
    void AddThreads(int n);
    // (working, idle) helpers.
    std::pair<unsigned, unsigned> NumberThreads() const;

protected:
    // Ends the pool: refuses new jobs, finishes every helper (a running job
    // is completed first), then drops the jobs still queued, ticking their
    // completion events down, and releases the refused ones, until none is
    // left (a released job may hand in more). Jobs may still reach the pool
    // meanwhile.
    void FinishHelpers();
    // Takes jobs again after FinishHelpers, and first the ones refused since
    // it ended.
    void Reopen();

private:
    friend class ThreadPoolHelper;

    // Appends a job; done, when given, gets its tick before the job can be
    // taken. False when the pool is ending: the job is kept unrun for
    // FinishHelpers to release.
    bool DelayedExecute(smart_ptr::Ptr<ThreadCallBackBase>&& job, const smart_ptr::Ptr<CountableEvent>& done);
    // For a helper: the oldest job, or false after marking the helper idle
    // (one tick on its wake event).
    bool TakeJobOrTurnIdle(ThreadObj::FuncPair& job, CountableEvent& wakeEvent);
    // Under the pool lock.
    bool WakeIdleHelper();

    std::list<ThreadPoolHelper*> mHelpers;  // owned, in creation order
    const uint32_t mMaximum;
    std::atomic<bool> mEnding{false};  // set under the pool lock, cleared under the queue lock
    // Each pool has its own queue, so that ending one drops no other's jobs.
    std::deque<ThreadObj::FuncPair> m_delayedFuncQueue;
    // Jobs refused while the pool ends, released by FinishHelpers or run by Reopen.
    std::vector<smart_ptr::Ptr<ThreadCallBackBase>> mRefusedJobs;
    Lockable m_lockDelayedFuncQueue;
};

// The process-wide pool; the base library makes it with 8 helpers at most.
class ThreadPool : public ThreadPoolBase, public ISingleton<ThreadPool> {
public:
    explicit ThreadPool(unsigned maximum) : ThreadPoolBase(maximum) { RegisterSingleton(); }
    // For a pool made by hand: ends the helpers while the pool is still the
    // singleton, so that a job reaching it through the singleton during the
    // end finds it ending rather than gone (and does not make a new pool).
    ~ThreadPool() override { FinishHelpers(); }

    // Ends the pool that GetDynamicSingletonPtr made the same way, then
    // forgets it; one made by hand is only forgotten. The ended pool is never
    // freed: a thread that took its address from the singleton just before
    // may still submit to it. Its job is kept, and the pool comes back as
    // the next one made, which runs it.
    static void ReleaseSingleton();
    // Under the static object lock.
    static ThreadPool* CreateSingletonInstance();
};

}  // namespace hx::threading
