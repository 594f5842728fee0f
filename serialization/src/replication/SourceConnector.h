#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "ErrorID.h"
#include "Lockable.h"
#include "Signal.h"
#include "replication/SinkConnector.h"
#include "SmartPtr.h"
#include "mem/BitArray.h"
#include "threading/ThreadInfo.h"

namespace sl {

// The sending end of the package plumbing: one write signal per 16-bit
// port, to which sinks connect. Writing to a port delivers to all of its
// sinks, to one sink id or to a mask of sink ids, on the writing thread or
// queued to the thread a sink was connected with; no payload byte is copied.
// Any thread. The connector's lock guards only the port map; a port's
// signal lives as long as the source, so nothing but the destructor holds
// the lock while it takes a port's lock (a write's sink may ask for a port).
// Each port has a reader/writer lock of its own, shared by writers and taken
// exclusively to connect and disconnect.
class SourceConnector {
public:
    using Package = SinkConnector::Package;
    // Slots take the package by reference: a sink copies the package object
    // it keeps anyway, and a posted delivery gets a counted copy.
    using WriteSignal = hx::delegate::signal1<const Package&, void, true>;
    using Slot = void (SinkConnector::*)(const Package&);

    // One port's write signal with a target: every sink (mTargetId -1, no
    // mask), the sink of one id, the sinks of a mask (mTargetId -1 or -2 with
    // a mask) or none (-2 without a mask). A handle must not outlive the
    // source that owns its signal.
    class WriteEventType : public hx::smart_ptr::Obj {
    public:
        static constexpr int32_t kAll = -1;
        static constexpr int32_t kNone = -2;

        explicit WriteEventType(WriteSignal* signal = nullptr) : mSignal(signal) {}

        // To the handle's target.
        void operator()(const Package& package) const;
        // To every sink (kAll), none (kNone) or the first connection of the
        // sink with that id.
        void operator()(int sinkId, const Package& package) const;
        // To every sink in the mask except the one with the except id.
        void operator()(const hx::BitArray& mask, int exceptId, const Package& package) const;
        void operator()(const hx::BitArray& mask, const Package& package) const;
        // To the handle's target, from a caller that lets the package go:
        // it neither reads nor changes the object afterwards, so a lone sink
        // may take the object, and the pointer, instead of a copy.
        void HandOver(Package& package) const;

        // False for a thread of the library that has ended: it could never
        // take a delivery. A thread the library did not start gets its
        // deliveries on the writing thread.
        static bool CanDeliverOn(const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread);

        // Connects the sink, with deliveries queued to `thread` when they are
        // written on another thread; the sink's StartReceive is told first.
        // Refused (false, with a log line) when the thread cannot deliver.
        bool connect(uint16_t port, SinkConnector* sink, Slot slot) const;
        bool connect(uint16_t port, SinkConnector* sink, Slot slot,
                     const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread) const;
        // Removes every connection of the sink and tells its StopReceive once
        // for each connection removed. Called by a sink on a thread that is
        // writing to the port, it does not wait for the port's other writers.
        void disconnect(uint16_t port, SinkConnector* sink) const;
        // Tells StopReceive once per connection, then removes them all; on a
        // thread writing to the port, as disconnect.
        void disconnect_all(uint16_t port) const;
        // Sets the bit of every connected sink's id in row 0, growing the
        // mask as needed; bits already set stay.
        void GetSinkIdMask(hx::BitArray& mask) const;
        // Connections of the port, a sink connected twice counting twice.
        uint32_t GetNumberConnections() const;

        // Not owned.
        WriteSignal* mSignal;
        int32_t mTargetId = kAll;
        // Not owned.
        const hx::BitArray* mTargetMask = nullptr;

    private:
        // handOver: the caller's pointer when it lets the package go, else null.
        void ToTarget(const Package& package, Package* handOver) const;
        void ToSink(int sinkId, const Package& package, Package* handOver) const;
        void ToMask(const hx::BitArray& mask, int exceptId, const Package& package, Package* handOver) const;
        template <class Select>
        void Emit(const Package& package, Package* handOver, Select&& select) const;
    };

    SourceConnector() = default;
    // Removes the connections of every port; their sinks are not told.
    virtual ~SourceConnector();
    SourceConnector(const SourceConnector&) = delete;
    SourceConnector& operator=(const SourceConnector&) = delete;

    // Connecting is in two phases, so that two endpoints can connect to each
    // other before either announces the other: ConnectSink_wo_Notifying
    // connects, Notifying announces. A source that implements only
    // ConnectSink makes the whole connection in the second phase. The
    // results are hx::ErrorID values.
    virtual hx::ErrorID ConnectSink(uint16_t port, SinkConnector& sink) = 0;
    virtual hx::ErrorID ConnectSink_wo_Notifying(uint16_t port, SinkConnector& sink);
    virtual hx::ErrorID Notifying(uint16_t port, SinkConnector& sink);
    virtual hx::ErrorID ConnectSink(uint16_t port, SinkConnector& sink,
                                    const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread) = 0;
    virtual hx::ErrorID ConnectSink_wo_Notifying(uint16_t port, SinkConnector& sink,
                                                 const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread);
    virtual hx::ErrorID Notifying(uint16_t port, SinkConnector& sink,
                                  const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread);
    virtual void DisconnectSink(uint16_t port, SinkConnector& sink) = 0;
    virtual void DisconnectAll(uint16_t port) = 0;

    // A handle without target on the port's signal, made on first use.
    WriteEventType GetWriteEvent(uint16_t port);
    // ORs the ids of the port's sinks into the mask; a port never used
    // leaves it unchanged.
    void GetSinkIdMask(uint16_t port, hx::BitArray& mask) const;
    // Connections over all ports.
    uint32_t GetNumberConnectedSinks() const;
    // Connections of the port (making its signal).
    int HasReceivers(uint16_t port);

    // One line per port: "DomainId: 0x<port>, connected slots: <n>(0x<ids
    // 0 to 31>)".
    friend std::ostream& operator<<(std::ostream& os, const SourceConnector& source);

private:
    // Every port and its signal, taken under the lock.
    std::vector<std::pair<uint32_t, WriteSignal*>> Ports() const;

    hx::threading::Lockable mLock;
    std::map<uint32_t, std::unique_ptr<WriteSignal>> mPorts;
};

}  // namespace sl
