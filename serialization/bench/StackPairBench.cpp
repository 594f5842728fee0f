// Two stack ends with the multiplexer, QoS and negotiation layers over the
// in-memory pair: a package written at one end, sent on the next tick of
// the layer timer and delivered at the other, against copying the same
// bytes through a plain socket pair.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "ScreenLikeBytes.h"
#include "replication/SerialScatterGather.h"
#include "replication/SinkConnector.h"
#include "session/NegotiationLayer.h"
#include "session/QoSLayer.h"
#include "session/UrpMuxerLayer.h"
#include "stack/BottomStack.h"
#include "time/LayerTimer.h"
#include "../tests/stack/StackTestLayers.h"

namespace {

using Chain = sl::UrpMuxerLayer<sl::QoSLayer<sl::NegotiationLayer<sl::test::ScriptedLayer>>>;
using Stack = sl::BottomStack<Chain>;

class Ticks : public hx::LayerTimer::TickSource {
public:
    uint64_t Now() override { return mNow; }
    uint64_t mNow = 1000000;
};

class CountingSink : public sl::SinkConnector {
public:
    ~CountingSink() override { disconnect_all(); }
    uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(Package& package) override { mBytes += package->size(); }
    uint64_t mBytes = 0;
};

void BM_StackPair(benchmark::State& state)
{
    const std::string payload = sl::bench::ScreenLikeBytes(static_cast<size_t>(state.range(0)), 11);
    Ticks ticks;
    auto timer = std::make_unique<hx::LayerTimer>(16, ticks);
    CountingSink sink;
    {
        hx::smart_ptr::Ptr<Stack> client(new Stack());
        hx::smart_ptr::Ptr<Stack> server(new Stack());
        auto& clientBottom = static_cast<sl::test::ScriptedLayer&>(*client);
        auto& serverBottom = static_cast<sl::test::ScriptedLayer&>(*server);
        sl::test::ScriptedLayer::Join(clientBottom, serverBottom);
        clientBottom.mCloseAtOnce = true;
        serverBottom.mCloseAtOnce = true;
        sl::CONNECTION_SETTINGS settings;
        client->Connect(settings);
        server->Connect(settings);
        clientBottom.ReportConnect(hx::NoError);
        serverBottom.ReportConnect(hx::NoError);
        if (!client->IsConnected() || !server->IsConnected()) {
            state.SkipWithError("no connection");
        }
        server->ConnectSink(7, sink);
        client->StartReceive(7);
        for (auto _ : state) {
            hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
            package->mClassId = 7;
            package->WriteBytes(payload.data(), static_cast<uint32_t>(payload.size()));
            client->WriteEvent(package);
            ticks.mNow += 16000;
            timer->Tick();
        }
        if (sink.mBytes != payload.size() * state.iterations()) {
            state.SkipWithError("bytes lost");
        }
        client->StopReceive(7);
        server->DisconnectSink(7, sink);
    }
    timer.reset();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_SocketPairCopy(benchmark::State& state)
{
    const std::string payload = sl::bench::ScreenLikeBytes(static_cast<size_t>(state.range(0)), 11);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    std::vector<char> in(payload.size());
    for (auto _ : state) {
        size_t sent = 0;
        size_t received = 0;
        while (received < payload.size()) {
            if (sent < payload.size()) {
                // Pieces the socket buffer always takes, so that a blocking write
                // never waits for the read below.
                const ssize_t n = write(fds[0], payload.data() + sent, std::min<size_t>(payload.size() - sent, 16384));
                sent += n > 0 ? static_cast<size_t>(n) : 0;
            }
            const ssize_t n = read(fds[1], in.data() + received, in.size() - received);
            received += n > 0 ? static_cast<size_t>(n) : 0;
        }
        benchmark::DoNotOptimize(in.data());
    }
    close(fds[0]);
    close(fds[1]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_StackPair)->Arg(1024)->Arg(65536);
BENCHMARK(BM_SocketPairCopy)->Arg(1024)->Arg(65536);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"BM_StackPair", "BM_SocketPairCopy"}});
}
