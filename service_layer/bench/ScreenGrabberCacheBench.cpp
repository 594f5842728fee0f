// The screen grabber cache on a full-HD screen: one polling refresh of the
// update event generator against memcmp of the same lines, and a grab of a
// region with 5 % changed tiles against memcpy of those tiles plus one copy
// of the region. Each runs with both back ends of the screen grabber.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "BenchRatio.h"
#include "capture/DisplayDescription.h"
#include "coregraphics/Displays.h"
#include "applicationsharing/ScreenGrabberCache.h"
#include "applicationsharing/ScreenUpdateEventGenerator.h"
#include "system/SystemSymbols.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kTile = 32;
constexpr size_t kPixels = size_t{kWidth} * kHeight;

std::vector<uint32_t> RandomPixels(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint32_t> pixels(kPixels);
    for (uint32_t& p : pixels) {
        p = static_cast<uint32_t>(rng()) & 0x00FFFFFFu;
    }
    return pixels;
}

// A full-HD main display of random pixels; argument 0 reads it through the
// display images, 1 through OpenGL.
void UseScreen(const benchmark::State& state)
{
    platform::SetSystemSymbolMissing("CGDisplayCreateImageForRect", state.range(0) == 1);
    platform::SetDisplays({{1, CGRectMake(0, 0, kWidth, kHeight)}});
    service_layer::DisplayDescription::ReleaseSingleton();
    const std::vector<uint32_t> pixels = RandomPixels(1080);
    platform::WriteDisplayPixels(1, 0, 0, kWidth, kHeight, pixels.data(), kWidth);
}

// The line inside each tile row that the phase's refresh scans.
uint32_t LineOffset(uint32_t phase)
{
    return phase % 2 ? phase / 2 + kTile / 2 : phase / 2;
}

void PollingRefresh(benchmark::State& state)
{
    UseScreen(state);
    service_layer::ScreenGrabberCache cache;
    cache.Init();
    cache.CompleteScan();
    service_layer::ScreenUpdateEventGenerator generator(&cache);
    generator.Start();
    for (int i = 0; i < 2; ++i) {
        generator.Refresh();  // reports and flushes the first pending set
    }
    for (auto _ : state) {
        generator.Refresh();
    }
}

void MemcmpOfTheSameLines(benchmark::State& state)
{
    const std::vector<uint32_t> screen = RandomPixels(1080);
    const std::vector<uint32_t> copy = screen;
    uint32_t phase = 0;
    int equal = 0;
    for (auto _ : state) {
        phase = phase == kTile ? 0 : phase + 1;
        for (uint32_t y = LineOffset(phase); y < kHeight; y += kTile) {
            equal += std::memcmp(screen.data() + size_t{y} * kWidth, copy.data() + size_t{y} * kWidth, kWidth * 4) == 0;
        }
        benchmark::DoNotOptimize(equal);
    }
}

// Every twentieth tile of a 1024 x 768 region.
constexpr int kRegionLeft = 256;
constexpr int kRegionTop = 128;
constexpr int kRegionWidth = 1024;
constexpr int kRegionHeight = 768;

std::vector<hx::Rect> ChangedTiles()
{
    std::mt19937 rng(5);
    std::vector<hx::Rect> tiles;
    for (int y = kRegionTop; y < kRegionTop + kRegionHeight; y += kTile) {
        for (int x = kRegionLeft; x < kRegionLeft + kRegionWidth; x += kTile) {
            if (rng() % 20 == 0) {
                tiles.emplace_back(x, y, x + kTile, y + kTile);
            }
        }
    }
    return tiles;
}

void GrabWithChangedTiles(benchmark::State& state)
{
    UseScreen(state);
    service_layer::ScreenGrabberCache cache;
    cache.Init();
    const hx::Region region(hx::Rect(kRegionLeft, kRegionTop, kRegionLeft + kRegionWidth, kRegionTop + kRegionHeight));
    hx::Bitmap bitmap(kRegionWidth, kRegionHeight, false, 0);
    const hx::Point dest(-kRegionLeft, -kRegionTop);
    hx::Region changed;
    cache.Grab(region, changed, dest, bitmap, 1000000);
    const std::vector<hx::Rect> tiles = ChangedTiles();
    hx::Region injected;
    for (const hx::Rect& tile : tiles) {
        injected.AddRect(tile);
    }
    for (auto _ : state) {
        cache.InjectUpdate(injected);
        changed.Clear();
        cache.Grab(region, changed, dest, bitmap, 1000000);
        benchmark::DoNotOptimize(bitmap.Pixels());
    }
    state.counters["tiles"] = static_cast<double>(tiles.size());
}

void MemcpyOfTheTilesAndTheRegion(benchmark::State& state)
{
    const std::vector<uint32_t> screen = RandomPixels(1080);
    std::vector<uint32_t> copy(kPixels);
    std::vector<uint32_t> bitmap(size_t{kRegionWidth} * kRegionHeight);
    const std::vector<hx::Rect> tiles = ChangedTiles();
    for (auto _ : state) {
        for (const hx::Rect& tile : tiles) {
            for (int y = tile.top; y < tile.bottom; ++y) {
                const size_t at = size_t(y) * kWidth + size_t(tile.left);
                std::memcpy(copy.data() + at, screen.data() + at, kTile * 4);
            }
        }
        for (int y = 0; y < kRegionHeight; ++y) {
            std::memcpy(bitmap.data() + size_t(y) * kRegionWidth,
                        copy.data() + size_t(y + kRegionTop) * kWidth + kRegionLeft, kRegionWidth * 4);
        }
        benchmark::ClobberMemory();
    }
}

BENCHMARK(PollingRefresh)->Arg(0)->Arg(1);
BENCHMARK(MemcmpOfTheSameLines)->Arg(0)->Arg(1);
BENCHMARK(GrabWithChangedTiles)->Arg(0)->Arg(1);
BENCHMARK(MemcpyOfTheTilesAndTheRegion)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"PollingRefresh", "MemcmpOfTheSameLines"},
                                     {"GrabWithChangedTiles", "MemcpyOfTheTilesAndTheRegion"}});
}
