// Two direct socket layers connected over loopback, on the real 16 ms layer
// timer, against plain TCP between two threads: the stream rate of 64 KiB
// packages and the round trip of a 64-byte package. Plain TCP runs twice,
// with the system's buffer sizes and with the layer's (5192 and 8192 bytes),
// so that the cost of the buffer sizes and that of the polling passes show
// apart; the layers stream once more with the system's buffer sizes put on
// their sockets, and run once more on a 4 ms tick (where the passes still
// come every 20 ms, every fifth tick).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "socket/SocketEventMultiplexer.h"
#include "socket/TcpIpDirectLayer_w_Select.h"
#include "time/LayerTimer.h"
#include "transport/ConnectionSettings.h"

namespace {

using Package = sl::LayerCallBacks::Package;

constexpr uint32_t kChunk = 65536;
constexpr uint32_t kBurst = 16 * kChunk;
constexpr uint32_t kPing = 64;

// One layer with its locks; it keeps one read of readSize posted and counts
// what arrives. With echo set it sends every package back.
struct Endpoint {
    Endpoint()
    {
        layer.AssignLockRefs(&read, &write, &control);
        sl::LayerCallBacks up;
        up.mOnWriteFinish = [](hx::ErrorID, Package&, void*) {};
        up.mOnReadFinish = &ReadFinished;
        up.mReadFinishUser = this;
        up.mOnConnect = &Connected;
        up.mConnectUser = this;
        up.mOnListen = [](hx::ErrorID, const std::string&, void* self) {
            static_cast<Endpoint*>(self)->Signal([](Endpoint& e) { e.listening = true; });
        };
        up.mListenUser = this;
        up.mOnClose = [](hx::ErrorID, void*) {};
        layer.ConnectCallBacks(up);
    }

    static void Connected(hx::ErrorID error, void* self)
    {
        static_cast<Endpoint*>(self)->Signal([error](Endpoint& e) { e.connected = error == hx::NoError; });
    }
    static void ReadFinished(hx::ErrorID error, Package& package, void* self)
    {
        auto& e = *static_cast<Endpoint*>(self);
        if (error != hx::NoError) {
            return;
        }
        const uint32_t size = package->size();
        if (e.echo) {
            e.layer.Write(package);
        }
        sl::SerialScatterGather unused;
        e.layer.Read(e.readSize, unused, nullptr);
        e.Signal([size](Endpoint& endpoint) { endpoint.received += size; });
    }
    template <class F>
    void Signal(F change)
    {
        std::lock_guard<std::mutex> guard(mutex);
        change(*this);
        changed.notify_all();
    }
    template <class F>
    void WaitFor(F condition)
    {
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait(guard, [&] { return condition(*this); });
    }

    hx::threading::Lockable read;
    hx::threading::Lockable write;
    hx::threading::Lockable control;
    sl::TcpIpDirectLayer_w_Select layer;
    std::mutex mutex;
    std::condition_variable changed;
    bool listening = false;
    bool connected = false;
    uint64_t received = 0;
    uint32_t readSize = kChunk;
    bool echo = false;
};

// The layer timer of one benchmark; it goes once the layers have left the
// multiplexer.
class TimerScope {
public:
    explicit TimerScope(unsigned ms) : mTimer(std::make_unique<hx::LayerTimer>(ms)) {}
    ~TimerScope()
    {
        while (!sl::SocketEventMultiplexer::GetDynamicSingletonPtr()->IsIdle()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    std::unique_ptr<hx::LayerTimer> mTimer;
};

struct LayerPair {
    LayerPair(uint32_t readSize, bool echo)
    {
        server.readSize = client.readSize = readSize;
        server.echo = echo;
        sl::CONNECTION_SETTINGS settings;
        settings.network_settings.target_address = "127.0.0.1";
        settings.network_settings.target_port = sl::TcpIpDirectLayer_w_Select::GetFreePort();
        server.layer.Listen(settings, 1);
        server.WaitFor([](Endpoint& e) { return e.listening; });
        client.layer.Connect(settings);
        server.WaitFor([](Endpoint& e) { return e.connected; });
        client.WaitFor([](Endpoint& e) { return e.connected; });
        Package none(new sl::SerialScatterGather());
        server.layer.Read(readSize, *none, nullptr);
        client.layer.Read(readSize, *none, nullptr);
    }
    ~LayerPair()
    {
        client.layer.Close(hx::sl_UserCancelsConnection);
        server.layer.Close(hx::sl_UserCancelsConnection);
    }

    Endpoint server;
    Endpoint client;
};

Package MakePackage(uint32_t size)
{
    Package package(new sl::SerialScatterGather());
    const std::vector<uint8_t> bytes(size, 0x5A);
    package->WriteBytes(bytes.data(), size);
    return package;
}

void DirectLayerStream(benchmark::State& state, unsigned tickMs, bool systemBuffers)
{
    TimerScope timer(tickMs);
    LayerPair pair(kChunk, false);
    if (systemBuffers) {
        const int size = 4 << 20;
        for (int socket : {pair.client.layer.GetPeerSocket(), pair.server.layer.GetPeerSocket()}) {
            ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
            ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        }
    }
    uint64_t sent = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kBurst / kChunk; ++i) {
            Package package = MakePackage(kChunk);
            pair.client.layer.Write(package);
        }
        sent += kBurst;
        pair.server.WaitFor([sent](Endpoint& e) { return e.received >= sent; });
    }
    state.SetBytesProcessed(static_cast<int64_t>(sent));
}

void DirectLayerRoundTrip(benchmark::State& state, unsigned tickMs)
{
    TimerScope timer(tickMs);
    LayerPair pair(kPing, true);
    uint64_t expected = 0;
    for (auto _ : state) {
        Package package = MakePackage(kPing);
        pair.client.layer.Write(package);
        expected += kPing;
        pair.client.WaitFor([expected](Endpoint& e) { return e.received >= expected; });
    }
}

// Plain TCP between two threads; small: the layer's buffer sizes.
struct PlainPair {
    explicit PlainPair(bool small)
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        Configure(client, small);
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        server = ::accept(listener, nullptr, nullptr);
        Configure(server, small);
        ::close(listener);
    }
    ~PlainPair()
    {
        ::close(client);
        ::close(server);
    }
    static void Configure(int socket, bool small)
    {
        const int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        if (small) {
            const int send = 5192;
            const int receive = 8192;
            ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &send, sizeof(send));
            ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receive, sizeof(receive));
        }
    }
    static bool ReceiveAll(int socket, uint8_t* buffer, size_t size)
    {
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::recv(socket, buffer + done, size - done, 0);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }
    int client = -1;
    int server = -1;
};

void PlainStream(benchmark::State& state, bool small)
{
    PlainPair pair(small);
    std::thread reader([&] {
        std::vector<uint8_t> buffer(kChunk);
        while (PlainPair::ReceiveAll(pair.server, buffer.data(), buffer.size())) {
            ::send(pair.server, buffer.data(), 1, 0);  // one byte per chunk: the chunk is in
        }
    });
    const std::vector<uint8_t> chunk(kChunk, 0x5A);
    uint8_t acks[kBurst / kChunk];
    uint64_t sent = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kBurst / kChunk; ++i) {
            ::send(pair.client, chunk.data(), chunk.size(), 0);
        }
        PlainPair::ReceiveAll(pair.client, acks, sizeof(acks));
        sent += kBurst;
    }
    ::shutdown(pair.client, SHUT_WR);
    reader.join();
    state.SetBytesProcessed(static_cast<int64_t>(sent));
}

void PlainRoundTrip(benchmark::State& state, bool small)
{
    PlainPair pair(small);
    std::thread echo([&] {
        uint8_t buffer[kPing];
        while (PlainPair::ReceiveAll(pair.server, buffer, sizeof(buffer))) {
            ::send(pair.server, buffer, sizeof(buffer), 0);
        }
    });
    uint8_t buffer[kPing] = {};
    for (auto _ : state) {
        ::send(pair.client, buffer, sizeof(buffer), 0);
        PlainPair::ReceiveAll(pair.client, buffer, sizeof(buffer));
    }
    ::shutdown(pair.client, SHUT_WR);
    echo.join();
}

void DirectLayerStream(benchmark::State& state) { DirectLayerStream(state, 16, false); }
void DirectLayerStreamSystemBuffers(benchmark::State& state) { DirectLayerStream(state, 16, true); }
void DirectLayerStreamTick4(benchmark::State& state) { DirectLayerStream(state, 4, false); }
void DirectLayerRoundTrip(benchmark::State& state) { DirectLayerRoundTrip(state, 16); }
void DirectLayerRoundTripTick4(benchmark::State& state) { DirectLayerRoundTrip(state, 4); }
void PlainStreamDefault(benchmark::State& state) { PlainStream(state, false); }
void PlainStreamSmallBuffers(benchmark::State& state) { PlainStream(state, true); }
void PlainRoundTripDefault(benchmark::State& state) { PlainRoundTrip(state, false); }
void PlainRoundTripSmallBuffers(benchmark::State& state) { PlainRoundTrip(state, true); }

BENCHMARK(DirectLayerStream)->UseRealTime();
BENCHMARK(DirectLayerStreamSystemBuffers)->UseRealTime();
BENCHMARK(DirectLayerStreamTick4)->UseRealTime();
BENCHMARK(PlainStreamSmallBuffers)->UseRealTime();
BENCHMARK(PlainStreamDefault)->UseRealTime();
BENCHMARK(DirectLayerRoundTrip)->UseRealTime();
BENCHMARK(DirectLayerRoundTripTick4)->UseRealTime();
BENCHMARK(PlainRoundTripSmallBuffers)->UseRealTime();
BENCHMARK(PlainRoundTripDefault)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"DirectLayerStream", "PlainStreamSmallBuffers"},
                                     {"DirectLayerStreamSystemBuffers", "PlainStreamDefault"},
                                     {"DirectLayerStreamTick4", "DirectLayerStream"},
                                     {"DirectLayerRoundTripTick4", "DirectLayerRoundTrip"},
                                     {"DirectLayerStream", "PlainStreamDefault"},
                                     {"PlainStreamSmallBuffers", "PlainStreamDefault"},
                                     {"DirectLayerRoundTrip", "PlainRoundTripSmallBuffers"},
                                     {"DirectLayerRoundTrip", "PlainRoundTripDefault"}});
}
