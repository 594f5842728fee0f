// 10,000 invalid 16x16 tiles reported through an export record into its
// change collector, against pixman_region32_union_rect of the same
// rectangles plus one atomic increment each: the cost a content pays per
// reported tile, with the owner's one read of the region that both build.
// Argument 0 reports a 100 x 100 tile area row by row, as a full update
// does; 1 reports tiles at random places of a 1920 x 1088 screen, as
// scattered changes do.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <atomic>
#include <random>
#include <vector>

#include "BenchRatio.h"
#include "applicationsharing/ExportInterface.h"

namespace {

constexpr int kTiles = 10000;
constexpr int kTile = 16;

std::vector<hx::Rect> TileRects(int pattern)
{
    std::vector<hx::Rect> rects;
    std::mt19937 rng(66);
    std::uniform_int_distribution<int> column(0, 1920 / kTile - 1);
    std::uniform_int_distribution<int> row(0, 1088 / kTile - 1);
    for (int i = 0; i < kTiles; ++i) {
        const int x = pattern == 0 ? i % 100 : column(rng);
        const int y = pattern == 0 ? i / 100 : row(rng);
        rects.emplace_back(x * kTile, y * kTile, x * kTile + kTile, y * kTile + kTile);
    }
    return rects;
}

void Ours(benchmark::State& state)
{
    const std::vector<hx::Rect> rects = TileRects(static_cast<int>(state.range(0)));
    service_layer::ExportInterface::ChangeCollector collector;
    const service_layer::ExportInterface owner(&collector, nullptr, 0);
    service_layer::ExportInterface record;
    record.ConnectEvents(owner);
    const hx::Region none;
    record.UpdateVisibleWindowRegion(hx::Point(8, 4), none, none, none, 0, hx::ColorFilter(), true);
    int boxes = 0;
    for (auto _ : state) {
        collector.Clear();
        for (const hx::Rect& r : rects) {
            record.AddRelativeInvalidRect(r);
        }
        // What the owner reads, as the anchor's rectangles are read.
        const hx::Region invalid = collector.GetInvalidRegion();
        benchmark::DoNotOptimize(invalid.Boxes());
        boxes = invalid.NumRects();
    }
    state.counters["boxes"] = boxes;
}

void Pixman(benchmark::State& state)
{
    const std::vector<hx::Rect> rects = TileRects(static_cast<int>(state.range(0)));
    std::atomic<int32_t> changes{0};
    int boxes = 0;
    for (auto _ : state) {
        pixman_region32_t region;
        pixman_region32_init(&region);
        for (const hx::Rect& r : rects) {
            pixman_region32_union_rect(&region, &region, r.left + 8, r.top + 4, kTile, kTile);
            changes.fetch_add(1);
        }
        benchmark::DoNotOptimize(pixman_region32_rectangles(&region, &boxes));
        pixman_region32_fini(&region);
    }
    state.counters["boxes"] = boxes;
}

BENCHMARK(Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(Pixman)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"Ours", "Pixman"}});
}
