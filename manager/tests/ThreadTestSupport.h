#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SmartPtr.h"
#include "threading/ThreadCallBackBase.h"
#include "threading/ThreadObj.h"
#include "threading/ThreadPool.h"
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
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds bound = std::chrono::milliseconds(kBoundMs))
{
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The calling thread's kernel id, for WaitUntilSleeping.
inline pid_t KernelThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// One look: whether the thread with kernel id tid sleeps in the kernel now.
// A thread that has ended does not.
inline bool IsSleeping(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    try {
        stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        // The thread ended while its state was read.
        return false;
    }
    // The state follows the command name, which is in parentheses.
    auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
}

// Waits until the thread with kernel id tid sleeps in the kernel, in three
// looks in a row: it has reached a lock, a condition or a join that blocks.
// False when that did not happen within the bound.
inline bool WaitUntilSleeping(pid_t tid)
{
    int sleepingLooks = 0;
    return WaitUntil([&] {
        sleepingLooks = IsSleeping(tid) ? sleepingLooks + 1 : 0;
        return sleepingLooks == 3;
    });
}

// Runs each function on a thread of its own and waits for all of them within
// the bound. False when one has not returned by then (a deadlock): the
// threads are left behind, so whatever the functions use must then outlive
// the test, and the test leaks it. On success the threads have ended.
inline bool RunBoundedWhileProgressing(const std::vector<std::function<void()>>& functions,
                                       const std::atomic<int>* progress);

inline bool RunBounded(const std::vector<std::function<void()>>& functions)
{
    return RunBoundedWhileProgressing(functions, nullptr);
}

// As RunBounded for functions that count their steps in progress: the bound
// holds for the time without a step, so a long run on a slow machine ends
// while threads that wait for each other still fail within the bound.
inline bool RunBoundedWhileProgressing(const std::vector<std::function<void()>>& functions,
                                       const std::atomic<int>* progress)
{
    std::vector<std::future<void>> ends;
    std::vector<std::thread> threads;
    for (const auto& fn : functions) {
        std::packaged_task<void()> task(fn);
        ends.push_back(task.get_future());
        threads.emplace_back(std::move(task));
    }
    const auto bound = std::chrono::milliseconds(kBoundMs);
    auto deadline = std::chrono::steady_clock::now() + bound;
    int seen = progress ? progress->load() : 0;
    bool ended = true;
    for (auto& end : ends) {
        while (end.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            const auto now = std::chrono::steady_clock::now();
            if (progress && progress->load() != seen) {
                seen = progress->load();
                deadline = now + bound;
            } else if (now > deadline) {
                ended = false;
                break;
            }
        }
        if (!ended) {
            break;
        }
    }
    for (auto& thread : threads) {
        if (ended) {
            thread.join();
        } else {
            thread.detach();
        }
    }
    return ended;
}

// Makes rounds objects one after the other and ends each while act runs
// over and over on a thread of its own: make builds one and returns what
// ends it, called once act has run acts more times. act runs only between
// an object's making and its end (the making is not what is looked at) and
// is given how often it ran. The round in which act stopped running within
// the bound, or -1.
inline int EndObjectsWhile(int rounds, int acts, const std::function<std::function<void()>()>& make,
                           const std::function<void(int)>& act)
{
    std::atomic<bool> acting{false};
    std::atomic<bool> busy{false};
    std::atomic<int> count{0};
    std::atomic<bool> done{false};
    std::thread actor([&] {
        while (!done.load()) {
            busy = true;
            if (acting.load()) {
                act(count.load());
                ++count;
            }
            busy = false;
            std::this_thread::yield();
        }
    });
    int stopped = -1;
    for (int round = 0; round < rounds && stopped < 0; ++round) {
        const std::function<void()> end = make();
        const int before = count.load();
        acting = true;
        const bool acted = WaitUntil([&] { return count.load() >= before + acts; });
        end();
        acting = false;
        if (!acted || !WaitUntil([&] { return !busy.load(); })) {
            stopped = round;
        }
    }
    done = true;
    actor.join();
    return stopped;
}

// Ends the process-wide thread pool with act in its way: a job on one of its
// helpers waits for act, and act runs on the calling thread once end (on a
// thread of its own) has made the pool refuse new jobs and waits for that
// helper. end is ThreadPool::ReleaseSingleton for a pool made on demand.
// False when the ending did not come to wait or did not end within the bound.
inline bool EndThreadPoolWhile(const std::function<void()>& end, const std::function<void()>& act)
{
    // Shared with threads a deadlock leaves behind.
    struct State {
        std::atomic<bool> running{false};
        std::atomic<bool> acted{false};
        std::atomic<pid_t> ender{0};
        std::atomic<bool> waited{false};
    };
    const auto state = std::make_shared<State>();
    threading::ThreadPool::GetDynamicSingletonPtr()->Execute(Op([state] {
                                                                 state->running = true;
                                                                 WaitUntil([&] { return state->acted.load(); });
                                                             }),
                                                             true);
    if (!WaitUntil([&] { return state->running.load(); })) {
        state->acted = true;
        return false;
    }
    const bool ended = RunBounded({[state, end] {
                                       state->ender = KernelThreadId();
                                       end();
                                   },
                                   [state, act] {
                                       state->waited = WaitUntil([&] { return state->ender.load() != 0; }) &&
                                                       WaitUntilSleeping(state->ender);
                                       if (state->waited) {
                                           act();
                                       }
                                       state->acted = true;
                                   }});
    return ended && state->waited;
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
    // Its lock lets a test hold the thread inside a wait's disconnection.
    threading::AutoEvent& FinishEvent() { return mFinishEvent; }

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
