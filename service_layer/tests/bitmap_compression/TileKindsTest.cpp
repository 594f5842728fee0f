// The tile factory, the true-colour kind, the colour filter and blend of the
// painters, and what every kind does with an empty mask.
#include <gtest/gtest.h>

#include <cstring>

#include "LogCapture.h"
#include "TileTestSupport.h"
#include "bitmap_compression/DctTile.h"
#include "bitmap_compression/PaletteTile.h"
#include "bitmap_compression/ReferenceTile.h"
#include "bitmap_compression/SingleColorTile.h"
#include "graphic/ColorFilter.h"

namespace {

using namespace service_layer::bmp_processing;
using namespace service_layer::bmp_processing::test;

const hx::ColorFilter kNeutral;

TEST(TileKindsTest, CreateMakesTheGroupsKind)
{
    for (int group = 0; group <= 7; ++group) {
        TilePtr tile = Make(group);
        ASSERT_TRUE(tile) << group;
        EXPECT_EQ(tile->GetType(), group == 5 ? 4 : group);
        EXPECT_TRUE(tile->CheckConsistency());
        TilePtr copy(tile->Clone());
        EXPECT_EQ(copy->GetType(), tile->GetType());
    }
    EXPECT_EQ(MicroTile::Create(8), nullptr);
    EXPECT_EQ(MicroTile::Create(-1), nullptr);
    MicroTile::Delete(nullptr);
}

TEST(TileKindsTest, NewDctTilesAreEqual)
{
    TilePtr a = Make(DCT_GROUP);
    TilePtr b = Make(DCT_GROUP);
    EXPECT_TRUE(a->Equals(*b, EmptyMask()));
    As<DctTile>(b).Coefficients()[383] = 1;
    EXPECT_FALSE(a->Equals(*b, EmptyMask()));
    EXPECT_FALSE(a->Equals(*Make(REFERENCE_GROUP), EmptyMask()));
}

TEST(TileKindsTest, TilesComeFromTheirKindsPool)
{
    // The count includes the free slots a thread keeps, so they go back
    // to the pool before each look.
    TrueColorTile::ReleaseThreadCache();
    const auto before = TrueColorTile::mLocalAllocatedBlocks.load();
    std::vector<TilePtr> tiles;
    for (int i = 0; i < 40; ++i) {
        tiles.push_back(Make(TRUE_COLOR_GROUP_2));
    }
    TrueColorTile::ReleaseThreadCache();
    EXPECT_EQ(TrueColorTile::mLocalAllocatedBlocks.load(), before + 40);
    EXPECT_GE(TrueColorTile::GetStats().chunks, 2);  // 31 tiles of 1032 bytes a chunk
    tiles.clear();
    TrueColorTile::ReleaseThreadCache();
    EXPECT_EQ(TrueColorTile::mLocalAllocatedBlocks.load(), before);
}

TEST(TileKindsTest, FullMaskClearsTheTopBytePartialMaskKeepsIt)
{
    uint32_t pixels[256];
    for (int n = 0; n < 256; ++n) {
        pixels[n] = 0xFF000000u | static_cast<uint32_t>(n);
    }
    TilePtr full = Make(TRUE_COLOR_GROUP);
    full->CopyIn(pixels, 16, MicroTile::Mask::g_allSet);
    EXPECT_EQ(As<TrueColorTile>(full).Pixels()[5], 5u);
    TilePtr part = Make(TRUE_COLOR_GROUP);
    part->CopyIn(pixels, 16, MaskOf({5, 200}));
    EXPECT_EQ(As<TrueColorTile>(part).Pixels()[5], 0xFF000005u);
    EXPECT_EQ(As<TrueColorTile>(part).Pixels()[200], 0xFF0000C8u);
    EXPECT_EQ(As<TrueColorTile>(part).Pixels()[6], 0u);
}

TEST(TileKindsTest, TrueColourComparesMaskedPixels)
{
    uint32_t pixels[16 * 20] = {};
    TilePtr tile = Make(TRUE_COLOR_GROUP);
    tile->CopyIn(pixels, 20, MicroTile::Mask::g_allSet);
    auto& trueColour = As<TrueColorTile>(tile);
    EXPECT_TRUE(trueColour.Equals(pixels, 20, MicroTile::Mask::g_allSet));
    pixels[3 * 20 + 4] = 1;  // pixel 52
    EXPECT_FALSE(trueColour.Equals(pixels, 20, MicroTile::Mask::g_allSet));
    EXPECT_TRUE(trueColour.Equals(pixels, 20, MaskOf({51, 53})));
    EXPECT_FALSE(trueColour.Equals(pixels, 20, MaskOf({52})));
    EXPECT_TRUE(trueColour.Equals(pixels, 20, EmptyMask()));
    EXPECT_TRUE(tile->Equals(*Make(TRUE_COLOR_GROUP), EmptyMask()));
    EXPECT_FALSE(tile->Equals(*Make(DCT_GROUP), EmptyMask()));
}

TEST(TileKindsTest, TrueColourWireFormIsRgb555WithATransparencyBit)
{
    TilePtr tile = Make(TRUE_COLOR_GROUP);
    uint32_t* pixels = As<TrueColorTile>(tile).Pixels();
    pixels[0] = 0x00FFFFFF;
    pixels[1] = 0xFF000000;
    pixels[2] = 0x01F80804;  // any top byte sets bit 15
    hx::mem::MemoryAtomList wire;
    As<TrueColorTile>(tile).Serialize(wire);
    const std::vector<uint8_t> bytes = ListBytes(wire);
    ASSERT_EQ(bytes.size(), 512u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 6), (std::vector<uint8_t>{0xFF, 0x7F, 0x00, 0x80, 0x20, 0xFC}));

    TilePtr back = Make(TRUE_COLOR_GROUP);
    ASSERT_EQ(As<TrueColorTile>(back).Deserialize(wire), hx::NoError);
    EXPECT_EQ(wire.size(), 0u);
    EXPECT_EQ(As<TrueColorTile>(back).Pixels()[0], 0x00F8F8F8u);
    EXPECT_EQ(As<TrueColorTile>(back).Pixels()[1], 0xFF000000u);
    EXPECT_EQ(As<TrueColorTile>(back).Pixels()[2], 0xFFF80800u);
}

TEST(TileKindsTest, ShortTrueColourFormChangesNothing)
{
    TilePtr tile = Make(TRUE_COLOR_GROUP);
    As<TrueColorTile>(tile).Pixels()[0] = 0x123456;
    auto wire = List(std::vector<uint8_t>(511, 0xFF));
    hx::test::LogCapture log;
    EXPECT_EQ(As<TrueColorTile>(tile).Deserialize(wire), hx::sl_DataContentError);
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(wire.size(), 511u);
    EXPECT_EQ(As<TrueColorTile>(tile).Pixels()[0], 0x123456u);
}

TEST(TileKindsTest, RowCopiesKeepTopBytesOutAndDropThemIn)
{
    TilePtr tile = Make(TRUE_COLOR_GROUP);
    for (int n = 0; n < 256; ++n) {
        As<TrueColorTile>(tile).Pixels()[n] = 0xAB000000u | static_cast<uint32_t>(n * 0x010203);
    }
    std::vector<uint32_t> rows(16 * 20, 0xEEEEEEEEu);  // rows 20 pixels apart
    As<TrueColorTile>(tile).CopyOutRows(rows.data(), 20);
    EXPECT_EQ(rows[1], 0xAB010203u);
    EXPECT_EQ(rows[20 + 2], 0xAB000000u | 18u * 0x010203u);
    EXPECT_EQ(rows[16], 0xEEEEEEEEu);  // beyond the 16 pixels of a row
    TilePtr back = Make(TRUE_COLOR_GROUP);
    back->CopyIn(rows.data(), 20, MicroTile::Mask::g_allSet);
    for (int n = 0; n < 256; ++n) {
        ASSERT_EQ(As<TrueColorTile>(back).Pixels()[n], (static_cast<uint32_t>(n * 0x010203)) & 0x00FFFFFF) << n;
    }
}

// One pixel filtered and blended onto one destination pixel.
uint32_t Paint(uint32_t source, uint32_t destination, const hx::ColorFilter& filter)
{
    TilePtr tile = Make(TRUE_COLOR_GROUP);
    As<TrueColorTile>(tile).Pixels()[0] = source;
    uint32_t out = destination;
    tile->CopyOut(&out, 16, MaskOf({0}), filter);
    return out;
}

hx::ColorFilter Filter(int16_t offset, uint16_t factor)
{
    hx::ColorFilter f;
    for (int k = 0; k < 3; ++k) {
        f.offset[k] = offset;
        f.factor[k] = factor;
    }
    return f;
}

TEST(TileKindsTest, FilterClampsAndTheTopByteWeightsTheDestination)
{
    struct Case {
        const char* what;
        uint32_t source;
        uint32_t destination;
        hx::ColorFilter filter;
        uint32_t expected;
    };
    hx::ColorFilter transparent;
    transparent.offset[3] = 255;
    const Case cases[] = {
        {"neutral filter keeps the pixel", 0x00123456, 0x00FFFFFF, kNeutral, 0x00123456},
        {"flags are not read", 0x00101010, 0, Filter(-10, 256), 0x00060606},
        {"offset -10 takes 5 to 0", 0x00050505, 0x00777777, Filter(-10, 256), 0x00000000},
        {"factor 2.0 takes 200 to 255", 0x00C8C8C8, 0, Filter(0, 512), 0x00FFFFFF},
        {"factor 0.5 halves", 0x00C86432, 0, Filter(0, 128), 0x00643219},
        {"top byte 255 keeps the destination darkened", 0xFF000000, 0x00FFFFFF, kNeutral, 0x00FEFEFE},
        {"a filtered top byte counts", 0x00000000, 0x00FFFFFF, transparent, 0x00FEFEFE},
        {"top byte 0x80 mixes", 0x80FF0000, 0x000000FF, kNeutral, 0x007E007F},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Paint(c.source, c.destination, c.filter), c.expected) << c.what;
    }
}

TEST(TileKindsTest, EmptyMaskChangesNothing)
{
    uint32_t pixels[256];
    for (int n = 0; n < 256; ++n) {
        pixels[n] = 0x00010101u * static_cast<uint32_t>(n);
    }
    for (int group = 0; group <= 7; ++group) {
        TilePtr tile = Make(group);
        tile->CopyIn(pixels, 16, MicroTile::Mask::g_allSet);
        TilePtr before(tile->Clone());
        tile->CopyIn(pixels + 1, 16, EmptyMask());
        EXPECT_TRUE(tile->Equals(*before, MicroTile::Mask::g_allSet)) << group;
        uint32_t out[256];
        std::memset(out, 0x5A, sizeof out);
        tile->CopyOut(out, 16, EmptyMask(), kNeutral);
        if (auto* palette = dynamic_cast<PaletteBasedTile*>(tile.get())) {
            palette->CopyOut(out, 16, pixels, 16, EmptyMask(), kNeutral);
        }
        for (uint32_t p : out) {
            ASSERT_EQ(p, 0x5A5A5A5Au) << group;
        }
    }
}

}  // namespace
