#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>

#include "Lockable.h"
#include "SmartPtr.h"
#include "threading/Semaphore.h"

namespace hx::threading {

// A signal source connected to at most one waiter's semaphore. A signal
// given while nothing is connected stays pending (several collapse into one)
// until the next Connect. Any thread; the event's own recursive lock guards
// mPending and mSemaphore and is held while the semaphore is released.
class AutoEvent : public smart_ptr::Obj, public Lockable {
public:
    explicit AutoEvent(EVENT code) : mCode(code) {}

    // Releases the connected semaphore with the event's code; true when one
    // was connected, false when the signal was kept pending instead.
    bool Signal();
    // s must not be null; a pending signal is delivered to it at once.
    void Connect(const smart_ptr::Ptr<Semaphore>& s);
    void Disconnect();

    bool IsPending() const;
    // Forgets an undelivered signal, so that a later waiter does not see it.
    void ClearPending();
    EVENT GetCode() const { return mCode; }

protected:
    bool mPending = false;

private:
    const EVENT mCode;
    smart_ptr::Ptr<Semaphore> mSemaphore;
};

// A countdown latch over an AutoEvent: handing out work adds ticks, finishing
// a piece takes one away, and reaching zero signals. Any thread; ticks change
// atomically and under the inherited lock.
class CountableEvent : public AutoEvent {
public:
    explicit CountableEvent(EVENT code = EVENT_OBJECT) : AutoEvent(code) {}

    // Also discards a signal left over from an earlier use.
    void IncrementTicks(int32_t n);
    // Signals when the count reaches exactly zero.
    void DecrementTicks();
    int32_t GetRemainingTicks() const { return mTicks.load(); }
    // True when a waiter that connected now would never be woken: nothing is
    // outstanding and no signal is pending.
    bool WouldBlockWait() const;

    friend std::ostream& operator<<(std::ostream& os, const CountableEvent& event);

private:
    std::atomic<int32_t> mTicks{0};
};

}  // namespace hx::threading
