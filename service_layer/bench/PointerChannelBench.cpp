// The overlay pointer's path: a viewer mouse event through SendMouseEvent,
// over the joined clients, to the partner's mPointerEvent, against the bare
// pointer call's Update with the same arguments over the same pair. The
// partner receives, moves the point by the desktop's origin and raises the
// signal in both.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BenchRatio.h"
#include "Delegate.h"
#include "pointer/RemoteOverlayPeerClient.h"

namespace {

namespace ie = service_layer::InputEvents;
using service_layer::RemoteOverlayPeerClient;

constexpr varno::Handle kViewerUser{0x01000001, 7};

class PointerCount : public hx::delegate::comfort::CallBack {
public:
    ~PointerCount() { disconnect_all(); }
    void OnPointer(varno::Handle, ie::MODIFIERS, hx::Point, unsigned char, bool) { ++mCount; }
    uint64_t mCount = 0;
};

struct JoinedClients {
    JoinedClients() : sender(kViewerUser), partner(varno::Handle())
    {
        sender.ConnectSink(sender.GetPort(), partner);
        sender.mSending = true;
        partner.mReceiving = true;
        partner.mPointerEvent.connect(&count, &PointerCount::OnPointer);
    }
    ~JoinedClients() { sender.DisconnectSink(sender.GetPort(), partner); }
    static hx::Point Position(uint32_t n) { return hx::Point(static_cast<int32_t>(n % 1024), 300); }

    RemoteOverlayPeerClient sender;
    RemoteOverlayPeerClient partner;
    PointerCount count;
};

void ViewerEventToPartnerSignal(benchmark::State& state)
{
    JoinedClients clients;
    uint32_t n = 0;
    for (auto _ : state) {
        clients.sender.SendMouseEvent(varno::Handle(), ie::rfbNone, 0, JoinedClients::Position(++n));
    }
    benchmark::DoNotOptimize(clients.count.mCount);
    state.SetItemsProcessed(state.iterations());
}

void BarePointerCallUpdate(benchmark::State& state)
{
    JoinedClients clients;
    uint32_t n = 0;
    for (auto _ : state) {
        clients.sender.mMouseCall.Update(-1, kViewerUser, ie::rfbNone, JoinedClients::Position(++n));
    }
    benchmark::DoNotOptimize(clients.count.mCount);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ViewerEventToPartnerSignal);
BENCHMARK(BarePointerCallUpdate);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"ViewerEventToPartnerSignal", "BarePointerCallUpdate"}});
}
