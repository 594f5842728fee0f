#include "replication/SinkConnector.h"

#include <utility>

#include "time/Time.h"

namespace sl {

namespace {

std::atomic<SinkConnector::Clock> gIdClock{&hx::time::time_ms};

int32_t TakeSinkId()
{
    hx::threading::BasicLock guard(SinkConnector::GetLockConnectorIdManager());
    return SinkConnector::GetConnectorIdManager().Take(gIdClock.load()());
}

}  // namespace

SinkConnector::SinkConnector() : mSinkId(TakeSinkId()) {}

SinkConnector::~SinkConnector()
{
    disconnect_all();
    hx::threading::BasicLock guard(GetLockConnectorIdManager());
    GetConnectorIdManager().Release(mSinkId, gIdClock.load()());
}

void SinkConnector::StopReceive(uint16_t)
{
    mReceiveCount.fetch_sub(1);
}

void SinkConnector::StartReceive(uint16_t)
{
    mReceiveCount.fetch_add(1);
}

void SinkConnector::WriteEventProxy(const Package& package)
{
    if (!package) {
        return;
    }
    if (tHandedOver == &package) {
        // The emitter's own pointer, which it lets go: the sink may keep,
        // move or drop it.
        Package& own = *std::exchange(tHandedOver, nullptr);
        if (!own->IsShared()) {
            WriteEvent(own);
            return;
        }
    }
    Package own(new SerialScatterGather(*package));
    WriteEvent(own);
}

ConnectorIdManager& SinkConnector::GetConnectorIdManager()
{
    // Never destroyed: sinks may end while statics die at exit.
    static ConnectorIdManager* manager = new ConnectorIdManager;
    return *manager;
}

hx::threading::Lockable& SinkConnector::GetLockConnectorIdManager()
{
    static hx::threading::Lockable* lock = new hx::threading::Lockable;
    return *lock;
}

SinkConnector::Clock SinkConnector::SetIdClock(Clock clock)
{
    return gIdClock.exchange(clock ? clock : &hx::time::time_ms);
}

}  // namespace sl
