#pragma once

#include <cstdint>

#include "SmartPtr.h"
#include "threading/AutoEvent.h"
#include "threading/Semaphore.h"

namespace hx::threading {

// Waiting on the calling thread, library thread or not. On a library thread
// Sleep and WaitForObject wait with its thread object's Wait (a finish
// request ends them early; queued operations stay queued), the Ex forms with
// WaitEx (queued operations end them and are run). Time-outs in ms;
// kInfinite means no limit.
EVENT Sleep(uint32_t ms);
EVENT SleepEx(uint32_t ms);
// EVENT_NOTHING at once when event has nothing outstanding and nothing pending.
EVENT WaitForObject(const smart_ptr::Ptr<CountableEvent>& event, uint32_t ms);
EVENT WaitForObjectEx(const smart_ptr::Ptr<CountableEvent>& event, uint32_t ms);

}  // namespace hx::threading
