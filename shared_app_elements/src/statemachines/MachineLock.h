#pragma once

#include <functional>

#include "Lockable.h"

// The recursive lock of a state machine, which lets one event in at a time.
// What would wait for the user (an error's alert, whose modal loop runs the
// main thread's queue, and with it events that take these locks) leaves the
// machines through AfterMachines: it runs once the calling thread holds no
// machine's lock any more, so no thread waits for the user while it keeps a
// machine from the others.
// Any thread; the holds and the work waiting for them are the thread's own.
class MachineLock {
public:
    MachineLock() = default;
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

    void lock() const;
    // Runs the work waiting for the thread's last machine lock when this
    // was it.
    void unlock() const;
    bool try_lock() const;
    // The names hx::threading::BasicLock takes.
    void acquire_write() const { lock(); }
    void release() const { unlock(); }
    bool IsHeldByCurrentThread() const { return mLock.IsHeldByCurrentThread(); }

    // Runs work at once when the calling thread holds no machine lock, else
    // when it has released the last one, in the order given.
    static void AfterMachines(std::function<void()> work);
    // Whether the calling thread holds a machine's lock.
    static bool AnyHeldByCurrentThread();

private:
    hx::threading::Lockable mLock;
};
