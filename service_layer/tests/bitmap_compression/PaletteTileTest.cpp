// The palette-layer kinds: serial forms, colour tables, the classifier's
// fill and what ending a tile takes out of the adaptive palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "LogCapture.h"
#include "TileTestSupport.h"
#include "bitmap_compression/PaletteMarkers.h"
#include "bitmap_compression/PaletteTile.h"
#include "bitmap_compression/SingleColorTile.h"
#include "graphic/ColorFilter.h"

namespace {

using namespace service_layer::bmp_processing;
using namespace service_layer::bmp_processing::test;
using CloudsPtr = hx::smart_ptr::Ptr<SortedPixelClouds>;

const hx::ColorFilter kNoFilter;

TilePtr Read(int group, const std::vector<uint8_t>& bytes)
{
    TilePtr tile = Make(group);
    auto wire = List(bytes);
    EXPECT_EQ(static_cast<PaletteBasedTile&>(*tile).Deserialize(wire, TestPalette()), hx::NoError);
    EXPECT_EQ(wire.size(), 0u);
    return tile;
}

std::vector<uint8_t> Write(const MicroTile& tile)
{
    hx::mem::MemoryAtomList out;
    static_cast<const PaletteBasedTile&>(tile).Serialize(out);
    return ListBytes(out);
}

TEST(PaletteTileTest, GroupOneReadsSeeThroughIntoTheLastSlot)
{
    std::vector<uint8_t> bytes(256, 7);
    bytes[0] = 253;
    TilePtr tile = Read(TWO_COLOR_GROUP, bytes);
    const auto& two = As<PaletteTile<1>>(tile);
    EXPECT_EQ(two.GetSlotIndex(0), 7u);
    EXPECT_EQ(two.GetSlotIndex(1), 253u);
    EXPECT_EQ(two.GetSeeThroughSlot(), 1);
    EXPECT_EQ(two.GetColorCount(), 1);
    EXPECT_EQ(two.GetSlotColor(0), TestPalette()[7]);
    EXPECT_EQ(two.GetSlotColor(1), kSeeThroughColor);
    EXPECT_EQ(two.GetSlotPixels(0), 0);
    EXPECT_EQ(two.PackedPixels()[0], 0x80000000u);
    EXPECT_EQ(Write(*tile), bytes);
}

TEST(PaletteTileTest, RandomIndicesRoundTripInEveryGroup)
{
    std::mt19937 rng(3);
    for (int group = 1; group <= 3; ++group) {
        const int slots = 1 << (1 << (group - 1));
        for (int round = 0; round < 50; ++round) {
            std::vector<uint8_t> choices;
            const bool seeThrough = round % 2 == 0;
            while (static_cast<int>(choices.size()) < slots - (seeThrough ? 1 : 0)) {
                const uint8_t index = static_cast<uint8_t>(rng() % 253);
                if (std::find(choices.begin(), choices.end(), index) == choices.end()) {
                    choices.push_back(index);
                }
            }
            if (seeThrough) {
                choices.push_back(253);
            }
            std::vector<uint8_t> bytes(256);
            for (uint8_t& b : bytes) {
                b = choices[rng() % choices.size()];
            }
            TilePtr tile = Read(group, bytes);
            EXPECT_EQ(Write(*tile), bytes);
            for (int row = 0; row < 16; ++row) {
                hx::mem::MemoryAtomList out;
                static_cast<PaletteBasedTile&>(*tile).SerializeRow(out, row);
                EXPECT_EQ(ListBytes(out), std::vector<uint8_t>(bytes.begin() + row * 16, bytes.begin() + row * 16 + 16));
            }
            TilePtr copy(tile->Clone());
            EXPECT_TRUE(copy->Equals(*tile, EmptyMask()));
        }
    }
}

// 256 bytes of `distinct` indices, each one pick in `odds` a marker (253,
// 254 or 255), else from the window of neighbours at base or from the whole
// palette.
std::vector<uint8_t> RandomTileBytes(std::mt19937& rng, int distinct, bool neighbours, unsigned base, unsigned window,
                                     unsigned odds)
{
    std::vector<uint8_t> choices;
    while (static_cast<int>(choices.size()) < distinct) {
        const unsigned pick = rng() % odds;
        const uint8_t index = pick == 0   ? 253
                              : pick == 1 ? 254
                              : pick == 2 ? 255
                              : neighbours ? static_cast<uint8_t>(base + rng() % window)
                                           : static_cast<uint8_t>(rng() % 253);
        if (std::find(choices.begin(), choices.end(), index) == choices.end()) {
            choices.push_back(index);
        }
    }
    std::vector<uint8_t> bytes(256);
    for (uint8_t& b : bytes) {
        b = choices[rng() % choices.size()];
    }
    return bytes;
}

// Every vector width reads random tiles as a plain model does: slots in
// order of first appearance, see-through in the last slot, the most
// significant bits first; too many indices or index 255 refused. Indices
// are drawn from the whole palette, or from a window of neighbours (which
// mostly differ in their low bits, as a read's quickest path needs) that
// now and then shares its low bits.
class PaletteTileReadTest : public EachSimdLevel {};

TEST_P(PaletteTileReadTest, ReadsRandomTilesAsTheModel)
{
    std::mt19937 rng(41);
    for (int group = 1; group <= 3; ++group) {
        const int bits = 1 << (group - 1);
        const int slots = 1 << bits;
        for (int round = 0; round < 600; ++round) {
            // Up to one index more than the slots, now and then a marker.
            const int distinct = 1 + static_cast<int>(rng() % static_cast<unsigned>(slots + 1));
            const bool neighbours = round >= 300;
            const unsigned window = round % 2 == 0 ? 16 : 20;
            const unsigned base = rng() % (253 - window);
            const std::vector<uint8_t> bytes = RandomTileBytes(rng, distinct, neighbours, base, window, 40);
            std::vector<uint8_t> order;
            bool seeThrough = false;
            bool refused = false;
            for (uint8_t b : bytes) {
                refused = refused || b == 255;
                if (b == 253) {
                    seeThrough = true;
                } else if (std::find(order.begin(), order.end(), b) == order.end()) {
                    order.push_back(b);
                }
            }
            refused = refused || static_cast<int>(order.size()) > slots - (seeThrough ? 1 : 0);

            const std::vector<uint8_t> before(256, 4);
            TilePtr tile = Read(group, before);
            auto wire = List(bytes);
            hx::test::LogCapture log;
            const hx::ErrorID result = static_cast<PaletteBasedTile&>(*tile).Deserialize(wire, TestPalette());
            ASSERT_EQ(result, refused ? hx::sl_DataContentError : hx::NoError) << group << " " << round;
            if (refused) {
                EXPECT_EQ(log.count(), 1);
                EXPECT_EQ(Write(*tile), before);
                continue;
            }
            const auto& read = static_cast<const PaletteBasedTile&>(*tile);
            EXPECT_EQ(read.GetColorCount(), static_cast<int>(order.size()));
            EXPECT_EQ(read.GetSeeThroughSlot(), seeThrough ? slots - 1 : -1);
            // Slots the tile does not use keep nothing of what it held before.
            for (int s = static_cast<int>(order.size()); s < slots - (seeThrough ? 1 : 0); ++s) {
                const uint32_t unused = group == 1   ? As<PaletteTile<1>>(tile).GetSlotIndex(s)
                                        : group == 2 ? As<PaletteTile<2>>(tile).GetSlotIndex(s)
                                                     : As<PaletteTile<3>>(tile).GetSlotIndex(s);
                EXPECT_EQ(unused, 0u) << group << " " << round << " slot " << s;
            }
            std::vector<uint32_t> words(static_cast<size_t>(256 * bits / 32));
            for (int n = 0; n < 256; ++n) {
                const auto at = std::find(order.begin(), order.end(), bytes[static_cast<size_t>(n)]);
                const uint32_t slot = bytes[static_cast<size_t>(n)] == 253 ? static_cast<uint32_t>(slots - 1)
                                                                           : static_cast<uint32_t>(at - order.begin());
                words[static_cast<size_t>(n * bits / 32)] |= slot << (32 - bits - n * bits % 32);
            }
            const uint32_t* packed = group == 1   ? As<PaletteTile<1>>(tile).PackedPixels()
                                     : group == 2 ? As<PaletteTile<2>>(tile).PackedPixels()
                                                  : As<PaletteTile<3>>(tile).PackedPixels();
            EXPECT_EQ(std::vector<uint32_t>(packed, packed + words.size()), words) << group << " " << round;
            EXPECT_EQ(Write(*tile), bytes);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Simd, PaletteTileReadTest, kEverySimdLevel, SimdName);

// What a read leaves in a tile and what it writes back.
struct ReadOutcome {
    hx::ErrorID result;
    std::vector<uint32_t> packed;
    std::vector<uint32_t> slots;
    int colours;
    int seeThrough;
    std::vector<uint8_t> written;

    bool operator==(const ReadOutcome&) const = default;
};

template <int Group>
ReadOutcome ReadAt(tile_pixels::Simd level, const std::vector<uint8_t>& bytes)
{
    tile_pixels::LimitSimd(level);
    TilePtr tile = Make(Group);
    auto wire = List(bytes);
    hx::test::LogCapture log;
    ReadOutcome out{static_cast<PaletteBasedTile&>(*tile).Deserialize(wire, TestPalette()), {}, {}, 0, 0, {}};
    const auto& read = As<PaletteTile<Group>>(tile);
    out.packed.assign(read.PackedPixels(), read.PackedPixels() + PaletteTile<Group>::kWords);
    for (int s = 0; s < PaletteTile<Group>::kSlots; ++s) {
        out.slots.push_back(read.GetSlotIndex(s));
    }
    out.colours = read.GetColorCount();
    out.seeThrough = read.GetSeeThroughSlot();
    out.written = Write(*tile);
    return out;
}

// Every vector width against the plain path on the same random tiles of
// each kind. Tiles mostly use every slot, so that their packed pixels, and
// so the bytes written from them, are arbitrary; now and then a tile has one
// index too many or a marker, which every path must refuse alike.
TEST(PaletteTileTest, EveryVectorWidthReadsAndWritesAsThePlainPath)
{
    using tile_pixels::Simd;
    std::mt19937 rng(77);
    for (int group = 1; group <= 3; ++group) {
        const int slots = 1 << (1 << (group - 1));
        for (int round = 0; round < 400; ++round) {
            const int distinct = round % 8 == 0 ? slots + 1 : round % 8 == 1 ? 1 : slots;
            const bool neighbours = round % 2 == 0;
            const unsigned base = rng() % (253 - 16);
            const std::vector<uint8_t> bytes = RandomTileBytes(rng, distinct, neighbours, base, 16, 64);
            const auto readAt = [&](Simd level) {
                return group == 1   ? ReadAt<1>(level, bytes)
                       : group == 2 ? ReadAt<2>(level, bytes)
                                    : ReadAt<3>(level, bytes);
            };
            const ReadOutcome plain = readAt(Simd::Baseline);
            for (Simd level : {Simd::Ssse3, Simd::Avx2, Simd::Avx512}) {
                const ReadOutcome wide = readAt(level);
                if (tile_pixels::SimdLevel() == level) {
                    EXPECT_TRUE(wide == plain) << "group " << group << " round " << round << " level "
                                               << testing::PrintToString(level);
                }
            }
        }
    }
    tile_pixels::LimitSimd(Simd::Avx512);
}

TEST(PaletteTileTest, BytesBeyondTheKindAreRefusedWhole)
{
    struct Case {
        const char* what;
        int group;
        std::vector<uint8_t> bytes;
    };
    auto with = [](std::vector<std::pair<int, uint8_t>> set) {
        std::vector<uint8_t> bytes(256, 1);
        for (auto [n, value] : set) {
            bytes[static_cast<size_t>(n)] = value;
        }
        return bytes;
    };
    const Case cases[] = {
        {"short", TWO_COLOR_GROUP, std::vector<uint8_t>(255, 1)},
        {"index 255", SIXTEEN_COLOR_GROUP, with({{9, 255}})},
        {"index 254 is a colour", FOUR_COLOR_GROUP, with({{9, 254}, {10, 2}})},
        {"three colours in two slots", TWO_COLOR_GROUP, with({{9, 2}, {10, 3}})},
        {"two colours and see-through in two slots", TWO_COLOR_GROUP, with({{9, 2}, {10, 253}})},
        {"see-through first, then two colours", TWO_COLOR_GROUP, with({{0, 253}, {10, 2}})},
        {"five colours in four slots", FOUR_COLOR_GROUP, with({{1, 2}, {2, 3}, {3, 4}, {4, 5}})},
        {"seventeen colours", SIXTEEN_COLOR_GROUP,
         with({{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}, {10, 11}, {11, 12}, {12, 13},
               {13, 14}, {14, 15}, {15, 16}, {16, 17}})},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> before(256, 4);
        TilePtr tile = Read(c.group, before);
        auto wire = List(c.bytes);
        hx::test::LogCapture log;
        const hx::ErrorID result = static_cast<PaletteBasedTile&>(*tile).Deserialize(wire, TestPalette());
        const bool valid = std::string(c.what) == "index 254 is a colour";
        EXPECT_EQ(result, valid ? hx::NoError : hx::sl_DataContentError) << c.what;
        if (!valid) {
            EXPECT_EQ(log.count(), 1) << c.what;
            EXPECT_EQ(ListBytes(wire), c.bytes) << c.what;
            EXPECT_EQ(Write(*tile), before) << c.what;
        }
    }
}

TEST(PaletteTileTest, SingleColourFormsAreOneByteAndSixteenPerRow)
{
    TilePtr tile = Read(SINGLE_COLOR_GROUP, {42});
    EXPECT_EQ(As<SingleColorTile>(tile).GetColor(), TestPalette()[42]);
    EXPECT_EQ(Write(*tile), std::vector<uint8_t>{42});
    hx::mem::MemoryAtomList row;
    As<SingleColorTile>(tile).SerializeRow(row, 9);
    EXPECT_EQ(ListBytes(row), std::vector<uint8_t>(16, 42));

    for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{}, std::vector<uint8_t>{255}}) {
        auto wire = List(bad);
        hx::test::LogCapture log;
        EXPECT_EQ(As<SingleColorTile>(tile).Deserialize(wire, TestPalette()), hx::sl_DataContentError);
        EXPECT_EQ(log.count(), 1);
        EXPECT_EQ(wire.size(), bad.size());
        EXPECT_EQ(As<SingleColorTile>(tile).GetIndex(), 42u);
    }
}

TEST(PaletteTileTest, ColourTablesFollowThePalette)
{
    std::vector<uint8_t> bytes(256, 9);
    bytes[17] = 253;
    bytes[18] = 30;
    TilePtr tile = Read(FOUR_COLOR_GROUP, bytes);
    auto& four = As<PaletteTile<2>>(tile);

    std::vector<uint32_t> table(255, 0);
    EXPECT_EQ(four.ExportColorTable(table), 253);
    EXPECT_EQ(table[9], TestPalette()[9]);
    EXPECT_EQ(table[30], TestPalette()[30]);
    EXPECT_EQ(table[253], kSeeThroughColor);

    std::vector<uint32_t> remap(256, 0xFFFFFFFF);
    remap[9] = 12;
    remap[253] = 1;  // the see-through entry is never remapped
    std::vector<uint32_t> palette = TestPalette();
    palette[12] = 0x00ABCDEF;
    four.ExchangeColorTable(remap, palette);
    bytes[0] = 12;
    std::replace(bytes.begin(), bytes.end(), uint8_t{9}, uint8_t{12});
    EXPECT_EQ(Write(*tile), bytes);
    EXPECT_EQ(four.GetSlotColor(0), 0x00ABCDEFu);
    EXPECT_EQ(four.GetSlotColor(3), kSeeThroughColor);

    TilePtr plain = Make(SIXTEEN_COLOR_GROUP);
    std::vector<uint32_t> untouched(255, 7);
    EXPECT_EQ(static_cast<PaletteBasedTile&>(*plain).ExportColorTable(untouched), 0);
    EXPECT_EQ(untouched, std::vector<uint32_t>(255, 7));
}

TEST(PaletteTileTest, CopyOutShowsSlotColoursOrTheSecondSource)
{
    std::vector<uint8_t> bytes(256, 5);
    for (int n = 128; n < 256; ++n) {
        bytes[static_cast<size_t>(n)] = 253;
    }
    TilePtr tile = Read(TWO_COLOR_GROUP, bytes);
    const auto& two = static_cast<const PaletteBasedTile&>(*tile);
    uint32_t one[256] = {};
    two.CopyOut(one, 16, MicroTile::Mask::g_allSet, kNoFilter);
    EXPECT_EQ(one[0], TestPalette()[5]);
    EXPECT_EQ(one[200], kSeeThroughColor);

    uint32_t second[256];
    for (int n = 0; n < 256; ++n) {
        second[n] = static_cast<uint32_t>(n);
    }
    uint32_t out[20 * 16] = {};
    two.CopyOut(out, 20, second, 16, MaskOf({0, 200}), kNoFilter);
    EXPECT_EQ(out[0], TestPalette()[5]);
    EXPECT_EQ(out[12 * 20 + 8], 200u);
    EXPECT_EQ(out[1], 0u);
}

TEST(PaletteTileTest, EqualityComparesKindSeeThroughAndIndices)
{
    std::vector<uint8_t> bytes(256, 5);
    bytes[3] = 6;
    TilePtr a = Read(FOUR_COLOR_GROUP, bytes);
    TilePtr same = Read(FOUR_COLOR_GROUP, bytes);
    EXPECT_TRUE(a->Equals(*same, EmptyMask()));
    bytes[4] = 6;
    EXPECT_FALSE(a->Equals(*Read(FOUR_COLOR_GROUP, bytes), EmptyMask()));
    bytes[4] = 5;
    EXPECT_FALSE(a->Equals(*Read(SIXTEEN_COLOR_GROUP, bytes), EmptyMask()));
    std::vector<uint8_t> swapped(256, 6);
    swapped[3] = 5;  // same slots, other indices
    EXPECT_FALSE(a->Equals(*Read(FOUR_COLOR_GROUP, swapped), EmptyMask()));

    EXPECT_TRUE(Read(SINGLE_COLOR_GROUP, {8})->Equals(*Read(SINGLE_COLOR_GROUP, {8}), EmptyMask()));
    EXPECT_FALSE(Read(SINGLE_COLOR_GROUP, {8})->Equals(*Read(SINGLE_COLOR_GROUP, {9}), EmptyMask()));
}

// Rows 0-6 of colour A (112 pixels), rows 7-9 of B (48), the rest a true
// colour part (96) that the palette tile codes see-through.
void FillTile(uint32_t (&pixels)[256], uint32_t a, uint32_t b, uint32_t rest)
{
    for (int n = 0; n < 256; ++n) {
        pixels[n] = n < 112 ? a : n < 160 ? b : rest + static_cast<uint32_t>((n - 160) % 3);
    }
}

TEST(PaletteTileTest, ClassifierFillCountsPixelsAndFinishesIntoIndices)
{
    CloudsPtr palette(new SortedPixelClouds(253));
    palette->SetState(SortedPixelClouds::RUN_STARTED);
    uint32_t pixels[256];
    FillTile(pixels, 0x00FF0000, 0x000000FF, 0x00808080);
    ClassifiedTile made = ClassifyForTest(pixels, palette, {0x00808080});
    ASSERT_TRUE(made.palette && made.residue);
    auto& tile = static_cast<PaletteBasedTile&>(*made.palette);
    EXPECT_EQ(tile.GetType(), FOUR_COLOR_GROUP);
    EXPECT_TRUE(tile.IsPending());
    EXPECT_EQ(tile.GetColorCount(), 2);
    EXPECT_EQ(tile.GetSeeThroughSlot(), 3);
    EXPECT_EQ(palette->GetNumberPixels(), 160);
    // the coded pixels of the residue carry the fill colour
    EXPECT_EQ(As<TrueColorTile>(made.residue).Pixels()[0], 0x00123456u);
    EXPECT_EQ(As<TrueColorTile>(made.residue).Pixels()[200], 0x00808081u);

    palette->SetState(SortedPixelClouds::RUN_FINISHED);
    tile.FinishPaletteIndizes();
    palette->SetState(SortedPixelClouds::RUN_ENDED);
    EXPECT_FALSE(tile.IsPending());
    const auto& four = static_cast<const PaletteTile<2>&>(tile);
    EXPECT_EQ(four.GetSlotPixels(0) + four.GetSlotPixels(1), 160);
    EXPECT_EQ(four.GetSlotPixels(3), 96);
    std::vector<uint8_t> expected(256);
    for (int n = 0; n < 256; ++n) {
        const uint32_t colour = n < 112 ? 0x00FF0000 : 0x000000FF;
        uint8_t index = 253;
        for (const auto& [i, c] : palette->mPaletteUpdate.mDenseEntries) {
            index = n < 160 && c == colour ? static_cast<uint8_t>(i) : index;
        }
        expected[static_cast<size_t>(n)] = index;
    }
    EXPECT_EQ(Write(tile), expected);

    PixelColorCount counts[255];
    EXPECT_EQ(tile.SummarizePixels(counts), 160);
    EXPECT_TRUE(palette->ComparePixelCount(counts));

    made.palette.reset();
    EXPECT_EQ(palette->GetNumberPixels(), 0);
    EXPECT_TRUE(palette->mClouds.empty());
}

// Two counted slots of 100 and 50 pixels and a see-through slot of 106:
// ending the tile takes 100 and 50 out and nothing for the see-through part.
TEST(PaletteTileTest, EndingASendingTileTakesItsCountedPixelsOut)
{
    CloudsPtr palette(new SortedPixelClouds(253));
    palette->SetState(SortedPixelClouds::RUN_STARTED);
    uint32_t pixels[256];
    for (int n = 0; n < 256; ++n) {
        pixels[n] = n < 100 ? 0x00FF0000 : n < 150 ? 0x0000FF00 : 0x00000000 + static_cast<uint32_t>(n & 1);
    }
    // the same colours elsewhere keep both entries alive
    uint32_t other[256];
    for (int n = 0; n < 256; ++n) {
        other[n] = n < 128 ? 0x00FF0000 : 0x0000FF00;
    }
    ClassifiedTile keep = ClassifyForTest(other, palette);
    ClassifiedTile made = ClassifyForTest(pixels, palette, {0x00000000});
    palette->SetState(SortedPixelClouds::RUN_FINISHED);
    static_cast<PaletteBasedTile&>(*keep.palette).FinishPaletteIndizes();
    static_cast<PaletteBasedTile&>(*made.palette).FinishPaletteIndizes();
    palette->SetState(SortedPixelClouds::RUN_ENDED);
    ASSERT_EQ(palette->mClouds.size(), 2u);
    EXPECT_EQ(palette->GetNumberPixels(), 256 + 150);
    made.palette.reset();
    EXPECT_EQ(palette->GetNumberPixels(), 256);
    EXPECT_EQ(palette->mClouds.size(), 2u);
}

TEST(PaletteTileTest, CopiesAndReceivedTilesHoldNoClouds)
{
    CloudsPtr palette(new SortedPixelClouds(253));
    palette->SetState(SortedPixelClouds::RUN_STARTED);
    uint32_t pixels[256];
    FillTile(pixels, 0x00FF0000, 0x000000FF, 0x00FF0000);
    ClassifiedTile made = ClassifyForTest(pixels, palette);
    ASSERT_EQ(made.palette->GetType(), TWO_COLOR_GROUP);
    palette->SetState(SortedPixelClouds::RUN_FINISHED);
    static_cast<PaletteBasedTile&>(*made.palette).FinishPaletteIndizes();
    TilePtr copy(made.palette->Clone());
    EXPECT_FALSE(static_cast<PaletteBasedTile&>(*copy).GetClouds());
    EXPECT_TRUE(copy->Equals(*made.palette, EmptyMask()));
    copy.reset();
    EXPECT_EQ(palette->GetNumberPixels(), 256);

    // a sending tile that reads a stream lets go of its clouds first
    auto wire = List(std::vector<uint8_t>(256, 3));
    ASSERT_EQ(static_cast<PaletteBasedTile&>(*made.palette).Deserialize(wire, TestPalette()), hx::NoError);
    EXPECT_EQ(palette->GetNumberPixels(), 0);
    made.palette.reset();
    EXPECT_EQ(palette->GetNumberPixels(), 0);
}

TEST(PaletteTileTest, SingleColourTileTakesTheFirstPaletteCloud)
{
    CloudsPtr palette(new SortedPixelClouds(253));
    palette->SetState(SortedPixelClouds::RUN_STARTED);
    uint32_t pixels[256];
    std::fill(std::begin(pixels), std::end(pixels), 0x00FF55FF);
    ClassifiedTile made = ClassifyForTest(pixels, palette);
    ASSERT_EQ(made.palette->GetType(), SINGLE_COLOR_GROUP);
    EXPECT_FALSE(made.residue);
    palette->SetState(SortedPixelClouds::RUN_FINISHED);
    auto& single = As<SingleColorTile>(made.palette);
    single.FinishPaletteIndizes();
    EXPECT_EQ(single.GetColor(), kMarkerReplacementColor);
    PixelColorCount counts[255];
    EXPECT_EQ(single.SummarizePixels(counts), 256);
    EXPECT_EQ(counts[single.GetIndex()].mCount, 256);
    EXPECT_EQ(counts[single.GetIndex()].mColor.value, kMarkerReplacementColor);
    std::vector<uint32_t> table(255, 0);
    EXPECT_EQ(single.ExportColorTable(table), static_cast<int>(single.GetIndex()));
    made.palette.reset();
    EXPECT_EQ(palette->GetNumberPixels(), 0);
}

}  // namespace
