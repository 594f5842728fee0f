// A small remote call (one 32-bit number, a 10-byte package) from the
// sending domain's Update to the handler of every receiving domain, with 1,
// 4 and 16 receivers, against what a plain fan-out would cost per receiver:
// one malloc and free, a mutex, a memcpy of the payload and a virtual call.
// After the runs it prints the marginal cost of each extra receiver and how
// many receivers read the payload from a buffer of their own (0: every one
// reads the sender's bytes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "replication/SerialDomain.h"
#include "replication/SerialRemoteCall.h"

namespace {

class FanOutDomain : public sl::SerialDomain {
public:
    FanOutDomain() : SerialDomain(DomainProperty{}, kNoRateLimit), mCall(this, &FanOutDomain::Handle) {}
    ~FanOutDomain() override { disconnect_all(); }

    uint16_t GetClassId() const override { return 0x0F0F; }
    const std::string& GetName() const override
    {
        static const std::string name = "class FanOutDomain";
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
    void WriteEvent(Package& package) override
    {
        if (mKeepPayload) {
            // Held, so that a copy made for another receiver cannot reuse its buffer.
            mPayload = *package;
        }
        SerialDomain::WriteEvent(package);
    }

    void Handle(uint32_t& value) { mSum += value; }

    SerialRemoteCall_1<FanOutDomain, uint32_t> mCall;
    uint64_t mSum = 0;
    bool mKeepPayload = false;
    // The bytes of the last package received while mKeepPayload is set.
    hx::mem::MemoryAtomList mPayload;
};

// Receivers that read the last call from a payload buffer other than the
// first receiver's.
std::map<int64_t, size_t> gCopiedPayloads;

void BM_RemoteCallFanOut(benchmark::State& state)
{
    const auto sinks = static_cast<size_t>(state.range(0));
    FanOutDomain sender;
    std::vector<std::unique_ptr<FanOutDomain>> receivers;
    for (size_t i = 0; i < sinks; ++i) {
        receivers.push_back(std::make_unique<FanOutDomain>());
        if (sender.ConnectSink(sender.GetPort(), *receivers.back()) != hx::NoError) {
            state.SkipWithError("receiver not connected");
            return;
        }
    }
    uint32_t value = 0;
    for (auto _ : state) {
        if (sender.mCall.Update(-1, ++value) != hx::NoError) {
            state.SkipWithError("call not sent");
            return;
        }
    }
    for (const auto& receiver : receivers) {
        benchmark::DoNotOptimize(receiver->mSum);
        receiver->mKeepPayload = true;
    }
    sender.mCall.Update(-1, ++value);
    std::set<const uint8_t*> buffers;
    for (const auto& receiver : receivers) {
        buffers.insert(receiver->mPayload.size() ? receiver->mPayload.begin().data() : nullptr);
    }
    gCopiedPayloads[state.range(0)] = buffers.size() - 1;
}

class Handler {
public:
    virtual ~Handler() = default;
    virtual void Call(const uint8_t* payload) = 0;
};

class SumHandler : public Handler {
public:
    void Call(const uint8_t* payload) override
    {
        uint32_t value;
        std::memcpy(&value, payload + 6, sizeof(value));
        mSum += value;
    }
    uint64_t mSum = 0;
};

void BM_PlainFanOut(benchmark::State& state)
{
    const auto sinks = static_cast<size_t>(state.range(0));
    std::vector<std::unique_ptr<Handler>> handlers;
    for (size_t i = 0; i < sinks; ++i) {
        handlers.push_back(std::make_unique<SumHandler>());
    }
    std::mutex mutex;
    uint8_t payload[10] = {0, 0, 0, 0, 0, 3};
    uint32_t value = 0;
    for (auto _ : state) {
        ++value;
        std::memcpy(payload + 6, &value, sizeof(value));
        for (auto& handler : handlers) {
            auto* copy = static_cast<uint8_t*>(std::malloc(sizeof(payload)));
            std::lock_guard<std::mutex> guard(mutex);
            std::memcpy(copy, payload, sizeof(payload));
            benchmark::DoNotOptimize(copy);
            Handler* target = handler.get();
            benchmark::DoNotOptimize(target);
            target->Call(copy);
            std::free(copy);
        }
    }
    for (auto& handler : handlers) {
        benchmark::DoNotOptimize(static_cast<SumHandler&>(*handler).mSum);
    }
}

BENCHMARK(BM_RemoteCallFanOut)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_PlainFanOut)->Arg(1)->Arg(4)->Arg(16);

// The cost of each receiver beyond the first, from the runs with 1 and 16.
void PrintMarginal(const hx::bench::RatioReporter& reporter, const std::string& name)
{
    const auto& times = reporter.Times();
    const auto one = times.find(name + "/1");
    const auto sixteen = times.find(name + "/16");
    if (one != times.end() && sixteen != times.end()) {
        std::printf("marginal cost per extra receiver, %s: %.1f ns\n", name.c_str(),
                    (sixteen->second - one->second) / 15);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    hx::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_RemoteCallFanOut", "BM_PlainFanOut");
    PrintMarginal(reporter, "BM_RemoteCallFanOut");
    PrintMarginal(reporter, "BM_PlainFanOut");
    for (const auto& [sinks, copied] : gCopiedPayloads) {
        std::printf("receivers with a payload copy of their own, %lld receivers: %zu\n",
                    static_cast<long long>(sinks), copied);
    }
    benchmark::Shutdown();
    return 0;
}
