#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "ThreadTestSupport.h"

namespace shared_test {

// Milliseconds that pass only when the test says so; a wait on it ends when
// enough has passed, or when the clock is released, or after a real bound.
class SteppedGrantClock {
public:
    void Wait(uint32_t ms)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        const uint64_t until = mNow + ms;
        ++mWaiting;
        mChanged.notify_all();
        mChanged.wait_for(lock, std::chrono::milliseconds(hx::test::kBoundMs),
                          [&] { return mNow >= until || mReleased; });
        --mWaiting;
        mChanged.notify_all();
    }
    void Advance(uint64_t ms)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mNow += ms;
        mChanged.notify_all();
    }
    void Release()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mReleased = true;
        mChanged.notify_all();
    }
    bool WaitForWaiters(int count)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::milliseconds(hx::test::kBoundMs),
                                 [&] { return mWaiting == count; });
    }
    int Waiting()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mWaiting;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    uint64_t mNow = 0;
    int mWaiting = 0;
    bool mReleased = false;
};

}  // namespace shared_test
