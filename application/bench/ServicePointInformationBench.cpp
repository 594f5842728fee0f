// The arguments of a SendServicePointInformation call with 100 user pairs
// (50 receiving, 50 sending) written into a package and read back into
// fresh values, as the call objects do, against a memcpy of the same bytes
// out and back plus filling the same four vectors.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "BenchRatio.h"
#include "facade/ConferenceWireForms.h"
#include "ErrorID.h"
#include "facade/ServicePointInformation.h"
#include "replication/SerialScatterGather.h"

namespace {

constexpr size_t kPairsEachSide = 50;

varno::ServicePointInformation Sample()
{
    varno::ServicePointInformation info;
    for (uint32_t i = 0; i < kPairsEachSide; ++i) {
        info.mReceivingUsers.emplace_back(0x02000001, i);
        info.mReceivingTransfers.emplace_back(0x05000001, i);
        info.mSendingUsers.emplace_back(0x02000002, i);
        info.mSendingTransfers.emplace_back(0x05000002, i);
    }
    info.mServicePoint = varno::Handle(0x04000001, 0x01000001);
    info.mServiceType = 1;
    info.mName = "desktop";
    info.mText = "shared screen";
    return info;
}

void SendServicePointInformationArguments(benchmark::State& state)
{
    const varno::ServicePointInformation info = Sample();
    const varno::Handle servicePoint(0x04000001, 0x01000001);
    for (auto _ : state) {
        sl::SerialScatterGather package;
        package << servicePoint << info << uint32_t{17} << hx::NoError;
        varno::Handle handle;
        varno::ServicePointInformation read;
        uint32_t event = 0;
        hx::ErrorID error = hx::NoError;
        package >> handle >> read >> event >> error;
        benchmark::DoNotOptimize(read.mSendingTransfers.data());
        benchmark::DoNotOptimize(error);
    }
}

void MemcpyAndFillVectors(benchmark::State& state)
{
    const varno::ServicePointInformation info = Sample();
    sl::SerialScatterGather sample;
    sample << varno::Handle() << info << uint32_t{17} << hx::NoError;
    const size_t total = sample.size();
    std::vector<uint8_t> source(total, 1);
    for (auto _ : state) {
        std::vector<uint8_t> wire(total);
        std::memcpy(wire.data(), source.data(), total);
        std::vector<uint8_t> back(total);
        std::memcpy(back.data(), wire.data(), total);
        std::vector<varno::Handle> lists[4];
        for (std::vector<varno::Handle>& list : lists) {
            list.resize(kPairsEachSide);
            std::memcpy(list.data(), back.data(), kPairsEachSide * sizeof(varno::Handle));
        }
        benchmark::DoNotOptimize(lists[3].data());
    }
}

BENCHMARK(SendServicePointInformationArguments);
BENCHMARK(MemcpyAndFillVectors);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"SendServicePointInformationArguments", "MemcpyAndFillVectors"}});
}
