// Transcoding between true-colour and DCT tiles and reading DCT strips take
// the coder's unit operations, which skip entropy coding: their results are
// checked against the long way round through complete images (the coder's
// EncodeStrip, WriteCoefficients, DecodeStrip and ReadCoefficients), on
// photo-like, text-like, flat and saturated tiles and on strips that do not
// fill the coder's rendering steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "JpegTestSupport.h"
#include "LogCapture.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/TrueColorTile.h"
#include "mem/MemoryAtomList.h"

namespace jpeg_transcode_test {

using namespace service_layer::bmp_processing;
using namespace service_layer::bmp_processing::test;

enum class Look { kPhoto, kText, kFlat, kSaturated };

void Paint(uint32_t (&pixels)[256], Look look, std::mt19937& rng)
{
    const uint32_t base = rng();
    const uint32_t ink = rng() & 0xFFFFFF;
    for (int n = 0; n < 256; ++n) {
        const uint32_t x = static_cast<uint32_t>(n % 16);
        const uint32_t y = static_cast<uint32_t>(n / 16);
        switch (look) {
        case Look::kPhoto: {
            const uint32_t r = (base + x * 5 + rng() % 13) & 0xFF;
            const uint32_t g = ((base >> 8) + y * 7 + rng() % 9) & 0xFF;
            const uint32_t b = ((base >> 16) + x + y + rng() % 31) & 0xFF;
            pixels[n] = r << 16 | g << 8 | b;
            break;
        }
        case Look::kText:
            // Glyph-like strokes of one colour on another.
            pixels[n] = (x % 5 == 1 || (y % 7 == 3 && x > 2) || (x + y) % 11 == 0) ? ink : 0xFFFFFF;
            break;
        case Look::kFlat:
            pixels[n] = base & 0xFFFFFF;
            break;
        case Look::kSaturated: {
            static constexpr uint32_t kColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0x000000, 0xFFFFFF, 0xFF00FF};
            pixels[n] = kColours[(x / 4 + y / 4 + base) % 6];
            break;
        }
        }
    }
}

constexpr int kWidth = 37;
constexpr int kHeight = 24;

// count true-colour tiles in row order, one in seven positions left out, of
// looks in turn.
void FillTrueColour(LayeredBitmapEx& bitmap, int count, std::mt19937& rng)
{
    const int width = bitmap.GetSize().x;
    const int height = bitmap.GetSize().y;
    int placed = 0;
    for (int i = 0; placed < count && i < width * height; ++i) {
        if (i % 7 == 5) {
            continue;
        }
        uint32_t pixels[256];
        Paint(pixels, static_cast<Look>(placed % 4), rng);
        TilePtr tile = Make(TRUE_COLOR_GROUP);
        tile->CopyIn(pixels, 16, MicroTile::Mask::g_allSet);
        bitmap.SetTile(hx::Point(i % width, i / width), TRUE_COLOR_LAYER, std::move(tile));
        ++placed;
    }
}

std::vector<hx::Point> Positions(const LayeredBitmapEx& bitmap, int layer)
{
    std::vector<hx::Point> out;
    const hx::Point size = bitmap.GetSize();
    for (int y = 0; y < size.y; ++y) {
        for (int x = 0; x < size.x; ++x) {
            if (bitmap.GetTile(hx::Point(x, y), layer)) {
                out.emplace_back(x, y);
            }
        }
    }
    return out;
}

std::vector<int16_t> CoefficientsOf(const LayeredBitmapEx& bitmap)
{
    std::vector<int16_t> out;
    for (const hx::Point& at : Positions(bitmap, DCT_LAYER)) {
        const int16_t* c = static_cast<const DctTile&>(*bitmap.GetTile(at, DCT_LAYER)).Coefficients();
        out.insert(out.end(), c, c + DctTile::kCoefficients);
    }
    return out;
}

// The long way from pixels: each strip of 512 tiles encoded as an image and
// read back.
std::optional<std::vector<int16_t>> CoefficientsThroughImages(const LayeredBitmapEx& bitmap)
{
    Coder& coder = SharedCoder();
    hx::threading::BasicLock<> lock(coder);
    const std::vector<hx::Point> positions = Positions(bitmap, TRUE_COLOR_LAYER);
    std::vector<int16_t> out;
    for (size_t first = 0; first < positions.size(); first += Coder::kStripTiles) {
        const size_t n = std::min<size_t>(positions.size() - first, Coder::kStripTiles);
        for (size_t k = 0; k < n; ++k) {
            static_cast<const TrueColorTile&>(*bitmap.GetTile(positions[first + k], TRUE_COLOR_LAYER))
                .CopyOutRows(coder.GetWorkBuffer() + 16 * k, static_cast<int>(Coder::kRowPixels));
        }
        hx::mem::MemoryAtomList image;
        if (coder.EncodeStrip(image, static_cast<int>(n)) != hx::NoError) {
            return std::nullopt;
        }
        const auto tiles = ReadStripTiles(coder, image, n);
        if (!tiles) {
            return std::nullopt;
        }
        for (const TilePtr& tile : *tiles) {
            const int16_t* c = static_cast<const DctTile&>(*tile).Coefficients();
            out.insert(out.end(), c, c + DctTile::kCoefficients);
        }
    }
    return out;
}

// The long way to pixels: each strip of 512 DCT tiles written as an image
// and decoded; 256 pixels per tile in tile order, top bytes dropped.
std::optional<std::vector<uint32_t>> PixelsThroughImages(const LayeredBitmapEx& bitmap)
{
    Coder& coder = SharedCoder();
    hx::threading::BasicLock<> lock(coder);
    const std::vector<hx::Point> positions = Positions(bitmap, DCT_LAYER);
    std::vector<uint32_t> out;
    for (size_t first = 0; first < positions.size(); first += Coder::kStripTiles) {
        const size_t n = std::min<size_t>(positions.size() - first, Coder::kStripTiles);
        std::vector<TilePtr> tiles;
        for (size_t k = 0; k < n; ++k) {
            tiles.emplace_back(bitmap.GetTile(positions[first + k], DCT_LAYER)->Clone());
        }
        hx::mem::MemoryAtomList image = StripOf(coder, tiles);
        if (image.size() == 0 || coder.DecodeStrip(image, static_cast<int>(n)) != hx::NoError) {
            return std::nullopt;
        }
        for (size_t k = 0; k < n; ++k) {
            for (size_t p = 0; p < 256; ++p) {
                out.push_back(coder.GetWorkBuffer()[(p / 16) * Coder::kRowPixels + 16 * k + p % 16] & 0xFFFFFF);
            }
        }
    }
    return out;
}

std::vector<uint32_t> TrueColourPixels(const LayeredBitmapEx& bitmap, const std::vector<hx::Point>& positions)
{
    std::vector<uint32_t> out;
    for (const hx::Point& at : positions) {
        const MicroTile* tile = bitmap.GetTile(at, TRUE_COLOR_LAYER);
        if (!tile) {
            return {};
        }
        const uint32_t* p = static_cast<const TrueColorTile&>(*tile).Pixels();
        out.insert(out.end(), p, p + 256);
    }
    return out;
}

// Tile counts around the coder's rendering steps and its strips of 512.
constexpr int kCounts[] = {1, 2, 63, 64, 65, 66, 129, 511, 512, 513, 700};

class JpegTranscodeTest : public ::testing::Test {
protected:
    std::mt19937 mRng{3240};
};

TEST_F(JpegTranscodeTest, PixelsToCoefficientsAsThroughAnEncodedImage)
{
    for (const int count : kCounts) {
        SCOPED_TRACE(count);
        LayeredBitmapEx bitmap(hx::Point(kWidth, kHeight));
        FillTrueColour(bitmap, count, mRng);
        const auto expected = CoefficientsThroughImages(bitmap);
        ASSERT_TRUE(expected);
        ASSERT_TRUE(bitmap.TranscodeTrueColor2Jpeg(hx::Rect(0, 0, kWidth, kHeight), false));
        EXPECT_EQ(Positions(bitmap, DCT_LAYER).size(), static_cast<size_t>(count));
        EXPECT_TRUE(CoefficientsOf(bitmap) == *expected);
    }
}

// Coefficients from pixels, and random ones as from other encoders (up to
// what baseline coding carries), render to exactly the library's pixels;
// true-colour tiles already there, top bytes and all, are replaced whole,
// and the DCT tiles stay as they were.
TEST_F(JpegTranscodeTest, CoefficientsToPixelsAsTheLibraryDecodesThem)
{
    for (const bool random : {false, true}) {
        for (const int count : kCounts) {
            SCOPED_TRACE(testing::Message() << count << (random ? " random" : " from pixels"));
            LayeredBitmapEx bitmap(hx::Point(kWidth, kHeight));
        FillTrueColour(bitmap, count, mRng);
            ASSERT_TRUE(bitmap.TranscodeTrueColor2Jpeg(hx::Rect(0, 0, kWidth, kHeight), false));
            const std::vector<hx::Point> positions = Positions(bitmap, DCT_LAYER);
            for (size_t k = 0; k < positions.size(); ++k) {
                auto& tile = const_cast<DctTile&>(static_cast<const DctTile&>(*bitmap.GetTile(positions[k], DCT_LAYER)));
                if (random) {
                    FillRandomCoefficients(tile, mRng);
                    if (k % 5 == 0) {
                        tile.Coefficients()[1 + k % 63] = static_cast<int16_t>(k % 2 ? 1023 : -1023);
                    }
                }
                // Some tiles left as they were, top bytes included.
                if (k % 3 != 0) {
                    bitmap.SetTile(positions[k], TRUE_COLOR_LAYER, nullptr);
                } else {
                    uint32_t* p = const_cast<TrueColorTile&>(static_cast<const TrueColorTile&>(
                                                                 *bitmap.GetTile(positions[k], TRUE_COLOR_LAYER)))
                                      .Pixels();
                    std::fill(p, p + 256, 0xFF123456u);
                }
            }
            const std::vector<int16_t> coefficients = CoefficientsOf(bitmap);
            const auto expected = PixelsThroughImages(bitmap);
            ASSERT_TRUE(expected);
            ASSERT_TRUE(bitmap.TranscodeJpeg2TrueColor(hx::Rect(0, 0, kWidth, kHeight), false));
            EXPECT_TRUE(TrueColourPixels(bitmap, positions) == *expected);
            EXPECT_TRUE(CoefficientsOf(bitmap) == coefficients);
        }
    }
}

// A strip read unit by unit gives the tiles that reading it whole gives; a
// damaged or cut strip fails both ways and stays in the input.
TEST_F(JpegTranscodeTest, StripReadUnitByUnitAsReadWhole)
{
    Coder& coder = SharedCoder();
    for (const int count : {1, 65, 512}) {
        const std::vector<TilePtr> tiles = RandomDctTiles(static_cast<size_t>(count), mRng);
        const hx::mem::MemoryAtomList image = StripOf(coder, tiles);
        std::vector<uint8_t> bytes(image.size());
        image.copy(bytes.data());
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(bytes.size() / 2));
        std::vector<uint8_t> damaged = bytes;
        damaged[damaged.size() / 2] = 0xFF;
        damaged[damaged.size() / 2 + 1] = 0xD0;
        for (const auto* input : {&bytes, &cut, &damaged}) {
            SCOPED_TRACE(testing::Message() << count << " tiles, " << input->size() << " of " << bytes.size()
                                            << " bytes");
            hx::mem::MemoryAtomList whole;
            whole.push_back(input->data(), static_cast<uint32_t>(input->size()));
            hx::mem::MemoryAtomList byUnits(whole);
            const auto expected = ReadStripTiles(coder, whole, static_cast<size_t>(count));
            std::vector<TilePtr> read;
            for (int k = 0; k < count; ++k) {
                read.push_back(Make(DCT_GROUP));
            }
            const hx::ErrorID result = coder.ReadUnits(byUnits, count, [&](int k, const JBLOCKROW* blocks) {
                As<DctTile>(read[static_cast<size_t>(k)]).SetUnit(blocks);
            });
            ASSERT_EQ(result == hx::NoError, expected.has_value());
            EXPECT_EQ(byUnits.size(), whole.size());
            if (expected) {
                EXPECT_TRUE(SameCoefficients(read, *expected));
            }
        }
        hx::mem::MemoryAtomList again(image);
        EXPECT_EQ(coder.ReadUnits(again, count + 1, [](int, const JBLOCKROW*) {}), hx::dl_JPEG_Error);
        EXPECT_EQ(again.size(), image.size());
    }
}

// A scan of the blue chroma alone before the strip's own scan: the library
// decodes such an image whole while the decompression starts, so no unit
// comes from its entropy decoder. The strip is refused and stays in the
// input, however far the library read.
TEST_F(JpegTranscodeTest, StripWhoseUnitsAreNotDecodedOneByOneStaysInTheInput)
{
    Coder& coder = SharedCoder();
    const std::vector<uint8_t> strip = ListBytes(StripOf(coder, RandomDctTiles(1, mRng)));
    const uint8_t scanMarker[] = {0xFF, 0xDA};
    const auto sos = std::search(strip.begin(), strip.end(), std::begin(scanMarker), std::end(scanMarker));
    ASSERT_NE(sos, strip.end());
    // Component 2 with tables 1, all 64 coefficients; its one block all zero
    // (DC and end-of-block codes 00 each), padded with ones.
    const std::vector<uint8_t> blueScan = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x02, 0x11, 0x00, 0x3F, 0x00, 0x0F};
    std::vector<uint8_t> image(strip.begin(), sos);
    image.insert(image.end(), blueScan.begin(), blueScan.end());
    image.insert(image.end(), sos, strip.end());
    hx::mem::MemoryAtomList whole = List(image);
    ASSERT_TRUE(ReadStripTiles(coder, whole, 1)) << "the library reads the image";

    hx::mem::MemoryAtomList in = List(image);
    int taken = 0;
    hx::test::LogCapture log;
    EXPECT_EQ(coder.ReadUnits(in, 1, [&](int, const JBLOCKROW*) { ++taken; }), hx::dl_JPEG_Error);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(log.count(), 1) << log.last();
    EXPECT_EQ(ListBytes(in), image);
}

TEST_F(JpegTranscodeTest, UnitOperationsRefuseStripSizesOutOfRange)
{
    Coder& coder = SharedCoder();
    hx::mem::MemoryAtomList in;
    for (const int tiles : {0, -1, Coder::kStripTiles + 1}) {
        EXPECT_EQ(coder.TransformStrip(tiles, [](int, const JBLOCKROW*) {}), hx::dl_JPEG_Error);
        EXPECT_EQ(coder.RenderStrip(tiles, [](int, JBLOCKROW*) {}), hx::dl_JPEG_Error);
        EXPECT_EQ(coder.ReadUnits(in, tiles, [](int, const JBLOCKROW*) {}), hx::dl_JPEG_Error);
    }
}

}  // namespace jpeg_transcode_test
