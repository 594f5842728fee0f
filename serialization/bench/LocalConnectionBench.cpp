// A packet through the shared area of a local connection, written by one end
// and read by the other (two mappings of one area in this process, the
// passes run by hand), against the anchor of copying the same bytes into a
// buffer and out again, which is the least any shared-memory hand-over does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "FullLog.h"
#include "io/SharedMemory2.h"
#include "local_connection/LocalConnection.h"
#include "local_connection/LocalConnectionLayer.h"

namespace {

constexpr uint32_t kAreaSize = 65536;

sl::CONNECTION_SETTINGS Target(const char* name, sl::CONNECTION_SETTINGS::CHANNEL_ACCESS_TYPE type)
{
    sl::CONNECTION_SETTINGS settings;
    settings.channel_access_type = type;
    settings.network_settings.target_address = name;
    return settings;
}

// A connected channel: the connector here writes, the listener there (the
// channel of its first peer) reads.
struct Channel {
    Channel()
    {
        const std::string name = "hx_lc_bench_" + std::to_string(::getpid());
        created = hx::io::SharedMemory2::Create(name.c_str(), kAreaSize, 6);
        opened = hx::io::SharedMemory2::Open(name.c_str(), kAreaSize, 6);
        here = sl::LocalConnection::CreateOver(sl::CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION, created, false);
        there = sl::LocalConnection::CreateOver(sl::CONNECTION_SETTINGS::GLOBAL_IPC_CONNECTION, opened, false);
        listener.Listen(Target("bench", sl::CONNECTION_SETTINGS::GLOBAL_IPC_CONNECTION), 1);
        there->RunPass();
        connector.Connect(Target("bench", sl::CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION));
        here->RunPass();
        there->UpdateAMF3Emitter(true);
    }
    ~Channel()
    {
        connector.LayerExit();
        listener.LayerExit();
        sl::LocalConnection::Exit();
    }

    hx::smart_ptr::Ptr<hx::io::SharedMemory2> created;
    hx::smart_ptr::Ptr<hx::io::SharedMemory2> opened;
    hx::smart_ptr::Ptr<sl::LocalConnection> here;
    hx::smart_ptr::Ptr<sl::LocalConnection> there;
    sl::LocalConnectionLayer listener;
    sl::LocalConnectionLayer connector;
};

void BM_LocalConnectionPacket(benchmark::State& state)
{
    hx::SetLogSink([](int, const std::string&) {});
    Channel channel;
    const std::vector<unsigned char> payload(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
        package->mSecondList.push_back("h", 1);
        package->push_back(payload.data(), static_cast<uint32_t>(payload.size()));
        if (channel.connector.Write(package) != hx::NoError) {
            state.SkipWithError("not connected");
            break;
        }
        while (channel.here->GetPendingBytes(sl::PriorityLevel(0)) > 0) {
            channel.here->WriteToSharedMem();
            channel.there->ReadFromSharedMem();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_CopyInAndOut(benchmark::State& state)
{
    const std::vector<unsigned char> payload(static_cast<size_t>(state.range(0)), 0x5A);
    std::vector<unsigned char> area(kAreaSize);
    std::vector<unsigned char> out(payload.size());
    for (auto _ : state) {
        for (size_t at = 0; at < payload.size(); at += 40000) {
            const size_t n = std::min<size_t>(40000, payload.size() - at);
            std::memcpy(area.data(), payload.data() + at, n);
            benchmark::ClobberMemory();
            std::memcpy(out.data() + at, area.data(), n);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_LocalConnectionPacket)->Arg(64)->Arg(4096)->Arg(40000)->Arg(200000);
BENCHMARK(BM_CopyInAndOut)->Arg(64)->Arg(4096)->Arg(40000)->Arg(200000);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"BM_LocalConnectionPacket", "BM_CopyInAndOut"}});
}
