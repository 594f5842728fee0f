#include "threading/Semaphore.h"

#include <chrono>

namespace hx::threading {

void Semaphore::Release(EVENT e)
{
    std::lock_guard<std::mutex> guard(mMutex);
    mQueue.push_back(e);
    if (mCount < kMaxCount) {
        ++mCount;
    }
    mCounted.notify_one();
}

bool Semaphore::Wait(uint32_t timeoutMs, bool markTimeout)
{
    if (timeoutMs == kInfinite) {
        Acquire();
        return true;
    }
    // 64-bit steady time: every 32-bit time-out fits and the wall clock may jump.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> guard(mMutex);
    bool counted = timeoutMs == 0 ? mCount > 0 : mCounted.wait_until(guard, deadline, [this] { return mCount > 0; });
    if (!counted) {
        if (markTimeout) {
            mQueue.push_back(EVENT_TIMEOUT);
        }
        return false;
    }
    --mCount;
    return true;
}

void Semaphore::Acquire()
{
    std::unique_lock<std::mutex> guard(mMutex);
    mCounted.wait(guard, [this] { return mCount > 0; });
    --mCount;
}

EVENT Semaphore::GetNextEvent()
{
    std::lock_guard<std::mutex> guard(mMutex);
    if (mQueue.empty()) {
        return EVENT_NONE;
    }
    EVENT e = mQueue.front();
    mQueue.pop_front();
    return e;
}

int Semaphore::GetPendingEvents() const
{
    std::lock_guard<std::mutex> guard(mMutex);
    return static_cast<int>(mQueue.size());
}

}  // namespace hx::threading
