#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "SmartPtr.h"

namespace hx::threading {

// Why a waiting thread was woken. The semaphore stores the codes without
// interpreting them; the waits of the thread objects give them meaning.
enum EVENT : uint32_t {
    EVENT_NONE = 0,
    EVENT_OBJECT = 1,
    EVENT_TIMEOUT = 2,
    EVENT_TASK = 3,
    EVENT_FINISH = 4,
    EVENT_NOTHING = 5,
    EVENT_TIMER_KILLED = 7,
    EVENT_POOL_WAKE = 0x106,
};

// A time-out of this many milliseconds means "no time limit".
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// Counts wake-ups and remembers, oldest first, the code of each. Any thread
// releases; the owning waiter takes counts and reads codes. mMutex guards
// the count and the queue.
class Semaphore : public smart_ptr::Obj {
public:
    Semaphore() = default;

    // Queues e and counts the semaphore up by one.
    void Release(EVENT e);
    // Takes one count if one comes before timeoutMs has passed (kInfinite:
    // no limit, 0: a poll). On time-out, markTimeout queues EVENT_TIMEOUT
    // without a count.
    bool Wait(uint32_t timeoutMs, bool markTimeout);
    // Takes one count, however long that takes.
    void Acquire();
    // Removes and returns the oldest code; EVENT_NONE when there is none.
    // The count is not touched.
    EVENT GetNextEvent();
    int GetPendingEvents() const;

private:
    static constexpr uint32_t kMaxCount = 0x7FFFFFFF;

    mutable std::mutex mMutex;
    std::condition_variable mCounted;
    uint32_t mCount = 0;
    std::deque<EVENT> mQueue;
};

}  // namespace hx::threading
