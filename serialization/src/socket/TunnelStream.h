#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "socket/ProxyConnection.h"
#include "socket/SocketStream.h"
#include "socket/TlsSession.h"

namespace sl {

// The byte stream of the TLS and relay-tunnel transports: TLS to the target
// itself, or the relay tunnel's three ways to the gateway (TLS to its TLS
// port, TCP to its plain port, TLS inside a CONNECT tunnel of the HTTP
// proxy), followed by the relay request for the target.
class TunnelStream : public SocketStream {
public:
    enum Kind { TLS_TO_TARGET, RELAY };
    explicit TunnelStream(Kind kind) : mKind(kind) {}

    hx::ErrorID Prepare(const CONNECTION_SETTINGS& settings, std::string& address, int32_t& port) override;
    bool DialsItself() const override { return mThroughProxy; }
    int Dial(hx::ErrorID& error) override;
    hx::ErrorID Handshake(int socket) override;
    void Abort() override { mAborted = true; }
    ssize_t Send(int socket, const iovec* segments, int count) override;
    ssize_t Receive(int socket, iovec* segments, int count) override;
    uint32_t Buffered() const override { return mTls ? mSession.Buffered() : 0; }
    void Reset() override { mSession.Reset(); }

    // How long opening may wait for the gateway or server at each step.
    static constexpr int kOpenWaitMs = 20000;

private:
    hx::ErrorID PrepareRelay(const NETWORK_SETTINGS& way, std::string& address, int32_t& port);
    hx::ErrorID AskRelay(int socket);
    void LogUnlessAborted(int line, const std::string& text) const;

    const Kind mKind;
    // Set by Prepare, read by the worker that Connect starts after it.
    bool mTls = false;
    bool mThroughProxy = false;
    std::string mHost;  // the name the server's certificate must carry
    uint16_t mPort = 0;
    std::string mRelayRequest;
    ProxyAccess mProxy;
    std::atomic<bool> mAborted{false};
    TlsSession mSession;
};

}  // namespace sl
