// The controller's path of one pointer move: from the viewer's remote mouse
// signal through the joined Mac peers to the event the controlled side's
// input sink records, against the bare mouse call's Update with the same
// arguments over the same pair. The controlled side injects in both. On a
// loaded machine --benchmark_enable_random_interleaving=true with a dozen
// repetitions keeps the two sides comparable.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iostream>

#include "BenchRatio.h"
#include "coregraphics/InputSink.h"
#include "remote_control/mac_osx/InputEvents_macosx.h"
#include "remote_control/mac_osx/RemoteControlPeerClient_macosx.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace {

namespace ie = service_layer::InputEvents;
using service_layer::RemoteControlPeerClient_macosx;

constexpr varno::Handle kViewerUser{0x01000001, 7};
// The sink's record is dropped this often, so that neither side measures a
// growing vector.
constexpr uint32_t kRecordLimit = 4096;

// The viewer's domain sends to the controlled peer, which allows the viewer's
// user; the benchmark's thread is the main thread, so injected pointer
// events are posted at once.
struct JoinedPeers {
    JoinedPeers() : viewer(false), controlled(false)
    {
        AdoptMainThread();
        std::cout.setstate(std::ios::badbit);
        platform::ResetInputSink();
        viewer.ConnectSink(viewer.GetPort(), controlled);
        viewer.SetOwnHandle(kViewerUser);
        controlled.AllowRemoteControl(kViewerUser);
        viewer.StartRemoteControling();
    }
    ~JoinedPeers()
    {
        viewer.StopRemoteControling();
        controlled.DenyRemoteControl();
        viewer.DisconnectSink(viewer.GetPort(), controlled);
        std::cout.clear();
        platform::ResetInputSink();
    }
    // Positions differ from one move to the next: a repeat is not sent.
    static hx::Point Position(uint32_t n) { return hx::Point(static_cast<int32_t>(n % 1024), 300); }
    static void Recorded(uint32_t n)
    {
        if (n % kRecordLimit == 0) {
            platform::ClearPostedInputEvents();
        }
    }

    // One main-thread loop for the whole program.
    static void AdoptMainThread()
    {
        static hx::MessageLoop* const loop = [] {
            auto* adopted = new hx::MessageLoop();
            adopted->AssignCurrentThread2();
            return adopted;
        }();
        (void)loop;
    }

    RemoteControlPeerClient_macosx viewer;
    RemoteControlPeerClient_macosx controlled;
};

void ViewerSignalToSink(benchmark::State& state)
{
    JoinedPeers peers;
    ie::RemoteMouseEvent& signal = ie::GetRemoteMouseEvent();
    uint32_t n = 0;
    for (auto _ : state) {
        signal(varno::Handle(), ie::rfbNone, 0, JoinedPeers::Position(++n));
        JoinedPeers::Recorded(n);
    }
    state.SetItemsProcessed(state.iterations());
}

void BareMouseCallUpdate(benchmark::State& state)
{
    JoinedPeers peers;
    const short wheel = 0;
    uint32_t n = 0;
    for (auto _ : state) {
        peers.viewer.mMouseCall.Update(-1, kViewerUser, ie::rfbNone, JoinedPeers::Position(++n), wheel);
        JoinedPeers::Recorded(n);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ViewerSignalToSink);
BENCHMARK(BareMouseCallUpdate);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"ViewerSignalToSink", "BareMouseCallUpdate"}});
}
