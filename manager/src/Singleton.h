#pragma once

#include <atomic>
#include <mutex>

namespace hx {

// The process-wide recursive lock under which singletons are created and
// released.
std::recursive_mutex& StaticObjectLock();

// Base of the process-wide single instances. The first T constructed in any
// way becomes the instance; GetDynamicSingletonPtr creates one on first use.
// An instance it creates is published only once fully constructed, so the
// lock-free fast path never hands out a half-built object. T may define a
// static CreateSingletonInstance() when it needs constructor arguments.
template <class T>
class ISingleton {
public:
    static T* GetDynamicSingletonPtr()
    {
        if (T* instance = pSingletonPtr.load(std::memory_order_acquire)) {
            return instance;
        }
        std::lock_guard<std::recursive_mutex> guard(StaticObjectLock());
        if (!pSingletonPtr.load(std::memory_order_relaxed)) {
            if (sFirst) {
                // Made by hand before anyone asked; its maker has finished it.
                sInstance = sFirst;
                pSingletonPtr.store(static_cast<T*>(sFirst), std::memory_order_release);
            } else {
                sCreating = true;
                T* created = Create();
                sCreating = false;
                sInstance = created;
                isDynamic = true;
                pSingletonPtr.store(created, std::memory_order_release);
            }
        }
        return pSingletonPtr.load(std::memory_order_relaxed);
    }
    static T* GetDynamicSingleton() { return GetDynamicSingletonPtr(); }

    // The instance if there is one, without creating it.
    static T* GetSingletonPtr()
    {
        if (T* instance = pSingletonPtr.load(std::memory_order_acquire)) {
            return instance;
        }
        std::lock_guard<std::recursive_mutex> guard(StaticObjectLock());
        return sFirst ? static_cast<T*>(sFirst) : nullptr;
    }

    // Deletes an instance that GetDynamicSingletonPtr created and forgets the
    // instance; the next GetDynamicSingletonPtr creates a new one. An instance
    // made by hand belongs to its maker and is only forgotten.
    static void ReleaseSingleton()
    {
        std::lock_guard<std::recursive_mutex> guard(StaticObjectLock());
        T* instance = pSingletonPtr.load(std::memory_order_relaxed);
        if (instance && isDynamic) {
            delete instance;
        }
        pSingletonPtr.store(nullptr, std::memory_order_release);
        sInstance = nullptr;
        sFirst = nullptr;
        isDynamic = false;
    }

    static bool IsDynamic()
    {
        std::lock_guard<std::recursive_mutex> guard(StaticObjectLock());
        return isDynamic;
    }

protected:
    ISingleton()
    {
        std::lock_guard<std::recursive_mutex> guard(StaticObjectLock());
        if (!sCreating && !sFirst && !pSingletonPtr.load(std::memory_order_relaxed)) {
            sFirst = this;
        }
    }
    virtual ~ISingleton()
    {
        // A destroyed instance must not stay reachable.
        std::lock_guard<std::recursive_mutex> guard(StaticObjectLock());
        if (sFirst == this) {
            sFirst = nullptr;
        }
        if (sInstance == this) {
            sInstance = nullptr;
            pSingletonPtr.store(nullptr, std::memory_order_release);
            isDynamic = false;
        }
    }
    ISingleton(const ISingleton&) = delete;
    ISingleton& operator=(const ISingleton&) = delete;

private:
    static T* Create()
    {
        if constexpr (requires { T::CreateSingletonInstance(); }) {
            return T::CreateSingletonInstance();
        } else {
            return new T();
        }
    }

    static inline std::atomic<T*> pSingletonPtr{nullptr};
    static inline bool isDynamic = false;
    // Guarded by the static object lock:
    static inline ISingleton* sInstance = nullptr;  // the published instance
    static inline ISingleton* sFirst = nullptr;     // first instance made by hand
    static inline bool sCreating = false;
};

}  // namespace hx
