// Tiles drawn whole under the neutral filter take quicker paths than tiles
// drawn through a partial mask; both must give the same pixels, for every
// kind, with and without see-through pixels, colours with a top byte and a
// second source with one, on every vector width of the painters.
#include <gtest/gtest.h>

#include <random>

#include "TileTestSupport.h"
#include "bitmap_compression/PaletteMarkers.h"
#include "graphic/ColorFilter.h"

namespace whole_tile_drawing_test {

using namespace service_layer::bmp_processing;
using namespace service_layer::bmp_processing::test;

constexpr int kStride = 21;
const hx::ColorFilter kNeutral;

// The top eight rows and the bottom eight: together every pixel, each a
// partial mask.
MicroTile::Mask Rows(int first, int end)
{
    MicroTile::Mask mask;
    for (int n = first * 16; n < end * 16; ++n) {
        mask.Set(n);
    }
    return mask;
}

std::vector<uint32_t> RandomPixels(std::mt19937& rng, size_t count, bool topBytes)
{
    std::vector<uint32_t> pixels(count);
    for (uint32_t& p : pixels) {
        p = static_cast<uint32_t>(rng()) & (topBytes ? 0xFFFFFFFFu : 0x00FFFFFFu);
    }
    return pixels;
}

// Draws tile onto a copy of before, whole and as two partial halves.
template <class Draw>
void ExpectWholeEqualsHalves(const std::vector<uint32_t>& before, Draw draw)
{
    std::vector<uint32_t> whole = before;
    draw(whole.data(), MicroTile::Mask::g_allSet);
    std::vector<uint32_t> halves = before;
    draw(halves.data(), Rows(0, 8));
    draw(halves.data(), Rows(8, 16));
    EXPECT_EQ(whole, halves);
}

class WholeTileDrawingTest : public EachSimdLevel {};

TEST_P(WholeTileDrawingTest, PaletteKindsDrawWholeAsPixelByPixel)
{
    std::mt19937 rng(11);
    struct Kind {
        int group;
        int colours;
    };
    for (const Kind kind : {Kind{SINGLE_COLOR_GROUP, 1}, Kind{TWO_COLOR_GROUP, 2}, Kind{FOUR_COLOR_GROUP, 4},
                            Kind{SIXTEEN_COLOR_GROUP, 16}}) {
        for (const bool seeThrough : {false, true}) {
            for (const bool paletteTops : {false, true}) {
                for (const int secondKind : {0, 1, 2}) {  // none, opaque, with top bytes
                    SCOPED_TRACE(testing::Message() << "group " << kind.group << " see-through " << seeThrough
                                                    << " palette tops " << paletteTops << " second " << secondKind);
                    std::vector<uint32_t> palette = TestPalette();
                    for (size_t i = 0; paletteTops && i < palette.size(); i += 2) {
                        palette[i] |= static_cast<uint32_t>(i % 7 + 1) << 28;
                    }
                    std::vector<uint8_t> used(static_cast<size_t>(kind.colours));
                    for (size_t c = 0; c < used.size(); ++c) {
                        used[c] = static_cast<uint8_t>(1 + 11 * c);
                    }
                    if (seeThrough) {
                        used.back() = static_cast<uint8_t>(kSeeThroughIndex);
                    }
                    std::vector<uint8_t> indices(kind.group == SINGLE_COLOR_GROUP ? 1 : 256);
                    for (size_t n = 0; n < indices.size(); ++n) {
                        // every colour at least once, then at random
                        indices[n] = used[n < used.size() ? n : rng() % used.size()];
                    }
                    std::shuffle(indices.begin(), indices.end(), rng);
                    TilePtr tile = Make(kind.group);
                    hx::mem::MemoryAtomList in = List(indices);
                    ASSERT_EQ(As<PaletteBasedTile>(tile).Deserialize(in, palette), hx::NoError);
                    const auto& drawn = As<PaletteBasedTile>(tile);

                    const std::vector<uint32_t> before = RandomPixels(rng, size_t{16} * kStride, true);
                    const std::vector<uint32_t> second = RandomPixels(rng, 256, secondKind == 2);
                    ExpectWholeEqualsHalves(before, [&](uint32_t* dst, const MicroTile::Mask& mask) {
                        if (secondKind == 0) {
                            drawn.CopyOut(dst, kStride, mask, kNeutral);
                        } else {
                            drawn.CopyOut(dst, kStride, second.data(), 16, mask, kNeutral);
                        }
                    });
                }
            }
        }
    }
}

TEST_P(WholeTileDrawingTest, TrueColourDrawsWholeAsPixelByPixel)
{
    std::mt19937 rng(12);
    for (const bool topBytes : {false, true}) {
        SCOPED_TRACE(topBytes);
        // a partial mask keeps the top bytes: the tile is filled in halves
        const std::vector<uint32_t> pixels = RandomPixels(rng, 256, topBytes);
        TilePtr tile = Make(TRUE_COLOR_GROUP);
        tile->CopyIn(pixels.data(), 16, Rows(0, 8));
        tile->CopyIn(pixels.data(), 16, Rows(8, 16));
        const std::vector<uint32_t> before = RandomPixels(rng, size_t{16} * kStride, true);
        ExpectWholeEqualsHalves(before, [&](uint32_t* dst, const MicroTile::Mask& mask) {
            tile->CopyOut(dst, kStride, mask, kNeutral);
        });

        // pixels written directly are not vouched for either
        TrueColorTile written;
        std::copy(pixels.begin(), pixels.end(), written.Pixels());
        ExpectWholeEqualsHalves(before, [&](uint32_t* dst, const MicroTile::Mask& mask) {
            written.CopyOut(dst, kStride, mask, kNeutral);
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Simd, WholeTileDrawingTest, kEverySimdLevel, SimdName);

}  // namespace whole_tile_drawing_test
