#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "BenchRatio.h"
#include "Signal.h"

namespace {

struct Receiver : hx::delegate::comfort::CallBack {
    long sum = 0;
    void Add(int v) { sum += v; }
};

// Emission of a signal with state.range(0) member-function slots.
void Signal_Emit(benchmark::State& state)
{
    std::vector<Receiver> receivers(static_cast<size_t>(state.range(0)));
    hx::delegate::signal1<int> sig;
    for (auto& r : receivers) {
        sig.connect(&r, &Receiver::Add);
    }
    for (auto _ : state) {
        sig(1);
    }
    benchmark::DoNotOptimize(receivers.front().sum);
}

// The anchor: a loop over std::function objects calling the same members.
void Function_Loop(benchmark::State& state)
{
    std::vector<Receiver> receivers(static_cast<size_t>(state.range(0)));
    std::vector<std::function<void(int)>> slots;
    for (auto& r : receivers) {
        slots.emplace_back([p = &r](int v) { p->Add(v); });
    }
    for (auto _ : state) {
        for (const auto& slot : slots) {
            slot(1);
        }
    }
    benchmark::DoNotOptimize(receivers.front().sum);
}

BENCHMARK(Signal_Emit)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(Function_Loop)->Arg(1)->Arg(10)->Arg(100);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"Signal_Emit", "Function_Loop"}});
}
