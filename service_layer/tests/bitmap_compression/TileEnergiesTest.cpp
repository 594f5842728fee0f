#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "TileTestSupport.h"
#include "bitmap_compression/TileEnergies.h"

namespace service_layer::bmp_processing {
namespace {

// Tiles inside a wider bitmap, so that rows lie a stride apart and the
// pixels beside the tile (which must not count) differ from it. Each kind
// fills the bitmap from a random source.
using Pixel = uint32_t (*)(std::mt19937& rng, int column, int row, uint32_t base);

uint32_t Random(std::mt19937& rng, uint32_t mask)
{
    return static_cast<uint32_t>(rng()) & mask;
}

struct EnergyCase {
    const char* name;
    Pixel pixel;
};

uint32_t Saturated(std::mt19937& rng)
{
    uint32_t pixel = 0;
    for (int channel = 0; channel < 3; ++channel) {
        pixel = pixel << 8 | (rng() % 2 == 0 ? 0xFFu : 0u);
    }
    return pixel;
}

const EnergyCase kEnergyCases[] = {
    {"opaque", [](std::mt19937& rng, int, int, uint32_t) { return Random(rng, 0x00FFFFFFu); }},
    {"opaque extremes", [](std::mt19937& rng, int, int, uint32_t) { return Random(rng, 0x00FF00FFu); }},
    {"opaque flat", [](std::mt19937& rng, int, int, uint32_t base) {
         return rng() % 8 != 0 ? base : Random(rng, 0x00FFFFFFu);
     }},
    {"dark", [](std::mt19937& rng, int, int, uint32_t) { return Random(rng, 0x00070707u); }},
    {"saturated", [](std::mt19937& rng, int, int, uint32_t) { return Saturated(rng); }},
    {"saturated with opacity", [](std::mt19937& rng, int, int, uint32_t) { return Saturated(rng) | 0xFF000000u; }},
    {"with opacity", [](std::mt19937& rng, int, int, uint32_t) { return Random(rng, 0xFFFFFFFFu); }},
    // Dark strokes on a light background with a few anti-aliased greys.
    {"text", [](std::mt19937& rng, int column, int row, uint32_t) {
         const uint32_t n = rng() % 16;
         if ((column + row) % 5 == 0 || n == 0) {
             return 0x00101010u;
         }
         return n == 1 ? (Random(rng, 0xFFu)) * 0x010101u : 0x00F8F8F8u;
     }},
    // The classifier fills the pixels beside a region with one colour.
    {"partial", [](std::mt19937& rng, int column, int row, uint32_t base) {
         return column % 16 < 9 && row < 11 ? Random(rng, 0x00FFFFFFu) : base;
     }},
};

using TileEnergiesSimdTest = test::EachSimdLevel;

TEST_P(TileEnergiesSimdTest, VectorAndPortableFormsAgree)
{
    std::mt19937 rng(3124);
    for (const EnergyCase& c : kEnergyCases) {
        for (int round = 0; round < 50; ++round) {
            const int stride = 16 + round % 7;
            const uint32_t base = Random(rng, 0x00FFFFFFu);
            std::vector<uint32_t> source(static_cast<size_t>(18 * stride));
            for (size_t n = 0; n < source.size(); ++n) {
                const int at = static_cast<int>(n);
                source[n] = c.pixel(rng, at % stride, at / stride, base);
            }
            const uint32_t* tile = source.data() + stride + round % 3;
            PixelDescription fast[16][16];
            PixelDescription plain[16][16];
            const int32_t fastLargest = ComputeTileEnergies(tile, stride, fast);
            const int32_t plainLargest = detail::ComputeTileEnergiesPortable(tile, stride, plain);
            int32_t largest = 0;
            for (int row = 0; row < 16; ++row) {
                for (int column = 0; column < 16; ++column) {
                    ASSERT_EQ(fast[row][column].mColor, plain[row][column].mColor) << c.name;
                    ASSERT_EQ(fast[row][column].mEnergy, plain[row][column].mEnergy)
                        << c.name << " round " << round << " at " << column << "," << row;
                    largest = std::max(largest, plain[row][column].mEnergy);
                }
            }
            ASSERT_EQ(fastLargest, largest) << c.name << " round " << round;
            ASSERT_EQ(plainLargest, largest) << c.name << " round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Simd, TileEnergiesSimdTest, test::kEverySimdLevel, test::SimdName);

TEST(TileEnergiesTest, WhiteCheckerboardReachesTheLargestEnergies)
{
    // Every neighbour of every pixel differs by the largest distance along
    // the rows and columns; the diagonals are equal.
    std::vector<uint32_t> source(256);
    for (int n = 0; n < 256; ++n) {
        source[static_cast<size_t>(n)] = ((n & 15) + (n >> 4)) % 2 == 0 ? 0x00FFFFFFu : 0u;
    }
    PixelDescription tile[16][16];
    constexpr int32_t kFar = 3 * 255 * 255;
    EXPECT_EQ(ComputeTileEnergies(source.data(), 16, tile), 4 * kFar);
    EXPECT_EQ(tile[0][0].mEnergy, 2 * kFar);
    EXPECT_EQ(tile[0][7].mEnergy, 3 * kFar);
    EXPECT_EQ(tile[15][15].mEnergy, 2 * kFar);
    EXPECT_EQ(tile[8][8].mEnergy, 4 * kFar);
}

}  // namespace
}  // namespace service_layer::bmp_processing
