// The host object following 500 windows of 50 processes as they are created
// and destroyed through OnWindowEvent (no subscriber), against making and
// letting go of the same 550 remotely visible objects (a bare class) with a
// std::map of std::set model of the same grouping.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "../tests/applicationsharing/HostTestSupport.h"
#include "BenchRatio.h"
#include "applicationsharing/ApplicationSharingHostRMI.h"
#include "rpc/RPC_Server.h"
#include "time/LayerTimer.h"

namespace {

using hx::smart_ptr::Ptr;
using Info = hx::windows::TopLevelWindowInfo;

constexpr uint32_t kWindows = 500;
constexpr int64_t kProcesses = 50;

// A timer nobody ticks: the host's poll is registered and never runs.
class StillClock : public hx::LayerTimer::TickSource {
public:
    uint64_t Now() override { return 1000000; }
};

// A remotely visible object of a class with nothing of its own.
class BareShared : public sl::IExternizable {
};

void BM_HostWindowEvents(benchmark::State& state)
{
    StillClock clock;
    hx::LayerTimer timer(16, clock);
    host_test::HostWindowList list;
    sl::RPC_Server* server = sl::RPC_Server::Create("bench", true, false);
    // Made before the windows are listed: each pass adds them all.
    Ptr<service::applicationsharing::ApplicationSharingHostRMI> host(
        new service::applicationsharing::ApplicationSharingHostRMI(
            *server, nullptr, Ptr<service_layer::WindowManagerInterface>(), nullptr, nullptr, nullptr));
    std::vector<Ptr<Info>> windows;
    for (uint32_t handle = 1; handle <= kWindows; ++handle) {
        windows.push_back(list.Put(handle, static_cast<int64_t>(handle) % kProcesses));
    }
    for (auto _ : state) {
        for (Ptr<Info>& window : windows) {
            host->OnWindowEvent(Info::WindowCreated, window);
        }
        for (Ptr<Info>& window : windows) {
            host->OnWindowEvent(Info::WindowDestroyed, window);
        }
    }
    if (!host->mApplicationList.empty()) {
        state.SkipWithError("applications left");
    }
    host = nullptr;
    sl::RPC_Server::Destroy(server);
    state.counters["objects"] = static_cast<double>(kWindows + kProcesses);
}

void BM_BareObjectsAndGroupingModel(benchmark::State& state)
{
    std::vector<uint32_t> handles;
    for (uint32_t handle = 1; handle <= kWindows; ++handle) {
        handles.push_back(handle);
    }
    std::vector<Ptr<BareShared>> objects;
    objects.reserve(kWindows + kProcesses);
    for (auto _ : state) {
        std::map<int64_t, std::set<uint32_t>> model;
        for (uint32_t handle : handles) {
            std::set<uint32_t>& group = model[static_cast<int64_t>(handle) % kProcesses];
            if (group.empty()) {
                objects.emplace_back(new BareShared());
            }
            group.insert(handle);
            objects.emplace_back(new BareShared());
        }
        for (uint32_t handle : handles) {
            const auto group = model.find(static_cast<int64_t>(handle) % kProcesses);
            group->second.erase(handle);
            if (group->second.empty()) {
                model.erase(group);
            }
        }
        objects.clear();
        benchmark::DoNotOptimize(model);
    }
    state.counters["objects"] = static_cast<double>(kWindows + kProcesses);
}

// A loaded machine spoils single runs: the ratio is of the medians, the
// fastest run is shown beside them.
double Fastest(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

void Repeated(benchmark::internal::Benchmark* bench)
{
    bench->Unit(benchmark::kMillisecond)
        ->MinTime(0.5)
        ->Repetitions(9)
        ->ComputeStatistics("min", Fastest)
        ->ReportAggregatesOnly();
}

BENCHMARK(BM_HostWindowEvents)->Apply(Repeated);
BENCHMARK(BM_BareObjectsAndGroupingModel)->Apply(Repeated);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"BM_HostWindowEvents", "BM_BareObjectsAndGroupingModel"}});
}
