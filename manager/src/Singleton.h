#pragma once

#include <atomic>
#include <mutex>

namespace hx {

// The process-wide recursive lock under which singletons are created and
// released.
std::recursive_mutex& StaticObjectLock();

// Base of the process-wide single instances. GetDynamicSingletonPtr creates
// the instance on first use; a class whose instances made by hand become the
// singleton when there is none calls RegisterSingleton() last in its
// constructor. Either way an instance is published only once its constructor
// has ended, so the lock-free fast path never hands out a half-built object.
// T may define a static CreateSingletonInstance() when it needs constructor
// arguments.
// Any thread. The static object lock guards isDynamic and every change of
// pSingletonPtr; reads of pSingletonPtr need no lock.
template <class T>
class ISingleton {
public:
    static T* GetDynamicSingletonPtr()
    {
        if (ISingleton* instance = pSingletonPtr.load(std::memory_order_acquire)) {
            return static_cast<T*>(instance);
        }
        std::lock_guard<std::recursive_mutex> guard(StaticObjectLock());
        if (!pSingletonPtr.load(std::memory_order_relaxed)) {
            ISingleton* created = Create();
            pSingletonPtr.store(created, std::memory_order_release);
            isDynamic = true;
        }
        return static_cast<T*>(pSingletonPtr.load(std::memory_order_relaxed));
    }
    static T* GetDynamicSingleton() { return GetDynamicSingletonPtr(); }

    // The instance if there is one, without creating it.
    static T* GetSingletonPtr() { return static_cast<T*>(pSingletonPtr.load(std::memory_order_acquire)); }

    // Deletes an instance that GetDynamicSingletonPtr created; one made by
    // hand belongs to its maker and is only forgotten. The next
    // GetDynamicSingletonPtr creates a new one. The deletion runs without the
    // static object lock, and the instance stays published until it is gone,
    // so that its threads may still reach it while its destructor waits for
    // them.
    static void ReleaseSingleton() { delete DisownSingleton(); }

    static bool IsDynamic()
    {
        std::lock_guard<std::recursive_mutex> guard(StaticObjectLock());
        return isDynamic;
    }

protected:
    ISingleton() = default;
    // A destroyed instance must not stay reachable.
    virtual ~ISingleton() { ForgetSingleton(this); }
    ISingleton(const ISingleton&) = delete;
    ISingleton& operator=(const ISingleton&) = delete;

    // Makes this instance the singleton unless there is one already. Called
    // last in T's constructor: from here on other threads may use it.
    void RegisterSingleton()
    {
        std::lock_guard<std::recursive_mutex> guard(StaticObjectLock());
        if (!pSingletonPtr.load(std::memory_order_relaxed)) {
            pSingletonPtr.store(this, std::memory_order_release);
        }
    }

    // The first half of a release: the instance GetDynamicSingletonPtr
    // created, now the caller's, published until it is forgotten or
    // destroyed; null for one made by hand, which is forgotten at once.
    static T* DisownSingleton()
    {
        std::lock_guard<std::recursive_mutex> guard(StaticObjectLock());
        ISingleton* created = nullptr;
        if (isDynamic) {
            created = pSingletonPtr.load(std::memory_order_relaxed);
        } else {
            pSingletonPtr.store(nullptr, std::memory_order_release);
        }
        isDynamic = false;
        return static_cast<T*>(created);
    }

    // Unpublishes instance if it is the singleton.
    static void ForgetSingleton(const ISingleton* instance)
    {
        std::lock_guard<std::recursive_mutex> guard(StaticObjectLock());
        if (pSingletonPtr.load(std::memory_order_relaxed) == instance) {
            pSingletonPtr.store(nullptr, std::memory_order_release);
            isDynamic = false;
        }
    }

private:
    static T* Create()
    {
        if constexpr (requires { T::CreateSingletonInstance(); }) {
            return T::CreateSingletonInstance();
        } else {
            return new T();
        }
    }

    static inline std::atomic<ISingleton*> pSingletonPtr{nullptr};
    static inline bool isDynamic = false;
};

}  // namespace hx
