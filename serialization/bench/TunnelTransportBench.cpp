// The network layer of the tunnel stacks over each of its transports, on
// the real 16 ms layer timer, to a plain TCP target on loopback: the stream
// rate of 64 KiB packages (the target acknowledges each with one byte) and
// the round trip of a 64-byte package through an echo, against plain TCP
// between two threads. The relay ways go through the test gateway (TLS to
// its TLS port, TCP to its plain port, TLS through squid's CONNECT), the
// HTTP tunnel through squid; without squid those two are skipped.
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
#include "Lockable.h"
#include "SerialScatterGather.h"
#include "socket/RelayTunnelLayer.h"
#include "socket/SSLTcpIpDirectLayer_w_Select.h"
#include "socket/SocketEventMultiplexer.h"
#include "time/LayerTimer.h"
#include "transport/NetworkLayer.h"
#include "../tests/support/SquidProxy.h"
#include "../tests/support/TestCertificates.h"
#include "../tests/support/TunnelGateway.h"

namespace {

using Package = sl::LayerCallBacks::Package;
using Access = sl::NETWORK_SETTINGS::NETWORK_ACCESS_TYPE;

constexpr uint32_t kChunk = 65536;
constexpr uint32_t kBurst = 16 * kChunk;
constexpr uint32_t kPing = 64;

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

// Until size bytes are in, the end of the stream, or stop (checked when a
// receive time-out wakes the call).
bool ReceiveAll(int socket, uint8_t* buffer, size_t size, const std::atomic<bool>* stop = nullptr)
{
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::recv(socket, buffer + done, size - done, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && stop && !stop->load()) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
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
            while (ReceiveAll(peer, buffer.data(), buffer.size(), &mStop)) {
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

// The network layer with its locks; it keeps one read posted and counts what
// arrives.
struct Client {
    explicit Client(uint32_t size) : readSize(size)
    {
        layer.AssignLockRefs(&read, &write, &control);
        sl::LayerCallBacks up;
        up.mOnWriteFinish = [](hx::ErrorID, Package&, void*) {};
        up.mOnReadFinish = &ReadFinished;
        up.mReadFinishUser = this;
        up.mOnConnect = [](hx::ErrorID error, void* self) {
            static_cast<Client*>(self)->Signal([error](Client& c) { c.connected = error == hx::NoError ? 1 : -1; });
        };
        up.mConnectUser = this;
        up.mOnClose = [](hx::ErrorID, void*) {};
        layer.ConnectCallBacks(up);
    }
    ~Client()
    {
        layer.Close(hx::sl_UserCancelsConnection);
    }

    static void ReadFinished(hx::ErrorID error, Package& package, void* self)
    {
        auto& c = *static_cast<Client*>(self);
        if (error != hx::NoError) {
            return;
        }
        const uint32_t size = package->size();
        sl::SerialScatterGather unused;
        c.layer.Read(c.readSize, unused, nullptr);
        c.Signal([size](Client& client) { client.received += size; });
    }
    template <class F>
    void Signal(F change)
    {
        std::lock_guard<std::mutex> guard(mutex);
        change(*this);
        changed.notify_all();
    }
    template <class F>
    bool WaitFor(F condition)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return condition(*this); });
    }
    bool Connect(Access access, uint16_t targetPort, uint16_t proxyPort)
    {
        sl::CONNECTION_SETTINGS settings;
        sl::NETWORK_SETTINGS& way = settings.network_settings;
        way.target_address = "127.0.0.1";
        way.target_port = targetPort;
        way.tunnel_gw_address = "localhost";
        way.access = access;
        way.verified = true;
        way.proxy_addr = "127.0.0.1";
        way.proxy_port = proxyPort;
        if (access == sl::NETWORK_SETTINGS::PROXY_SSL) {
            way.tunnel_gw_address = "127.0.0.1";
        }
        if (layer.Connect(settings) != hx::NoError || !WaitFor([](Client& c) { return c.connected != 0; }) ||
            connected != 1) {
            return false;
        }
        sl::SerialScatterGather unused;
        layer.Read(readSize, unused, nullptr);
        return true;
    }

    hx::threading::Lockable read;
    hx::threading::Lockable write;
    hx::threading::Lockable control;
    sl::NetworkLayer layer;
    std::mutex mutex;
    std::condition_variable changed;
    int connected = 0;
    uint64_t received = 0;
    uint32_t readSize;
};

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

class TimerScope {
public:
    TimerScope() : mTimer(std::make_unique<hx::LayerTimer>(16)) {}
    ~TimerScope()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!sl::SocketEventMultiplexer::GetDynamicSingletonPtr()->IsIdle() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    std::unique_ptr<hx::LayerTimer> mTimer;
};

Package MakePackage(uint32_t size)
{
    Package package(new sl::SerialScatterGather());
    const std::vector<uint8_t> bytes(size, 0x5A);
    package->WriteBytes(bytes.data(), size);
    return package;
}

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
    if (!client.Connect(access, target.Port(), world.squid.Port())) {
        state.SkipWithError("no connection");
        return false;
    }
    return true;
}

void Stream(benchmark::State& state, Access access)
{
    Target target(false);
    TimerScope timer;
    Client client(kBurst / kChunk);
    if (!Open(state, access, client, target)) {
        return;
    }
    uint64_t sent = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kBurst / kChunk; ++i) {
            Package package = MakePackage(kChunk);
            client.layer.Write(package);
        }
        sent += kBurst;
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
    TimerScope timer;
    Client client(kPing);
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

// Plain TCP between two threads, the anchor.
struct PlainPair {
    PlainPair()
    {
        const int listener = ListenOnLoopback();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(PortOf(listener));
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        server = ::accept(listener, nullptr, nullptr);
        const int on = 1;
        for (int socket : {client, server}) {
            ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        }
        ::close(listener);
    }
    ~PlainPair()
    {
        ::close(client);
        ::close(server);
    }
    int client = -1;
    int server = -1;
};

void PlainStream(benchmark::State& state)
{
    PlainPair pair;
    std::thread reader([&] {
        std::vector<uint8_t> buffer(kChunk);
        while (ReceiveAll(pair.server, buffer.data(), buffer.size())) {
            ::send(pair.server, buffer.data(), 1, 0);
        }
    });
    const std::vector<uint8_t> chunk(kChunk, 0x5A);
    uint8_t acks[kBurst / kChunk];
    uint64_t sent = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kBurst / kChunk; ++i) {
            ::send(pair.client, chunk.data(), chunk.size(), 0);
        }
        ReceiveAll(pair.client, acks, sizeof(acks));
        sent += kBurst;
    }
    ::shutdown(pair.client, SHUT_WR);
    reader.join();
    state.SetBytesProcessed(static_cast<int64_t>(sent));
}

void PlainRoundTrip(benchmark::State& state)
{
    PlainPair pair;
    std::thread echo([&] {
        uint8_t buffer[kPing];
        while (ReceiveAll(pair.server, buffer, sizeof(buffer))) {
            ::send(pair.server, buffer, sizeof(buffer), 0);
        }
    });
    uint8_t buffer[kPing] = {};
    for (auto _ : state) {
        ::send(pair.client, buffer, sizeof(buffer), 0);
        ReceiveAll(pair.client, buffer, sizeof(buffer));
    }
    ::shutdown(pair.client, SHUT_WR);
    echo.join();
}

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

BENCHMARK(PlainStream)->UseRealTime();
BENCHMARK(DirectStream)->UseRealTime();
BENCHMARK(TlsRelayStream)->UseRealTime();
BENCHMARK(RelayStream)->UseRealTime();
BENCHMARK(ProxyRelayStream)->UseRealTime();
BENCHMARK(HttpTunnelStream)->UseRealTime();
BENCHMARK(PlainRoundTrip)->UseRealTime();
BENCHMARK(DirectRoundTrip)->UseRealTime();
BENCHMARK(TlsRelayRoundTrip)->UseRealTime();
BENCHMARK(RelayRoundTrip)->UseRealTime();
BENCHMARK(ProxyRelayRoundTrip)->UseRealTime();
BENCHMARK(HttpTunnelRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"DirectStream", "PlainStream"},
                                     {"TlsRelayStream", "PlainStream"},
                                     {"RelayStream", "PlainStream"},
                                     {"ProxyRelayStream", "PlainStream"},
                                     {"HttpTunnelStream", "PlainStream"},
                                     {"DirectRoundTrip", "PlainRoundTrip"},
                                     {"TlsRelayRoundTrip", "PlainRoundTrip"},
                                     {"RelayRoundTrip", "PlainRoundTrip"},
                                     {"ProxyRelayRoundTrip", "PlainRoundTrip"},
                                     {"HttpTunnelRoundTrip", "PlainRoundTrip"}});
}
