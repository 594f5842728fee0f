// The palette and true-colour layers as presence codes and tile data: the
// bytes of the worked examples, a model of random regions, masks and tile
// mixes written and read back, and input that a reader refuses whole.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "LayerTestSupport.h"
#include "LogCapture.h"
#include "TileTestSupport.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteUpdate.h"
#include "bitmap_compression/ProcessTileFrequency.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"

namespace tile_streams_test {

using namespace service_layer::bmp_processing;
using namespace service_layer::bmp_processing::test;
using Position = std::pair<int, int>;

// The palette of a new layered bitmap, which received tiles take their
// colours from.
const std::vector<uint32_t>& BitmapPalette()
{
    static const std::vector<uint32_t> palette(255, 0);
    return palette;
}


TilePtr SingleColour(uint8_t index)
{
    TilePtr tile = Make(SINGLE_COLOR_GROUP);
    hx::mem::MemoryAtomList in = List({index});
    EXPECT_EQ(As<PaletteBasedTile>(tile).Deserialize(in, BitmapPalette()), hx::NoError);
    return tile;
}

// A palette-layer tile of the group with random indices of its kind, or a
// true-colour tile of random pixels in their wire precision.
TilePtr RandomTile(int group, std::mt19937& rng)
{
    TilePtr tile = Make(group);
    if (group == TRUE_COLOR_GROUP) {
        std::vector<uint8_t> bytes(512);
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(rng());
        }
        hx::mem::MemoryAtomList in = List(bytes);
        EXPECT_EQ(As<TrueColorTile>(tile).Deserialize(in), hx::NoError);
        return tile;
    }
    const int colours = group == SINGLE_COLOR_GROUP ? 1 : group == TWO_COLOR_GROUP ? 2 : group == FOUR_COLOR_GROUP ? 4 : 16;
    std::vector<uint8_t> pool;
    for (int i = 0; i < colours; ++i) {
        pool.push_back(static_cast<uint8_t>(rng() % 254));  // 253 is see-through
    }
    std::vector<uint8_t> bytes(group == SINGLE_COLOR_GROUP ? 1 : 256);
    for (uint8_t& b : bytes) {
        b = pool[rng() % pool.size()];
    }
    hx::mem::MemoryAtomList in = List(bytes);
    EXPECT_EQ(As<PaletteBasedTile>(tile).Deserialize(in, BitmapPalette()), hx::NoError);
    return tile;
}



// The worked example: single-colour tiles A, B and C at 2, 3 and 4 of a row
// of 8.
class PaletteLayerExample : public ::testing::Test {
protected:
    static constexpr uint8_t kA = 7;
    static constexpr uint8_t kB = 200;
    static constexpr uint8_t kC = 0;

    void SetUp() override
    {
        mSource.SetTile(hx::Point(2, 0), PALETTE_LAYER, SingleColour(kA));
        mSource.SetTile(hx::Point(3, 0), PALETTE_LAYER, SingleColour(kB));
        mSource.SetTile(hx::Point(4, 0), PALETTE_LAYER, SingleColour(kC));
    }

    LayeredBitmapEx mSource{hx::Point(8, 1)};
    hx::Region mRow = RegionOf({hx::Rect(0, 0, 8, 1)});
};

TEST_F(PaletteLayerExample, PaletteLayerHasTheExampleBytes)
{
    hx::mem::MemoryAtomList codes;
    hx::mem::MemoryAtomList data;
    EXPECT_EQ(mSource.Serialize(codes, data, PALETTE_LAYER, mRow, nullptr, false, nullptr, nullptr), 3);
    EXPECT_EQ(ListBytes(codes), (std::vector<uint8_t>{0x4A, 0x06}));
    EXPECT_EQ(ListBytes(data), (std::vector<uint8_t>{0x80, kA, 0x01, kB, kC}));

    hx::mem::MemoryAtomList presence = codes;
    ProcessTileFrequency coder(presence, ProcessTileFrequency::kReading);
    std::vector<bool> seen;
    for (int i = 0; i < 8; ++i) {
        seen.push_back(coder.GetNextTile());
    }
    EXPECT_EQ(seen, (std::vector<bool>{false, false, true, true, true, false, false, false}));
}

TEST_F(PaletteLayerExample, ReaderTakesExactlyTheLayersBytes)
{
    hx::mem::MemoryAtomList codes;
    hx::mem::MemoryAtomList data;
    mSource.Serialize(codes, data, PALETTE_LAYER, mRow, nullptr, false, nullptr, nullptr);
    const std::vector<uint8_t> following = {0xFF, 0xD8, 0x42};
    data.push_back(following.data(), 3);

    LayeredBitmapEx target(hx::Point(2, 2));
    target.SetTile(hx::Point(0, 0), PALETTE_LAYER, SingleColour(9));
    target.SetTile(hx::Point(1, 1), PALETTE_LAYER, SingleColour(9));  // outside the region
    hx::BitArray received;
    ASSERT_TRUE(target.Deserialize(PALETTE_LAYER, mRow, false, codes, data, received));
    EXPECT_EQ(ListBytes(data), following);
    EXPECT_EQ(target.GetSize(), hx::Point(8, 2));
    for (int x = 0; x < 8; ++x) {
        EXPECT_TRUE(SameTile(target.GetTile(hx::Point(x, 0), PALETTE_LAYER), mSource.GetTile(hx::Point(x, 0), PALETTE_LAYER)))
            << x;
        EXPECT_EQ(x < received.width() && received.Test(x, 0), x >= 2 && x <= 4) << x;
    }
    EXPECT_NE(target.GetTile(hx::Point(1, 1), PALETTE_LAYER), nullptr);
}

TEST(TileLayerStreamsTest, SeventeenTilesOfOneKindShareTwoCountBytes)
{
    LayeredBitmapEx bitmap(hx::Point(17, 1));
    for (int x = 0; x < 17; ++x) {
        bitmap.SetTile(hx::Point(x, 0), PALETTE_LAYER, SingleColour(static_cast<uint8_t>(x)));
    }
    hx::mem::MemoryAtomList codes;
    hx::mem::MemoryAtomList data;
    EXPECT_EQ(bitmap.SerializePaletteLayer(codes, data, RegionOf({hx::Rect(0, 0, 17, 1)}), nullptr, false, nullptr,
                                           nullptr),
              17);
    std::vector<uint8_t> expected = {0x80, 0, 0x0E};
    for (uint8_t x = 1; x <= 15; ++x) {
        expected.push_back(x);
    }
    expected.insert(expected.end(), {0x00, 16});
    EXPECT_EQ(ListBytes(data), expected);
    EXPECT_EQ(ListBytes(codes), (std::vector<uint8_t>{0x90}));  // (0, 17) in row 2
}

TEST(TileLayerStreamsTest, AnotherKindAfterACountByteStartsWithItsTypeByte)
{
    std::mt19937 rng(3);
    LayeredBitmapEx bitmap(hx::Point(4, 1));
    bitmap.SetTile(hx::Point(0, 0), PALETTE_LAYER, SingleColour(1));
    bitmap.SetTile(hx::Point(1, 0), PALETTE_LAYER, SingleColour(2));
    bitmap.SetTile(hx::Point(2, 0), PALETTE_LAYER, RandomTile(TWO_COLOR_GROUP, rng));
    bitmap.SetTile(hx::Point(3, 0), PALETTE_LAYER, SingleColour(3));
    hx::mem::MemoryAtomList codes;
    hx::mem::MemoryAtomList data;
    bitmap.SerializePaletteLayer(codes, data, RegionOf({hx::Rect(0, 0, 4, 1)}), nullptr, false, nullptr, nullptr);
    const std::vector<uint8_t> bytes = ListBytes(data);
    ASSERT_EQ(bytes.size(), 4u + 256 + 3);
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5)), (std::vector<uint8_t>{0x80, 1, 0x00, 2, 0x81}));
    EXPECT_EQ((std::vector<uint8_t>(bytes.end() - 2, bytes.end())), (std::vector<uint8_t>{0x80, 3}));
}

TEST(TileLayerStreamsTest, RegionWithoutTilesWritesOneCodeAndReadingEmptiesIt)
{
    LayeredBitmapEx source(hx::Point(10, 1));
    source.SetTile(hx::Point(0, 0), TRUE_COLOR_LAYER, Make(TRUE_COLOR_GROUP));  // a palette grid is made below
    source.Allocate(PALETTE_LAYER, source.GetSize());
    const hx::Region row = RegionOf({hx::Rect(0, 0, 10, 1)});
    hx::mem::MemoryAtomList codes;
    hx::mem::MemoryAtomList data;
    EXPECT_EQ(source.Serialize(codes, data, PALETTE_LAYER, row, nullptr, false, nullptr, nullptr), 0);
    EXPECT_EQ(ListBytes(codes), (std::vector<uint8_t>{0x14}));
    EXPECT_EQ(data.size(), 0u);

    LayeredBitmapEx target(hx::Point(10, 1));
    for (int x = 0; x < 10; ++x) {
        target.SetTile(hx::Point(x, 0), PALETTE_LAYER, SingleColour(5));
    }
    hx::BitArray received;
    EXPECT_TRUE(target.Deserialize(PALETTE_LAYER, row, false, codes, data, received));
    EXPECT_EQ(target.GetNumberTiles(hx::Rect(0, 0, 10, 1), SINGLE_COLOR_GROUP, TRUE_COLOR_GROUP), 0);
    EXPECT_EQ(received.GetRgnBox().second, 0);
}

TEST(TileLayerStreamsTest, LayerWithoutGridOrTileStreamWritesNothing)
{
    LayeredBitmapEx bitmap(hx::Point(4, 4));
    bitmap.SetTile(hx::Point(1, 1), TRUE_COLOR_LAYER, Make(TRUE_COLOR_GROUP));
    const hx::Region all = RegionOf({hx::Rect(0, 0, 4, 4)});
    hx::mem::MemoryAtomList codes;
    hx::mem::MemoryAtomList data;
    for (int layer : {0, 2, 3, 4, -1}) {
        EXPECT_EQ(bitmap.Serialize(codes, data, layer, all, nullptr, false, nullptr, nullptr), 0) << layer;
    }
    EXPECT_EQ(codes.size() + data.size(), 0u);

    hx::BitArray received;
    const std::unique_ptr<LayeredBitmapEx> before = CopyOf(bitmap);
    EXPECT_FALSE(bitmap.Deserialize(PALETTE_LAYER, all, false, codes, data, received));
    hx::mem::MemoryAtomList some = List({0x00});
    EXPECT_FALSE(bitmap.Deserialize(REFERENCE_LAYER, all, false, some, data, received));
    EXPECT_TRUE(bitmap.Equals(*before, 0, LayeredBitmapEx::kLayers));
    EXPECT_EQ(some.size(), 1u);
}

// Random regions, masks and tile mixes written and read back: the target
// holds exactly the carried tiles in the region, keeps everything outside
// it, and the masks say what was carried.
TEST(TileLayerStreamsTest, RandomLayersComeBackAsWritten)
{
    std::mt19937 rng(2801);
    for (int round = 0; round < 120; ++round) {
        const int layer = round % 2 == 0 ? PALETTE_LAYER : TRUE_COLOR_LAYER;
        const int w = 1 + static_cast<int>(rng() % 40);
        const int h = 1 + static_cast<int>(rng() % 30);
        LayeredBitmapEx source(hx::Point(w, h));
        const unsigned density = rng() % 101;
        int group = static_cast<int>(rng() % 4);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (rng() % 100 < density) {
                    if (rng() % 5 == 0) {
                        group = static_cast<int>(rng() % 4);
                    }
                    source.SetTile(hx::Point(x, y), layer, RandomTile(layer == PALETTE_LAYER ? group : TRUE_COLOR_GROUP, rng));
                }
            }
        }
        hx::Region region;
        for (int n = static_cast<int>(rng() % 4); n >= 0; --n) {
            const int left = static_cast<int>(rng() % static_cast<unsigned>(w + 3));
            const int top = static_cast<int>(rng() % static_cast<unsigned>(h + 3));
            region.AddRect(hx::Rect(left, top, left + 1 + static_cast<int>(rng() % 20), top + 1 + static_cast<int>(rng() % 12)));
        }
        const auto randomMask = [&](int mw, int mh) {
            auto mask = std::make_unique<hx::StatBitArray>();
            mask->Resize(hx::Point(mw, mh));
            for (int y = 0; y < mh; ++y) {
                for (int x = 0; x < mw; ++x) {
                    if (rng() % 3 != 0) {
                        mask->Set(x, y);
                    }
                }
            }
            return mask;
        };
        auto tileMask = rng() % 2 ? randomMask(1 + static_cast<int>(rng() % static_cast<unsigned>(w + 2)), h) : nullptr;
        auto blockMask = rng() % 3 == 0 ? randomMask(1 + w / 3, 1 + h / 3) : nullptr;
        auto sentMask = rng() % 2 ? randomMask(0, 0) : nullptr;
        if (sentMask) {
            sentMask->Resize(hx::Point(w, h));
        }
        const bool consume = rng() % 2;
        const auto maskBit = [](const hx::StatBitArray* mask, int x, int y) {
            return !mask || (x < mask->width() && y < mask->height() && mask->Test(x, y));
        };

        std::set<Position> inRegion;
        std::set<Position> carried;
        for (int i = 0; i < region.NumRects(); ++i) {
            const hx::BOX& box = region.Boxes()[i];
            for (int y = box.y1; y < box.y2; ++y) {
                for (int x = box.x1; x < box.x2; ++x) {
                    inRegion.insert({x, y});
                    if (source.GetTile(hx::Point(x, y), layer) && maskBit(tileMask.get(), x, y) &&
                        maskBit(blockMask.get(), x / 3, y / 3)) {
                        carried.insert({x, y});
                    }
                }
            }
        }
        std::set<Position> allowedBefore;
        for (int y = 0; tileMask && y < tileMask->height(); ++y) {
            for (int x = 0; x < tileMask->width(); ++x) {
                if (tileMask->Test(x, y)) {
                    allowedBefore.insert({x, y});
                }
            }
        }

        hx::mem::MemoryAtomList codes;
        hx::mem::MemoryAtomList data;
        ASSERT_EQ(source.Serialize(codes, data, layer, region, tileMask.get(), consume, blockMask.get(), sentMask.get()),
                  static_cast<int>(carried.size()))
            << "round " << round;
        for (int y = 0; tileMask && y < tileMask->height(); ++y) {
            for (int x = 0; x < tileMask->width(); ++x) {
                EXPECT_EQ(tileMask->Test(x, y), allowedBefore.count({x, y}) && !(consume && carried.count({x, y})));
            }
        }
        for (int y = 0; sentMask && y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                EXPECT_EQ(sentMask->Test(x, y), carried.count({x, y}) == 1);
            }
        }

        LayeredBitmapEx target(hx::Point(1 + static_cast<int>(rng() % 30), 1 + static_cast<int>(rng() % 30)));
        for (int y = 0; y < target.GetSize().y; ++y) {
            for (int x = 0; x < target.GetSize().x; ++x) {
                if (rng() % 2) {
                    target.SetTile(hx::Point(x, y), layer, RandomTile(layer == PALETTE_LAYER ? 0 : TRUE_COLOR_GROUP, rng));
                }
            }
        }
        const std::unique_ptr<LayeredBitmapEx> before = CopyOf(target);
        hx::BitArray received;
        // Without a grid nothing is written, and an empty stream reads nothing.
        const bool written = source.HasGrid(layer);
        if (!written) {
            inRegion.clear();
        }
        ASSERT_EQ(target.Deserialize(layer, region, false, codes, data, received), written) << "round " << round;
        EXPECT_EQ(data.size(), 0u);
        for (int y = 0; y < target.GetSize().y; ++y) {
            for (int x = 0; x < target.GetSize().x; ++x) {
                const hx::Point at(x, y);
                const MicroTile* expected = carried.count({x, y})    ? source.GetTile(at, layer)
                                            : inRegion.count({x, y}) ? nullptr
                                                                     : before->GetTile(at, layer);
                ASSERT_TRUE(SameTile(target.GetTile(at, layer), expected)) << "round " << round << " at " << at;
                EXPECT_EQ(x < received.width() && y < received.height() && received.Test(x, y), carried.count({x, y}) == 1);
            }
        }
    }
}

// Full runs beyond one code, and a gap that no code can carry.
TEST(TileLayerStreamsTest, LongRunsTravelAndLongGapsFailWithoutTrace)
{
    LayeredBitmapEx source(hx::Point(200, 100));
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) {
            source.SetTile(hx::Point(x, y), PALETTE_LAYER, SingleColour(static_cast<uint8_t>(x)));
        }
    }
    const hx::Region all = RegionOf({hx::Rect(0, 0, 200, 100)});
    hx::mem::MemoryAtomList codes;
    hx::mem::MemoryAtomList data;
    ASSERT_EQ(source.Serialize(codes, data, PALETTE_LAYER, all, nullptr, false, nullptr, nullptr), 20000);
    EXPECT_EQ(ListBytes(codes), (std::vector<uint8_t>{0xF0, 0x00, 0x3F, 0xFF, 0xF0, 0x00, 0x0E, 0x1F}));
    EXPECT_EQ(data.size(), 20000u + 1 + (20000 - 1 + 14) / 15);
    LayeredBitmapEx target(hx::Point(1, 1));
    hx::BitArray received;
    ASSERT_TRUE(target.Deserialize(PALETTE_LAYER, all, false, codes, data, received));
    EXPECT_TRUE(target.Equals(source, PALETTE_LAYER, PALETTE_LAYER + 1));

    // Only the last tile left: a gap of 19,999 positions.
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) {
            if (x != 199 || y != 99) {
                source.SetTile(hx::Point(x, y), PALETTE_LAYER, nullptr);
            }
        }
    }
    hx::StatBitArray tileMask;
    tileMask.Resize(hx::Point(200, 100));
    tileMask.Set();
    hx::StatBitArray sent;
    sent.Resize(hx::Point(200, 100));
    const std::vector<uint8_t> earlier = {1, 2};
    codes = List(earlier);
    data = List(earlier);
    hx::test::LogCapture log;
    EXPECT_EQ(source.Serialize(codes, data, PALETTE_LAYER, all, &tileMask, true, nullptr, &sent), -1);
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(ListBytes(codes), earlier);
    EXPECT_EQ(ListBytes(data), earlier);
    EXPECT_EQ(tileMask.SumSetPositions(), 20000);
    EXPECT_EQ(sent.SumSetPositions(), 0);
}

// Palette tiles of the same kind already at carried positions take the new
// bytes themselves: the layer and the received mask come out as a read into
// an empty bitmap gives, a copy of the bitmap keeps its tiles, and a read
// that fails after rewriting tiles leaves everything as it was.
TEST(TileLayerStreamsTest, PaletteReadsOverHeldTilesMatchReadsIntoFreshOnes)
{
    std::mt19937 rng(3207);
    const hx::Point size(24, 13);
    const hx::Region region = RegionOf({hx::Rect(0, 0, 24, 10), hx::Rect(2, 10, 5, 12)});
    // Distinct colours, so that single-colour tiles of different indices differ.
    PaletteUpdate colours;
    for (uint32_t index = 0; index < 255; ++index) {
        colours.mDenseEntries.emplace(index, 0x010203u * index + 1);
    }
    LayeredBitmapEx source(size);
    LayeredBitmapEx held(size);
    std::map<Position, bool> sameKind;
    for (int y = 0; y < size.y; ++y) {
        for (int x = 0; x < size.x; ++x) {
            const int group = static_cast<int>(rng() % 4);
            const bool carried = rng() % 6 != 0;
            if (carried) {
                source.SetTile(hx::Point(x, y), PALETTE_LAYER, RandomTile(group, rng));
            }
            if (rng() % 6 != 0) {
                const int heldGroup = rng() % 2 ? group : static_cast<int>(rng() % 4);
                held.SetTile(hx::Point(x, y), PALETTE_LAYER, RandomTile(heldGroup, rng));
                sameKind[{x, y}] = carried && heldGroup == group;
            }
        }
    }
    // The last carried tile, where the damage lies, is read in place.
    const hx::Point last(4, 11);
    source.SetTile(last, PALETTE_LAYER, RandomTile(SIXTEEN_COLOR_GROUP, rng));
    held.SetTile(last, PALETTE_LAYER, RandomTile(SIXTEEN_COLOR_GROUP, rng));
    sameKind[{last.x, last.y}] = true;
    ASSERT_EQ(held.UpdatePalette(colours), hx::NoError);
    hx::mem::MemoryAtomList codes;
    hx::mem::MemoryAtomList data;
    ASSERT_GT(source.Serialize(codes, data, PALETTE_LAYER, region, nullptr, false, nullptr, nullptr), 0);
    const std::vector<uint8_t> codeBytes = ListBytes(codes);
    const std::vector<uint8_t> dataBytes = ListBytes(data);

    const struct {
        const char* name;
        int damage;  // 0 intact, 1 the last byte missing, 2 the last byte palette index 255, 3 codes cut
    } cases[] = {{"intact", 0}, {"last byte missing", 1}, {"last byte index 255", 2}, {"codes cut", 3}};
    for (const auto& c : cases) {
        // Copies hold the tiles; the palette is given again.
        const std::unique_ptr<LayeredBitmapEx> target = CopyOf(held);
        ASSERT_EQ(target->UpdatePalette(colours), hx::NoError);
        const std::unique_ptr<LayeredBitmapEx> elsewhere = CopyOf(held);
        std::vector<uint8_t> damaged = dataBytes;
        std::vector<uint8_t> damagedCodes = codeBytes;
        if (c.damage == 3) {
            damagedCodes.pop_back();
        } else if (c.damage == 1) {
            damaged.pop_back();
        } else if (c.damage == 2) {
            damaged.back() = 0xFF;
        }
        if (c.damage != 0) {
            ExpectReadRefused(*target, PALETTE_LAYER, region, damagedCodes, damaged, c.name);
            continue;
        }
        std::map<Position, const MicroTile*> tileBefore;
        for (const auto& [at, same] : sameKind) {
            tileBefore[at] = target->GetTile(hx::Point(at.first, at.second), PALETTE_LAYER);
        }
        hx::BitArray received;
        hx::mem::MemoryAtomList codesIn = List(codeBytes);
        hx::mem::MemoryAtomList dataIn = List(dataBytes);
        ASSERT_TRUE(target->Deserialize(PALETTE_LAYER, region, false, codesIn, dataIn, received)) << c.name;
        EXPECT_EQ(codesIn.size(), 0u);
        EXPECT_EQ(dataIn.size(), 0u);
        LayeredBitmapEx fresh(size);
        ASSERT_EQ(fresh.UpdatePalette(colours), hx::NoError);
        hx::BitArray freshReceived;
        hx::mem::MemoryAtomList freshCodes = List(codeBytes);
        hx::mem::MemoryAtomList freshData = List(dataBytes);
        ASSERT_TRUE(fresh.Deserialize(PALETTE_LAYER, region, false, freshCodes, freshData, freshReceived));
        EXPECT_TRUE(elsewhere->Equals(held, 0, LayeredBitmapEx::kLayers));
        for (int y = 0; y < size.y; ++y) {
            for (int x = 0; x < size.x; ++x) {
                const hx::Point at(x, y);
                const bool inRegion = region.PointInRegion(at);
                EXPECT_TRUE(SameTile(target->GetTile(at, PALETTE_LAYER),
                                     (inRegion ? fresh : held).GetTile(at, PALETTE_LAYER)))
                    << at;
                EXPECT_EQ(x < received.width() && y < received.height() && received.Test(x, y),
                          x < freshReceived.width() && y < freshReceived.height() && freshReceived.Test(x, y))
                    << at;
                const auto same = sameKind.find({x, y});
                if (inRegion && same != sameKind.end() && same->second) {
                    const MicroTile* was = tileBefore[{x, y}];
                    EXPECT_EQ(target->GetTile(at, PALETTE_LAYER), was) << "rewritten in place at " << at;
                }
            }
        }
    }
}

// Damaged streams: one log line, false, and the bitmap, the received mask
// and both streams as they were.
TEST(TileLayerStreamsTest, BadInputChangesNothing)
{
    std::mt19937 rng(5);
    std::vector<uint8_t> tooManyColours(256);
    for (size_t i = 0; i < 256; ++i) {
        tooManyColours[i] = static_cast<uint8_t>(i % 17);
    }
    std::vector<uint8_t> sixteen = {0x83};
    sixteen.insert(sixteen.end(), tooManyColours.begin(), tooManyColours.end());
    // A type byte of no kind before a whole sixteen-colour tile: only the
    // type check can refuse it.
    const auto wholeTileAfter = [](uint8_t type) {
        std::vector<uint8_t> data = {type};
        for (size_t i = 0; i < 256; ++i) {
            data.push_back(static_cast<uint8_t>(i % 16));
        }
        return data;
    };
    const struct {
        const char* name;
        int layer;
        std::vector<uint8_t> codes;
        std::vector<uint8_t> data;
        hx::Rect rect;
    } cases[] = {
        {"type byte of no kind", PALETTE_LAYER, {0x00}, wholeTileAfter(0x84), hx::Rect(0, 0, 1, 1)},
        {"type byte 0xFF", PALETTE_LAYER, {0x00}, wholeTileAfter(0xFF), hx::Rect(0, 0, 1, 1)},
        {"count byte first", PALETTE_LAYER, {0x4A, 0x06}, {0x01, 1, 2, 3}, hx::Rect(0, 0, 8, 1)},
        {"data run out", PALETTE_LAYER, {0x4A, 0x06}, {0x80, 1, 0x01, 2}, hx::Rect(0, 0, 8, 1)},
        {"no data", PALETTE_LAYER, {0x4A, 0x06}, {}, hx::Rect(0, 0, 8, 1)},
        {"palette index 255", PALETTE_LAYER, {0x4A, 0x06}, {0x80, 1, 0x01, 0xFF, 3}, hx::Rect(0, 0, 8, 1)},
        {"more colours than the kind", PALETTE_LAYER, {0x00}, sixteen, hx::Rect(0, 0, 1, 1)},
        {"codes end inside the region", PALETTE_LAYER, {0x4A}, {0x80, 1, 0x01, 2, 3}, hx::Rect(0, 0, 8, 1)},
        {"code cut short", PALETTE_LAYER, {0xF0, 0x00}, {0x80, 1}, hx::Rect(0, 0, 8, 1)},
        {"true colour run out", TRUE_COLOR_LAYER, {0x00}, std::vector<uint8_t>(511, 7), hx::Rect(0, 0, 1, 1)},
        {"region beyond any grid", PALETTE_LAYER, {0x00}, {0x80, 1}, hx::Rect(1024, 0, 1025, 1)},
        {"region at negative positions", PALETTE_LAYER, {0x00}, {0x80, 1}, hx::Rect(-1, 0, 0, 1)},
    };
    for (const auto& c : cases) {
        LayeredBitmapEx target(hx::Point(8, 2));
        for (int x = 0; x < 8; x += 2) {
            target.SetTile(hx::Point(x, 0), c.layer, RandomTile(c.layer == PALETTE_LAYER ? SIXTEEN_COLOR_GROUP : TRUE_COLOR_GROUP, rng));
        }
        ExpectReadRefused(target, c.layer, RegionOf({c.rect}), c.codes, c.data, c.name);
    }
}

}  // namespace tile_streams_test
