#pragma once

#include <atomic>
#include <cstdint>

#include "Lockable.h"
#include "SmartPtr.h"

namespace sl {

// The priority level (0 to 8) that the packages sent for an object carry to
// the quality-of-service layer; shared, counted, by an object and the
// packages and objects that take their level from it, and whether the
// application withdrew the packages not yet compressed for sending. Any
// thread: the class-wide g_lock guards every level and flag; the level is
// also read without it, as every package sent asks for it.
class TransportProperties : public hx::smart_ptr::Obj {
public:
    explicit TransportProperties(int32_t priority = 0) : mPriority(priority) {}

    int32_t GetPriority() const { return mPriority.load(std::memory_order_relaxed); }
    void SetPriority(int32_t priority)
    {
        hx::threading::BasicLock guard(g_lock);
        mPriority.store(priority, std::memory_order_relaxed);
    }

    void SetCancelled(bool cancelled)
    {
        hx::threading::BasicLock guard(g_lock);
        mCancelled = cancelled;
    }
    bool IsCancelled() const
    {
        hx::threading::BasicLock guard(g_lock);
        return mCancelled;
    }
    // For a caller that holds g_lock already.
    bool IsCancelledLocked() const { return mCancelled; }

    static inline hx::threading::Lockable g_lock;

private:
    std::atomic<int32_t> mPriority;
    bool mCancelled = false;
};

}  // namespace sl
