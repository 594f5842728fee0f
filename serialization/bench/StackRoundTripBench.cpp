// Packages from a sending domain's write through one stack, the in-memory
// layer pair and the peer stack's receive path to one receiving sink, at
// 64 B and 64 KiB, against the least a sender must do per package: a mutex
// and an insert and erase in an ordered map. The payload is shared, never
// copied, so the time should hardly depend on the size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "BenchRatio.h"
#include "replication/SerialScatterGather.h"
#include "replication/SinkConnector.h"
#include "SmartPtr.h"
#include "stack/BottomStack.h"
#include "../tests/stack/StackTestLayers.h"

namespace {

using Package = hx::smart_ptr::Ptr<sl::SerialScatterGather>;
using Stack = sl::BottomStack<sl::test::ScriptedLayer>;

constexpr uint16_t kPort = 0x0123;

class CountingSink : public sl::SinkConnector {
public:
    ~CountingSink() override { disconnect_all(); }
    uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(Package& package) override
    {
        ++mPackages;
        mBytes += package->size();
    }
    uint64_t mPackages = 0;
    uint64_t mBytes = 0;
};

sl::test::ScriptedLayer& LayerOf(Stack& stack)
{
    return static_cast<sl::test::ScriptedLayer&>(stack);
}

void BM_StackRoundTrip(benchmark::State& state)
{
    hx::smart_ptr::Ptr<Stack> client(new Stack());
    hx::smart_ptr::Ptr<Stack> server(new Stack());
    sl::test::ScriptedLayer::Join(LayerOf(*client), LayerOf(*server));
    sl::CONNECTION_SETTINGS settings;
    client->Connect(settings);
    server->Connect(settings);
    LayerOf(*client).ReportConnect(hx::NoError);
    LayerOf(*server).ReportConnect(hx::NoError);
    CountingSink sink;
    server->ConnectSink(kPort, sink);
    client->StartReceive(kPort);

    Package prototype(new sl::SerialScatterGather());
    prototype->mClassId = kPort;
    const std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5A);
    prototype->WriteBytes(payload.data(), static_cast<uint32_t>(payload.size()));
    for (auto _ : state) {
        // What a domain makes for each write and hands over to its lone
        // sink: a package object of its own over the shared bytes.
        Package package = hx::smart_ptr::MakePtr<sl::SerialScatterGather>(*prototype);
        client->WriteEvent(package);
    }
    if (sink.mPackages != static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("packages lost");
    }
    state.SetItemsProcessed(state.iterations());
    client->StopReceive(kPort);
    LayerOf(*client).mCloseAtOnce = true;
    LayerOf(*server).mCloseAtOnce = true;
}

// The part of the round trip that is the sender's making of its package.
void BM_PackageOnly(benchmark::State& state)
{
    Package prototype(new sl::SerialScatterGather());
    const std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5A);
    prototype->WriteBytes(payload.data(), static_cast<uint32_t>(payload.size()));
    for (auto _ : state) {
        Package package = hx::smart_ptr::MakePtr<sl::SerialScatterGather>(*prototype);
        benchmark::DoNotOptimize(package.get());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MutexMapInsertErase(benchmark::State& state)
{
    std::mutex mutex;
    std::map<const void*, uint64_t> scheduled;
    std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5A);
    const void* key = payload.data();
    for (auto _ : state) {
        std::lock_guard<std::mutex> guard(mutex);
        scheduled.emplace(key, payload.size());
        scheduled.erase(key);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_StackRoundTrip)->Arg(64)->Arg(65536);
BENCHMARK(BM_PackageOnly)->Arg(64);
BENCHMARK(BM_MutexMapInsertErase)->Arg(64)->Arg(65536);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"BM_StackRoundTrip", "BM_MutexMapInsertErase"}});
}
