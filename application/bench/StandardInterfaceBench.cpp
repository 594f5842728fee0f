// The session component's facade in front of a transfer's provider: a
// 1 KiB XML string through XmlBasedServices_SendXmlString and a property
// read through Services_GetServicePropertyAsInt, against the same calls
// made on the provider directly, in the same run. The string goes over the
// in-memory stack pair and is ticked until the partner's provider has it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "Delegate.h"
#include "ProviderBenchPair.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "providers/ServiceProviderForXmlTransfer.h"
#include "facade/SessionRecords.h"
#include "engine/StandardInterface.h"
#include "reflection/Handle.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace {

using al::bench::BenchPair;

constexpr size_t kXmlBytes = 1024;
constexpr int kArrivalTickBound = 1000;
const varno::Handle kXmlPoint(0x04000002, (9u << 24) | 1);
const varno::Handle kDesktopPoint(0x04000002, (1u << 24) | 2);

class ArrivalCounter : public hx::delegate::comfort::CallBack {
public:
    ~ArrivalCounter() { disconnect_all(); }
    void OnBlock(varno::Handle, varno::Handle, const varno::MemoryBlock&, varno::EventId, hx::ErrorID, bool)
    {
        ++mCalls;
    }
    uint64_t mCalls = 0;
};

// A component on the pair's client end, the main thread adopted for its
// clipboard provider, and a receiving XML provider on the partner's end.
class ComponentBench {
public:
    ComponentBench()
    {
        mLoop.AssignCurrentThread2();
        hx::smart_ptr::Ptr<sl::ControlConnector> stack = mPair.mClientStack;
        mComponent = std::make_unique<varno::VarnoComponent>(nullptr, nullptr, false, [stack] { return stack; });
        mComponent->StreamServices_StartTransferToServicePoint(kXmlPoint, mXmlTransfer);
        mComponent->StreamServices_StartTransferToServicePoint(kDesktopPoint, mDesktopTransfer);
        mReceiver.AddPeerConnection(*mPair.mPartner, al::ServiceNodeInterface::RECEIVE);
        mReceiver.mMemoryBlockEvent.connect(&mArrivals, &ArrivalCounter::OnBlock);
        mText = "<doc>" + std::string(kXmlBytes - 11, 'x') + "</doc>";
    }
    ~ComponentBench()
    {
        mReceiver.RemovePeerConnection(*mPair.mPartner, al::ServiceNodeInterface::RECEIVE);
        mComponent.reset();
        mLoop.EndForAssignedThread();
    }
    bool Ready() const { return mPair.Connected() && mComponent->GetConstructionResult() == hx::NoError; }
    bool Arrived(uint64_t before)
    {
        for (int i = 0; i < kArrivalTickBound && mArrivals.mCalls == before; ++i) {
            mPair.Tick();
        }
        return mArrivals.mCalls > before;
    }
    al::ServiceProviderForXmlTransfer* XmlProvider()
    {
        varno::TransferConnectionDescriptor record;
        mComponent->FindTransfer(mXmlTransfer, record);
        return mComponent->GetServiceFactory().XmlProviderOf(record.mProvider);
    }

    BenchPair mPair;
    hx::MessageLoop mLoop;
    std::unique_ptr<varno::VarnoComponent> mComponent;
    al::ServiceProviderForXmlTransfer mReceiver{nullptr, varno::Handle(), varno::Handle(0x05000001, 2),
                                                service_layer::XmlServiceRMI::PRIO_HIGH};
    ArrivalCounter mArrivals;
    varno::Handle mXmlTransfer;
    varno::Handle mDesktopTransfer;
    std::string mText;
};

template <class Send>
void RunXml(benchmark::State& state, ComponentBench& bench, Send send)
{
    for (auto _ : state) {
        const uint64_t before = bench.mArrivals.mCalls;
        send();
        if (!bench.Arrived(before)) {
            state.SkipWithError("string lost");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kXmlBytes));
}

void BM_FacadeSendXmlString(benchmark::State& state)
{
    ComponentBench bench;
    if (!bench.Ready()) {
        state.SkipWithError("no component");
        return;
    }
    RunXml(state, bench, [&] { bench.mComponent->XmlBasedServices_SendXmlString(bench.mXmlTransfer, bench.mText); });
}

void BM_ProviderSendXmlString(benchmark::State& state)
{
    ComponentBench bench;
    al::ServiceProviderForXmlTransfer* provider = bench.Ready() ? bench.XmlProvider() : nullptr;
    if (!provider) {
        state.SkipWithError("no component");
        return;
    }
    RunXml(state, bench, [&] { provider->SendXmlString(bench.mText); });
}

void BM_FacadeGetPropertyAsInt(benchmark::State& state)
{
    ComponentBench bench;
    if (!bench.Ready()) {
        state.SkipWithError("no component");
        return;
    }
    // Made once, as on the provider's side: the loop times the call alone.
    const std::string name = "DesktopWidth";
    int value = 0;
    for (auto _ : state) {
        bench.mComponent->Services_GetServicePropertyAsInt(bench.mDesktopTransfer, name, value);
        benchmark::DoNotOptimize(value);
    }
}

void BM_ProviderGetPropertyAsInt(benchmark::State& state)
{
    ComponentBench bench;
    al::ServiceProviderForDesktopTransfer* provider =
        bench.Ready() ? bench.mComponent->GetServiceProviderForDesktopTransfer() : nullptr;
    if (!provider) {
        state.SkipWithError("no component");
        return;
    }
    const std::string name = "DesktopWidth";
    int value = 0;
    for (auto _ : state) {
        provider->GetPropertyAsInt(name, value);
        benchmark::DoNotOptimize(value);
    }
}

// A loaded machine spoils single runs: the ratio is of the medians, the
// fastest run is shown beside them.
double Fastest(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

void Repeated(benchmark::internal::Benchmark* bench)
{
    bench->MinTime(0.3)->Repetitions(9)->ComputeStatistics("min", Fastest)->ReportAggregatesOnly();
}

BENCHMARK(BM_FacadeSendXmlString)->Apply(Repeated);
BENCHMARK(BM_ProviderSendXmlString)->Apply(Repeated);
BENCHMARK(BM_FacadeGetPropertyAsInt)->Apply(Repeated);
BENCHMARK(BM_ProviderGetPropertyAsInt)->Apply(Repeated);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"BM_FacadeSendXmlString", "BM_ProviderSendXmlString"},
                                     {"BM_FacadeGetPropertyAsInt", "BM_ProviderGetPropertyAsInt"}});
}
