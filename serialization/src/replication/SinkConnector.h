#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "replication/ConnectorIdManager.h"
#include "Delegate.h"
#include "Lockable.h"
#include "replication/QoSBindings.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "configuration/MapPropertyStore.h"

namespace sl {

// The receiving end of the package plumbing: connected to ports of sources
// (SourceConnector), it gets every package written there that is aimed at
// it, each as a package object of its own over the shared bytes. Every sink
// has a sink id, unique among the live sinks of the process, which is its
// bit in sink-id masks and the channel number by which peers are addressed.
// The recursive lock of this base is never taken by the sink itself; derived
// classes use it as their own lock (a serial domain as its domain lock).
// Derived sinks call disconnect_all() first in their destructors, so that no
// package reaches them while their members go. Any thread; WriteEvent runs
// on the writing thread or on the thread the sink was connected with.
class SinkConnector : public hx::delegate::comfort::CallBack, public hx::threading::Lockable {
public:
    using Package = hx::smart_ptr::Ptr<SerialScatterGather>;
    // Milliseconds on a monotonic clock.
    using Clock = uint64_t (*)();

    SinkConnector();
    virtual ~SinkConnector();
    SinkConnector(const SinkConnector&) = delete;
    SinkConnector& operator=(const SinkConnector&) = delete;

    // The bytes still pending at a priority level.
    virtual uint32_t GetPendingBytes(PriorityLevel level) const = 0;
    // Two values whose meaning each kind of sink defines.
    virtual std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const = 0;
    // Receives one package; the sink may read it destructively.
    virtual void WriteEvent(Package& package) = 0;
    // A source connection to the sink on the port starts or ends; the base
    // counts them in mReceiveCount.
    virtual void StopReceive(uint16_t port);
    virtual void StartReceive(uint16_t port);

    // The slot of every write signal: hands a package object of the sink's
    // own, sharing the written package's bytes, to WriteEvent. A package
    // whose emitter hands it over (HandOverScope) and that nobody else holds
    // goes to WriteEvent itself: no one could tell a copy from it.
    void WriteEventProxy(const Package& package);

    // While it lives, the slot that this thread runs with the package
    // pointer itself may take it over: its emitter neither reads nor changes
    // the object afterwards, nor counts on the pointer keeping it. The first
    // slot to see it decides; emissions nested in that slot's WriteEvent
    // decide afresh.
    class HandOverScope {
    public:
        explicit HandOverScope(Package* package) : mOuter(std::exchange(tHandedOver, package)) {}
        ~HandOverScope() { tHandedOver = mOuter; }
        HandOverScope(const HandOverScope&) = delete;
        HandOverScope& operator=(const HandOverScope&) = delete;

    private:
        Package* mOuter;
    };

    hx::configuration::MapPropertyStore& GetLocalPropertyStore() { return mLocalPropertyStore; }
    const hx::configuration::MapPropertyStore& GetLocalPropertyStore() const { return mLocalPropertyStore; }

    // The allocator of sink ids and the lock that guards it.
    static ConnectorIdManager& GetConnectorIdManager();
    static hx::threading::Lockable& GetLockConnectorIdManager();
    // The clock of the ids' hold-back (hx::time::time_ms unless a test sets
    // another); returns the clock replaced.
    static Clock SetIdClock(Clock clock);

    // Source connections that feed the sink now.
    std::atomic<int32_t> mReceiveCount{0};
    const int32_t mSinkId;

private:
    // The package that this thread's current emission hands over; null for none.
    static inline constinit thread_local Package* tHandedOver = nullptr;

    hx::configuration::MapPropertyStore mLocalPropertyStore;
};

}  // namespace sl
