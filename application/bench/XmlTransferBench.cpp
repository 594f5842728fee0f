// A 64 KiB XML string through the XML-transfer provider: SendXmlString on
// the viewer's side, over the multiplexer, QoS and negotiation layers of the
// in-memory stack pair, to kXmlStringReceived on the partner's, against a
// bare remote call of handle and string between two plain domains over the
// same pair plus one memcpy of the text (the copy the event's block makes).
// Each side ticks the layer timer until the string has arrived.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "Delegate.h"
#include "ProviderBenchPair.h"
#include "providers/ServiceProviderForXmlTransfer.h"
#include "facade/SessionRecords.h"
#include "reflection/Handle.h"
#include "replication/SerialDomain.h"
#include "replication/SerialRemoteCall.h"

namespace {

using al::bench::BenchPair;

constexpr size_t kTextBytes = 64 * 1024;
// Ticks one string may take to arrive.
constexpr int kTickBound = 1000;

std::string XmlText()
{
    std::string text = "<doc>";
    uint32_t x = 12345;
    while (text.size() < kTextBytes - 6) {
        x = x * 1103515245u + 12345u;
        text += static_cast<char>('a' + (x >> 16) % 26);
        if ((x >> 8) % 13 == 0) {
            text += "<b/>";
        }
    }
    text.resize(kTextBytes - 6);
    return text + "</doc>";
}

class BareStringDomain : public sl::SerialDomain {
public:
    using Call = SerialRemoteCall_2<BareStringDomain, varno::Handle, std::string>;

    BareStringDomain() : SerialDomain(DomainProperty{0}, kNoRateLimit), mCall(this, &BareStringDomain::OnCall) {}
    ~BareStringDomain() override { disconnect_all(); }

    uint16_t GetClassId() const override { return 0x2A03; }
    const std::string& GetName() const override
    {
        static const std::string name = "class BareStringDomain";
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
    void OnCall(varno::Handle&, std::string& text)
    {
        // The one copy the provider's event makes of the text.
        mCopy.resize(text.size() + 1);
        std::memcpy(mCopy.data(), text.data(), text.size());
        mCopy[text.size()] = 0;
        ++mCalls;
    }

    Call mCall;
    std::vector<uint8_t> mCopy;
    uint64_t mCalls = 0;
};

class XmlCounter : public hx::delegate::comfort::CallBack {
public:
    ~XmlCounter() { disconnect_all(); }
    void OnBlock(varno::Handle, varno::Handle, const varno::MemoryBlock& block, varno::EventId, hx::ErrorID, bool)
    {
        mSize = block.mSize;
        ++mCalls;
    }
    uint32_t mSize = 0;
    uint64_t mCalls = 0;
};

template <class Done>
bool TickUntil(BenchPair& pair, Done done)
{
    for (int i = 0; i < kTickBound && !done(); ++i) {
        pair.Tick();
    }
    return done();
}

void BM_XmlTransferString(benchmark::State& state)
{
    BenchPair pair;
    if (!pair.Connected()) {
        state.SkipWithError("no connection");
        return;
    }
    const std::string text = XmlText();
    XmlCounter counter;
    {
        al::ServiceProviderForXmlTransfer sender(nullptr, varno::Handle(0x01000001, 7), varno::Handle(),
                                                 service_layer::XmlServiceRMI::PRIO_HIGH);
        al::ServiceProviderForXmlTransfer receiver(nullptr, varno::Handle(), varno::Handle(0x05000001, 2),
                                                   service_layer::XmlServiceRMI::PRIO_HIGH);
        sender.AddPeerConnection(*pair.mViewer, al::ServiceNodeInterface::SEND);
        receiver.AddPeerConnection(*pair.mPartner, al::ServiceNodeInterface::RECEIVE);
        receiver.mMemoryBlockEvent.connect(&counter, &XmlCounter::OnBlock);
        for (auto _ : state) {
            const uint64_t before = counter.mCalls;
            sender.SendXmlString(text);
            if (!TickUntil(pair, [&] { return counter.mCalls > before; })) {
                state.SkipWithError("string lost");
                break;
            }
        }
        if (counter.mSize != text.size() + 1) {
            state.SkipWithError("wrong size");
        }
        receiver.RemovePeerConnection(*pair.mPartner, al::ServiceNodeInterface::RECEIVE);
        sender.RemovePeerConnection(*pair.mViewer, al::ServiceNodeInterface::SEND);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextBytes));
}

void BM_BareStringCall(benchmark::State& state)
{
    BenchPair pair;
    if (!pair.Connected()) {
        state.SkipWithError("no connection");
        return;
    }
    const std::string text = XmlText();
    {
        BareStringDomain sender;
        BareStringDomain receiver;
        const uint16_t port = sender.GetPort();
        sender.ConnectSink(port, *pair.mClient);
        pair.mServer->ConnectSink(port, receiver);
        const varno::Handle handle(0x01000001, 7);
        for (auto _ : state) {
            const uint64_t before = receiver.mCalls;
            sender.mCall.Update(-1, handle, text);
            if (!TickUntil(pair, [&] { return receiver.mCalls > before; })) {
                state.SkipWithError("call lost");
                break;
            }
        }
        if (receiver.mCopy.size() != text.size() + 1) {
            state.SkipWithError("wrong size");
        }
        pair.mServer->DisconnectSink(port, receiver);
        sender.DisconnectSink(port, *pair.mClient);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextBytes));
}

BENCHMARK(BM_XmlTransferString);
BENCHMARK(BM_BareStringCall);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"BM_XmlTransferString", "BM_BareStringCall"}});
}
