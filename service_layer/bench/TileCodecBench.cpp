// Clustering a tile's pixels into clouds against counting them in a hash
// map, and a palette tile's serial form against a plain copy and lookup.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "BenchRatio.h"
#include "bitmap_compression/PaletteTile.h"
#include "bitmap_compression/SortedPixelClouds.h"
#include "mem/MemoryAtomList.h"

namespace {

using namespace service_layer::bmp_processing;

using Tile = std::vector<uint32_t>;

// Dark strokes on white with two anti-aliasing greys.
Tile TextTile(std::mt19937& rng)
{
    Tile t(256, 0x00FFFFFF);
    for (int stroke = 0; stroke < 3; ++stroke) {
        const bool vertical = rng() % 2;
        const int at = static_cast<int>(rng() % 14) + 1;
        const int from = static_cast<int>(rng() % 6);
        for (int i = from; i < from + 9; ++i) {
            const int n = vertical ? i * 16 + at : at * 16 + i;
            t[n] = 0x00202020;
            t[vertical ? n - 1 : n - 16] = 0x00A0A0A0;
            t[vertical ? n + 1 : n + 16] = 0x00D8D8D8;
        }
    }
    return t;
}

// A panel, a one-pixel border and a button with a vertical gradient.
Tile UiTile(std::mt19937& rng)
{
    const uint32_t panel = 0x00E8E8E8 - static_cast<uint32_t>(rng() % 4) * 0x00101010;
    Tile t(256, panel);
    for (int n = 0; n < 256; ++n) {
        const int r = n / 16;
        const int c = n % 16;
        if (r == 3 || c == 2) {
            t[n] = 0x00808080;
        } else if (r > 5 && r < 14 && c > 4 && c < 15) {
            t[n] = 0x003060C0 + static_cast<uint32_t>(r * 3) * 0x00010101;
        }
    }
    return t;
}

// Smooth colour with noise, as in a photograph.
Tile PhotoTile(std::mt19937& rng)
{
    Tile t(256);
    const int base[3] = {static_cast<int>(rng() % 200), static_cast<int>(rng() % 200), static_cast<int>(rng() % 200)};
    for (int n = 0; n < 256; ++n) {
        uint32_t p = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const int v = base[ch] + (n / 16) * 2 + (n % 16) + static_cast<int>(rng() % 17) - 8;
            p |= static_cast<uint32_t>(std::clamp(v, 0, 255)) << (8 * ch);
        }
        t[n] = p;
    }
    return t;
}

const std::vector<Tile>& Tiles(int kind)
{
    static const std::vector<std::vector<Tile>> all = [] {
        std::mt19937 rng(17);
        std::vector<std::vector<Tile>> tiles(3);
        for (int i = 0; i < 64; ++i) {
            tiles[0].push_back(TextTile(rng));
            tiles[1].push_back(UiTile(rng));
            tiles[2].push_back(PhotoTile(rng));
        }
        return tiles;
    }();
    return all[static_cast<size_t>(kind)];
}

const char* kKinds[] = {"text", "ui", "photo"};

void BM_InsertPixel(benchmark::State& state)
{
    const std::vector<Tile>& tiles = Tiles(static_cast<int>(state.range(0)));
    SortedPixelClouds clouds(16);
    size_t i = 0;
    for (auto _ : state) {
        const Tile& tile = tiles[i++ % tiles.size()];
        clouds.Reset();
        for (uint32_t p : tile) {
            benchmark::DoNotOptimize(clouds.InsertPixel(p, 0));
        }
    }
    state.SetLabel(kKinds[state.range(0)]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_InsertPixel)->DenseRange(0, 2);

void BM_UnorderedMapCount(benchmark::State& state)
{
    const std::vector<Tile>& tiles = Tiles(static_cast<int>(state.range(0)));
    std::unordered_map<uint32_t, int> counts;
    size_t i = 0;
    for (auto _ : state) {
        const Tile& tile = tiles[i++ % tiles.size()];
        counts.clear();
        for (uint32_t p : tile) {
            benchmark::DoNotOptimize(++counts[p]);
        }
    }
    state.SetLabel(kKinds[state.range(0)]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_UnorderedMapCount)->DenseRange(0, 2);

std::vector<uint8_t> SixteenIndexTile()
{
    std::mt19937 rng(5);
    std::vector<uint8_t> bytes(256);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(10 * (rng() % 16));
    }
    return bytes;
}

std::vector<uint32_t> Palette()
{
    std::vector<uint32_t> palette(255);
    for (uint32_t i = 0; i < palette.size(); ++i) {
        palette[i] = 0x00010203u * i;
    }
    return palette;
}

void BM_PaletteTileRoundTrip(benchmark::State& state)
{
    const std::vector<uint32_t> palette = Palette();
    const std::vector<uint8_t> bytes = SixteenIndexTile();
    PaletteTile<3> sender;
    PaletteTile<3> receiver;
    hx::mem::MemoryAtomList wire;
    wire.push_back(bytes.data(), 256);
    sender.Deserialize(wire, palette);
    for (auto _ : state) {
        sender.Serialize(wire);
        benchmark::DoNotOptimize(receiver.Deserialize(wire, palette));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_PaletteTileRoundTrip);

void BM_MemcpyAndLookup(benchmark::State& state)
{
    const std::vector<uint32_t> palette = Palette();
    const std::vector<uint8_t> bytes = SixteenIndexTile();
    uint8_t copy[256];
    uint32_t colours[256];
    for (auto _ : state) {
        std::memcpy(copy, bytes.data(), sizeof copy);
        benchmark::DoNotOptimize(copy);
        for (int n = 0; n < 256; ++n) {
            colours[n] = palette[copy[n]];
        }
        benchmark::DoNotOptimize(colours);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_MemcpyAndLookup);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"BM_InsertPixel", "BM_UnorderedMapCount"},
                                     {"BM_PaletteTileRoundTrip", "BM_MemcpyAndLookup"}});
}
