// The client's whole stack (multiplexer with deflate, QoS, negotiation,
// encryption and authentication over the network layer's direct TCP
// transport) against the test connection server on loopback, each on the
// real 16 ms layer timer of its own process, against plain TCP between two
// threads carrying the same bytes: streams of 64 KiB packages of random and
// of screen-like bytes and of 1 KiB random packages, a 100 MiB file-like
// stream of random bytes in 128 KiB packages, and the round trip of a
// 64-byte package.
//
// The server runs in a child process (this program started again with
// --stack-server); a page of shared memory carries its keys, its port, the
// connection's mode (count or echo) and the bytes it has received, and a
// pipe that the parent holds open keeps it alive.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
constexpr char kServerOption[] = "--stack-server";

// What parent and server share.
struct SharedPage {
    std::atomic<uint64_t> received;
    // Connections whose receiver the server has attached.
    std::atomic<uint32_t> attached;
    std::atomic<uint32_t> echo;
    std::atomic<uint32_t> port;
    std::atomic<uint32_t> failed;
    uint32_t publicKeyBytes;
    uint32_t privateKeyBytes;
    unsigned char publicKey[4096];
    unsigned char privateKey[4096];
};

// Real-time bounded wait: the layer timers run on their own threads here.
bool WaitReal(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// Counts what a stack delivers on the port, into the shared page when given
// one; with a stack to echo to, sends every package back through it.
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
        if (mShared) {
            mShared->received += size;
            return;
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
    SharedPage* mShared = nullptr;

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    uint64_t mBytes = 0;
};

// ---- the server's process

bool ParentGone(int lifeline)
{
    pollfd entry{lifeline, POLLIN, 0};
    return ::poll(&entry, 1, 0) != 0;
}

int ServeStack(SharedPage& shared, int lifeline)
{
    sl::test::ServerKeys keys;
    keys.publicKey.assign(shared.publicKey, shared.publicKey + shared.publicKeyBytes);
    keys.privateKey.assign(shared.privateKey, shared.privateKey + shared.privateKeyBytes);
    sl::bench::TimerScope timer(16);
    // Waits end early once the parent has gone.
    sl::test::ConnectionServer server(keys, [lifeline](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (ParentGone(lifeline) || std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    });
    if (!server.Start()) {
        shared.failed = 1;
        return 1;
    }
    shared.port = server.Port();
    while (!ParentGone(lifeline)) {
        sl::test::ConnectionServer::Client* peer = server.AwaitClient();
        if (!peer) {
            continue;
        }
        Receiver receiver;
        receiver.mShared = &shared;
        peer->stack().GetTopSourceConnector()->ConnectSink(kPort, receiver);
        if (shared.echo.load() != 0) {
            peer->stack().GetTopSinkConnector()->StartReceive(kPort);
            receiver.mEcho = peer->stack().GetTopSinkConnector();
        }
        ++shared.attached;
        while (!peer->IsClosed() && !ParentGone(lifeline)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        peer->stack().GetTopSourceConnector()->DisconnectSink(kPort, receiver);
    }
    server.Stop();
    return 0;
}

// ---- the parent's side

// The server's process, started once for all benchmarks of a run.
class ServerProcess {
public:
    static ServerProcess& Get()
    {
        static ServerProcess process;
        return process;
    }
    SharedPage* Shared() const { return mShared; }
    bool Ready() const { return mShared && mShared->port.load() != 0; }
    const sl::test::ServerKeys& Keys() const { return sl::test::ServerKeys::First(); }

    ~ServerProcess()
    {
        if (mLifeline >= 0) {
            ::close(mLifeline);
        }
        if (mChild > 0) {
            ::waitpid(mChild, nullptr, 0);
        }
    }

private:
    ServerProcess()
    {
        const int page = ::memfd_create("stack-server", 0);
        if (page < 0 || ::ftruncate(page, sizeof(SharedPage)) != 0) {
            return;
        }
        void* mapped = ::mmap(nullptr, sizeof(SharedPage), PROT_READ | PROT_WRITE, MAP_SHARED, page, 0);
        if (mapped == MAP_FAILED) {
            return;
        }
        mShared = new (mapped) SharedPage{};
        const sl::test::ServerKeys& keys = Keys();
        if (keys.publicKey.size() > sizeof(mShared->publicKey) || keys.privateKey.size() > sizeof(mShared->privateKey)) {
            return;
        }
        std::memcpy(mShared->publicKey, keys.publicKey.data(), keys.publicKey.size());
        std::memcpy(mShared->privateKey, keys.privateKey.data(), keys.privateKey.size());
        mShared->publicKeyBytes = static_cast<uint32_t>(keys.publicKey.size());
        mShared->privateKeyBytes = static_cast<uint32_t>(keys.privateKey.size());
        int lifeline[2] = {-1, -1};
        if (::pipe(lifeline) != 0) {
            return;
        }
        // Made before the fork: the child only execs.
        const std::string pageFd = std::to_string(page);
        const std::string lifelineFd = std::to_string(lifeline[0]);
        mChild = ::fork();
        if (mChild == 0) {
            ::close(lifeline[1]);
            ::execl("/proc/self/exe", "ClientStackLoopbackBench", kServerOption, pageFd.c_str(), lifelineFd.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(lifeline[0]);
        ::close(page);
        mLifeline = lifeline[1];
        WaitReal([this] { return mShared->port.load() != 0 || mShared->failed.load() != 0; });
    }

    SharedPage* mShared = nullptr;
    pid_t mChild = -1;
    int mLifeline = -1;
};

// A client stack connected to the server process, with a receiver on the
// port here.
class Connection {
public:
    Connection() : mTimer(16), mClient(sl::Create_AUTH_TUNNEL_STACK_W_QOS())
    {
        ServerProcess::Get().Keys().PinIn(mPinned, sl::test::ConnectionServer::kServerId);
    }
    ~Connection()
    {
        mClient->GetTopSourceConnector()->DisconnectSink(kPort, clientSide);
        mClient->Close(hx::sl_UserCancelsConnection);
        WaitReal([this] { return mClient->IsClosed(); });
        mClient->DeleteThis();
    }

    bool Open(bool echo)
    {
        ServerProcess& server = ServerProcess::Get();
        if (!server.Ready()) {
            return false;
        }
        SharedPage& shared = *server.Shared();
        shared.echo = echo ? 1 : 0;
        mBase = shared.received.load();
        const uint32_t attached = shared.attached.load();
        sl::CONNECTION_SETTINGS settings;
        settings.network_settings.target_address = "127.0.0.1";
        settings.network_settings.target_port = static_cast<int32_t>(shared.port.load());
        settings.network_settings.access = sl::NETWORK_SETTINGS::DIRECT_CONNECTION;
        settings.network_settings.verified = true;
        settings.session_id = sl::test::ConnectionServer::kSessionId;
        settings.server_list = &mPinned;
        settings.server_id = sl::test::ConnectionServer::kServerId;
        if (mClient->Connect(settings) != hx::NoError ||
            !WaitReal([this] { return mClient->IsConnected() || mClient->IsClosed(); }) || !mClient->IsConnected() ||
            !WaitReal([&] { return shared.attached.load() != attached; })) {
            return false;
        }
        mClient->GetTopSourceConnector()->ConnectSink(kPort, clientSide);
        mClient->GetTopSinkConnector()->StartReceive(kPort);
        return true;
    }
    void Send(const Package& prototype)
    {
        Package package(new sl::SerialScatterGather(*prototype));
        mClient->GetTopSinkConnector()->WriteEvent(package);
    }
    // The server's count of this connection's bytes.
    bool WaitForServerBytes(uint64_t bytes)
    {
        const std::atomic<uint64_t>& received = ServerProcess::Get().Shared()->received;
        return WaitReal([&] { return received.load() - mBase >= bytes; });
    }

    Receiver clientSide;

private:
    sl::bench::TimerScope mTimer;
    sl::ServerListMap mPinned;
    sl::ControlConnector* mClient;
    uint64_t mBase = 0;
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
            if (sent >= kWindow && !connection.WaitForServerBytes(sent - kWindow)) {
                return false;
            }
            connection.Send(prototypes[i % prototypes.size()]);
            sent += size;
        }
        if (!connection.WaitForServerBytes(sent)) {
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
    if (argc == 4 && std::strcmp(argv[1], kServerOption) == 0) {
        const int page = std::atoi(argv[2]);
        void* mapped = ::mmap(nullptr, sizeof(SharedPage), PROT_READ | PROT_WRITE, MAP_SHARED, page, 0);
        if (mapped == MAP_FAILED) {
            return 1;
        }
        return ServeStack(*static_cast<SharedPage*>(mapped), std::atoi(argv[3]));
    }
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"BM_ClientStackStream", "BM_PlainStream"},
                                     {"BM_ClientStackFile", "BM_PlainFile"},
                                     {"BM_ClientStackRoundTrip", "BM_PlainRoundTrip"}});
}
