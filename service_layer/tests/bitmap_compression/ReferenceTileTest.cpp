#include "bitmap_compression/ReferenceTile.h"

#include <gtest/gtest.h>

#include <random>

#include "TileTestSupport.h"
#include "graphic/ColorFilter.h"

namespace {

using namespace service_layer::bmp_processing;
using namespace service_layer::bmp_processing::test;

TilePtr Fingerprint(const uint32_t* pixels, int stride, const MicroTile::Mask& mask = MicroTile::Mask::g_allSet)
{
    TilePtr tile = Make(REFERENCE_GROUP);
    tile->CopyIn(pixels, stride, mask);
    return tile;
}

TEST(ReferenceTileTest, WhiteRowKeepsTheSlicesOfGrey223)
{
    uint32_t white[256];
    std::fill(std::begin(white), std::end(white), 0x00FFFFFF);
    TilePtr tile = Fingerprint(white, 16);
    const auto& reference = As<ReferenceTile>(tile);
    EXPECT_EQ(reference.GetCode(0, 0), 3u);
    EXPECT_EQ(reference.GetCode(1, 0), 3u);
    EXPECT_EQ(reference.GetCode(2, 0), 1u);
    EXPECT_EQ(reference.GetCode(3, 0), 3u);
    uint32_t out[256] = {};
    tile->CopyOut(out, 16, MicroTile::Mask::g_allSet, hx::ColorFilter());
    for (uint32_t p : out) {
        ASSERT_EQ(p, 0x00DFDFDFu);
    }
}

TEST(ReferenceTileTest, ComparesPixelsInARectangle)
{
    std::mt19937 rng(5);
    uint32_t pixels[20 * 16];
    for (uint32_t& p : pixels) {
        p = static_cast<uint32_t>(rng());
    }
    TilePtr tile = Fingerprint(pixels, 20);
    const auto& reference = As<ReferenceTile>(tile);
    EXPECT_TRUE(reference.Equals(pixels, 20, hx::Rect(0, 0, 16, 16)));
    EXPECT_TRUE(reference.Equals(pixels, 20, hx::Rect(0, 5, 16, 5))) << "no rows";
    // The top byte takes no part.
    pixels[20 + 1] ^= 0xFF000000;
    EXPECT_TRUE(reference.Equals(pixels, 20, hx::Rect(0, 0, 16, 16)));
    // Red by 4 changes the grey level by 1, which most slices keep: the
    // change is seen all the same, wherever the rectangle holds the pixel.
    pixels[2 * 20 + 3] ^= 0x00040000;
    EXPECT_FALSE(reference.Equals(pixels, 20, hx::Rect(0, 0, 16, 16)));
    EXPECT_FALSE(reference.Equals(pixels, 20, hx::Rect(3, 2, 4, 3)));
    EXPECT_TRUE(reference.Equals(pixels, 20, hx::Rect(4, 0, 16, 16)));
    EXPECT_TRUE(reference.Equals(pixels, 20, hx::Rect(0, 3, 16, 16)));
}

// Two colours of one grey level have the same codes, and still differ.
TEST(ReferenceTileTest, ColoursOfOneGreyLevelDiffer)
{
    const uint32_t pairs[][2] = {{0x00FF0000, 0x00007E00}, {0x00808080, 0x0000E000}, {0x004C5E42, 0x00A70FC9}};
    for (const auto& pair : pairs) {
        uint32_t before[256];
        std::fill(std::begin(before), std::end(before), pair[0]);
        uint32_t after[256];
        std::fill(std::begin(after), std::end(after), pair[1]);
        TilePtr a = Fingerprint(before, 16);
        TilePtr b = Fingerprint(after, 16);
        for (int n = 0; n < 256; ++n) {
            ASSERT_EQ(As<ReferenceTile>(a).GetCode(n & 15, n >> 4), As<ReferenceTile>(b).GetCode(n & 15, n >> 4));
        }
        EXPECT_FALSE(As<ReferenceTile>(a).Equals(after, 16, hx::Rect(0, 0, 16, 16))) << std::hex << pair[1];
        EXPECT_FALSE(a->Equals(*b, EmptyMask()));
    }
}

TEST(ReferenceTileTest, PartialFillKeepsTheOtherCodes)
{
    uint32_t white[256];
    std::fill(std::begin(white), std::end(white), 0x00FFFFFF);
    uint32_t black[256] = {};
    TilePtr tile = Fingerprint(white, 16);
    tile->CopyIn(black, 16, MaskOf({0, 17}));
    const auto& reference = As<ReferenceTile>(tile);
    EXPECT_EQ(reference.GetCode(0, 0), 0u);
    EXPECT_EQ(reference.GetCode(1, 1), 0u);
    EXPECT_EQ(reference.GetCode(1, 0), 3u);
}

TEST(ReferenceTileTest, FingerprintsCompareAllCodesOrTheMaskedOnes)
{
    uint32_t pixels[256];
    for (int n = 0; n < 256; ++n) {
        pixels[n] = 0x00030507u * static_cast<uint32_t>(n);
    }
    TilePtr a = Fingerprint(pixels, 16);
    pixels[40] = ~pixels[40] & 0x00FFFFFF;
    TilePtr b = Fingerprint(pixels, 16);
    ASSERT_NE(As<ReferenceTile>(a).GetCode(8, 2), As<ReferenceTile>(b).GetCode(8, 2));
    EXPECT_FALSE(a->Equals(*b, EmptyMask()));
    EXPECT_FALSE(a->Equals(*b, MaskOf({39, 40})));
    EXPECT_TRUE(a->Equals(*b, MaskOf({39, 41, 255})));
    EXPECT_TRUE(a->Equals(*TilePtr(a->Clone()), EmptyMask()));
    EXPECT_FALSE(a->Equals(*Make(TRUE_COLOR_GROUP), EmptyMask()));
}

using ReferenceTileRowTest = EachSimdLevel;

TEST_P(ReferenceTileRowTest, RowWordsMatchThePixelByPixelCodes)
{
    // Random pixels, with and without top bytes, and the channel extremes,
    // on every row phase.
    std::mt19937 rng(29);
    const uint32_t masks[] = {0x00FFFFFFu, 0xFFFFFFFFu, 0x00FF00FFu, 0x0000FF00u, 0x00FF0000u, 0x000000FFu, 0x00010101u};
    for (const uint32_t mask : masks) {
        for (int round = 0; round < 200; ++round) {
            uint32_t row[16];
            for (uint32_t& pixel : row) {
                pixel = round % 5 == 0 ? (rng() % 2 == 0 ? mask : 0u) : rng() & mask;
            }
            const int r = round % 16;
            ASSERT_EQ(ReferenceTile::RowWord(row, r), ReferenceTile::RowWordPortable(row, r))
                << std::hex << "mask " << mask << " round " << std::dec << round;
        }
    }
}

// References of random tiles against the same pixels with one pixel
// changed in a random row, over whole and partial row ranges: equal exactly
// where the range does not hold a changed colour.
TEST_P(ReferenceTileRowTest, RowsCompareTheirColours)
{
    std::mt19937 rng(31);
    constexpr int kStride = 19;
    for (int round = 0; round < 400; ++round) {
        uint32_t pixels[16 * kStride];
        for (uint32_t& p : pixels) {
            p = rng() & (round % 3 == 0 ? 0xFFFFFFFFu : 0x00FFFFFFu);
        }
        TilePtr tile = Fingerprint(pixels, kStride);
        const auto& reference = As<ReferenceTile>(tile);
        const int row = static_cast<int>(rng() % 16);
        const int column = static_cast<int>(rng() % 16);
        const uint32_t change = static_cast<uint32_t>(rng()) & (round % 4 == 0 ? 0x01010101u : 0x00FFFFFFu);
        pixels[row * kStride + column] ^= change;
        const int top = round % 2 == 0 ? 0 : static_cast<int>(rng() % 16);
        const int bottom = round % 2 == 0 ? 16 : top + static_cast<int>(rng() % (17 - top));
        const bool expected = row < top || row >= bottom || (change & 0x00FFFFFFu) == 0;
        ASSERT_EQ(reference.Equals(pixels, kStride, hx::Rect(0, top, 16, bottom)), expected)
            << "round " << round << " rows " << top << " to " << bottom;
    }
}

INSTANTIATE_TEST_SUITE_P(Simd, ReferenceTileRowTest, kEverySimdLevel, SimdName);

}  // namespace
