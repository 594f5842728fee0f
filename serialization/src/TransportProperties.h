#pragma once

#include <cstdint>

#include "Lockable.h"
#include "SmartPtr.h"

namespace sl {

// The priority level (0 to 8) that the packages sent for an object carry to
// the quality-of-service layer; shared, counted, by an object and the
// packages and objects that take their level from it. Any thread: the
// class-wide g_lock guards every level.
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

    static inline hx::threading::Lockable g_lock;

private:
    int32_t mPriority;
};

}  // namespace sl
