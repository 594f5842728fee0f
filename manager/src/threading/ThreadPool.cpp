#include "threading/ThreadPool.h"

#include "threading/Wait.h"

namespace hx::threading {

std::deque<ThreadObj::FuncPair> ThreadPoolHelper::m_delayedFuncQueue;
Lockable ThreadPoolHelper::m_lockDelayedFuncQueue;

ThreadPoolHelper::ThreadPoolHelper() : mWakeEvent(new CountableEvent(EVENT_POOL_WAKE))
{
    mWakeEvent->IncrementTicks(1);
    Start();
}

ThreadPoolHelper::~ThreadPoolHelper() = default;

void ThreadPoolHelper::DelayedExecute(const smart_ptr::Ptr<ThreadCallBackBase>& job,
                                      const smart_ptr::Ptr<CountableEvent>& done)
{
    BasicLock<> guard(m_lockDelayedFuncQueue);
    if (done) {
        done->IncrementTicks(1);
    }
    m_delayedFuncQueue.emplace_back(job, done);
}

void ThreadPoolHelper::ClearDelayedQueue()
{
    std::deque<FuncPair> dropped;
    {
        BasicLock<> guard(m_lockDelayedFuncQueue);
        dropped.swap(m_delayedFuncQueue);
    }
    for (FuncPair& entry : dropped) {
        if (entry.second) {
            entry.second->DecrementTicks();
        }
    }
}

bool ThreadPoolHelper::TakeJobOrTurnIdle(FuncPair& job)
{
    BasicLock<> guard(m_lockDelayedFuncQueue);
    if (m_delayedFuncQueue.empty()) {
        mWakeEvent->IncrementTicks(1);
        return false;
    }
    job = std::move(m_delayedFuncQueue.front());
    m_delayedFuncQueue.pop_front();
    return true;
}

int ThreadPoolHelper::OnBeginThread()
{
    for (;;) {
        EVENT woken = WaitForObject(mWakeEvent, kInfinite);
        if (FinishRequested(woken)) {
            return 0;
        }
        if (woken != EVENT_POOL_WAKE) {
            continue;
        }
        FuncPair job;
        while (!FinishRequested(woken) && TakeJobOrTurnIdle(job)) {
            job.first->emit();
            if (job.second) {
                job.second->DecrementTicks();
            }
            job = FuncPair();
        }
        if (FinishRequested(woken)) {
            return 0;
        }
    }
}

ThreadPoolBase::~ThreadPoolBase()
{
    while (!mHelpers.empty()) {
        mHelpers.front()->FinishThreadAndDelete(1000);
        mHelpers.pop_front();
    }
    // Their submitters may be waiting for them.
    ThreadPoolHelper::ClearDelayedQueue();
}

void ThreadPoolBase::Execute(const smart_ptr::Ptr<ThreadCallBackBase>& job, const smart_ptr::Ptr<CountableEvent>& done,
                             bool queue)
{
    if (queue) {
        ThreadPoolHelper::DelayedExecute(job, done);
    }
    BasicLock<> guard(*this);
    if (WakeIdleHelper() || mHelpers.size() >= mMaximum) {
        return;
    }
    AddThreads(1);
    WakeIdleHelper();
}

bool ThreadPoolBase::WakeIdleHelper()
{
    for (ThreadPoolHelper* helper : mHelpers) {
        if (helper->IsIdle()) {
            helper->Wake();
            return true;
        }
    }
    return false;
}

void ThreadPoolBase::AddThreads(int n)
{
    for (int i = 0; i < n; ++i) {
        mHelpers.push_back(new ThreadPoolHelper());
    }
}

std::pair<unsigned, unsigned> ThreadPoolBase::NumberThreads() const
{
    BasicLock<> guard(*this);
    std::pair<unsigned, unsigned> counts{0, 0};
    for (const ThreadPoolHelper* helper : mHelpers) {
        ++(helper->IsIdle() ? counts.second : counts.first);
    }
    return counts;
}

}  // namespace hx::threading
