#include "threading/Wait.h"

#include <chrono>
#include <thread>

#include "threading/ThreadObj.h"

namespace hx::threading {

namespace {

// The calling thread's object; null on a foreign thread.
ThreadObj* CurrentThreadObj()
{
    return ThreadInfo().mThreadObj;
}

EVENT SleepForeign(uint32_t ms)
{
    if (ms == kInfinite) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(24));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return EVENT_TIMEOUT;
}

EVENT WaitForeign(const smart_ptr::Ptr<CountableEvent>& event, uint32_t ms)
{
    smart_ptr::Ptr<Semaphore> semaphore(new Semaphore);
    event->Connect(semaphore);
    semaphore->Wait(ms, true);
    event->Disconnect();
    // A code released while the wait was timing out follows the time-out;
    // the event has given its signal to this wait, so it is reported.
    EVENT result = semaphore->GetNextEvent();
    if (result == EVENT_TIMEOUT) {
        if (const EVENT late = semaphore->GetNextEvent(); late != EVENT_NONE) {
            result = late;
        }
    }
    return result;
}

EVENT WaitForObjectOn(const smart_ptr::Ptr<CountableEvent>& event, uint32_t ms, bool serveQueue)
{
    if (!event || event->WouldBlockWait()) {
        return EVENT_NOTHING;
    }
    ThreadObj* thread = CurrentThreadObj();
    if (!thread) {
        return WaitForeign(event, ms);
    }
    EventList events{event};
    return serveQueue ? thread->WaitEx(events, ms) : thread->Wait(events, ms);
}

}  // namespace

EVENT Sleep(uint32_t ms)
{
    ThreadObj* thread = CurrentThreadObj();
    return thread ? thread->Wait(ThreadObj::gEmptyEventList, ms) : SleepForeign(ms);
}

EVENT SleepEx(uint32_t ms)
{
    ThreadObj* thread = CurrentThreadObj();
    return thread ? thread->WaitEx(ThreadObj::gEmptyEventList, ms) : SleepForeign(ms);
}

EVENT WaitForObject(const smart_ptr::Ptr<CountableEvent>& event, uint32_t ms)
{
    return WaitForObjectOn(event, ms, false);
}

EVENT WaitForObjectEx(const smart_ptr::Ptr<CountableEvent>& event, uint32_t ms)
{
    return WaitForObjectOn(event, ms, true);
}

}  // namespace hx::threading
