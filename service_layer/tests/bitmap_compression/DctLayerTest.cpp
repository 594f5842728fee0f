// The DCT layer: counts, presence codes and abbreviated JPEG strips of up to
// 512 tiles, the recorder's JPEG image and transcoding, against libjpeg's
// own cjpeg and djpeg and against PIL; damaged streams change nothing.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "JpegTestSupport.h"
#include "LayerTestSupport.h"
#include "LogCapture.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteBasedTile.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"

namespace dct_layer_test {

using namespace service_layer::bmp_processing;
using namespace service_layer::bmp_processing::test;
using Position = std::pair<int, int>;


TilePtr RandomDct(std::mt19937& rng)
{
    TilePtr tile = Make(DCT_GROUP);
    FillRandomCoefficients(As<DctTile>(tile), rng);
    return tile;
}



// The entropy-coded data of a datastream: from behind its scan header to
// its end marker.
std::vector<uint8_t> EntropyCoded(const std::vector<uint8_t>& jpeg)
{
    size_t at = 2;
    for (const JpegSegment& segment : HeaderSegments(jpeg)) {
        at += segment.bytes.size();
    }
    if (at + 2 > jpeg.size()) {
        return {};
    }
    return std::vector<uint8_t>(jpeg.begin() + static_cast<ptrdiff_t>(at), jpeg.end() - 2);
}

// A row of true-colour tiles of smooth random pixels; returns the pixels as
// 24-bit rows of the whole row of tiles.
std::vector<uint8_t> FillTrueColourRow(LayeredBitmapEx& bitmap, int tiles, std::mt19937& rng)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(tiles) * 16 * 16 * 3);
    const int width = tiles * 16;
    for (int t = 0; t < tiles; ++t) {
        uint32_t pixels[256];
        const uint32_t base = rng();
        for (int n = 0; n < 256; ++n) {
            const int x = t * 16 + n % 16;
            const int y = n / 16;
            const uint32_t r = (base + static_cast<uint32_t>(x * 3) + rng() % 9) & 0xFF;
            const uint32_t g = ((base >> 8) + static_cast<uint32_t>(y * 5)) & 0xFF;
            const uint32_t b = ((base >> 16) + static_cast<uint32_t>(x + y) + rng() % 30) & 0xFF;
            pixels[n] = r << 16 | g << 8 | b;
            uint8_t* out = rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
            out[0] = static_cast<uint8_t>(r);
            out[1] = static_cast<uint8_t>(g);
            out[2] = static_cast<uint8_t>(b);
        }
        TilePtr tile = Make(TRUE_COLOR_GROUP);
        tile->CopyIn(pixels, 16, MicroTile::Mask::g_allSet);
        bitmap.SetTile(hx::Point(t, 0), TRUE_COLOR_LAYER, std::move(tile));
    }
    return rgb;
}

class DctLayerTest : public ::testing::Test {
protected:
    std::mt19937 mRng{2802};
};

TEST_F(DctLayerTest, RectanglesWithoutTilesWriteZeroCountsOnly)
{
    LayeredBitmapEx bitmap(hx::Point(10, 10));
    bitmap.SetTile(hx::Point(9, 9), DCT_LAYER, RandomDct(mRng));
    const hx::Region region = RegionOf({hx::Rect(0, 0, 3, 2), hx::Rect(5, 4, 7, 6)});
    hx::mem::MemoryAtomList codes;
    hx::mem::MemoryAtomList data;
    EXPECT_EQ(bitmap.Serialize(codes, data, DCT_LAYER, region, nullptr, false, nullptr, nullptr), 0);
    EXPECT_EQ(ListBytes(codes), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(data.size(), 0u);

    const std::unique_ptr<LayeredBitmapEx> before = CopyOf(bitmap);
    hx::BitArray received;
    EXPECT_TRUE(bitmap.Deserialize(DCT_LAYER, region, false, codes, data, received));
    EXPECT_TRUE(bitmap.Equals(*before, 0, LayeredBitmapEx::kLayers));
    EXPECT_EQ(received.GetRgnBox().second, 0);

    LayeredBitmapEx none(hx::Point(4, 4));
    EXPECT_EQ(none.SerializeDctLayer(codes, data, region, nullptr, false, nullptr, nullptr), -1);
    EXPECT_EQ(none.Serialize(codes, data, DCT_LAYER, region, nullptr, false, nullptr, nullptr), 0);
}

TEST_F(DctLayerTest, Tiles513TravelAsStripsOf512And1)
{
    LayeredBitmapEx source(hx::Point(27, 19));
    for (int y = 0; y < 19; ++y) {
        for (int x = 0; x < 27; ++x) {
            source.SetTile(hx::Point(x, y), DCT_LAYER, RandomDct(mRng));
        }
    }
    const hx::Region all = RegionOf({hx::Rect(0, 0, 27, 19)});
    hx::mem::MemoryAtomList codes;
    hx::mem::MemoryAtomList data;
    ASSERT_EQ(source.Serialize(codes, data, DCT_LAYER, all, nullptr, false, nullptr, nullptr), 513);
    EXPECT_EQ(ListBytes(codes), (std::vector<uint8_t>{0x01, 0x02, 0x00, 0x00, 0xF0, 0x00, 0x02, 0x00}));
    {
        hx::mem::MemoryAtomList images = data;
        const auto first = ReadStripTiles(SharedCoder(), images, 512);
        const auto second = ReadStripTiles(SharedCoder(), images, 1);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(images.size(), 0u);
        EXPECT_TRUE(SameTile((*first)[511].get(), source.GetTile(hx::Point(25, 18), DCT_LAYER)));
        EXPECT_TRUE(SameTile((*second)[0].get(), source.GetTile(hx::Point(26, 18), DCT_LAYER)));
    }
    const std::vector<uint8_t> following = {0x80, 0x01};
    data.push_back(following.data(), 2);
    LayeredBitmapEx target(hx::Point(1, 1));
    hx::BitArray received;
    ASSERT_TRUE(target.Deserialize(DCT_LAYER, all, false, codes, data, received));
    EXPECT_EQ(ListBytes(data), following);
    EXPECT_TRUE(target.Equals(source, 0, LayeredBitmapEx::kLayers));
    EXPECT_EQ(received.GetRgnBox().second, 513);
}

// Random regions, masks and tiles; the target keeps its tiles where
// nothing was carried, and a delta against its old tiles gives the same.
TEST_F(DctLayerTest, RandomLayersComeBackAsWrittenWholeOrAsDifferences)
{
    for (int round = 0; round < 40; ++round) {
        const int w = 1 + static_cast<int>(mRng() % 30);
        const int h = 1 + static_cast<int>(mRng() % 20);
        LayeredBitmapEx source(hx::Point(w, h));
        LayeredBitmapEx target(hx::Point(w, h));
        source.Allocate(DCT_LAYER, source.GetSize());
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (mRng() % 3 != 0) {
                    source.SetTile(hx::Point(x, y), DCT_LAYER, RandomDct(mRng));
                }
                if (mRng() % 2) {
                    target.SetTile(hx::Point(x, y), DCT_LAYER, RandomDct(mRng));
                }
            }
        }
        hx::Region region;
        for (int n = static_cast<int>(mRng() % 3); n >= 0; --n) {
            const int left = static_cast<int>(mRng() % static_cast<unsigned>(w));
            const int top = static_cast<int>(mRng() % static_cast<unsigned>(h));
            region.AddRect(hx::Rect(left, top, left + 1 + static_cast<int>(mRng() % 25), top + 1 + static_cast<int>(mRng() % 25)));
        }
        hx::StatBitArray tiles;
        tiles.Resize(hx::Point(w, h));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (mRng() % 4 != 0) {
                    tiles.Set(x, y);
                }
            }
        }
        std::set<Position> carried;
        for (int i = 0; i < region.NumRects(); ++i) {
            const hx::BOX& box = region.Boxes()[i];
            for (int y = box.y1; y < box.y2; ++y) {
                for (int x = box.x1; x < box.x2; ++x) {
                    if (x < w && y < h && tiles.Test(x, y) && source.GetTile(hx::Point(x, y), DCT_LAYER)) {
                        carried.insert({x, y});
                    }
                }
            }
        }
        const bool delta = round % 2 == 1;
        const std::unique_ptr<LayeredBitmapEx> before = CopyOf(target);
        hx::mem::MemoryAtomList codes;
        hx::mem::MemoryAtomList data;
        hx::StatBitArray sent;
        sent.Resize(hx::Point(w, h));
        int changed = 0;
        int unchanged = 0;
        const int written = delta ? source.SerializeIncrementalDctLayer(codes, data, *before, region, &changed,
                                                                        &unchanged, &tiles, true, nullptr, &sent)
                                  : source.SerializeDctLayer(codes, data, region, &tiles, true, nullptr, &sent);
        ASSERT_EQ(written, static_cast<int>(carried.size())) << "round " << round;
        EXPECT_EQ(sent.SumSetPositions(), written);
        hx::BitArray received;
        ASSERT_TRUE(target.Deserialize(DCT_LAYER, region, delta, codes, data, received)) << "round " << round;
        EXPECT_EQ(data.size(), 0u);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const hx::Point at(x, y);
                const bool was = carried.count({x, y}) == 1;
                EXPECT_EQ(tiles.Test(x, y) && was, false);
                EXPECT_EQ(sent.Test(x, y), was);
                ASSERT_TRUE(SameTile(target.GetTile(at, DCT_LAYER),
                                     (was ? source : *before).GetTile(at, DCT_LAYER)))
                    << "round " << round << " at " << at;
            }
        }
    }
}

// Tiles already at the carried positions take the new coefficients
// themselves: the layer, the received mask and the streams come out as a
// read into an empty bitmap gives; a copy of the bitmap keeps its tiles;
// a read that fails after rewriting tiles leaves everything as it was.
TEST_F(DctLayerTest, ReadsOverHeldTilesMatchReadsIntoFreshOnes)
{
    // 513 tiles in two strips, then one more image for the second rectangle.
    const hx::Region region = RegionOf({hx::Rect(0, 0, 27, 19), hx::Rect(0, 19, 1, 21)});
    LayeredBitmapEx source(hx::Point(27, 21));
    LayeredBitmapEx held(hx::Point(27, 21));
    for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 27; ++x) {
            if (y < 19 || (x == 0 && y == 19)) {
                source.SetTile(hx::Point(x, y), DCT_LAYER, RandomDct(mRng));
            }
            held.SetTile(hx::Point(x, y), DCT_LAYER, RandomDct(mRng));
        }
    }
    const std::unique_ptr<LayeredBitmapEx> original = CopyOf(held);
    const struct {
        const char* name;
        bool delta;
        int cut;  // 0 intact, 1 the last image missing, 2 the second rectangle's codes short
    } cases[] = {
        {"intact", false, 0},           {"delta", true, 0},
        {"image missing", false, 1},    {"delta, image missing", true, 1},
        {"codes short", false, 2},      {"delta, codes short", true, 2},
    };
    for (const auto& c : cases) {
        hx::mem::MemoryAtomList codes;
        hx::mem::MemoryAtomList data;
        const int written = c.delta ? source.SerializeIncrementalDctLayer(codes, data, *original, region, nullptr,
                                                                          nullptr, nullptr, false, nullptr, nullptr)
                                    : source.SerializeDctLayer(codes, data, region, nullptr, false, nullptr, nullptr);
        ASSERT_EQ(written, 514) << c.name;
        std::vector<uint8_t> codeBytes = ListBytes(codes);
        std::vector<uint8_t> dataBytes = ListBytes(data);
        if (c.cut == 1) {
            hx::mem::MemoryAtomList images = data;
            ASSERT_TRUE(ReadStripTiles(SharedCoder(), images, 512) && ReadStripTiles(SharedCoder(), images, 1));
            dataBytes.resize(dataBytes.size() - images.size());
        } else if (c.cut == 2) {
            codeBytes[4] = 2;
        }

        const std::unique_ptr<LayeredBitmapEx> target = CopyOf(*original);
        const std::unique_ptr<LayeredBitmapEx> elsewhere = CopyOf(*target);
        if (c.cut != 0) {
            ExpectReadRefused(*target, DCT_LAYER, region, codeBytes, dataBytes, c.name, c.delta);
            EXPECT_TRUE(elsewhere->Equals(*original, 0, LayeredBitmapEx::kLayers)) << c.name;
            continue;
        }
        hx::BitArray received;
        hx::mem::MemoryAtomList codesIn = List(codeBytes);
        hx::mem::MemoryAtomList dataIn = List(dataBytes);
        const bool read = target->Deserialize(DCT_LAYER, region, c.delta, codesIn, dataIn, received);
        EXPECT_TRUE(elsewhere->Equals(*original, 0, LayeredBitmapEx::kLayers)) << c.name;
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(codesIn.size(), 0u) << c.name;
        EXPECT_EQ(dataIn.size(), 0u) << c.name;
        EXPECT_EQ(received.GetRgnBox().second, 514) << c.name;
        LayeredBitmapEx fresh(hx::Point(27, 21));
        hx::BitArray freshReceived;
        if (!c.delta) {
            hx::mem::MemoryAtomList freshCodes = List(codeBytes);
            hx::mem::MemoryAtomList freshData = List(dataBytes);
            ASSERT_TRUE(fresh.Deserialize(DCT_LAYER, region, false, freshCodes, freshData, freshReceived));
        }
        for (int y = 0; y < 21; ++y) {
            for (int x = 0; x < 27; ++x) {
                const hx::Point at(x, y);
                const MicroTile* sent = source.GetTile(at, DCT_LAYER);
                ASSERT_TRUE(SameTile(target->GetTile(at, DCT_LAYER),
                                     sent ? sent : original->GetTile(at, DCT_LAYER)))
                    << c.name << " at " << at;
                if (!c.delta) {
                    EXPECT_TRUE(SameTile(fresh.GetTile(at, DCT_LAYER), sent)) << c.name << " at " << at;
                    EXPECT_EQ(received.Test(x, y), freshReceived.Test(x, y)) << c.name << " at " << at;
                }
            }
        }
    }
}

// As the window contents send a window: the palette layer and the DCT
// layer in presence streams of their own and one shared data stream, read
// back in the same order.
TEST_F(DctLayerTest, PaletteAndDctLayersShareOneDataStream)
{
    LayeredBitmapEx source(hx::Point(9, 5));
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 9; ++x) {
            if ((x + y) % 3 == 0) {
                const uint8_t index = static_cast<uint8_t>(x * 10 + y);
                hx::mem::MemoryAtomList in = List({index});
                TilePtr tile = Make(SINGLE_COLOR_GROUP);
                ASSERT_EQ(As<PaletteBasedTile>(tile).Deserialize(in, source.GetPalette()), hx::NoError);
                source.SetTile(hx::Point(x, y), PALETTE_LAYER, std::move(tile));
            }
            if ((x * y) % 4 != 1) {
                source.SetTile(hx::Point(x, y), DCT_LAYER, RandomDct(mRng));
            }
        }
    }
    const hx::Region region = RegionOf({hx::Rect(0, 0, 9, 2), hx::Rect(2, 2, 7, 5)});
    hx::StatBitArray sent;
    sent.Resize(hx::Point(9, 5));
    hx::mem::MemoryAtomList paletteCodes;
    hx::mem::MemoryAtomList dctCodes;
    hx::mem::MemoryAtomList data;
    const int palette = source.Serialize(paletteCodes, data, PALETTE_LAYER, region, nullptr, false, nullptr, &sent);
    const int dct = source.Serialize(dctCodes, data, DCT_LAYER, region, nullptr, false, nullptr, &sent);
    ASSERT_GT(palette, 0);
    ASSERT_GT(dct, 0);

    LayeredBitmapEx target(hx::Point(1, 1));
    hx::BitArray received;
    ASSERT_TRUE(target.Deserialize(PALETTE_LAYER, region, false, paletteCodes, data, received));
    ASSERT_TRUE(target.Deserialize(DCT_LAYER, region, false, dctCodes, data, received));
    EXPECT_EQ(data.size(), 0u);
    EXPECT_TRUE(received.Equals(sent.Bits()));
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 9; ++x) {
            const hx::Point at(x, y);
            const bool inside = region.PointInRegion(at);
            for (int layer : {0, 2}) {
                EXPECT_TRUE(SameTile(target.GetTile(at, layer), inside ? source.GetTile(at, layer) : nullptr)) << at;
            }
        }
    }
}

// The strips' entropy-coded data are cjpeg's for the same pixels.
TEST_F(DctLayerTest, StripIsCjpegsImageOfTheSamePixels)
{
    constexpr int kTiles = 5;
    LayeredBitmapEx bitmap(hx::Point(kTiles, 1));
    const std::vector<uint8_t> rgb = FillTrueColourRow(bitmap, kTiles, mRng);
    ASSERT_TRUE(bitmap.TranscodeTrueColor2Jpeg(hx::Rect(0, 0, kTiles, 1), false));
    EXPECT_EQ(bitmap.GetNumberTiles(hx::Rect(0, 0, kTiles, 1), TRUE_COLOR_GROUP, DCT_GROUP), kTiles);
    hx::mem::MemoryAtomList codes;
    hx::mem::MemoryAtomList data;
    ASSERT_EQ(bitmap.SerializeDctLayer(codes, data, RegionOf({hx::Rect(0, 0, kTiles, 1)}), nullptr, false, nullptr,
                                       nullptr),
              kTiles);
    const auto cjpeg = RunJpegTool("cjpeg -quality 40 -baseline", Ppm(16 * kTiles, 16, rgb));
    ASSERT_TRUE(cjpeg) << "cjpeg is needed (scripts/setup.sh installs libjpeg-turbo-progs)";
    const std::vector<uint8_t> ours = EntropyCoded(ListBytes(data));
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours, EntropyCoded(BytesOf(*cjpeg)));
}

// The recorder's image with tables decodes with djpeg and PIL to the pixels
// that transcoding the same tiles back gives.
TEST_F(DctLayerTest, RecorderImageDecodesToTheTranscodedPixels)
{
    constexpr int kTiles = 7;
    LayeredBitmapEx bitmap(hx::Point(kTiles, 2));
    FillTrueColourRow(bitmap, kTiles, mRng);
    ASSERT_TRUE(bitmap.TranscodeTrueColor2Jpeg(hx::Rect(0, 0, kTiles, 1), false));
    hx::mem::MemoryAtomList image;
    ASSERT_EQ(bitmap.SerializeDctLayer(true, image, hx::Rect(0, 0, kTiles, 1), nullptr), kTiles);
    for (int x = 0; x < kTiles; ++x) {
        bitmap.SetTile(hx::Point(x, 0), TRUE_COLOR_LAYER, nullptr);
    }
    ASSERT_TRUE(bitmap.TranscodeJpeg2TrueColor(hx::Rect(0, 0, kTiles, 2), false));
    std::vector<uint8_t> ours(static_cast<size_t>(kTiles) * 16 * 16 * 3);
    for (int x = 0; x < kTiles; ++x) {
        const auto* tile = static_cast<const TrueColorTile*>(bitmap.GetTile(hx::Point(x, 0), TRUE_COLOR_LAYER));
        ASSERT_NE(tile, nullptr);
        for (int n = 0; n < 256; ++n) {
            ASSERT_EQ(tile->Pixels()[n] >> 24, 0u) << "decoded pixels have no top byte";
            const size_t at = 3 * (static_cast<size_t>(n / 16) * 16 * kTiles + static_cast<size_t>(16 * x + n % 16));
            for (const int shift : {16, 8, 0}) {
                ours[at + static_cast<size_t>(2 - shift / 8)] = static_cast<uint8_t>(tile->Pixels()[n] >> shift);
            }
        }
    }
    // Each unit's chroma is upsampled by itself: the units of a strip are
    // tiles from anywhere on the screen, not neighbours.
    const auto djpeg = RunJpegTool("djpeg -nosmooth -ppm", ListBytes(image));
    ASSERT_TRUE(djpeg);
    EXPECT_EQ(PpmPixels(*djpeg, 16 * kTiles, 16), ours);
    const auto magick = RunJpegTool(
        "sh -c 'convert -define jpeg:fancy-upsampling=off \"jpeg:$0\" -depth 8 ppm:-'", ListBytes(image));
    ASSERT_TRUE(magick);
    EXPECT_EQ(PpmPixels(*magick, 16 * kTiles, 16), ours);
}

// The tiles of a strip come from anywhere on the screen: what a tile shows
// after the JPEG layer does not depend on the tile beside it in the strip.
TEST_F(DctLayerTest, ATileShowsTheSameWhateverTileFollowsItInTheStrip)
{
    const auto decoded = [](uint32_t neighbour) {
        LayeredBitmapEx bitmap(hx::Point(2, 1));
        const uint32_t colours[] = {0x00C02040, neighbour};
        for (int x = 0; x < 2; ++x) {
            std::vector<uint32_t> pixels(256, colours[x]);
            TilePtr tile(MicroTile::Create(TRUE_COLOR_GROUP));
            tile->CopyIn(pixels.data(), 16, MicroTile::Mask::g_allSet);
            bitmap.SetTile(hx::Point(x, 0), TRUE_COLOR_LAYER, std::move(tile));
        }
        EXPECT_TRUE(bitmap.TranscodeTrueColor2Jpeg(hx::Rect(0, 0, 2, 1), false));
        bitmap.SetTile(hx::Point(0, 0), TRUE_COLOR_LAYER, nullptr);
        bitmap.SetTile(hx::Point(1, 0), TRUE_COLOR_LAYER, nullptr);
        EXPECT_TRUE(bitmap.TranscodeJpeg2TrueColor(hx::Rect(0, 0, 2, 1), false));
        const auto* tile = static_cast<const TrueColorTile*>(bitmap.GetTile(hx::Point(0, 0), TRUE_COLOR_LAYER));
        return tile ? std::vector<uint32_t>(tile->Pixels(), tile->Pixels() + 256) : std::vector<uint32_t>();
    };
    const std::vector<uint32_t> besideItself = decoded(0x00C02040);
    ASSERT_EQ(besideItself.size(), 256u);
    for (const uint32_t neighbour : {0x000000FFu, 0x0000FF00u, 0x00FFFFFFu}) {
        EXPECT_EQ(decoded(neighbour), besideItself) << std::hex << neighbour;
    }
}

TEST_F(DctLayerTest, RecorderImageOfExcludedTilesIsAllZero)
{
    LayeredBitmapEx bitmap(hx::Point(3, 2));
    bitmap.SetTile(hx::Point(1, 1), DCT_LAYER, RandomDct(mRng));
    hx::BitArray none;
    none.Resize(hx::Point(3, 2), false, nullptr);
    hx::mem::MemoryAtomList image;
    EXPECT_EQ(bitmap.SerializeDctLayer(false, image, hx::Rect(0, 0, 3, 2), &none), 0);
    hx::mem::MemoryAtomList zero;
    LayeredBitmapEx empty(hx::Point(3, 2));
    empty.Allocate(DCT_LAYER, empty.GetSize());
    EXPECT_EQ(empty.SerializeDctLayer(false, zero, hx::Rect(0, 0, 3, 2), nullptr), 0);
    EXPECT_EQ(ListBytes(image), ListBytes(zero));
    EXPECT_GT(image.size(), 0u);
    const auto djpeg = RunJpegTool("djpeg -ppm", WithAgreedTables(ListBytes(image), SharedCoder().GetTables()));
    ASSERT_TRUE(djpeg);
    EXPECT_EQ(PpmPixels(*djpeg, 48, 32).size(), 48u * 32 * 3);

    LayeredBitmapEx noGrid(hx::Point(3, 2));
    EXPECT_EQ(noGrid.SerializeDctLayer(true, image, hx::Rect(0, 0, 3, 2), nullptr), 0);
}

// Units may be filled in any order: rows above or between the used ones,
// and units the mask leaves out, are zero units like any other.
TEST_F(DctLayerTest, RecorderImageTakesTilesInAnyRowAsZeroUnitsWouldStandElsewhere)
{
    const struct {
        const char* name;
        std::vector<hx::Point> tiles;
        std::vector<hx::Point> maskedOut;
    } cases[] = {
        {"top row only", {{0, 0}, {2, 0}}, {}},
        {"middle row only", {{1, 1}}, {}},
        {"bottom right only", {{2, 2}}, {}},
        {"top and bottom rows", {{0, 0}, {1, 2}}, {}},
        {"top row masked out", {{0, 0}, {1, 0}, {1, 1}, {2, 2}}, {{0, 0}, {1, 0}}},
    };
    const hx::Rect rect(0, 0, 3, 3);
    for (const auto& c : cases) {
        LayeredBitmapEx bitmap(hx::Point(3, 3));
        // The same units with an all-zero tile at every other position.
        LayeredBitmapEx whole(hx::Point(3, 3));
        hx::BitArray mask;
        mask.Resize(hx::Point(3, 3), false, nullptr);
        mask.Set(rect);
        for (const hx::Point& at : c.maskedOut) {
            mask.Reset(at.x, at.y);
        }
        int used = 0;
        for (const hx::Point& at : c.tiles) {
            TilePtr tile = RandomDct(mRng);
            if (mask.Test(at.x, at.y)) {
                whole.SetTile(at, DCT_LAYER, TilePtr(tile->Clone()));
                ++used;
            }
            bitmap.SetTile(at, DCT_LAYER, std::move(tile));
        }
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 3; ++x) {
                if (!whole.GetTile(hx::Point(x, y), DCT_LAYER)) {
                    whole.SetTile(hx::Point(x, y), DCT_LAYER, Make(DCT_GROUP));
                }
            }
        }
        hx::mem::MemoryAtomList image;
        hx::mem::MemoryAtomList expected;
        ASSERT_EQ(whole.SerializeDctLayer(true, expected, rect, nullptr), 9) << c.name;
        hx::test::LogCapture log;
        EXPECT_EQ(bitmap.SerializeDctLayer(true, image, rect, &mask), used) << c.name << ": " << log.last();
        EXPECT_EQ(ListBytes(image), ListBytes(expected)) << c.name;
    }
}

TEST_F(DctLayerTest, TranscodingWithoutTilesOrGridsChangesNothing)
{
    LayeredBitmapEx bitmap(hx::Point(4, 4));
    EXPECT_FALSE(bitmap.TranscodeTrueColor2Jpeg(hx::Rect(0, 0, 4, 4), false));
    EXPECT_FALSE(bitmap.TranscodeJpeg2TrueColor(hx::Rect(0, 0, 4, 4), false));
    bitmap.SetTile(hx::Point(3, 3), TRUE_COLOR_LAYER, Make(TRUE_COLOR_GROUP));
    EXPECT_TRUE(bitmap.TranscodeTrueColor2Jpeg(hx::Rect(0, 0, 2, 2), false));
    EXPECT_EQ(bitmap.GetNumberTiles(hx::Rect(0, 0, 4, 4), DCT_GROUP, REFERENCE_GROUP), 0);
}

// Damaged streams: false, one log line, and the bitmap, the received mask
// and both streams as they were.
TEST_F(DctLayerTest, BadInputChangesNothing)
{
    std::vector<TilePtr> three = RandomDctTiles(3, mRng);
    const std::vector<uint8_t> image3 = ListBytes(StripOf(SharedCoder(), three));
    three.pop_back();
    const std::vector<uint8_t> image2 = ListBytes(StripOf(SharedCoder(), three));
    three.pop_back();
    const std::vector<uint8_t> image1 = ListBytes(StripOf(SharedCoder(), three));
    const auto foreign = RunJpegTool("cjpeg -quality 90 -optimize", Ppm(16, 16, std::vector<uint8_t>(768, 77)));
    ASSERT_TRUE(foreign);
    std::vector<uint8_t> twoImages = image1;
    twoImages.insert(twoImages.end(), image1.begin(), image1.end() - 5);
    const std::vector<uint8_t> count2 = {2, 0, 0, 0, 0x01};  // (0, 2)
    const struct {
        const char* name;
        hx::Region region;
        std::vector<uint8_t> codes;
        std::vector<uint8_t> data;
    } cases[] = {
        {"counts short", RegionOf({hx::Rect(0, 0, 3, 1)}), {2, 0, 0}, image2},
        {"count above the positions", RegionOf({hx::Rect(0, 0, 3, 1)}), {4, 0, 0, 0, 0x03}, image3},
        {"codes mark fewer tiles", RegionOf({hx::Rect(0, 0, 3, 1)}), {3, 0, 0, 0, 0x01}, image3},
        {"no codes behind the count", RegionOf({hx::Rect(0, 0, 3, 1)}), {2, 0, 0, 0}, image2},
        {"strip wider than its tiles", RegionOf({hx::Rect(0, 0, 3, 1)}), count2, image3},
        {"strip narrower than its tiles", RegionOf({hx::Rect(0, 0, 3, 1)}), count2, image1},
        {"image cut short", RegionOf({hx::Rect(0, 0, 3, 1)}), count2,
         std::vector<uint8_t>(image2.begin(), image2.end() - 12)},
        {"no image", RegionOf({hx::Rect(0, 0, 3, 1)}), count2, {}},
        {"tables of its own", RegionOf({hx::Rect(0, 0, 1, 1)}), {1, 0, 0, 0, 0x00}, BytesOf(*foreign)},
        {"second rectangle's image fails", RegionOf({hx::Rect(0, 0, 1, 1), hx::Rect(2, 0, 3, 1)}),
         {1, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x02}, twoImages},
        {"region beyond any grid", RegionOf({hx::Rect(0, 1020, 1, 1030)}), {1, 0, 0, 0, 0x00}, image1},
    };
    for (const auto& c : cases) {
        LayeredBitmapEx target(hx::Point(3, 3));
        target.SetTile(hx::Point(1, 0), DCT_LAYER, RandomDct(mRng));
        target.SetTile(hx::Point(2, 2), DCT_LAYER, RandomDct(mRng));
        ExpectReadRefused(target, DCT_LAYER, c.region, c.codes, c.data, c.name);
    }
    // the coder still reads
    hx::mem::MemoryAtomList again = List(image3);
    EXPECT_TRUE(ReadStripTiles(SharedCoder(), again, 3));
}

}  // namespace dct_layer_test
