#pragma once

#include <cstdint>

#include "Lockable.h"
#include "SmartPtr.h"

namespace sl {

// The priority level (0 to 8) that the packages sent for an object carry to
// the quality-of-service layer; shared, counted, by an object and the
// packages and objects that take their level from it, and whether the
// application withdrew the packages not yet compressed for sending. Any
// thread: the class-wide g_lock guards every level and flag.
class TransportProperties : public hx::smart_ptr::Obj {
public:
    explicit TransportProperties(int32_t priority = 0) : mPriority(priority) {}

    int32_t GetPriority() const
    {
        hx::threading::BasicLock guard(g_lock);
        return mPriority;
    }
    void SetPriority(int32_t priority)
    {
        hx::threading::BasicLock guard(g_lock);
        mPriority = priority;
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
    int32_t mPriority;
    bool mCancelled = false;
};

}  // namespace sl
