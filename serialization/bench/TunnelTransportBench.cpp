// The network layer of the tunnel stacks over each of its transports, on
// the real 16 ms layer timer, to a plain TCP target on loopback: the stream
// rate of 64 KiB packages (the target acknowledges each with one byte) and
// the round trip of a 64-byte package through an echo, against plain TCP
// between two threads (LoopbackBenchSupport.h), and each way's stream
// against the direct way's. The relay ways go through
// the test gateway (TLS to its TLS port, TCP to its plain port, TLS through
// squid's CONNECT), the HTTP tunnel through squid; without squid those two
// are skipped.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchRatio.h"
#include "LoopbackBenchSupport.h"
#include "Lockable.h"
#include "replication/SerialScatterGather.h"
#include "socket/RelayTunnelLayer.h"
#include "socket/SSLTcpIpDirectLayer_w_Select.h"
#include "socket/SocketEventMultiplexer.h"
#include "time/LayerTimer.h"
#include "transport/NetworkLayer.h"
#include "../tests/support/SquidProxy.h"
#include "../tests/support/TestCertificates.h"
#include "../tests/support/TunnelGateway.h"

namespace {

using namespace sl::bench;
using Access = sl::NETWORK_SETTINGS::NETWORK_ACCESS_TYPE;

int ListenOnLoopback()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(fd, 8);
    return fd;
}

uint16_t PortOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The far end on loopback: one connection at a time; acknowledges each
// 64 KiB chunk with one byte, or echoes every 64 bytes.
class Target {
public:
    explicit Target(bool echo) : mListener(ListenOnLoopback()), mEcho(echo)
    {
        mThread = std::thread([this] { Serve(); });
    }
    ~Target()
    {
        mStop = true;
        mThread.join();
        ::close(mListener);
    }
    uint16_t Port() const { return PortOf(mListener); }

private:
    void Serve()
    {
        std::vector<uint8_t> buffer(mEcho ? kPing : kChunk);
        while (!mStop.load()) {
            pollfd entry{mListener, POLLIN, 0};
            if (::poll(&entry, 1, 50) != 1) {
                continue;
            }
            const int peer = ::accept(mListener, nullptr, nullptr);
            const int on = 1;
            ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            // A tunnel left open must not keep the target from ending.
            const timeval wake{0, 100000};
            ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof(wake));
            while (PlainPair::ReceiveAll(peer, buffer.data(), buffer.size(), &mStop)) {
                ::send(peer, buffer.data(), mEcho ? buffer.size() : 1, MSG_NOSIGNAL);
            }
            ::close(peer);
        }
    }

    int mListener;
    bool mEcho;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

using Client = Endpoint<sl::NetworkLayer>;

// Connects the client by the access type to the target; false when it did
// not connect.
bool ConnectClient(Client& client, Access access, uint16_t targetPort, uint16_t proxyPort)
{
    sl::CONNECTION_SETTINGS settings;
    sl::NETWORK_SETTINGS& way = settings.network_settings;
    way.target_address = "127.0.0.1";
    way.target_port = targetPort;
    // The name the gateway's certificate carries; squid reaches it by address.
    way.tunnel_gw_address = access == sl::NETWORK_SETTINGS::PROXY_SSL ? "127.0.0.1" : "localhost";
    way.access = access;
    way.verified = true;
    way.proxy_addr = "127.0.0.1";
    way.proxy_port = proxyPort;
    if (client.layer.Connect(settings) != hx::NoError ||
        !client.WaitFor([](Client& c) { return c.connected || c.failed; }) || !client.connected) {
        return false;
    }
    sl::SerialScatterGather unused;
    client.layer.Read(client.readSize, unused, nullptr);
    return true;
}

// What every benchmark of a transport shares, made once.
struct World {
    World()
        : certificates(sl::test::TestCertificates::Get()),
          gateway(certificates.serverPem, certificates.serverKey),
          squid(sl::test::SquidProxy::NONE)
    {
        sl::RelayTunnelLayer::SetGatewayPorts(gateway.TlsPort(), gateway.PlainPort());
        sl::SSLTcpIpDirectLayer_w_Select::SetTrustedCertificates(certificates.caPem);
    }
    static World& Get()
    {
        static World world;
        return world;
    }

    const sl::test::TestCertificates& certificates;
    sl::test::TunnelGateway gateway;
    sl::test::SquidProxy squid;
};

bool NeedsSquid(Access access)
{
    return access == sl::NETWORK_SETTINGS::PROXY_SSL || access == sl::NETWORK_SETTINGS::PROXY_HTTP_POST;
}

// Connects the client to the target by the access type; false (the
// benchmark skipped) when that cannot be done here.
bool Open(benchmark::State& state, Access access, Client& client, const Target& target)
{
    World& world = World::Get();
    if (NeedsSquid(access) && !world.squid.Ready()) {
        state.SkipWithError("squid does not run here");
        return false;
    }
    if (!ConnectClient(client, access, target.Port(), world.squid.Port())) {
        state.SkipWithError("no connection");
        return false;
    }
    return true;
}

constexpr uint32_t kStreamBursts = 8;
constexpr uint32_t kWindowBursts = 4;

void Stream(benchmark::State& state, Access access)
{
    Target target(false);
    TimerScope timer(16);
    Client client;
    client.readSize = kBurst / kChunk;
    if (!Open(state, access, client, target)) {
        return;
    }
    // Each iteration streams kStreamBursts bursts with up to kWindowBursts
    // unacknowledged, so that a tick spent waiting for an acknowledgement
    // does not stand for the way's rate.
    uint64_t sent = 0;
    for (auto _ : state) {
        for (uint32_t burst = 0; burst < kStreamBursts; ++burst) {
            for (uint32_t i = 0; i < kBurst / kChunk; ++i) {
                Package package = MakePackage(kChunk);
                client.layer.Write(package);
            }
            sent += kBurst;
            const uint64_t due = sent > kWindowBursts * kBurst ? sent - kWindowBursts * kBurst : 0;
            if (!client.WaitFor([due](Client& c) { return c.received >= due / kChunk; })) {
                state.SkipWithError("stalled");
                return;
            }
        }
        if (!client.WaitFor([sent](Client& c) { return c.received >= sent / kChunk; })) {
            state.SkipWithError("stalled");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(sent));
}

void RoundTrip(benchmark::State& state, Access access)
{
    Target target(true);
    TimerScope timer(16);
    Client client;
    client.readSize = kPing;
    if (!Open(state, access, client, target)) {
        return;
    }
    uint64_t expected = 0;
    for (auto _ : state) {
        Package package = MakePackage(kPing);
        client.layer.Write(package);
        expected += kPing;
        if (!client.WaitFor([expected](Client& c) { return c.received >= expected; })) {
            state.SkipWithError("stalled");
            return;
        }
    }
}

void PlainTcpStream(benchmark::State& state) { PlainVolume(state, kChunk, uint64_t{kStreamBursts} * kBurst); }
void PlainTcpRoundTrip(benchmark::State& state) { PlainRoundTrip(state, false); }
void DirectStream(benchmark::State& state) { Stream(state, sl::NETWORK_SETTINGS::DIRECT_CONNECTION); }
void TlsRelayStream(benchmark::State& state) { Stream(state, sl::NETWORK_SETTINGS::DIRECT_PORT_443); }
void RelayStream(benchmark::State& state) { Stream(state, sl::NETWORK_SETTINGS::DIRECT_PORT_80); }
void ProxyRelayStream(benchmark::State& state) { Stream(state, sl::NETWORK_SETTINGS::PROXY_SSL); }
void HttpTunnelStream(benchmark::State& state) { Stream(state, sl::NETWORK_SETTINGS::PROXY_HTTP_POST); }
void DirectRoundTrip(benchmark::State& state) { RoundTrip(state, sl::NETWORK_SETTINGS::DIRECT_CONNECTION); }
void TlsRelayRoundTrip(benchmark::State& state) { RoundTrip(state, sl::NETWORK_SETTINGS::DIRECT_PORT_443); }
void RelayRoundTrip(benchmark::State& state) { RoundTrip(state, sl::NETWORK_SETTINGS::DIRECT_PORT_80); }
void ProxyRelayRoundTrip(benchmark::State& state) { RoundTrip(state, sl::NETWORK_SETTINGS::PROXY_SSL); }
void HttpTunnelRoundTrip(benchmark::State& state) { RoundTrip(state, sl::NETWORK_SETTINGS::PROXY_HTTP_POST); }

BENCHMARK(PlainTcpStream)->UseRealTime();
BENCHMARK(DirectStream)->UseRealTime();
BENCHMARK(TlsRelayStream)->UseRealTime();
BENCHMARK(RelayStream)->UseRealTime();
BENCHMARK(ProxyRelayStream)->UseRealTime();
BENCHMARK(HttpTunnelStream)->UseRealTime();
BENCHMARK(PlainTcpRoundTrip)->UseRealTime();
BENCHMARK(DirectRoundTrip)->UseRealTime();
BENCHMARK(TlsRelayRoundTrip)->UseRealTime();
BENCHMARK(RelayRoundTrip)->UseRealTime();
BENCHMARK(ProxyRelayRoundTrip)->UseRealTime();
BENCHMARK(HttpTunnelRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"DirectStream", "PlainTcpStream"},
                                     {"TlsRelayStream", "PlainTcpStream"},
                                     {"RelayStream", "PlainTcpStream"},
                                     {"ProxyRelayStream", "PlainTcpStream"},
                                     {"HttpTunnelStream", "PlainTcpStream"},
                                     {"TlsRelayStream", "DirectStream"},
                                     {"RelayStream", "DirectStream"},
                                     {"ProxyRelayStream", "DirectStream"},
                                     {"HttpTunnelStream", "DirectStream"},
                                     {"DirectRoundTrip", "PlainTcpRoundTrip"},
                                     {"TlsRelayRoundTrip", "PlainTcpRoundTrip"},
                                     {"RelayRoundTrip", "PlainTcpRoundTrip"},
                                     {"ProxyRelayRoundTrip", "PlainTcpRoundTrip"},
                                     {"HttpTunnelRoundTrip", "PlainTcpRoundTrip"}});
}
