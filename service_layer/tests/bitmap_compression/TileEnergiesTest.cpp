#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bitmap_compression/TileEnergies.h"

namespace service_layer::bmp_processing {
namespace {

// Tiles inside a wider bitmap, so that rows lie a stride apart and the
// pixels beside the tile (which must not count) differ from it.
struct EnergyCase {
    const char* name;
    uint32_t mask;  // applied to random pixels
    bool flat;      // one colour with a few random pixels
};

std::vector<uint32_t> RandomSource(std::mt19937& rng, const EnergyCase& c, int stride)
{
    std::vector<uint32_t> source(static_cast<size_t>(18 * stride));
    const uint32_t base = rng() & c.mask;
    for (uint32_t& pixel : source) {
        pixel = c.flat && rng() % 8 != 0 ? base : rng() & c.mask;
    }
    return source;
}

TEST(TileEnergiesTest, VectorAndPortableFormsAgreeOnRandomTiles)
{
    const EnergyCase cases[] = {
        {"opaque", 0x00FFFFFFu, false},     {"opaque extremes", 0x00FF00FFu, false},
        {"opaque flat", 0x00FFFFFFu, true}, {"dark", 0x00070707u, false},
        {"with opacity", 0xFFFFFFFFu, false},
    };
    std::mt19937 rng(3124);
    for (const EnergyCase& c : cases) {
        for (int round = 0; round < 50; ++round) {
            const int stride = 16 + round % 7;
            const std::vector<uint32_t> source = RandomSource(rng, c, stride);
            const uint32_t* tile = source.data() + stride + round % 3;
            PixelDescription fast[16][16];
            PixelDescription plain[16][16];
            ComputeTileEnergies(tile, stride, fast);
            detail::ComputeTileEnergiesPortable(tile, stride, plain);
            for (int row = 0; row < 16; ++row) {
                for (int column = 0; column < 16; ++column) {
                    ASSERT_EQ(fast[row][column].mColor, plain[row][column].mColor) << c.name;
                    ASSERT_EQ(fast[row][column].mEnergy, plain[row][column].mEnergy)
                        << c.name << " round " << round << " at " << column << "," << row;
                }
            }
        }
    }
}

TEST(TileEnergiesTest, WhiteCheckerboardReachesTheLargestEnergies)
{
    // Every neighbour of every pixel differs by the largest distance along
    // the rows and columns; the diagonals are equal.
    std::vector<uint32_t> source(256);
    for (int n = 0; n < 256; ++n) {
        source[static_cast<size_t>(n)] = ((n & 15) + (n >> 4)) % 2 == 0 ? 0x00FFFFFFu : 0u;
    }
    PixelDescription tile[16][16];
    ComputeTileEnergies(source.data(), 16, tile);
    constexpr int32_t kFar = 3 * 255 * 255;
    EXPECT_EQ(tile[0][0].mEnergy, 2 * kFar);
    EXPECT_EQ(tile[0][7].mEnergy, 3 * kFar);
    EXPECT_EQ(tile[15][15].mEnergy, 2 * kFar);
    EXPECT_EQ(tile[8][8].mEnergy, 4 * kFar);
}

}  // namespace
}  // namespace service_layer::bmp_processing
