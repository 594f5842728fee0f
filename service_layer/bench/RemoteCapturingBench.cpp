// Fetching the whole content of a 1920 x 1080 screen through the remote
// capture client, from a capture server of the same process whose RPC
// server is reached over a socketpair, against a memcpy of the pixels plus
// one socketpair round trip of the answer's size. The server brings into
// the shared bitmap only the tiles of its screen copy that changed since
// the last answer: on this still screen, none.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <vector>

#include "../tests/applicationsharing/SocketBridge.h"
#include "BenchRatio.h"
#include "capture/DisplayDescription.h"
#include "coregraphics/Displays.h"
#include "rpc/RPC_Server.h"
#include "capture/TopLevelWindowInfoList.h"
#include "capture/mac_osx/SingleTopLevelWindowList.h"
#include "applicationsharing/RemoteSystemCapturingClient.h"
#include "applicationsharing/RemoteSystemCapturingServer.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kPixels = size_t{kWidth} * kHeight;
constexpr unsigned int kScreen = service_layer::SingleTopLevelWindowList::kWindowId;
// The screen does not change: the server's screen copy stays good.
constexpr unsigned int kMaxAgeMs = 3600 * 1000;

using remote_capturing_test::SocketBridge;
using service_layer::RemoteSystemCapturingClient;
using service_layer::RemoteSystemCapturingServer;

// Bytes of the content answer that refers to the bitmap the client holds.
size_t gAnswerBytes = 0;

class SubscribingClient : public RemoteSystemCapturingClient {
public:
    using RemoteSystemCapturingClient::RemoteSystemCapturingClient;
    void OnSubscribe(hx::ErrorID error) override
    {
        IExternizable::OnSubscribe(error);
        mSubscribed.set_value();
    }
    std::promise<void> mSubscribed;
};

void ClientFetch(benchmark::State& state)
{
    platform::SetDisplays({{1, CGRectMake(0, 0, kWidth, kHeight)}});
    service_layer::DisplayDescription::ReleaseSingleton();
    hx::windows::TopLevelWindowInfoList::Delete();
    std::vector<uint32_t> pixels(kPixels);
    std::generate(pixels.begin(), pixels.end(), [rng = std::mt19937(1080)]() mutable {
        return static_cast<uint32_t>(rng()) & 0x00FFFFFFu;
    });
    platform::WriteDisplayPixels(1, 0, 0, kWidth, kHeight, pixels.data(), kWidth);

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        state.SkipWithError("no socketpair");
        return;
    }
    sl::RPC_Server* serving = sl::RPC_Server::Create("serving", true, false);
    sl::RPC_Server* client = sl::RPC_Server::Create("client", true, false);
    serving->GetTypeRepository()->OverwriteType("RemoteSystemCapturingServer",
                                                RemoteSystemCapturingServer::GetStaticTypeInfo());
    {
        SocketBridge servingEnd(ends[0]);
        SocketBridge clientEnd(ends[1]);
        servingEnd.Attach(*serving);
        clientEnd.Attach(*client);
        RemoteSystemCapturingServer::AllowRemoteCapturing(serving, servingEnd.mSinkId, true);
        servingEnd.Start();
        clientEnd.Start();

        hx::smart_ptr::Ptr<SubscribingClient> capture(
            new SubscribingClient(hx::smart_ptr::Ptr<sl::RPC_Server>(client), "capture"));
        sl::AdressLabel create(clientEnd.mSinkId);
        create.mObjectPath = "RemoteSystemCapturingServer";
        create.mMethodName = "Create";
        client->RemoteInvoke(create, &RemoteSystemCapturingServer::Create, std::string("capture"));
        std::future<void> subscribed = capture->mSubscribed.get_future();
        capture->Subscribe(clientEnd.mSinkId, false);
        if (subscribed.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            state.SkipWithError("no subscription");
        } else {
            capture->RegisterCapturingRegion(kScreen, hx::Region());
            const hx::Region screen(hx::Rect(0, 0, kWidth, kHeight));
            capture->GetWindowRegionContent(screen, kScreen, kMaxAgeMs, false);
            const size_t before = clientEnd.Texts().size();
            capture->GetWindowRegionContent(screen, kScreen, kMaxAgeMs, false);
            const std::vector<std::string> texts = clientEnd.Texts();
            for (size_t i = before; i < texts.size(); ++i) {
                if (texts[i].find("OnWindowRegionContent") != std::string::npos) {
                    gAnswerBytes = texts[i].size();
                }
            }
            for (auto _ : state) {
                // The changed region stays the whole screen: every answer
                // carries all of its pixels.
                hx::smart_ptr::Ptr<hx::Bitmap> content = capture->GetWindowRegionContent(screen, kScreen, kMaxAgeMs, false);
                if (!content || content->GetClipping().GetRgnBox() != hx::Rect(0, 0, kWidth, kHeight)) {
                    state.SkipWithError("no content");
                    break;
                }
                benchmark::DoNotOptimize(content->Pixels()[kPixels / 2]);
            }
        }
        capture = nullptr;
        servingEnd.Detach(*serving);
        clientEnd.Detach(*client);
        RemoteSystemCapturingServer::AllowRemoteCapturing(serving, servingEnd.mSinkId, false);
    }
    sl::RPC_Server::Destroy(client);
    sl::RPC_Server::Destroy(serving);
}

void MemcpyAndSocketRoundTrip(benchmark::State& state)
{
    const size_t answer = std::max<size_t>(gAnswerBytes, 1);
    std::vector<uint32_t> screen(kPixels, 0x00123456u);
    std::vector<uint32_t> content(kPixels);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        state.SkipWithError("no socketpair");
        return;
    }
    std::vector<char> message(answer, 'x');
    std::vector<char> received(answer);
    const auto transfer = [&](int from, int to) {
        size_t sent = 0;
        while (sent < answer) {
            sent += static_cast<size_t>(::send(from, message.data() + sent, answer - sent, 0));
        }
        size_t got = 0;
        while (got < answer) {
            got += static_cast<size_t>(::recv(to, received.data() + got, answer - got, 0));
        }
    };
    for (auto _ : state) {
        transfer(ends[0], ends[1]);
        std::memcpy(content.data(), screen.data(), kPixels * 4);
        transfer(ends[1], ends[0]);
        benchmark::ClobberMemory();
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

BENCHMARK(ClientFetch)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(MemcpyAndSocketRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"ClientFetch", "MemcpyAndSocketRoundTrip"}});
}
