#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <ostream>
#include <string>
#include <utility>

#include "reflection/ClassVersion.h"
#include "ErrorID.h"
#include "replication/QoSBindings.h"
#include "Signal.h"
#include "SmartPtr.h"
#include "stack/AcceptHandle.h"
#include "transport/ConnectionSettings.h"

namespace sl {

class SinkConnector;
class SourceConnector;

// The control interface of a protocol stack: connect, listen, close, wait
// for a state, statistics and the two connector faces; results come later
// through the five signals. Every stack type implements it; owners hold
// stacks only through it.
// Any thread. mLastError is atomic; the signals are the base library's
// (their own locks); the rest is the implementing stack's.
class ControlConnector : public hx::smart_ptr::Obj {
public:
    using StateSignal = hx::delegate::signal2<hx::ErrorID, ControlConnector*, void, true>;
    using PropertySignal = hx::delegate::signal2<std::string, ControlConnector*, void, true>;
    using AcceptSignal =
        hx::delegate::signal3<hx::ErrorID, ControlConnector*, hx::smart_ptr::Ptr<ControlConnector>, void, true>;
    // (packages, bytes), cut to 32 bits.
    using Counts = std::pair<uint32_t, uint32_t>;
    // (bytes per second, reliability in per mille).
    using BandwidthPair = std::pair<int32_t, int32_t>;
    // (outgoing, incoming).
    using Bandwidth = std::pair<BandwidthPair, BandwidthPair>;
    // Milliseconds on a monotonic clock.
    using Clock = uint64_t (*)();
    static constexpr uint32_t kInfinite = 0xFFFFFFFF;
    // The statistics level that stands for the sum of levels 0 to 8.
    static constexpr int kAllLevels = 9;

    ControlConnector() = default;
    // Disconnects every slot of the five signals; waits for nothing.
    ~ControlConnector() override = default;
    ControlConnector(const ControlConnector&) = delete;
    ControlConnector& operator=(const ControlConnector&) = delete;

    virtual void SetUpperVersions(const ClassVersionList& upper) = 0;
    // 0 once handed to the layer chain; the outcome comes through a signal.
    virtual hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int mode) = 0;
    virtual hx::ErrorID Connect(const CONNECTION_SETTINGS& settings) = 0;
    virtual hx::ErrorID Close(hx::ErrorID reason) = 0;
    virtual void DeleteThis() = 0;
    // True once the stack is in the state (one of the states) with no
    // delivery of its last connect or close notification outstanding; false
    // when ms (kInfinite: no limit) passed first. serve: the calling thread
    // runs its queued operations while it waits.
    virtual bool Wait(State state, uint32_t ms, bool serve) const;
    virtual bool Wait(const std::list<State>& states, uint32_t ms, bool serve) const = 0;

    // A property string for the layers, from the bottom of the chain up;
    // stacks whose bottom layer takes none ignore it.
    virtual void SetProperties(std::string& properties) = 0;
    // Every layer on the way appends its current values.
    virtual void GetProperties(std::string& properties) const = 0;
    // As the layers report them, read at most once a second; without
    // figures 40000 bytes per second at reliability 0 both ways.
    virtual Bandwidth GetBandwidth() const = 0;
    // Milliseconds; 250 without a figure.
    virtual int32_t GetLatency() const = 0;
    // Empty before the first successful listen.
    virtual void GetListenAddress(std::string& address) const = 0;
    // Milliseconds, on every level of the chain.
    virtual void SetMinTimeOut(int32_t ms) = 0;
    virtual void SetMaxTimeOut(int32_t ms) = 0;
    // The version the peer announced for the class; type UNDEFINED when it
    // announced none.
    virtual ClassVersion GetPeerVersion(const std::string& name) const = 0;

    virtual Counts GetScheduledPackets(int level) const = 0;
    virtual Counts GetSentPackets(int level) const = 0;
    virtual Counts GetReceivedPackets() const = 0;
    virtual int32_t GetMinTimeOut() const = 0;
    virtual int32_t GetMaxTimeOut() const = 0;

    virtual bool IsClosed() const = 0;
    virtual bool IsListening() const = 0;
    virtual bool IsAccepting() const = 0;
    virtual bool IsConnecting() const = 0;
    virtual bool IsConnected() const = 0;
    virtual bool IsClosing() const = 0;

    virtual SourceConnector* GetTopSourceConnector() = 0;
    virtual SinkConnector* GetTopSinkConnector() = 0;
    // Nothing attaches below a stack's layer chain: null for every stack.
    virtual SourceConnector* GetBottomSourceConnector() { return nullptr; }
    virtual SinkConnector* GetBottomSinkConnector() { return nullptr; }

    // The description for logs: layers, receive count, sinks, then the
    // bottom layer's own.
    virtual std::ostream& Print(std::ostream& os) const = 0;

    // The clock of waits and teardown (hx::time::time_ms unless a test sets
    // another); returns the one replaced.
    static Clock SetClock(Clock clock);
    static uint64_t Now();

    std::atomic<hx::ErrorID> mLastError{hx::NoError};
    StateSignal mConnectEvent;
    StateSignal mCloseEvent;
    StateSignal mListenEvent;
    PropertySignal mStringPropertyEvent;
    AcceptSignal mAcceptEvent;
};

inline std::ostream& operator<<(std::ostream& os, const ControlConnector& stack)
{
    return stack.Print(os);
}

}  // namespace sl
