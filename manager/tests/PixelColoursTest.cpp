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
    bool (*same)(const uint32_t*, const uint32_t*, size_t);
};

std::vector<Variant> Variants()
{
    std::vector<Variant> variants{{"chosen", &hx::pixel::SameColours}, {"baseline", &hx::pixel::SameColoursBaseline}};
    if (hx::pixel::HasAvx2()) {
        variants.push_back({"avx2", &hx::pixel::SameColoursAvx2});
    }
    if (hx::pixel::HasAvx512()) {
        variants.push_back({"avx512", &hx::pixel::SameColoursAvx512});
    }
    return variants;
}

std::vector<uint32_t> RandomRow(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint32_t> row(n);
    for (uint32_t& p : row) {
        p = static_cast<uint32_t>(rng());
    }
    return row;
}

// Lengths around the vector steps of 4, 16, 32 and 64 pixels and a screen line.
constexpr size_t kLengths[] = {0, 1, 3, 4, 5, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 95, 127, 129, 1921};

TEST(PixelColoursTest, TopBytesAreNeverCompared)
{
    for (const Variant& variant : Variants()) {
        for (const size_t n : kLengths) {
            SCOPED_TRACE(n);
            const std::vector<uint32_t> a = RandomRow(n, 7);
            std::vector<uint32_t> b(a);
            for (size_t i = 0; i < n; ++i) {
                b[i] ^= static_cast<uint32_t>(i * 37 + 1) << 24;
            }
            EXPECT_TRUE(variant.same(a.data(), b.data(), n)) << variant.name;
        }
    }
}

TEST(PixelColoursTest, EveryDifferingColourByteIsFoundAtEveryPlace)
{
    for (const Variant& variant : Variants()) {
        for (const size_t n : kLengths) {
            const std::vector<uint32_t> a = RandomRow(n, 11);
            for (size_t at = 0; at < n; ++at) {
                for (const uint32_t bit : {0x00000001u, 0x00008000u, 0x00800000u}) {
                    std::vector<uint32_t> b(a);
                    b[at] ^= bit;
                    ASSERT_FALSE(variant.same(a.data(), b.data(), n))
                        << variant.name << " length " << n << " pixel " << at << " bit " << bit;
                }
            }
        }
    }
}

TEST(PixelColoursTest, CopyClearsTheTopByteAndStaysInsideTheRow)
{
    for (const size_t n : kLengths) {
        SCOPED_TRACE(n);
        const std::vector<uint32_t> src = RandomRow(n, 13);
        std::vector<uint32_t> dst(n + 2, 0xA5A5A5A5u);
        CopyColours(dst.data() + 1, src.data(), n);
        EXPECT_EQ(dst.front(), 0xA5A5A5A5u);
        EXPECT_EQ(dst.back(), 0xA5A5A5A5u);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(dst[i + 1], src[i] & 0x00FFFFFFu) << "pixel " << i;
        }
    }
}

}  // namespace
