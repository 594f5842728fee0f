#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <utility>

#include "Delegate.h"
#include "Lockable.h"
#include "Signal.h"
#include "Singleton.h"
#include "SmartPtr.h"
#include "threading/AutoEvent.h"
#include "threading/ThreadCallBackBase.h"
#include "threading/ThreadObj.h"

namespace hx::threading {

// One helper thread of the pool: idle on its wake event until the pool wakes
// it, then it takes jobs from the shared queue until the queue is empty.
// Threads: the pool creates, wakes (under the pool lock) and finishes it; its
// own thread runs the jobs. The wake event holds 1 tick while the helper is
// idle and 0 while it works; m_lockDelayedFuncQueue guards the queue, and a
// helper turns idle under it so that no job slips past an emptiness check.
class ThreadPoolHelper : public ThreadObj, public delegate::comfort::CallBack {
public:
    ThreadPoolHelper();
    ~ThreadPoolHelper() override;

    // Appends a job; done, when given, gets its tick before the job can be
    // taken and loses it when the job has run.
    static void DelayedExecute(const smart_ptr::Ptr<ThreadCallBackBase>& job,
                               const smart_ptr::Ptr<CountableEvent>& done);
    // Drops every queued job unrun, ticking its completion event down.
    static void ClearDelayedQueue();

    bool IsIdle() const { return mWakeEvent->GetRemainingTicks() != 0; }
    // Called under the pool lock on an idle helper.
    void Wake() { mWakeEvent->DecrementTicks(); }

protected:
    int OnBeginThread() override;

private:
    // The oldest job, or false after marking this helper idle.
    bool TakeJobOrTurnIdle(FuncPair& job);
    bool FinishRequested(EVENT lastWait) const { return lastWait == EVENT_FINISH || mFinishEvent.IsPending(); }

    smart_ptr::Ptr<CountableEvent> mWakeEvent;

    static std::deque<FuncPair> m_delayedFuncQueue;
    static Lockable m_lockDelayedFuncQueue;
};

// Runs jobs that would block their submitter on up to `maximum` helper
// threads, created one at a time when no helper is idle. Submitting never
// waits. Any thread; the pool lock (the Lockable base) guards mHelpers and
// the choice of the helper to wake, and is never held with the queue lock.
class ThreadPoolBase : public Lockable {
public:
    explicit ThreadPoolBase(unsigned maximum) : mMaximum(maximum) {}
    // Finishes every helper (a running job is completed first); jobs still
    // queued are dropped and their completion events ticked down.
    virtual ~ThreadPoolBase();
    ThreadPoolBase(const ThreadPoolBase&) = delete;
    ThreadPoolBase& operator=(const ThreadPoolBase&) = delete;

    // With queue true the job (and done) is queued; then an idle helper is
    // woken, or one more created while fewer than the maximum exist.
    void Execute(const smart_ptr::Ptr<ThreadCallBackBase>& job, const smart_ptr::Ptr<CountableEvent>& done,
                 bool queue);
    void Execute(const smart_ptr::Ptr<ThreadCallBackBase>& job, bool queue) { Execute(job, nullptr, queue); }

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

    // Called with the pool lock held.
    void AddThreads(int n);
    // (working, idle) helpers.
    std::pair<unsigned, unsigned> NumberThreads() const;

private:
    // Under the pool lock.
    bool WakeIdleHelper();

    std::list<ThreadPoolHelper*> mHelpers;  // owned, in creation order
    const uint32_t mMaximum;
};

// The process-wide pool; the base library makes it with 8 helpers at most.
class ThreadPool : public ThreadPoolBase, public ISingleton<ThreadPool> {
public:
    explicit ThreadPool(unsigned maximum) : ThreadPoolBase(maximum) {}

    static ThreadPool* CreateSingletonInstance() { return new ThreadPool(8); }
};

}  // namespace hx::threading
