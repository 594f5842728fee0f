#pragma once

#include <cstdint>

#include "SmartPtr.h"

namespace hx::threading {

// An operation for a thread's queue: the target thread performs it by calling
// emit(). Created on any thread, emitted once on the target thread.
class ThreadCallBackBase : public smart_ptr::Obj {
public:
    explicit ThreadCallBackBase(uint32_t ms = 0)
        : mSeconds(static_cast<int32_t>(ms / 1000)), mMicroseconds(static_cast<int32_t>(ms % 1000 * 1000))
    {
    }

    virtual void emit() const = 0;

    int32_t GetSeconds() const { return mSeconds; }
    int32_t GetMicroseconds() const { return mMicroseconds; }

private:
    // A time span the creator may attach; no queue reads it.
    int32_t mSeconds;
    int32_t mMicroseconds;
};

}  // namespace hx::threading
