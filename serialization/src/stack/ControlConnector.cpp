#include "stack/ControlConnector.h"

#include "time/Time.h"

namespace sl {

namespace {
std::atomic<ControlConnector::Clock> gStackClock{&hx::time::time_ms};
}  // namespace

bool ControlConnector::Wait(State state, uint32_t ms, bool serve) const
{
    return Wait(std::list<State>{state}, ms, serve);
}

ControlConnector::Clock ControlConnector::SetClock(Clock clock)
{
    return gStackClock.exchange(clock ? clock : &hx::time::time_ms);
}

uint64_t ControlConnector::Now()
{
    return gStackClock.load()();
}

}  // namespace sl
