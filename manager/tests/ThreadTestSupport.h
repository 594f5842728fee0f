#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "SmartPtr.h"
#include "threading/ThreadCallBackBase.h"
#include "threading/ThreadObj.h"
#include "threading/Wait.h"

namespace hx::test {

// Bound for every wait of a test: long enough for a loaded CI machine under
// sanitizers, short enough that a fault fails instead of hanging.
inline constexpr uint32_t kBoundMs = 10000;

// An operation that runs a function.
class FunctionOp : public threading::ThreadCallBackBase {
public:
    explicit FunctionOp(std::function<void()> fn) : mFn(std::move(fn)) {}
    void emit() const override { mFn(); }

private:
    std::function<void()> mFn;
};

inline smart_ptr::Ptr<threading::ThreadCallBackBase> Op(std::function<void()> fn)
{
    return smart_ptr::Ptr<threading::ThreadCallBackBase>(new FunctionOp(std::move(fn)));
}

// Polls condition until it holds or the bound has passed; returns the last value.
inline bool WaitUntil(const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A plain thread object serving its queue; finished and joined at scope end.
class ServingThread {
public:
    ServingThread() { mThread.Start(); }
    ~ServingThread() { mThread.FinishThread(0); }
    threading::ThreadObj& operator*() { return mThread; }
    threading::ThreadObj* operator->() { return &mThread; }

    // Runs fn on the thread and waits for it.
    void Run(std::function<void()> fn)
    {
        smart_ptr::Ptr<threading::CountableEvent> done(new threading::CountableEvent);
        done->IncrementTicks(1);
        mThread.ScheduleOperation(Op(std::move(fn)), done);
        threading::WaitForObject(done, kBoundMs);
    }

private:
    threading::ThreadObj mThread;
};

}  // namespace hx::test

namespace hx::test {

// A thread whose body is a given function; FinishThread joins it.
class ScenarioThread : public threading::ThreadObj {
public:
    explicit ScenarioThread(std::function<void(ScenarioThread&)> body) : mBody(std::move(body)) {}
    ~ScenarioThread() override { FinishThread(0); }

    // The body's view of the protected finish request.
    void RequestFinish() { mFinishEvent.Signal(); }

protected:
    int OnBeginThread() override
    {
        mBody(*this);
        return 0;
    }

private:
    std::function<void(ScenarioThread&)> mBody;
};

}  // namespace hx::test
