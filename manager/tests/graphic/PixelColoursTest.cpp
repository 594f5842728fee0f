#include "graphic/PixelColours.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using hx::pixel::CopyColours;

// Every variant the processor can run, the chosen one among them.
struct Variant {
    const char* name;
    hx::pixel::SameColoursFunction same;
};

std::vector<Variant> Variants()
{
    std::vector<Variant> variants{
        {"chosen", [](const uint32_t* a, size_t sa, const uint32_t* b, size_t sb, size_t w, size_t rows) {
             return hx::pixel::SameColours(a, sa, b, sb, w, rows);
         }},
        {"baseline", &hx::pixel::SameColoursBaseline}};
    if (hx::pixel::HasAvx2()) {
        variants.push_back({"avx2", &hx::pixel::SameColoursAvx2});
    }
    if (hx::pixel::HasAvx512()) {
        variants.push_back({"avx512", &hx::pixel::SameColoursAvx512});
    }
    return variants;
}

std::vector<uint32_t> RandomPixels(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint32_t> row(n);
    for (uint32_t& p : row) {
        p = static_cast<uint32_t>(rng());
    }
    return row;
}

// Widths around the vector steps of 4, 8, 16, 32 and 64 pixels and a screen line.
constexpr size_t kWidths[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 95, 127, 129, 1921};

TEST(PixelColoursTest, TopBytesAreNeverCompared)
{
    for (const Variant& variant : Variants()) {
        for (const size_t n : kWidths) {
            const std::vector<uint32_t> a = RandomPixels(n, 7);
            std::vector<uint32_t> b(a);
            for (size_t i = 0; i < n; ++i) {
                b[i] ^= static_cast<uint32_t>(i * 37 + 1) << 24;
            }
            EXPECT_TRUE(variant.same(a.data(), n, b.data(), n, n, 1)) << variant.name << " width " << n;
        }
    }
}

TEST(PixelColoursTest, EveryDifferingColourByteIsFoundAtEveryPlaceOfARow)
{
    for (const Variant& variant : Variants()) {
        for (const size_t n : kWidths) {
            const std::vector<uint32_t> a = RandomPixels(n, 11);
            for (size_t at = 0; at < n; ++at) {
                for (const uint32_t bit : {0x00000001u, 0x00008000u, 0x00800000u}) {
                    std::vector<uint32_t> b(a);
                    b[at] ^= bit;
                    ASSERT_FALSE(variant.same(a.data(), n, b.data(), n, n, 1))
                        << variant.name << " width " << n << " pixel " << at << " bit " << bit;
                }
            }
        }
    }
}

// Rows of 33 pixels inside wider strides: a difference counts only inside
// the rows, in any row, first and last included.
TEST(PixelColoursTest, RectanglesCompareTheirRowsOnly)
{
    constexpr size_t kWidth = 33;
    constexpr size_t kRows = 5;
    constexpr size_t kStrideA = 40;
    constexpr size_t kStrideB = 70;
    const std::vector<uint32_t> a = RandomPixels(kStrideA * kRows, 17);
    std::vector<uint32_t> b(kStrideB * kRows, 0x12345678u);
    for (size_t y = 0; y < kRows; ++y) {
        std::copy_n(a.begin() + static_cast<ptrdiff_t>(y * kStrideA), kWidth, b.begin() + static_cast<ptrdiff_t>(y * kStrideB));
    }
    for (const Variant& variant : Variants()) {
        SCOPED_TRACE(variant.name);
        EXPECT_TRUE(variant.same(a.data(), kStrideA, b.data(), kStrideB, kWidth, kRows)) << "the gaps differ";
        EXPECT_TRUE(variant.same(a.data(), kStrideA, b.data(), kStrideB, kWidth, 0));
        for (const size_t row : {size_t{0}, size_t{2}, kRows - 1}) {
            for (const size_t column : {size_t{0}, kWidth - 1}) {
                std::vector<uint32_t> changed(b);
                changed[row * kStrideB + column] ^= 0x00010000u;
                EXPECT_FALSE(variant.same(a.data(), kStrideA, changed.data(), kStrideB, kWidth, kRows))
                    << "row " << row << " column " << column;
                EXPECT_EQ(variant.same(a.data(), kStrideA, changed.data(), kStrideB, kWidth, row), true)
                    << "rows before it";
            }
        }
    }
}

// Narrow rows (a tile's, a character's) are compared several at a time: a
// difference in any row of any group is found, the last rows of a count
// that does not fill a group included, and top bytes stay unseen.
TEST(PixelColoursTest, NarrowRowsFindADifferenceInEveryRowOfAGroup)
{
    constexpr size_t kRowCounts[] = {1, 2, 3, 4, 5, 7, 8, 9, 17, 32};
    for (const Variant& variant : Variants()) {
        for (const size_t width : kWidths) {
            if (width == 0 || width > 65) {
                continue;
            }
            const size_t stride = width + 3;
            for (const size_t rows : kRowCounts) {
                const std::vector<uint32_t> a = RandomPixels(stride * rows, 19);
                std::vector<uint32_t> b(a);
                for (uint32_t& p : b) {
                    p ^= 0xFF000000u;
                }
                ASSERT_TRUE(variant.same(a.data(), stride, b.data(), stride, width, rows))
                    << variant.name << " width " << width << " rows " << rows;
                for (size_t row = 0; row < rows; ++row) {
                    for (const size_t column : {size_t{0}, width / 2, width - 1}) {
                        std::vector<uint32_t> changed(b);
                        changed[row * stride + column] ^= 0x00000100u;
                        ASSERT_FALSE(variant.same(a.data(), stride, changed.data(), stride, width, rows))
                            << variant.name << " width " << width << " rows " << rows << " row " << row << " column "
                            << column;
                    }
                    // What lies between the rows is not compared.
                    if (row + 1 < rows) {
                        std::vector<uint32_t> gap(b);
                        gap[row * stride + width] ^= 0x00FFFFFFu;
                        ASSERT_TRUE(variant.same(a.data(), stride, gap.data(), stride, width, rows))
                            << variant.name << " width " << width << " rows " << rows << " gap after row " << row;
                    }
                }
            }
        }
    }
}

// Rows starting at every place in a 64-byte line, b at a's place in its line
// or elsewhere: a difference at any pixel is found, and the pixels just
// before and after the row are never compared.
TEST(PixelColoursTest, RowsStartingAnywhereInACacheLineFindEveryDifference)
{
    constexpr size_t kLine = 64 / sizeof(uint32_t);
    constexpr size_t kRowWidths[] = {64, 65, 79, 80, 81, 130};
    constexpr size_t kRoom = 160 + 4 * kLine;
    const std::vector<uint32_t> aStore = RandomPixels(kRoom, 23);
    const auto lineStart = [](auto* p) {
        return p + (kLine - reinterpret_cast<uintptr_t>(p) / sizeof(uint32_t) % kLine) % kLine;
    };
    for (const Variant& variant : Variants()) {
        for (const size_t width : kRowWidths) {
            for (size_t place = 0; place < kLine; ++place) {
                for (const size_t bShift : {size_t{0}, size_t{5}}) {
                    const uint32_t* a = lineStart(aStore.data()) + kLine + place;
                    std::vector<uint32_t> bStore(kRoom);
                    uint32_t* b = lineStart(bStore.data()) + kLine + (place + bShift) % kLine;
                    for (size_t i = 0; i < width; ++i) {
                        b[i] = a[i] ^ 0xFF000000u;
                    }
                    b[-1] = ~a[-1];
                    b[width] = ~a[width];
                    ASSERT_TRUE(variant.same(a, width, b, width, width, 1))
                        << variant.name << " width " << width << " place " << place << " b shifted " << bShift;
                    for (size_t at = 0; at < width; ++at) {
                        b[at] ^= 0x00000080u;
                        ASSERT_FALSE(variant.same(a, width, b, width, width, 1))
                            << variant.name << " width " << width << " place " << place << " b shifted " << bShift
                            << " pixel " << at;
                        b[at] ^= 0x00000080u;
                    }
                }
            }
        }
    }
}

TEST(PixelColoursTest, CopyClearsTheTopByteAndStaysInsideTheRow)
{
    for (const size_t n : kWidths) {
        SCOPED_TRACE(n);
        const std::vector<uint32_t> src = RandomPixels(n, 13);
        std::vector<uint32_t> dst(n + 2, 0xA5A5A5A5u);
        CopyColours(dst.data() + 1, src.data(), n);
        EXPECT_EQ(dst.front(), 0xA5A5A5A5u);
        EXPECT_EQ(dst.back(), 0xA5A5A5A5u);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(dst[i + 1], src[i] & 0x00FFFFFFu) << "pixel " << i;
        }
        EXPECT_TRUE(hx::pixel::SameColours(dst.data() + 1, src.data(), n));
    }
}

}  // namespace
