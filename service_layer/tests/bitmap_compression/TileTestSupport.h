#pragma once

// Builders shared by the tile and cloud tests: byte lists, masks, a
// small stand-in for the classifier that clusters a tile and lets a palette
// tile take its clouds into an adaptive palette, and a fixture that runs
// drawing tests once per vector width of the painters.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bitmap_compression/MicroTile.h"
#include "bitmap_compression/PaletteBasedTile.h"
#include "bitmap_compression/SortedPixelClouds.h"
#include "bitmap_compression/TilePixels.h"
#include "bitmap_compression/TrueColorTile.h"
#include "mem/MemoryAtomList.h"

namespace service_layer::bmp_processing::tile_pixels {

inline void PrintTo(Simd level, std::ostream* out)
{
    switch (level) {
    case Simd::Baseline:
        *out << "Baseline";
        return;
    case Simd::Ssse3:
        *out << "Ssse3";
        return;
    case Simd::Avx2:
        *out << "Avx2";
        return;
    case Simd::Avx512:
        *out << "Avx512";
        return;
    }
    *out << "Simd" << static_cast<int>(level);
}

}  // namespace service_layer::bmp_processing::tile_pixels

namespace service_layer::bmp_processing::test {

// Holds the painters at the parameter's vector width for one test, so that
// each path is checked and not only the processor's widest; a width the
// processor lacks is skipped.
class EachSimdLevel : public testing::TestWithParam<tile_pixels::Simd> {
protected:
    void SetUp() override
    {
        tile_pixels::LimitSimd(GetParam());
        if (tile_pixels::SimdLevel() != GetParam()) {
            GTEST_SKIP() << "the processor lacks these vector instructions";
        }
    }
    void TearDown() override { tile_pixels::LimitSimd(tile_pixels::Simd::Avx512); }
};

inline const auto kEverySimdLevel =
    testing::Values(tile_pixels::Simd::Baseline, tile_pixels::Simd::Ssse3, tile_pixels::Simd::Avx2,
                    tile_pixels::Simd::Avx512);

inline std::string SimdName(const testing::TestParamInfo<tile_pixels::Simd>& info)
{
    return testing::PrintToString(info.param);
}

inline std::vector<uint8_t> ListBytes(const hx::mem::MemoryAtomList& list)
{
    std::vector<uint8_t> out(list.size());
    list.copy(out.data());
    return out;
}

inline hx::mem::MemoryAtomList List(const std::vector<uint8_t>& bytes)
{
    hx::mem::MemoryAtomList list;
    list.push_back(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return list;
}

inline MicroTile::Mask EmptyMask()
{
    return MicroTile::Mask();
}

inline MicroTile::Mask MaskOf(std::initializer_list<int> pixels)
{
    MicroTile::Mask mask;
    for (int n : pixels) {
        mask.Set(n);
    }
    return mask;
}

// A palette with entry i = 0x00010101 x i + 0x00100000, so that each index
// has its own colour.
inline std::vector<uint32_t> TestPalette()
{
    std::vector<uint32_t> palette(255);
    for (uint32_t i = 0; i < palette.size(); ++i) {
        palette[i] = 0x00100000u + 0x00010101u * i;
    }
    return palette;
}

inline TilePtr Make(int group)
{
    return TilePtr(MicroTile::Create(group));
}

template <class Kind>
Kind& As(const TilePtr& tile)
{
    return static_cast<Kind&>(*tile);
}

// 1 to 8 colours of the pool in runs of 1 to 40 pixels, as text and
// drawings look; returns the colours chosen (a colour may come twice).
inline std::vector<uint32_t> RunPixels(std::mt19937& rng, const std::vector<uint32_t>& pool, uint32_t (&pixels)[256])
{
    std::vector<uint32_t> chosen;
    for (int n = 1 + static_cast<int>(rng() % 8); n > 0; --n) {
        chosen.push_back(pool[rng() % pool.size()]);
    }
    for (int p = 0; p < 256;) {
        const uint32_t colour = chosen[rng() % chosen.size()];
        for (int run = 1 + static_cast<int>(rng() % 40); run > 0 && p < 256; --run) {
            pixels[p++] = colour;
        }
    }
    return chosen;
}

// What the classifier does for one tile: cluster its pixels into 16 clouds,
// rate the clouds whose key colour is in `paletteColours` (all when empty)
// as palette and the rest as true colour, and fill a palette-layer tile of
// the smallest fitting group from them, with its residue.
struct ClassifiedTile {
    TilePtr palette;
    TilePtr residue;  // set when some cloud is true colour
};

inline ClassifiedTile ClassifyForTest(const uint32_t (&pixels)[256], const hx::smart_ptr::Ptr<SortedPixelClouds>& adaptive,
                                      const std::vector<uint32_t>& trueColourKeys = {})
{
    SortedPixelClouds tileClouds(16);
    PixelDescription descriptions[16][16];
    for (int n = 0; n < 256; ++n) {
        PixelDescription& d = descriptions[n >> 4][n & 15];
        d.mColor = hx::RGBQUAD(pixels[n]);
        d.mCloudId = tileClouds.InsertPixel(pixels[n], 0);
    }
    tileClouds.UpdateMostPopularColor(true, 0);
    int paletteClouds = 0;
    int trueColourClouds = 0;
    for (const auto& entry : tileClouds.mClouds) {
        PixelCloud& cloud = *entry.second;
        const bool trueColour =
            std::find(trueColourKeys.begin(), trueColourKeys.end(), cloud.mKeyColor.value) != trueColourKeys.end();
        cloud.mRating = trueColour ? 1 : 2;
        (trueColour ? trueColourClouds : paletteClouds) += 1;
    }
    ClassifiedTile out;
    if (trueColourClouds > 0) {
        out.residue = TilePtr(MicroTile::Create(TRUE_COLOR_GROUP));
        out.residue->CopyIn(pixels, 16, MicroTile::Mask::g_allSet);
    }
    if (paletteClouds == 0) {
        return out;
    }
    const int k = paletteClouds + (trueColourClouds > 0 ? 1 : 0);
    const int group = k <= 1 ? SINGLE_COLOR_GROUP : k == 2 ? TWO_COLOR_GROUP : k <= 4 ? FOUR_COLOR_GROUP : SIXTEEN_COLOR_GROUP;
    out.palette = TilePtr(MicroTile::Create(group));
    static_cast<PaletteBasedTile&>(*out.palette)
        .CopyIn(static_cast<TrueColorTile*>(out.residue.get()), descriptions, adaptive, tileClouds, 0x00123456);
    return out;
}

}  // namespace service_layer::bmp_processing::test
