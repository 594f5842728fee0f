// A remote-mouse event through the overlay provider: raised on the viewer's
// signal, sent over the multiplexer, QoS and negotiation layers of the
// in-memory stack pair and raised on the partner's pointer signal, against
// a bare remote call of the same three arguments between two plain domains
// over the same pair, each one tick of the layer timer per event.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "BenchRatio.h"
#include "ProviderBenchPair.h"
#include "providers/ServiceProviderForRemoteOverlayPeer.h"
#include "graphic/Rect.h"
#include "reflection/ClassVersion.h"
#include "reflection/Handle.h"
#include "reflection/VarnoHandleManager.h"
#include "remote_control/InputEvents.h"
#include "replication/SerialDomain.h"
#include "replication/SerialRemoteCall.h"

namespace {

namespace ie = service_layer::InputEvents;
using al::bench::BenchPair;

// A domain whose one remote call has the pointer call's arguments.
class BareCallDomain : public sl::SerialDomain {
public:
    using Call = SerialRemoteCall_3<BareCallDomain, varno::Handle, ie::MODIFIERS, hx::Point>;

    BareCallDomain() : SerialDomain(DomainProperty{7}, kNoRateLimit), mCall(this, &BareCallDomain::OnCall) {}
    ~BareCallDomain() override { disconnect_all(); }

    uint16_t GetClassId() const override { return 0x2A02; }
    const std::string& GetName() const override
    {
        static const std::string name = "class BareCallDomain";
        return name;
    }
    void Serialize(sl::SerialScatterGather& package) const override
    {
        package.mDomain->SerializeStaticObject(mCall, package);
    }
    void Deserialize(sl::SerialScatterGather& package) override
    {
        package.mDomain->DeserializeStaticObject(mCall, package);
    }
    void OnCall(varno::Handle&, ie::MODIFIERS&, hx::Point& point) { mLast = point; ++mCalls; }

    Call mCall;
    hx::Point mLast;
    uint64_t mCalls = 0;
};

class PointerCounter : public hx::delegate::comfort::CallBack {
public:
    ~PointerCounter() { disconnect_all(); }
    void OnPointer(varno::Handle, ie::MODIFIERS, hx::Point point, unsigned char, bool)
    {
        mLast = point;
        ++mCalls;
    }
    hx::Point mLast;
    uint64_t mCalls = 0;
};

void BM_OverlayProviderPointer(benchmark::State& state)
{
    BenchPair pair;
    if (!pair.Connected()) {
        state.SkipWithError("no connection");
        return;
    }
    hx::VarnoHandleManager viewerHandles;
    hx::VarnoHandleManager partnerHandles;
    PointerCounter counter;
    {
        al::ServiceProviderForRemoteOverlayPeer sender(nullptr, varno::Handle(), viewerHandles);
        al::ServiceProviderForRemoteOverlayPeer receiver(nullptr, varno::Handle(), partnerHandles);
        sender.AddPeerConnection(*pair.mViewer, al::ServiceNodeInterface::SEND);
        receiver.AddPeerConnection(*pair.mPartner, al::ServiceNodeInterface::RECEIVE);
        receiver.mChannel.mPointerEvent.connect(&counter, &PointerCounter::OnPointer);
        receiver.StartReceiving();
        sender.StartSending();
        int32_t i = 0;
        for (auto _ : state) {
            ie::GetRemoteMouseEvent()(varno::Handle(), ie::rfbButton1MaskDown, 0, hx::Point(i & 1023, 7));
            pair.Tick();
            ++i;
        }
        sender.StopSending();
        if (counter.mCalls != static_cast<uint64_t>(state.iterations())) {
            state.SkipWithError("pointers lost");
        }
        receiver.RemovePeerConnection(*pair.mPartner, al::ServiceNodeInterface::RECEIVE);
        sender.RemovePeerConnection(*pair.mViewer, al::ServiceNodeInterface::SEND);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_BareRemoteCall(benchmark::State& state)
{
    BenchPair pair;
    if (!pair.Connected()) {
        state.SkipWithError("no connection");
        return;
    }
    {
        BareCallDomain sender;
        BareCallDomain receiver;
        const uint16_t port = sender.GetPort();
        sender.ConnectSink(port, *pair.mClient);
        pair.mServer->ConnectSink(port, receiver);
        const varno::Handle handle;
        int32_t i = 0;
        for (auto _ : state) {
            sender.mCall.Update(-1, handle, ie::rfbButton1MaskDown, hx::Point(i & 1023, 7));
            pair.Tick();
            ++i;
        }
        if (receiver.mCalls != static_cast<uint64_t>(state.iterations())) {
            state.SkipWithError("calls lost");
        }
        pair.mServer->DisconnectSink(port, receiver);
        sender.DisconnectSink(port, *pair.mClient);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_OverlayProviderPointer);
BENCHMARK(BM_BareRemoteCall);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"BM_OverlayProviderPointer", "BM_BareRemoteCall"}});
}
