// A domain asks its stack for the outgoing bandwidth as it sends. Between
// the once-a-second reads of the layers' figures that costs a clock read and
// a short lock, against the clock read alone.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BenchRatio.h"
#include "stack/BottomStack.h"
#include "time/Time.h"
#include "../tests/stack/StackTestLayers.h"

namespace {

using Chain = sl::test::FiguresLayer<sl::test::ScriptedLayer>;

void BM_CachedOutgoingBandwidth(benchmark::State& state)
{
    hx::smart_ptr::Ptr<sl::BottomStack<Chain>> stack(new sl::BottomStack<Chain>());
    static_cast<Chain&>(*stack).mFigures = " --SetOutBandwidth 1 52000 950 --SetInBandwidth 61000 1000 --LatencyInMs 40";
    const sl::SinkConnector& sink = *stack;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sink.GetOutgoingBandwidth());
    }
    if (sink.GetOutgoingBandwidth().first != 52000) {
        state.SkipWithError("figures not read");
    }
}

void BM_ClockRead(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(hx::time::time_ms());
    }
}

BENCHMARK(BM_CachedOutgoingBandwidth);
BENCHMARK(BM_ClockRead);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"BM_CachedOutgoingBandwidth", "BM_ClockRead"}});
}
