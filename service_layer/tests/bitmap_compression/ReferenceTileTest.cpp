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
    // a change inside one grey slice's bits is seen only where that slice lies
    pixels[2 * 20 + 3] ^= 0x00040000;  // red +-4: grey +-1, the lowest slice
    const bool seen = ReferenceTile::Code(pixels[2 * 20 + 3], 3, 2) != reference.GetCode(3, 2);
    EXPECT_EQ(reference.Equals(pixels, 20, hx::Rect(0, 0, 16, 16)), !seen);
    EXPECT_TRUE(reference.Equals(pixels, 20, hx::Rect(4, 0, 16, 16)));
    EXPECT_TRUE(reference.Equals(pixels, 20, hx::Rect(0, 3, 16, 16)));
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

// Fingerprints of random tiles against the same pixels with one pixel
// changed in a random row, over whole and partial row ranges: equal exactly
// where every code of the range is.
TEST_P(ReferenceTileRowTest, WholeRowsCompareAsTheirCodes)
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
        pixels[row * kStride + column] ^= static_cast<uint32_t>(rng()) & 0x00FFFFFFu;
        const int top = round % 2 == 0 ? 0 : static_cast<int>(rng() % 16);
        const int bottom = round % 2 == 0 ? 16 : top + static_cast<int>(rng() % (17 - top));
        bool expected = true;
        for (int r = top; r < bottom; ++r) {
            for (int c = 0; c < 16; ++c) {
                expected = expected && ReferenceTile::Code(pixels[r * kStride + c], c, r) == reference.GetCode(c, r);
            }
        }
        ASSERT_EQ(reference.Equals(pixels, kStride, hx::Rect(0, top, 16, bottom)), expected)
            << "round " << round << " rows " << top << " to " << bottom;
    }
}

INSTANTIATE_TEST_SUITE_P(Simd, ReferenceTileRowTest, kEverySimdLevel, SimdName);

}  // namespace
