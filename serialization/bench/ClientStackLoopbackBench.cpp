// The client's whole stack (multiplexer with deflate, QoS, negotiation,
// encryption and authentication over the network layer's direct TCP
// transport) against the test connection server on loopback, on the real
// 16 ms layer timer, against plain TCP between two threads carrying the same
// bytes: streams of 64 KiB packages of random and of screen-like bytes and
// of 1 KiB random packages, a 100 MiB file-like stream of random bytes in
// 128 KiB packages, and the round trip of a 64-byte package.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchRatio.h"
#include "LoopbackBenchSupport.h"
#include "ScreenLikeBytes.h"
#include "replication/SerialScatterGather.h"
#include "replication/SinkConnector.h"
#include "../tests/support/ConnectionServer.h"

namespace {

using sl::bench::Package;

constexpr uint16_t kPort = 0x0B01;

// Real-time bounded wait: the layer timer runs on its own thread here.
bool WaitReal(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Counts what a stack delivers on the port; with a stack to echo to, sends
// every package back through it.
class Receiver : public sl::SinkConnector {
public:
    ~Receiver() override { disconnect_all(); }
    uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(Package& package) override
    {
        const uint32_t size = package->size();
        if (mEcho) {
            Package back(new sl::SerialScatterGather(*package));
            back->mClassId = kPort;
            mEcho->WriteEvent(back);
        }
        std::lock_guard<std::mutex> guard(mMutex);
        mBytes += size;
        mChanged.notify_all();
    }
    bool WaitForBytes(uint64_t bytes)
    {
        std::unique_lock<std::mutex> guard(mMutex);
        return mChanged.wait_for(guard, std::chrono::seconds(30), [&] { return mBytes >= bytes; });
    }

    sl::SinkConnector* mEcho = nullptr;

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    uint64_t mBytes = 0;
};

// A client stack connected to the server, with receivers on the port at
// both ends.
class Connection {
public:
    Connection()
        : mTimer(16), mServer(sl::test::ServerKeys::First(), &WaitReal), mClient(sl::Create_AUTH_TUNNEL_STACK_W_QOS())
    {
    }
    ~Connection()
    {
        mClient->GetTopSourceConnector()->DisconnectSink(kPort, clientSide);
        if (mPeer) {
            mPeer->stack().GetTopSourceConnector()->DisconnectSink(kPort, serverSide);
        }
        mClient->Close(hx::sl_UserCancelsConnection);
        WaitReal([this] { return mClient->IsClosed(); });
        mServer.Stop();
        mClient->DeleteThis();
    }

    bool Open(bool echo)
    {
        if (!mServer.Start() || mClient->Connect(mServer.ClientSettings()) != hx::NoError ||
            !WaitReal([this] { return mClient->IsConnected() || mClient->IsClosed(); }) || !mClient->IsConnected()) {
            return false;
        }
        mPeer = mServer.AwaitClient();
        if (!mPeer) {
            return false;
        }
        mPeer->stack().GetTopSourceConnector()->ConnectSink(kPort, serverSide);
        mClient->GetTopSourceConnector()->ConnectSink(kPort, clientSide);
        mClient->GetTopSinkConnector()->StartReceive(kPort);
        if (echo) {
            mPeer->stack().GetTopSinkConnector()->StartReceive(kPort);
            serverSide.mEcho = mPeer->stack().GetTopSinkConnector();
        }
        return true;
    }
    void Send(const Package& prototype)
    {
        Package package(new sl::SerialScatterGather(*prototype));
        mClient->GetTopSinkConnector()->WriteEvent(package);
    }

    Receiver clientSide;
    Receiver serverSide;

private:
    sl::bench::TimerScope mTimer;
    sl::test::ConnectionServer mServer;
    sl::ControlConnector* mClient;
    sl::test::ConnectionServer::Client* mPeer = nullptr;
};

enum Content : int64_t { kRandom = 0, kScreenLike = 1 };

Package Prototype(uint32_t size, int64_t content = kScreenLike, uint32_t seed = 7)
{
    Package package(new sl::SerialScatterGather());
    package->mClassId = kPort;
    const std::string bytes =
        content == kRandom ? sl::bench::RandomBytes(size, seed + 1) : sl::bench::ScreenLikeBytes(size, seed);
    package->WriteBytes(bytes.data(), size);
    return package;
}

// Bytes sent and not yet delivered at the server, at most: enough to keep
// every stage busy, as an application with flow control of its own would.
constexpr uint64_t kWindow = 8u << 20;
constexpr uint64_t kFileBytes = 100u << 20;
constexpr uint32_t kFilePackage = 128u << 10;

uint64_t VolumeOf(uint32_t size)
{
    return size >= sl::bench::kChunk ? 32u << 20 : 4u << 20;
}

// Streams volume bytes in packages made from the prototypes, in turn, per
// iteration; false when the server stopped receiving.
bool StreamThrough(benchmark::State& state, Connection& connection, const std::vector<Package>& prototypes,
                   uint64_t volume)
{
    const uint32_t size = prototypes.front()->size();
    uint64_t sent = 0;
    for (auto _ : state) {
        const uint64_t end = sent + volume;
        for (size_t i = 0; sent < end; ++i) {
            if (sent >= kWindow && !connection.serverSide.WaitForBytes(sent - kWindow)) {
                return false;
            }
            connection.Send(prototypes[i % prototypes.size()]);
            sent += size;
        }
        if (!connection.serverSide.WaitForBytes(sent)) {
            return false;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(sent));
    return true;
}

// Arguments: content, package size.
void BM_ClientStackStream(benchmark::State& state)
{
    Connection connection;
    if (!connection.Open(false)) {
        state.SkipWithError("the client stack did not connect");
        return;
    }
    const auto size = static_cast<uint32_t>(state.range(1));
    if (!StreamThrough(state, connection, {Prototype(size, state.range(0))}, VolumeOf(size))) {
        state.SkipWithError("bytes lost");
    }
}

void BM_PlainStream(benchmark::State& state)
{
    const auto size = static_cast<uint32_t>(state.range(1));
    sl::bench::PlainVolume(state, size, VolumeOf(size));
}

void BM_ClientStackFile(benchmark::State& state)
{
    Connection connection;
    if (!connection.Open(false)) {
        state.SkipWithError("the client stack did not connect");
        return;
    }
    std::vector<Package> file;
    for (uint32_t i = 0; i < 8; ++i) {
        file.push_back(Prototype(kFilePackage, kRandom, i));
    }
    if (!StreamThrough(state, connection, file, kFileBytes)) {
        state.SkipWithError("bytes lost");
    }
}

void BM_PlainFile(benchmark::State& state) { sl::bench::PlainVolume(state, kFilePackage, kFileBytes); }

void BM_ClientStackRoundTrip(benchmark::State& state)
{
    Connection connection;
    if (!connection.Open(true)) {
        state.SkipWithError("the client stack did not connect");
        return;
    }
    const Package ping = Prototype(sl::bench::kPing);
    uint64_t expected = 0;
    for (auto _ : state) {
        connection.Send(ping);
        expected += sl::bench::kPing;
        if (!connection.clientSide.WaitForBytes(expected)) {
            state.SkipWithError("no answer");
            break;
        }
    }
}

void BM_PlainRoundTrip(benchmark::State& state) { sl::bench::PlainRoundTrip(state, false); }

void StreamArgs(benchmark::internal::Benchmark* b)
{
    b->Args({kRandom, sl::bench::kChunk})->Args({kScreenLike, sl::bench::kChunk})->Args({kRandom, 1024});
    b->ArgNames({"screen", "size"})->UseRealTime();
}

BENCHMARK(BM_ClientStackStream)->Apply(StreamArgs);
BENCHMARK(BM_PlainStream)->Apply(StreamArgs);
BENCHMARK(BM_ClientStackFile)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PlainFile)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ClientStackRoundTrip)->UseRealTime();
BENCHMARK(BM_PlainRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"BM_ClientStackStream", "BM_PlainStream"},
                                     {"BM_ClientStackFile", "BM_PlainFile"},
                                     {"BM_ClientStackRoundTrip", "BM_PlainRoundTrip"}});
}
