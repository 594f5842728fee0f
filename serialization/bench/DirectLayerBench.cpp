// Two direct socket layers connected over loopback, on the real 16 ms layer
// timer, against plain TCP between two threads: the stream rate of 64 KiB
// packages and the round trip of a 64-byte package. Plain TCP runs twice,
// with the system's buffer sizes (which the layer keeps) and with small
// fixed ones (5192 and 8192 bytes), so that the cost of
// such sizes and that of the polling passes show apart; the layers stream
// once more with 4 MiB buffers put on their sockets, and run once more on a
// 4 ms tick (where the passes still come every 20 ms, every fifth tick).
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
#include "LoopbackBenchSupport.h"
#include "Lockable.h"
#include "replication/SerialScatterGather.h"
#include "socket/SocketEventMultiplexer.h"
#include "socket/TcpIpDirectLayer_w_Select.h"
#include "time/LayerTimer.h"
#include "transport/ConnectionSettings.h"

namespace {

using namespace sl::bench;
using Endpoint = sl::bench::Endpoint<sl::TcpIpDirectLayer_w_Select>;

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
