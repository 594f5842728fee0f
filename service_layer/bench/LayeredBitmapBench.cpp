// Painting a full-HD layered bitmap of palette and true-colour tiles against
// pixman's SRC composite of the same picture, and moving a full screen of
// tiles between two bitmaps against moving the same pointer grids.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>
#include <vector>

#include "BenchRatio.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteBasedTile.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

namespace {

using namespace service_layer::bmp_processing;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr hx::Point kTiles(kWidth / 16, (kHeight + 15) / 16);

std::vector<uint32_t> BenchPalette()
{
    std::vector<uint32_t> palette(255);
    for (uint32_t i = 0; i < palette.size(); ++i) {
        palette[i] = (i * 0x00010307u) & 0x00FFFFFFu;
    }
    return palette;
}

TilePtr PaletteTileOf(int group, std::mt19937& rng, const std::vector<uint32_t>& palette)
{
    const int colours = group == SINGLE_COLOR_GROUP ? 1 : 4;
    std::vector<uint8_t> indices(group == SINGLE_COLOR_GROUP ? 1 : 256);
    const uint8_t first = static_cast<uint8_t>(rng() % 200);
    for (size_t n = 0; n < indices.size(); ++n) {
        indices[n] = static_cast<uint8_t>(first + (n / 16 + n % 5) % colours);
    }
    TilePtr tile(MicroTile::Create(group));
    hx::mem::MemoryAtomList in;
    in.push_back(indices.data(), static_cast<uint32_t>(indices.size()));
    static_cast<PaletteBasedTile&>(*tile).Deserialize(in, palette);
    return tile;
}

// A screen of text-like palette tiles (single colours and four colours)
// and photographic true-colour tiles, half and half; and its picture.
struct Screen {
    LayeredBitmapEx bitmap{kTiles};
    std::vector<uint32_t> picture = std::vector<uint32_t>(size_t{kWidth} * kHeight);

    Screen()
    {
        std::mt19937 rng(7);
        const std::vector<uint32_t> palette = BenchPalette();
        for (int y = 0; y < kTiles.y; ++y) {
            for (int x = 0; x < kTiles.x; ++x) {
                const hx::Point at(x, y);
                if ((x / 8 + y / 4) % 2 == 0) {
                    // filled as the classifier fills them, from screen pixels
                    uint32_t pixels[256];
                    for (int n = 0; n < 256; ++n) {
                        pixels[n] = (static_cast<uint32_t>(rng()) & 0x000F0F0F) + 0x00406080u + static_cast<uint32_t>(n);
                    }
                    TilePtr tile(MicroTile::Create(TRUE_COLOR_GROUP));
                    tile->CopyIn(pixels, 16, MicroTile::Mask::g_allSet);
                    bitmap.SetTile(at, TRUE_COLOR_LAYER, std::move(tile));
                } else {
                    bitmap.SetTile(at, PALETTE_LAYER,
                                   PaletteTileOf(rng() % 3 ? FOUR_COLOR_GROUP : SINGLE_COLOR_GROUP, rng, palette));
                }
            }
        }
        hx::Bitmap drawn(kWidth, kHeight, false, 0);
        bitmap.Paint(drawn, hx::Point(0, 0), hx::ColorFilter(), 0x00FFFFFF);
        std::memcpy(picture.data(), drawn.Pixels(), picture.size() * sizeof(uint32_t));
    }
};

Screen& TheScreen()
{
    static Screen screen;
    return screen;
}

void BM_Paint(benchmark::State& state)
{
    Screen& screen = TheScreen();
    hx::Bitmap dst(kWidth, kHeight, false, 0);
    const hx::ColorFilter neutral;
    for (auto _ : state) {
        screen.bitmap.Paint(dst, hx::Point(0, 0), neutral, 0x00FFFFFF);
        benchmark::ClobberMemory();
    }
    if (std::memcmp(dst.Pixels(), screen.picture.data(), screen.picture.size() * sizeof(uint32_t)) != 0) {
        state.SkipWithError("painted picture differs");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_Paint)->Unit(benchmark::kMicrosecond);

void BM_PixmanSrc(benchmark::State& state)
{
    Screen& screen = TheScreen();
    std::vector<uint32_t> out(screen.picture.size());
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, screen.picture.data(),
                                                   kWidth * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, out.data(), kWidth * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_PixmanSrc)->Unit(benchmark::kMicrosecond);

// A full screen of tiles in every layer, moved to the other bitmap and
// back in each iteration.
void BM_Update(benchmark::State& state)
{
    LayeredBitmapEx a(kTiles);
    LayeredBitmapEx b(kTiles);
    for (int y = 0; y < kTiles.y; ++y) {
        for (int x = 0; x < kTiles.x; ++x) {
            for (int group : {SINGLE_COLOR_GROUP, TRUE_COLOR_GROUP, DCT_GROUP, REFERENCE_GROUP}) {
                a.SetTile(hx::Point(x, y), kLayerOfGroup[static_cast<size_t>(group)], TilePtr(MicroTile::Create(group)));
            }
        }
    }
    b.PreserveWorkSize(hx::Rect(0, 0, kTiles.x, kTiles.y), NO_LAYER);
    const hx::Rect all(0, 0, kTiles.x, kTiles.y);
    hx::BitArray marked;
    marked.Resize(kTiles, false, nullptr);
    marked.Set(all);
    for (auto _ : state) {
        b.Update(hx::Point(0, 0), a, all, PALETTE_LAYER, NO_LAYER, marked);
        a.Update(hx::Point(0, 0), b, all, PALETTE_LAYER, NO_LAYER, marked);
        benchmark::ClobberMemory();
    }
    if (a.GetNumberTiles(all, PALETTE_LAYER, NO_LAYER, nullptr, nullptr) != 4 * kTiles.x * kTiles.y) {
        state.SkipWithError("tiles lost");
    }
}
BENCHMARK(BM_Update)->Unit(benchmark::kMicrosecond);

// The same moves as plain pointer grids: each layer's grid copied over and
// the source cleared, there and back.
void BM_PointerGrids(benchmark::State& state)
{
    const size_t slots = static_cast<size_t>(kTiles.x) * static_cast<size_t>(kTiles.y);
    std::vector<std::vector<MicroTile*>> a(4, std::vector<MicroTile*>(slots));
    std::vector<std::vector<MicroTile*>> b(4, std::vector<MicroTile*>(slots));
    for (auto& grid : a) {
        for (size_t i = 0; i < slots; ++i) {
            grid[i] = reinterpret_cast<MicroTile*>(uintptr_t{16} * (i + 1));
        }
    }
    const auto move = [&](std::vector<std::vector<MicroTile*>>& from, std::vector<std::vector<MicroTile*>>& to) {
        for (size_t layer = 0; layer < 4; ++layer) {
            std::memcpy(to[layer].data(), from[layer].data(), slots * sizeof(MicroTile*));
            std::memset(static_cast<void*>(from[layer].data()), 0, slots * sizeof(MicroTile*));
        }
    };
    for (auto _ : state) {
        move(a, b);
        move(b, a);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PointerGrids)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"BM_Paint", "BM_PixmanSrc"}, {"BM_Update", "BM_PointerGrids"}});
}
