#pragma once

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "socket/ProxyConnection.h"
#include "socket/SocketStream.h"

namespace sl {

// How long the HTTP tunnel's pump waits before its next transfer. A gateway
// answers an empty transfer at once when it has nothing, so a pump that
// asked again at once would send requests without pause: after each
// exchange that carried nothing either way the wait doubles, from
// kFirstIdleMs up to kMaxIdleMs, and bytes in either direction end it. The
// layer's own bytes end a wait early (the pump watches its end of the pair).
// One thread's.
class TransferPacer {
public:
    static constexpr int kFirstIdleMs = 10;
    static constexpr int kMaxIdleMs = 200;

    // The wait, in ms, after an exchange that carried bytes or not.
    int After(bool carried)
    {
        mIdleMs = carried ? 0 : mIdleMs == 0 ? kFirstIdleMs : std::min(mIdleMs * 2, kMaxIdleMs);
        return mIdleMs;
    }

private:
    int mIdleMs = 0;
};

// The byte stream of the HTTP tunnel: Dial opens the tunnel with
// "connect.cgi" and hands the layer one end of a socket pair; the pump
// thread moves bytes between the other end and "transfer.cgi" requests
// until either side ends, then sends "close.cgi".
// Threads: Prepare and Dial as any stream; the pump on its own thread, which
// the next Dial or the destructor joins. The pump owns its handle, the
// stream the pump's end of the pair (closed after the join).
class HttpTunnelStream : public SocketStream {
public:
    HttpTunnelStream() = default;
    ~HttpTunnelStream() override;
    HttpTunnelStream(const HttpTunnelStream&) = delete;
    HttpTunnelStream& operator=(const HttpTunnelStream&) = delete;

    hx::ErrorID Prepare(const CONNECTION_SETTINGS& settings, std::string& address, int32_t& port) override;
    bool DialsItself() const override { return true; }
    int Dial(hx::ErrorID& error) override;
    void Abort() override { mAborted = true; }

private:
    // Where the requests of one tunnel go; the pump has a copy of its own,
    // as the next connect prepares anew.
    struct Route {
        std::string gateway;  // "http://host:port/"
        std::string proxy;    // "host:port", for log lines
    };
    // An answer of at most kMaxTransferAnswer bytes; its status, or -1 when
    // the request failed (logged unless stopped).
    static long Post(CURL* handle, const Route& route, const std::string& page, const std::string& body,
                     std::string& answer, const std::atomic<bool>& stopped);
    void Pump(CurlHandle handle, Route route, std::string id);
    bool PassDown(const std::string& bytes) const;
    // Waits up to ms for the layer's next bytes, or until the stream stops.
    void AwaitLayer(int ms) const;
    void EndPump();

    Route mRoute;
    std::string mTarget;  // "host:port"
    ProxyAccess mProxy;
    std::atomic<bool> mAborted{false};
    std::atomic<bool> mStop{false};
    int mPumpEnd = -1;
    std::thread mPump;
};

}  // namespace sl
