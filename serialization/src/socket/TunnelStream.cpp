#include "socket/TunnelStream.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

#include "FullLog.h"
#include "socket/TunnelForms.h"

namespace sl {

namespace tunnel_stream {

constexpr char kLogPath[] = "serialization/src/TunnelStream";
constexpr int32_t kDefaultTargetPort = 1911;

using Clock = std::chrono::steady_clock;

// Waits for the socket within the deadline; false once it has passed.
bool Await(int socket, short event, Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
        return false;
    }
    pollfd entry{socket, event, 0};
    return ::poll(&entry, 1, static_cast<int>(left)) >= 0 || errno == EINTR;
}

}  // namespace tunnel_stream::tunnel_stream


hx::ErrorID TunnelStream::Prepare(const CONNECTION_SETTINGS& settings, std::string& address, int32_t& port)
{
    const NETWORK_SETTINGS& way = settings.network_settings;
    mAborted = false;
    if (mKind == TLS_TO_TARGET) {
        // An empty target dials the local host, and an empty name makes
        // OpenSSL check no name at all: any trusted certificate would do.
        if (way.target_address.empty()) {
            hx::FullLog(hx::LogError) << hx::LogPosition(tunnel_stream::kLogPath, __LINE__)
                                      << "TLS settings name no target whose certificate could be checked";
            return hx::sl_WrongNetworkSettings;
        }
        mTls = true;
        mThroughProxy = false;
        mHost = way.target_address;
        return hx::NoError;  // the layer dials the target itself
    }
    return PrepareRelay(way, address, port);
}

hx::ErrorID TunnelStream::PrepareRelay(const NETWORK_SETTINGS& way, std::string& address, int32_t& port)
{
    switch (way.access) {
    case NETWORK_SETTINGS::DIRECT_PORT_443:
        mTls = true;
        mThroughProxy = false;
        mPort = tunnel::GatewayTlsPort();
        break;
    case NETWORK_SETTINGS::DIRECT_PORT_80:
        mTls = false;
        mThroughProxy = false;
        mPort = tunnel::GatewayPlainPort();
        break;
    case NETWORK_SETTINGS::PROXY_SSL:
        mTls = true;
        mThroughProxy = true;
        mPort = tunnel::GatewayTlsPort();
        mProxy = ProxyAccess::From(way);
        if (!mProxy.HasTcpPort(tunnel_stream::kLogPath)) {
            return hx::sl_WrongNetworkSettings;
        }
        break;
    default:
        hx::FullLog(hx::LogError) << hx::LogPosition(tunnel_stream::kLogPath, __LINE__) << "the relay tunnel has no way for "
                                  << way.access;
        return hx::sl_UnknownNetworkProperties;
    }
    const int32_t targetPort = way.target_port == 0 ? tunnel_stream::kDefaultTargetPort : way.target_port;
    if (!tunnel::IsPlainHost(way.tunnel_gw_address) || !tunnel::IsPlainHost(way.target_address) || targetPort < 0 ||
        targetPort > 0xFFFF) {
        hx::FullLog(hx::LogError) << hx::LogPosition(tunnel_stream::kLogPath, __LINE__)
                                  << "relay tunnel settings name no usable gateway or target";
        return hx::sl_WrongNetworkSettings;
    }
    mHost = way.tunnel_gw_address;
    mRelayRequest = tunnel::RelayRequest(way.target_address, targetPort);
    address = mHost;
    port = mPort;
    return hx::NoError;
}

int TunnelStream::Dial(hx::ErrorID& error)
{
    return ProxyConnect(mProxy, mHost, mPort, mAborted, error, tunnel_stream::kLogPath);
}

hx::ErrorID TunnelStream::Handshake(int socket)
{
    if (mTls) {
        const hx::ErrorID started = mSession.Start(socket, mHost, kOpenWaitMs, mAborted, tunnel_stream::kLogPath);
        if (started != hx::NoError) {
            return started;
        }
    }
    return mKind == RELAY ? AskRelay(socket) : hx::NoError;
}

void TunnelStream::LogUnlessAborted(int line, const std::string& text) const
{
    // After a close ended the wait the close is the reason, and no fault.
    if (!mAborted.load()) {
        hx::FullLog(hx::LogError) << hx::LogPosition(tunnel_stream::kLogPath, line) << text;
    }
}

hx::ErrorID TunnelStream::AskRelay(int socket)
{
    const auto deadline = tunnel_stream::Clock::now() + std::chrono::milliseconds(kOpenWaitMs);
    size_t sent = 0;
    while (sent < mRelayRequest.size()) {
        iovec piece{mRelayRequest.data() + sent, mRelayRequest.size() - sent};
        const ssize_t n = Send(socket, &piece, 1);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n == 0 || errno != EAGAIN || !tunnel_stream::Await(socket, POLLOUT, deadline)) {
            LogUnlessAborted(__LINE__, "relay request to " + mHost + " could not be sent");
            return hx::sl_ConnectionClosed;
        }
    }
    // One byte at a time: what follows the answer is the target's.
    std::string answer;
    for (;;) {
        char byte = 0;
        iovec piece{&byte, 1};
        const ssize_t n = Receive(socket, &piece, 1);
        if (n == 1) {
            answer += byte;
            const tunnel::RelayAnswer read = tunnel::ReadRelayAnswer(answer);
            if (read == tunnel::RelayAnswer::INCOMPLETE) {
                continue;
            }
            if (read == tunnel::RelayAnswer::ACCEPTED) {
                return hx::NoError;
            }
            LogUnlessAborted(__LINE__, "relay gateway " + mHost +
                                           (read == tunnel::RelayAnswer::REFUSED ? " refused the target"
                                                                                 : " answered malformed"));
            return read == tunnel::RelayAnswer::REFUSED ? hx::sl_ConnectionRefused : hx::sl_DataContentError;
        }
        if (n == 0 || errno != EAGAIN || (Buffered() == 0 && !tunnel_stream::Await(socket, POLLIN, deadline))) {
            LogUnlessAborted(__LINE__, "relay gateway " + mHost + " gave no answer");
            return hx::sl_ConnectionClosed;
        }
    }
}

ssize_t TunnelStream::Send(int socket, const iovec* segments, int count)
{
    return mTls ? mSession.Send(segments, count) : SocketStream::Send(socket, segments, count);
}

ssize_t TunnelStream::Receive(int socket, iovec* segments, int count)
{
    return mTls ? mSession.Receive(segments, count) : SocketStream::Receive(socket, segments, count);
}

}  // namespace sl
