#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "Lockable.h"
#include "Signal.h"
#include "SmartPtr.h"
#include "threading/AutoEvent.h"
#include "threading/Semaphore.h"
#include "threading/ThreadCallBackBase.h"
#include "threading/ThreadInfo.h"

namespace hx::threading {

using EventList = std::vector<smart_ptr::Ptr<CountableEvent>>;

// A thread of the library: one it starts, or a running thread it adopts (the
// main thread). It owns a queue of operations that any thread may append to
// and that its own thread runs while it waits (WaitEx).
// Threads: Start, Join, FinishThread, ScheduleOperation, Execute and the
// queries from any thread; Wait, WaitEx, ExecuteFuncQueue, GetNextEvent and
// the adoptions on the object's own thread. mLock guards mState, mThreadInfo,
// mThreadId, mThreadHandle, mSemaphore, mAssigned and mFuncQueue (taken
// before the registry's lock); mJoinLock serialises starting and joining;
// mFinished belongs to the object's thread.
class ThreadObj : public virtual smart_ptr::Obj {
public:
    enum STATE_T : uint32_t {
        THREAD_NOT_STARTED = 0,
        THREAD_STARTED = 1,
        THREAD_RUNNING = 2,
        THREAD_ENDED = 3,
    };

    template <class T>
    using add_const_reference = delegate::add_const_reference<T>;

    using FuncPair = std::pair<smart_ptr::Ptr<ThreadCallBackBase>, smart_ptr::Ptr<CountableEvent>>;

    ThreadObj();
    // Operations still queued are dropped and their completion events ticked.
    // The owner ends the thread first (FinishThread).
    ~ThreadObj() override;
    ThreadObj(const ThreadObj&) = delete;
    ThreadObj& operator=(const ThreadObj&) = delete;

    // Starts a thread that runs OnBeginThread. False, with the object left
    // not started, when the thread cannot be created or is still running. On
    // an adopted object the body runs on the calling thread instead.
    bool Start();
    static void* ThreadEntry(void* threadObj);

    // Waits for the end of the thread and returns the body's result. Refused
    // with sl_GeneralException on the object's own thread. Without a thread
    // to join (never started, adopted, joined already) it returns the last
    // result, 0 at first. ms is not used: a join has no time limit.
    int Join(uint32_t ms);
    // Join, then delete; on the object's own thread nothing is done.
    int JoinAndDelete(uint32_t ms);
    // Asks the thread to end (its waits return EVENT_FINISH), then Join. A
    // request that no run took is not kept for a later Start.
    int FinishThread(int32_t ms);
    int FinishThreadAndDelete(int32_t ms);

    int GetPriority() const;
    // One step up or down within the time-sharing policy's range; the
    // argument is not used. Returns the new priority.
    int IncreasePriority(int) const;
    int DecreasePriority(int) const;

    bool IsCurrentThread() const;
    STATE_T GetState() const { return mState.load(); }
    // The descriptor of the current or last thread; null before the first
    // start or adoption.
    smart_ptr::Ptr<ThreadInfo> GetThreadInfo() const;
    uint32_t GetExecutedOperations() const { return mExecutedOperations.load(); }

    // Adopts the calling thread; a later Start runs the body on it.
    void AssignCurrentThread();
    // Adopts the calling thread as running: from now on others can queue
    // operations to it and the caller serves them (WaitEx, a message loop).
    void AssignCurrentThread2();
    // Releases the adoption: unregisters, drops the queue.
    void EndForAssignedThread();

    static smart_ptr::Ptr<ThreadInfo> GetThreadInfo(pthread_t id);
    static bool IsAlive(const ThreadInfo& info);
    static bool TryRegisterCurrentThread();

    // Queue an operation; refused (false) unless started or running. A
    // refused operation is released unrun and done, when given, is ticked
    // down so its waiter is released. The caller has added done's tick.
    bool ScheduleOperation(const smart_ptr::Ptr<ThreadCallBackBase>& op);
    bool ScheduleOperation(const smart_ptr::Ptr<ThreadCallBackBase>& op, const smart_ptr::Ptr<CountableEvent>& done);
    // To the thread a descriptor names; refused when that start of the thread
    // is over.
    static bool ScheduleOperation(const ThreadInfo& target, smart_ptr::Ptr<ThreadCallBackBase> op);
    static bool ScheduleOperation(const ThreadInfo& target, smart_ptr::Ptr<ThreadCallBackBase> op,
                                  const smart_ptr::Ptr<CountableEvent>& done);

    bool PopFuncQueue(FuncPair& out);
    void ExecuteFuncQueue();
    // The completion event of the queued operation that the calling thread
    // runs now (the innermost one); null outside one. An operation holds a
    // tick of it until it returns, so it must not wait for the event itself.
    static const CountableEvent* RunningCompletion();
    void ClearFuncQueue();

    // Waits for the finish request, one of events or the time-out (kInfinite:
    // none); operations queued meanwhile stay queued.
    EVENT Wait(const EventList& events, uint32_t ms);
    // As Wait, and also wakes for queued operations and runs them.
    EVENT WaitEx(const EventList& events, uint32_t ms);
    EVENT GetNextEvent();
    int GetPendingEvents() const;

    // Runs fn now on the object's own thread, otherwise queues it there with
    // copies of the arguments: Execute(receiver, &T::fn, args...) or
    // Execute(&fn, args...), each optionally followed by a completion event.
    // A queued call adds one tick to the event that is taken back when it has
    // run or was dropped (also on a thread that was never started or has
    // ended); a call run at once leaves the event untouched.
    template <class U, class T, class... P, class... Args>
    void Execute(U* receiver, void (T::*fn)(P...), Args&&... args)
    {
        static_assert(sizeof...(Args) == sizeof...(P) || sizeof...(Args) == sizeof...(P) + 1,
                      "the arguments of fn, then optionally a completion event");
        auto all = std::forward_as_tuple(std::forward<Args>(args)...);
        ExecuteSplit(all, std::make_index_sequence<sizeof...(P)>(), [&](auto&... a) {
            if (RunsHere()) {
                (receiver->*fn)(a...);
                return smart_ptr::Ptr<ThreadCallBackBase>();
            }
            return delegate::MakeCrossThreadCall(receiver, fn, a...);
        });
    }
    template <class... P, class... Args>
    void Execute(void (*fn)(P...), Args&&... args)
    {
        static_assert(sizeof...(Args) == sizeof...(P) || sizeof...(Args) == sizeof...(P) + 1,
                      "the arguments of fn, then optionally a completion event");
        auto all = std::forward_as_tuple(std::forward<Args>(args)...);
        ExecuteSplit(all, std::make_index_sequence<sizeof...(P)>(), [&](auto&... a) {
            if (RunsHere()) {
                fn(a...);
                return smart_ptr::Ptr<ThreadCallBackBase>();
            }
            return delegate::MakeCrossThreadCall(fn, a...);
        });
    }

    // Does nothing: queued behind a re-posted call with a counted reference,
    // it keeps the call's object alive until the queue has run past it.
    static void KeepAlivePtr(const smart_ptr::Ptr<smart_ptr::Obj>&) {}

    static inline std::atomic<int32_t> g_next_instance{1};
    static inline std::atomic<int32_t> g_numberThreads{0};
    static inline std::atomic<int32_t> gNumberExternalThreads{0};
    static const EventList gEmptyEventList;

protected:
    // The thread body; the default serves the queue until FinishThread.
    virtual int OnBeginThread();
    // Wakes the thread after an operation was queued; called with mLock held.
    virtual void SignalTask();
    // Creates the system thread; returns 0 or the error number.
    virtual int CreateSystemThread(pthread_t* thread);
    // On the object's own thread: whether FinishThread asked it to end,
    // also when a wait nested in a body's work took the request.
    bool FinishAsked() const { return mFinished || mFinishEvent.IsPending(); }

    AutoEvent mTaskEvent{EVENT_TASK};
    AutoEvent mFinishEvent{EVENT_FINISH};

private:
    using LockObj = smart_ptr::CreatePtrType<Lockable>;

    bool RunsHere() const;
    int MovePriority(int step) const;
    // Hands the call arguments of all to runOrPack, which runs the call here
    // or returns it packed; a packed call is queued with the optional event.
    template <class Tuple, size_t... I, class RunOrPack>
    void ExecuteSplit(Tuple& all, std::index_sequence<I...>, RunOrPack&& runOrPack)
    {
        smart_ptr::Ptr<CountableEvent> done;
        if constexpr (std::tuple_size_v<Tuple> > sizeof...(I)) {
            done = std::get<sizeof...(I)>(all);
        }
        if (smart_ptr::Ptr<ThreadCallBackBase> op = runOrPack(std::get<I>(all)...)) {
            ScheduleCounted(op, done);
        }
    }
    void ScheduleCounted(const smart_ptr::Ptr<ThreadCallBackBase>& op, const smart_ptr::Ptr<CountableEvent>& done);
    // Under mLock: a new descriptor, entered in the registry.
    void Register(pthread_t id, uint32_t number);
    // Under mLock: removes this object's registry entry, if it still has one.
    void Unregister();
    void MarkRunning();
    void EndRun();
    EVENT WaitFor(const EventList& events, uint32_t ms, bool serveQueue);
    EVENT ReadCodes(Semaphore& semaphore, bool serveQueue);
    int JoinLocked();

    smart_ptr::Ptr<ThreadInfo> mThreadInfo;
    pthread_t mThreadId{};
    pthread_t mThreadHandle{};
    std::atomic<STATE_T> mState{THREAD_NOT_STARTED};
    smart_ptr::Ptr<LockObj> mLock;
    std::atomic<bool> mAssigned{false};
    smart_ptr::Ptr<Semaphore> mSemaphore;
    std::deque<FuncPair> mFuncQueue;
    bool mFinished = false;
    std::atomic<uint32_t> mExecutedOperations{0};

    std::mutex mJoinLock;
    bool mJoinable = false;  // a thread made by Start that nobody joined yet
    int mExitValue = 0;
};

namespace detail {
// One priority step (step +1 or -1) from current: up to at most highest, down
// to at least lowest.
int StepPriority(int current, int step, int lowest, int highest);
}  // namespace detail

// The thread-state signal: emitted on each thread that Start created, with
// THREAD_RUNNING before its body and THREAD_ENDED after it; never for adopted
// threads.
delegate::signal2<pthread_t, ThreadObj::STATE_T>& GetThreadEvent();

}  // namespace hx::threading
