#include "threading/ThreadPool.h"

#include <mutex>

#include "threading/Wait.h"

namespace hx::threading {

ThreadPoolHelper::ThreadPoolHelper(ThreadPoolBase& pool) : mPool(pool), mWakeEvent(new CountableEvent(EVENT_POOL_WAKE))
{
    mWakeEvent->IncrementTicks(1);
    Start();
}

ThreadPoolHelper::~ThreadPoolHelper() = default;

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
        while (!FinishRequested(woken) && mPool.TakeJobOrTurnIdle(job, *mWakeEvent)) {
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
    FinishHelpers();
}

void ThreadPoolBase::FinishHelpers()
{
    std::list<ThreadPoolHelper*> helpers;
    {
        BasicLock<> guard(*this);
        mEnding = true;
        helpers.swap(mHelpers);
    }
    // Without the pool lock: a running job may still submit.
    for (ThreadPoolHelper* helper : helpers) {
        helper->FinishThreadAndDelete(1000);
    }
    // Released here, on the ending thread: a job that owns an object frees
    // it as it goes, and that may hand in more jobs.
    for (;;) {
        std::deque<ThreadObj::FuncPair> dropped;
        std::vector<smart_ptr::Ptr<ThreadCallBackBase>> refused;
        {
            BasicLock<> guard(m_lockDelayedFuncQueue);
            dropped.swap(m_delayedFuncQueue);
            refused.swap(mRefusedJobs);
        }
        if (dropped.empty() && refused.empty()) {
            return;
        }
        // Their submitters may be waiting for them.
        for (ThreadObj::FuncPair& entry : dropped) {
            entry.first = nullptr;
            if (entry.second) {
                entry.second->DecrementTicks();
            }
        }
    }
}

void ThreadPoolBase::Reopen()
{
    std::vector<smart_ptr::Ptr<ThreadCallBackBase>> kept;
    {
        BasicLock<> guard(m_lockDelayedFuncQueue);
        mEnding = false;
        kept.swap(mRefusedJobs);
    }
    for (smart_ptr::Ptr<ThreadCallBackBase>& job : kept) {
        Execute(std::move(job), true);
    }
}

bool ThreadPoolBase::DelayedExecute(smart_ptr::Ptr<ThreadCallBackBase>&& job,
                                    const smart_ptr::Ptr<CountableEvent>& done)
{
    BasicLock<> guard(m_lockDelayedFuncQueue);
    if (mEnding.load()) {
        mRefusedJobs.push_back(std::move(job));
        return false;
    }
    if (done) {
        done->IncrementTicks(1);
    }
    m_delayedFuncQueue.emplace_back(std::move(job), done);
    return true;
}

bool ThreadPoolBase::TakeJobOrTurnIdle(ThreadObj::FuncPair& job, CountableEvent& wakeEvent)
{
    BasicLock<> guard(m_lockDelayedFuncQueue);
    if (m_delayedFuncQueue.empty()) {
        wakeEvent.IncrementTicks(1);
        return false;
    }
    job = std::move(m_delayedFuncQueue.front());
    m_delayedFuncQueue.pop_front();
    return true;
}

void ThreadPoolBase::Execute(smart_ptr::Ptr<ThreadCallBackBase> job, const smart_ptr::Ptr<CountableEvent>& done,
                             bool queue)
{
    if (queue && !DelayedExecute(std::move(job), done)) {
        return;
    }
    BasicLock<> guard(*this);
    if (mEnding.load() || WakeIdleHelper() || mHelpers.size() >= mMaximum) {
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
        mHelpers.push_back(new ThreadPoolHelper(*this));
    }
}

namespace {

// Ended pools, for the next one made. Never freed: a late submitter may still
// hold the address of one. Under the static object lock.
std::vector<ThreadPool*>& EndedPools()
{
    static std::vector<ThreadPool*>& pools = *new std::vector<ThreadPool*>;
    return pools;
}

}  // namespace

void ThreadPool::ReleaseSingleton()
{
    ThreadPool* pool = DisownSingleton();
    if (!pool) {
        return;
    }
    pool->FinishHelpers();
    std::lock_guard<std::recursive_mutex> guard(StaticObjectLock());
    ForgetSingleton(pool);
    EndedPools().push_back(pool);
}

ThreadPool* ThreadPool::CreateSingletonInstance()
{
    std::vector<ThreadPool*>& ended = EndedPools();
    if (ended.empty()) {
        return new ThreadPool(8);
    }
    ThreadPool* pool = ended.back();
    ended.pop_back();
    pool->Reopen();
    return pool;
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
