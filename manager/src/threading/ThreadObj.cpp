#include "threading/ThreadObj.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "ErrorID.h"
#include "FullLog.h"

namespace hx::threading {

namespace {

constinit thread_local const CountableEvent* tRunningCompletion = nullptr;

// The library's threads by system identifier. Entries without a descriptor
// are foreign threads announced by TryRegisterCurrentThread.
struct Registry {
    Lockable lock;
    std::map<pthread_t, smart_ptr::Ptr<ThreadInfo>> entries;
};

Registry& GetRegistry()
{
    // Never destroyed: threads may still end while the process exits.
    static Registry& registry = *new Registry;
    return registry;
}

// Under the registry's lock: the thread object of target's start, if that
// start is still registered.
ThreadObj* FindLocked(const ThreadInfo& target)
{
    auto& entries = GetRegistry().entries;
    auto it = entries.find(target.mThreadId);
    if (it == entries.end() || !it->second || it->second->mInstance != target.mInstance) {
        return nullptr;
    }
    return it->second->mThreadObj;
}

bool Accepts(ThreadObj::STATE_T state)
{
    return state == ThreadObj::THREAD_STARTED || state == ThreadObj::THREAD_RUNNING;
}

}  // namespace

const EventList ThreadObj::gEmptyEventList;

delegate::signal2<pthread_t, ThreadObj::STATE_T>& GetThreadEvent()
{
    // Never destroyed: pool threads still start and end while the process
    // runs its static destructors.
    static auto* mEvent = new delegate::signal2<pthread_t, ThreadObj::STATE_T>();
    return *mEvent;
}

ThreadObj::ThreadObj() : mLock(new LockObj)
{
    g_numberThreads.fetch_add(1);
}

ThreadObj::~ThreadObj()
{
    g_numberThreads.fetch_sub(1);
    {
        BasicLock<Lockable> lock(mLock.get());
        BasicLock<Lockable> registry(GetRegistry().lock);
        if (mThreadInfo && FindLocked(*mThreadInfo) == this) {
            // Descriptors held elsewhere must not lead to a dead object.
            FullLog(LogError) << HX_LOG_POS << "thread object destroyed while its thread is registered";
            Unregister();
        }
    }
    ClearFuncQueue();
    std::lock_guard<std::mutex> join(mJoinLock);
    if (mJoinable) {
        if (mState.load() == THREAD_ENDED && !pthread_equal(mThreadHandle, pthread_self())) {
            JoinLocked();  // only the thread's last steps are left
        } else {
            pthread_detach(mThreadHandle);
        }
    }
}

int ThreadObj::CreateSystemThread(pthread_t* thread)
{
    return pthread_create(thread, nullptr, &ThreadEntry, this);
}

bool ThreadObj::Start()
{
    if (mAssigned.load()) {
        ThreadEntry(this);
        return true;
    }
    std::lock_guard<std::mutex> join(mJoinLock);
    if (Accepts(mState.load())) {
        FullLog(LogError) << HX_LOG_POS << "thread is started already";
        return false;
    }
    if (mJoinable) {
        if (pthread_equal(mThreadHandle, pthread_self())) {
            FullLog(LogError) << HX_LOG_POS << "a thread cannot start its own object again";
            return false;
        }
        JoinLocked();  // the previous run has ended; wait for its last steps
    }
    BasicLock<Lockable> lock(mLock.get());
    uint32_t number = detail::NewThreadNumber();
    pthread_t thread;
    // The new thread waits in ThreadEntry for this lock, so it finds itself registered.
    int error = CreateSystemThread(&thread);
    if (error != 0) {
        FullLog(LogError) << HX_LOG_POS << "could not create a thread: " << std::strerror(error);
        mState = THREAD_NOT_STARTED;
        return false;
    }
    mThreadId = thread;
    mThreadHandle = thread;
    mJoinable = true;
    mState = THREAD_STARTED;
    mFinished = false;
    Register(thread, number);
    mSemaphore = new Semaphore;
    return true;
}

void* ThreadObj::ThreadEntry(void* threadObj)
{
    auto* self = static_cast<ThreadObj*>(threadObj);
    bool adopted = self->mAssigned.load();
    pthread_t id;
    {
        BasicLock<Lockable> lock(self->mLock.get());
        id = self->mThreadId;
        if (!adopted) {
            detail::SetCurrentThreadNumber(self->mThreadInfo->mThreadNumber);
        }
    }
    self->MarkRunning();
    if (!adopted) {
        GetThreadEvent()(id, THREAD_RUNNING);
    }
    int result = self->OnBeginThread();
    if (!adopted) {
        self->EndRun();
        GetThreadEvent()(id, THREAD_ENDED);
    }
    self->mAssigned = false;
    return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

void ThreadObj::MarkRunning()
{
    // Passing the registry's lock: the starter has finished registering.
    { BasicLock<Lockable> registry(GetRegistry().lock); }
    BasicLock<Lockable> lock(mLock.get());
    mSemaphore = new Semaphore;
    mState = THREAD_RUNNING;
}

void ThreadObj::EndRun()
{
    {
        BasicLock<Lockable> lock(mLock.get());
        mState = THREAD_ENDED;
        Unregister();
        mSemaphore = nullptr;
    }
    ClearFuncQueue();
    // A later start must not see an old request.
    mFinishEvent.ClearPending();
    mTaskEvent.ClearPending();
}

void ThreadObj::Register(pthread_t id, uint32_t number)
{
    int32_t instance = g_next_instance.fetch_add(1) + 1;
    mThreadInfo = new ThreadInfo(id, instance, id, this, number);
    BasicLock<Lockable> registry(GetRegistry().lock);
    GetRegistry().entries[id] = mThreadInfo;
}

void ThreadObj::Unregister()
{
    if (!mThreadInfo) {
        return;
    }
    BasicLock<Lockable> registry(GetRegistry().lock);
    auto& entries = GetRegistry().entries;
    auto it = entries.find(mThreadInfo->mThreadId);
    if (it != entries.end() && it->second == mThreadInfo) {
        entries.erase(it);
    }
}

void ThreadObj::AssignCurrentThread()
{
    BasicLock<Lockable> lock(mLock.get());
    pthread_t self = pthread_self();
    mThreadId = self;
    mThreadHandle = self;
    mState = THREAD_STARTED;
    mFinished = false;
    mAssigned = true;
    Register(self, GetCurrentThreadNumber());
    mSemaphore = new Semaphore;
}

void ThreadObj::AssignCurrentThread2()
{
    AssignCurrentThread();
    MarkRunning();
}

void ThreadObj::EndForAssignedThread()
{
    EndRun();
    mAssigned = false;
}

int ThreadObj::Join(uint32_t)
{
    if (IsCurrentThread()) {
        return sl_GeneralException;
    }
    std::lock_guard<std::mutex> join(mJoinLock);
    return JoinLocked();
}

int ThreadObj::JoinLocked()
{
    if (!mJoinable) {
        return mExitValue;
    }
    void* exitValue = nullptr;
    int error = pthread_join(mThreadHandle, &exitValue);
    mJoinable = false;
    if (error != 0) {
        errno = error;
        FullLog(LogError) << HX_LOG_POS << "join failed: " << std::strerror(error);
        mExitValue = sl_GeneralException;
    } else {
        mExitValue = static_cast<int>(reinterpret_cast<intptr_t>(exitValue));
    }
    return mExitValue;
}

int ThreadObj::JoinAndDelete(uint32_t ms)
{
    if (IsCurrentThread()) {
        FullLog(LogError) << HX_LOG_POS << "a thread cannot join and delete its own object";
        return sl_GeneralException;
    }
    int result = Join(ms);
    delete this;
    return result;
}

int ThreadObj::FinishThread(int32_t)
{
    if (IsCurrentThread()) {
        mFinishEvent.Signal();
        return sl_GeneralException;
    }
    // Under the join lock, so that a concurrent Start comes wholly before
    // (the request ends the new run) or after (the request is gone).
    std::lock_guard<std::mutex> join(mJoinLock);
    mFinishEvent.Signal();
    int result = JoinLocked();
    if (!Accepts(mState.load())) {
        // No run took the request; a later start must not see it.
        mFinishEvent.ClearPending();
    }
    return result;
}

int ThreadObj::FinishThreadAndDelete(int32_t)
{
    if (IsCurrentThread()) {
        FullLog(LogError) << HX_LOG_POS << "a thread cannot finish and delete its own object";
        return sl_GeneralException;
    }
    mFinishEvent.Signal();
    int result = Join(0);
    delete this;
    return result;
}

namespace {

// The handle of a thread that exists, or false.
bool LiveHandle(const ThreadObj& thread, pthread_t handle, pthread_t& out)
{
    if (!Accepts(thread.GetState())) {
        errno = ESRCH;
        return false;
    }
    out = handle;
    return true;
}

int ChangePriority(pthread_t handle, int target)
{
    int policy;
    sched_param param;
    int error = pthread_getschedparam(handle, &policy, &param);
    if (error == 0) {
        param.sched_priority = target;
        error = pthread_setschedparam(handle, policy, &param);
    }
    if (error != 0) {
        errno = error;
    }
    return target;
}

}  // namespace

int ThreadObj::GetPriority() const
{
    pthread_t handle;
    {
        BasicLock<Lockable> lock(mLock.get());
        if (!LiveHandle(*this, mThreadHandle, handle)) {
            return -1;
        }
    }
    int policy;
    sched_param param;
    int error = pthread_getschedparam(handle, &policy, &param);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return param.sched_priority;
}

int detail::StepPriority(int current, int step, int lowest, int highest)
{
    return step > 0 ? std::min(current + 1, highest) : std::max(current - 1, lowest);
}

int ThreadObj::IncreasePriority(int) const
{
    return MovePriority(+1);
}

int ThreadObj::DecreasePriority(int) const
{
    return MovePriority(-1);
}

int ThreadObj::MovePriority(int step) const
{
    // The ordinary time-sharing range, whatever policy the thread has.
    int target = detail::StepPriority(GetPriority(), step, sched_get_priority_min(SCHED_OTHER),
                                      sched_get_priority_max(SCHED_OTHER));
    BasicLock<Lockable> lock(mLock.get());
    pthread_t handle;
    return LiveHandle(*this, mThreadHandle, handle) ? ChangePriority(handle, target) : target;
}

smart_ptr::Ptr<ThreadInfo> ThreadObj::GetThreadInfo() const
{
    BasicLock<Lockable> lock(mLock.get());
    return mThreadInfo;
}

bool ThreadObj::IsCurrentThread() const
{
    smart_ptr::Ptr<ThreadInfo> info = GetThreadInfo();
    return info && info->mThreadNumber == GetCurrentThreadNumber();
}

bool ThreadObj::RunsHere() const
{
    return IsCurrentThread();
}

smart_ptr::Ptr<ThreadInfo> ThreadObj::GetThreadInfo(pthread_t id)
{
    BasicLock<Lockable> registry(GetRegistry().lock);
    auto& entries = GetRegistry().entries;
    auto it = entries.find(id);
    return it == entries.end() ? nullptr : it->second;
}

bool ThreadObj::IsAlive(const ThreadInfo& info)
{
    BasicLock<Lockable> registry(GetRegistry().lock);
    ThreadObj* thread = FindLocked(info);
    return thread && Accepts(thread->GetState());
}

namespace {

// Removes a foreign thread's entry when the thread ends, since a later
// thread may get its identifier.
struct ForeignEntry {
    bool registered = false;
    ~ForeignEntry()
    {
        if (!registered) {
            return;
        }
        BasicLock<Lockable> registry(GetRegistry().lock);
        auto& entries = GetRegistry().entries;
        auto it = entries.find(pthread_self());
        if (it != entries.end() && !it->second) {
            entries.erase(it);
        }
    }
};
thread_local ForeignEntry tForeignEntry;

}  // namespace

bool ThreadObj::TryRegisterCurrentThread()
{
    pthread_t self = pthread_self();
    bool added;
    {
        BasicLock<Lockable> registry(GetRegistry().lock);
        // A library thread keeps its descriptor.
        added = GetRegistry().entries.try_emplace(self, nullptr).second;
    }
    if (added) {
        tForeignEntry.registered = true;
        gNumberExternalThreads.fetch_add(1);
        GetThreadEvent()(self, THREAD_RUNNING);
    }
    return true;
}

bool ThreadObj::ScheduleOperation(const smart_ptr::Ptr<ThreadCallBackBase>& op)
{
    return ScheduleOperation(op, nullptr);
}

bool ThreadObj::ScheduleOperation(const smart_ptr::Ptr<ThreadCallBackBase>& op,
                                  const smart_ptr::Ptr<CountableEvent>& done)
{
    bool queued = false;
    if (op) {
        BasicLock<Lockable> lock(mLock.get());
        if (Accepts(mState.load())) {
            mFuncQueue.emplace_back(op, done);
            SignalTask();
            queued = true;
        }
    }
    if (!queued && done) {
        done->DecrementTicks();  // releases the waiter of dropped work
    }
    return queued;
}

bool ThreadObj::ScheduleOperation(const ThreadInfo& target, smart_ptr::Ptr<ThreadCallBackBase> op)
{
    return ScheduleOperation(target, std::move(op), nullptr);
}

bool ThreadObj::ScheduleOperation(const ThreadInfo& target, smart_ptr::Ptr<ThreadCallBackBase> op,
                                  const smart_ptr::Ptr<CountableEvent>& done)
{
    smart_ptr::Ptr<LockObj> threadLock;
    {
        BasicLock<Lockable> registry(GetRegistry().lock);
        if (ThreadObj* thread = FindLocked(target)) {
            // Keeps the lock valid even if the thread object goes meanwhile.
            threadLock = thread->mLock;
        }
    }
    if (threadLock) {
        // A thread that ends unregisters under this lock, so after the second
        // look-up it either still accepts the operation or is gone.
        BasicLock<Lockable> lock(threadLock.get());
        ThreadObj* thread;
        {
            BasicLock<Lockable> registry(GetRegistry().lock);
            thread = FindLocked(target);
        }
        if (thread) {
            return thread->ScheduleOperation(op, done);
        }
    }
    if (done) {
        done->DecrementTicks();
    }
    return false;
}

void ThreadObj::ScheduleCounted(const smart_ptr::Ptr<ThreadCallBackBase>& op,
                                const smart_ptr::Ptr<CountableEvent>& done)
{
    if (done) {
        done->IncrementTicks(1);
    }
    ScheduleOperation(op, done);
}

void ThreadObj::SignalTask()
{
    mTaskEvent.Signal();
}

bool ThreadObj::PopFuncQueue(FuncPair& out)
{
    BasicLock<Lockable> lock(mLock.get());
    if (mFuncQueue.empty()) {
        return false;
    }
    out = std::move(mFuncQueue.front());
    mFuncQueue.pop_front();
    return true;
}

const CountableEvent* ThreadObj::RunningCompletion()
{
    return tRunningCompletion;
}

void ThreadObj::ExecuteFuncQueue()
{
    FuncPair item;
    while (PopFuncQueue(item)) {
        {
            // Operations served by a wait inside this one nest.
            const CountableEvent* outer = std::exchange(tRunningCompletion, item.second.get());
            item.first->emit();
            tRunningCompletion = outer;
        }
        mExecutedOperations.fetch_add(1);
        item.first = nullptr;
        if (item.second) {
            item.second->DecrementTicks();
        }
        item.second = nullptr;
    }
}

void ThreadObj::ClearFuncQueue()
{
    FuncPair item;
    while (PopFuncQueue(item)) {
        // Released before the waiter wakes, so it finds the work gone.
        item.first = nullptr;
        if (item.second) {
            item.second->DecrementTicks();
        }
        item.second = nullptr;
    }
}

EVENT ThreadObj::Wait(const EventList& events, uint32_t ms)
{
    return WaitFor(events, ms, false);
}

EVENT ThreadObj::WaitEx(const EventList& events, uint32_t ms)
{
    return WaitFor(events, ms, true);
}

EVENT ThreadObj::WaitFor(const EventList& events, uint32_t ms, bool serveQueue)
{
    if (serveQueue) {
        ExecuteFuncQueue();
    }
    // Written only by this thread once it runs.
    smart_ptr::Ptr<Semaphore> semaphore = mSemaphore;
    if (!semaphore) {
        FullLog(LogError) << HX_LOG_POS << "wait on a thread object that does not run";
        return EVENT_NOTHING;
    }
    // Connected before the finish flag is tested, so no wake-up is lost.
    mFinishEvent.Connect(semaphore);
    if (serveQueue) {
        mTaskEvent.Connect(semaphore);
    }
    for (const auto& event : events) {
        if (event) {
            event->Connect(semaphore);
        }
    }
    if (mFinishEvent.IsPending()) {
        mFinished = true;
    }
    if (!mFinished) {
        semaphore->Wait(ms, true);
    }
    mFinishEvent.Disconnect();
    if (serveQueue) {
        mTaskEvent.Disconnect();
    }
    for (const auto& event : events) {
        if (event) {
            event->Disconnect();
        }
    }
    while (semaphore->Wait(0, false)) {
    }
    return ReadCodes(*semaphore, serveQueue);
}

EVENT ThreadObj::ReadCodes(Semaphore& semaphore, bool serveQueue)
{
    // The queue runs once this wait's codes are all read: a wait inside an
    // operation shares the semaphore and would take them.
    EVENT result = EVENT_NOTHING;
    bool task = false;
    for (;;) {
        EVENT code = semaphore.GetNextEvent();
        switch (code) {
        case EVENT_NONE:
            if (task) {
                ExecuteFuncQueue();
            }
            return result;
        case EVENT_FINISH:
            if (task) {
                ExecuteFuncQueue();
            }
            mFinished = true;
            return EVENT_FINISH;
        case EVENT_TIMEOUT:
            // Codes released while the wait was timing out follow it; left
            // here without a count, they would be missed by later waits.
            if (result == EVENT_NOTHING) {
                result = EVENT_TIMEOUT;
            }
            break;
        case EVENT_TASK:
            if (serveQueue) {
                task = true;
                result = EVENT_TASK;
            }
            break;
        default:
            result = code;
            break;
        }
    }
}

EVENT ThreadObj::GetNextEvent()
{
    EVENT code = mSemaphore ? mSemaphore->GetNextEvent() : EVENT_NONE;
    if (code == EVENT_FINISH) {
        mFinished = true;
    }
    return code;
}

int ThreadObj::GetPendingEvents() const
{
    BasicLock<Lockable> lock(mLock.get());
    return mSemaphore ? mSemaphore->GetPendingEvents() : 0;
}

int ThreadObj::OnBeginThread()
{
    do {
        WaitEx(gEmptyEventList, kInfinite);
    } while (!mFinished && !mFinishEvent.IsPending());
    return 0;
}

}  // namespace hx::threading
