#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace hx::bench {

// The anchor of the cross-thread benchmarks: a worker thread over a mutex
// and condition-variable queue of std::function; a null function ends it.
class PlainQueue {
public:
    PlainQueue()
        : mThread([this] { Serve(); })
    {
    }
    ~PlainQueue()
    {
        Post(nullptr);
        mThread.join();
    }
    void Post(std::function<void()> fn)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mQueue.push_back(std::move(fn));
        mWake.notify_one();
    }

private:
    void Serve()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> guard(mLock);
                mWake.wait(guard, [this] { return !mQueue.empty(); });
                fn = std::move(mQueue.front());
                mQueue.pop_front();
            }
            if (!fn) {
                return;
            }
            fn();
        }
    }

    std::mutex mLock;
    std::condition_variable mWake;
    std::deque<std::function<void()>> mQueue;
    std::thread mThread;
};

}  // namespace hx::bench
