#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace hx::threading {

// Recursive lock mixed into most classes. Copying an object copies no lock
// state: the copy gets a lock of its own. The nesting is counted here, over
// a plain mutex, whose uncontended paths are shorter than a recursive one's.
class Lockable {
public:
    Lockable() = default;
    Lockable(const Lockable&) {}
    Lockable& operator=(const Lockable&) { return *this; }

    void acquire_write() const
    {
        if (IsHeldByCurrentThread()) {
            ++mHoldCount;
            return;
        }
        mMutex.lock();
        Entered();
    }
    void release() const
    {
        if (--mHoldCount == 0) {
            mOwner.store(nullptr, std::memory_order_relaxed);
            mMutex.unlock();
        }
    }
    // Takes the lock only when it is free or already held by the caller.
    bool try_acquire_write() const
    {
        if (IsHeldByCurrentThread()) {
            ++mHoldCount;
            return true;
        }
        if (!mMutex.try_lock()) {
            return false;
        }
        Entered();
        return true;
    }
    // Whether the calling thread holds the lock (at least once). Only the
    // owner writes its own id, so a thread never misreads itself as owner.
    bool IsHeldByCurrentThread() const
    {
        return mOwner.load(std::memory_order_relaxed) == CurrentThreadTag();
    }

    // The standard library's lockable names, for std::scoped_lock and friends.
    void lock() const { acquire_write(); }
    void unlock() const { release(); }
    bool try_lock() const { return try_acquire_write(); }

private:
    void Entered() const
    {
        mHoldCount = 1;
        mOwner.store(CurrentThreadTag(), std::memory_order_relaxed);
    }
    // Unique among the live threads, and cheaper to get than pthread_self.
    static const void* CurrentThreadTag() { return &tThreadTag; }

    static inline constinit thread_local char tThreadTag = 0;

    mutable std::mutex mMutex;
    // Both written only by the holder, under the mutex.
    // The holder's thread tag, null while free; constant-initialisable, unlike
    // std::thread::id, so a Lockable can still be constinit.
    mutable std::atomic<const void*> mOwner{nullptr};
    mutable uint32_t mHoldCount = 0;
};

// Scoped write guard over anything with acquire_write and release.
template <class L = Lockable>
class BasicLock {
public:
    explicit BasicLock(const L* lock) : mLock(lock)
    {
        if (mLock) {
            mLock->acquire_write();
        }
    }
    explicit BasicLock(const L& lock) : BasicLock(&lock) {}
    ~BasicLock()
    {
        if (mLock) {
            mLock->release();
        }
    }
    BasicLock(const BasicLock&) = delete;
    BasicLock& operator=(const BasicLock&) = delete;

private:
    const L* mLock;
};

// Atomic counter: assignment exchanges, additions are atomic.
template <class T>
class SaveCounterBase {
public:
    explicit SaveCounterBase(T value = T()) : mValue(value) {}
    SaveCounterBase& operator=(T value)
    {
        mValue.exchange(value);
        return *this;
    }
    T operator++() { return mValue.fetch_add(1) + 1; }
    T operator--() { return mValue.fetch_sub(1) - 1; }
    T operator+=(T delta) { return mValue.fetch_add(delta) + delta; }
    T operator-=(T delta) { return mValue.fetch_sub(delta) - delta; }
    T value() const { return mValue.load(); }
    operator T() const { return value(); }

private:
    std::atomic<T> mValue;
};

}  // namespace hx::threading
