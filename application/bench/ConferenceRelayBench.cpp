// The conference server's relay: 1 MiB in 16 KiB packages on the clipboard
// port from client A's stack through the server to client B's stack, both
// clients entered, against the same packages handed from A's accepted stack
// to B's by a bare forwarding sink on the stack's delivering thread (the
// test connection server alone). The clients' stacks, the loopback sockets
// and the server's stacks are the same in both; the difference is the
// server's work thread and its relay points.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchRatio.h"
#include "clipboard/ClipboardRMI.h"
#include "conference/ConferenceTestPeers.h"
#include "ThreadTestSupport.h"
#include "replication/SerialScatterGather.h"
#include "stack/StackBuilds.h"
#include "support/ConferenceServer.h"

namespace {

constexpr size_t kPackageBytes = 16 * 1024;
constexpr size_t kPackages = 64;
constexpr auto kBound = std::chrono::milliseconds(20000);

uint16_t Port() { return service_layer::ClipboardRMI::ClipboardRMI_fullId.mClassId & 0x3FFF; }

// Writes what connects to it; counts what it gets, or forwards it as the
// relay copies it.
class Plumbing : public al::test::PackagePlumbing {
public:
    void WriteEvent(Package& package) override
    {
        if (mForwardTo) {
            const Package copy = al::test::ConferenceServer::RelayCopy(package);
            mForwardTo->GetWriteEvent(copy->mClassId)(copy);
        }
        ++mReceived;
    }

    Plumbing* mForwardTo = nullptr;
    std::atomic<uint64_t> mReceived{0};
};

struct Client {
    Client() : stack(sl::Create_AUTH_TUNNEL_STACK_W_QOS()) {}
    ~Client()
    {
        stack->Close(hx::sl_UserCancelsConnection);
        hx::test::WaitUntil([this] { return stack->IsClosed(); }, kBound);
        stack->GetTopSourceConnector()->DisconnectAll(peer.mDomain.GetPort());
        stack->GetTopSourceConnector()->DisconnectAll(Port());
        peer.mDomain.DisconnectAll(peer.mDomain.GetPort());
        source.DisconnectAll(Port());
        stack->DeleteThis();
    }
    bool Connect(const sl::CONNECTION_SETTINGS& settings, const std::function<void()>& poll)
    {
        const uint16_t port = peer.mDomain.GetPort();
        stack->GetTopSourceConnector()->ConnectSink(port, peer.mDomain);
        stack->GetTopSourceConnector()->ConnectSink(Port(), sink);
        source.ConnectSink(Port(), *stack->GetTopSinkConnector());
        return stack->Connect(settings) == hx::NoError && hx::test::WaitUntil([&] {
                   poll();
                   return stack->IsConnected();
               }, kBound) && peer.mDomain.ConnectSink(port, *stack->GetTopSinkConnector()) == hx::NoError;
    }
    bool Enter(const std::function<void()>& poll)
    {
        varno::UserInformation user;
        user.mUserName = "bench";
        return peer.DoEnterSessionRequest(varno::SessionSettings(), user) == hx::NoError &&
               hx::test::WaitUntil([&] {
                   poll();
                   return peer.mAnswers.Count() > 0;
               }, kBound);
    }

    sl::ControlConnector* stack;
    al::test::RecordingClient peer;
    Plumbing source;
    Plumbing sink;
};

// Sends the megabyte from a to b; false when it did not all arrive.
bool SendMegabyte(Client& a, Client& b, const std::vector<uint8_t>& bytes)
{
    const uint64_t before = b.sink.mReceived;
    for (size_t i = 0; i < kPackages; ++i) {
        sl::SinkConnector::Package package(new sl::SerialScatterGather());
        package->WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
        package->mClassId = Port();
        a.source.GetWriteEvent(Port())(package);
    }
    return hx::test::WaitUntil([&] { return b.sink.mReceived >= before + kPackages; }, kBound);
}

std::vector<uint8_t> Bytes()
{
    std::vector<uint8_t> bytes(kPackageBytes);
    uint32_t x = 7;
    for (uint8_t& byte : bytes) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

void BM_ConferenceServerRelay(benchmark::State& state)
{
    al::test::ConferenceServer::Options options;
    options.probeFront = false;
    al::test::ConferenceServer server(options, [](const std::string&) {});
    if (!server.Start()) {
        state.SkipWithError("no server");
        return;
    }
    const auto poll = [&] { server.Poll(); };
    {
        Client a;
        Client b;
        if (!a.Connect(server.ClientSettings(), poll) || !a.Enter(poll) || !b.Connect(server.ClientSettings(), poll) ||
            !b.Enter(poll)) {
            state.SkipWithError("no session");
            return;
        }
        const std::vector<uint8_t> bytes = Bytes();
        for (auto _ : state) {
            if (!SendMegabyte(a, b, bytes)) {
                state.SkipWithError("packages lost");
                break;
            }
        }
    }
    server.Stop();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackages * kPackageBytes));
}

void BM_BareForwardingSink(benchmark::State& state)
{
    sl::test::ConnectionServer::Options options;
    options.bare = true;
    sl::test::ConnectionServer server(
        sl::test::ServerKeys::First(),
        [](const std::function<bool()>& condition) { return hx::test::WaitUntil(condition, kBound); }, options);
    if (!server.Start()) {
        state.SkipWithError("no server");
        return;
    }
    {
        Client a;
        Client b;
        if (!a.Connect(server.ClientSettings(), [] {})) {
            state.SkipWithError("no connection");
            return;
        }
        sl::test::ConnectionServer::Client* atA = server.AwaitClient();
        if (!b.Connect(server.ClientSettings(), [] {})) {
            state.SkipWithError("no connection");
            return;
        }
        sl::test::ConnectionServer::Client* atB = server.AwaitClient();
        if (!atA || !atB) {
            state.SkipWithError("not accepted");
            return;
        }
        Plumbing forward;
        Plumbing towardsB;
        forward.mForwardTo = &towardsB;
        towardsB.ConnectSink(Port(), *atB->stack().GetTopSinkConnector());
        atA->stack().GetTopSourceConnector()->ConnectSink(Port(), forward);
        const std::vector<uint8_t> bytes = Bytes();
        for (auto _ : state) {
            if (!SendMegabyte(a, b, bytes)) {
                state.SkipWithError("packages lost");
                break;
            }
        }
        atA->stack().GetTopSourceConnector()->DisconnectSink(Port(), forward);
        towardsB.DisconnectAll(Port());
    }
    server.Stop();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackages * kPackageBytes));
}

BENCHMARK(BM_ConferenceServerRelay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareForwardingSink)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"BM_ConferenceServerRelay", "BM_BareForwardingSink"}});
}
