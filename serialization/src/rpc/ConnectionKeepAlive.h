#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "Lockable.h"
#include "SmartPtr.h"
#include "replication/SinkConnector.h"
#include "stack/ControlConnector.h"

namespace sl {

class RPC_Server;

// Keeps one connection whose two ends ping each other, and finds it gone
// silent: the keep-alive ping of a pinging RPC server (every
// RPC_Server::PING_PERIOD_MS to each sink on its port 0) reaches the peer
// through the stack on kPingPort, which no domain uses, and a connected
// stack that has received nothing, the peer's pings included, for the
// silence bound is closed as lost (sl_ConnectionClosed), with one log line
// and the cause noted. A proxy that stops forwarding and keeps both ends
// open is noticed so. Only a peer that has pinged is judged: one that never
// does (a server without the keep-alive) may stay quiet as long as it likes.
// Threads: Start and Stop from any thread (Stop under the stack's locks
// too: it waits for nothing); the pings' WriteEvent on the pinging server's
// timer thread; Check on the layer timer's thread. mLock guards the watch's
// fields and is taken with no other lock held; the close runs on a pool
// thread.
class ConnectionKeepAlive : public SinkConnector {
public:
    static constexpr uint16_t kPingPort = 0;
    // The RPC server's own port, on which its calls go out.
    static constexpr uint16_t kPingerPort = 0;
    // How often the silence is looked at.
    static constexpr uint32_t kCheckPeriodMs = 500;

    // A pinging RPC server, its timer on the layer timer; ended with
    // RPC_Server::Destroy once its keep-alives have gone.
    static RPC_Server* CreatePinger(const std::string& name);

    // pinger: one CreatePinger made, outliving this object; peer names the
    // other end in the log line and the cause ("the server").
    ConnectionKeepAlive(RPC_Server& pinger, hx::smart_ptr::Ptr<ControlConnector> stack, std::string peer);
    ~ConnectionKeepAlive() override;
    ConnectionKeepAlive(const ConnectionKeepAlive&) = delete;
    ConnectionKeepAlive& operator=(const ConnectionKeepAlive&) = delete;

    // The stack is connected: the pings go out, and silence is counted from
    // now; boundMs 0 takes the stack's maximum time-out.
    void Start(uint32_t boundMs = 0);
    void Stop();
    // One look at the stack, at nowMs on the layer timer's clock: closes it
    // once it has received nothing for the bound while connected.
    void Check(uint64_t nowMs);
    bool IsWatching() const;

    // The pinger's packages, each to the stack on kPingPort.
    void WriteEvent(Package& package) override;
    uint32_t GetPendingBytes(PriorityLevel) const override { return 0; }
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }

private:
    // Hears the peer's pings on kPingPort, which show that it pings.
    class PeerPings : public SinkConnector {
    public:
        explicit PeerPings(ConnectionKeepAlive& owner) : mOwner(owner) {}
        ~PeerPings() override { disconnect_all(); }
        void WriteEvent(Package& package) override;
        uint32_t GetPendingBytes(PriorityLevel) const override { return 0; }
        std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }

    private:
        ConnectionKeepAlive& mOwner;
    };

    static void OnCheck(void* self, const uint64_t& nowQs);
    static uint64_t NowMs();

    RPC_Server& mPinger;
    const hx::smart_ptr::Ptr<ControlConnector> mStack;
    const std::string mPeer;
    hx::threading::Lockable mCheckLock;  // the check timer's
    unsigned mCheckTimer;
    PeerPings mPeerPings{*this};
    mutable std::mutex mLock;
    bool mWatching = false;
    bool mPeerPinged = false;
    uint32_t mBoundMs = 0;
    uint32_t mReceived = 0;
    uint64_t mLastReceivedMs = 0;
};

}  // namespace sl
