// A frame through the whole tile codec: classified, transcoded to JPEG
// tiles, written as layer streams, compressed through one domain's
// compressor cache and decompressed through another's, read, merged into
// the viewer's bitmap and painted.

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DomainTestSupport.h"
#include "bitmap_compression/ClassifyTile.h"
#include "bitmap_compression/CompressorCache.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteBasedTile.h"
#include "bitmap_compression/PaletteUpdate.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

namespace service_layer::bmp_processing {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 64;
constexpr uint32_t kMarker = 0x00010203;  // no pixel of the frame has it

// Text on white at the left (strokes of dark colours), a photo-like area
// with a little noise at the right.
std::unique_ptr<hx::Bitmap> Frame()
{
    auto frame = std::make_unique<hx::Bitmap>(kWidth, kHeight, false);
    std::mt19937 rng(29);
    const uint32_t ink[] = {0x00000000, 0x00202080, 0x00A01010};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint32_t colour = 0x00FFFFFF;
            if (x >= 96) {
                const int noise = static_cast<int>(rng() % 5) - 2;
                const int r = 120 + static_cast<int>(50 * std::sin(x / 9.0)) + noise;
                const int g = 110 + static_cast<int>(40 * std::cos(y / 7.0)) + noise;
                const int b = 90 + (x + y) / 4;
                colour = static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
            }
            frame->Pixels()[y * kWidth + x] = colour;
        }
    }
    // Glyphs: strokes in cells of 8 x 12 pixels.
    for (int cy = 0; cy + 12 <= kHeight; cy += 12) {
        for (int cx = 0; cx + 8 <= 96; cx += 8) {
            const uint32_t colour = ink[rng() % 3];
            for (int stroke = 0; stroke < 3; ++stroke) {
                const bool vertical = rng() % 2 == 0;
                const int x0 = cx + 1 + static_cast<int>(rng() % 5);
                const int y0 = cy + 2 + static_cast<int>(rng() % 7);
                for (int k = 0; k < (vertical ? 8 : 5); ++k) {
                    const int x = vertical ? x0 : std::min(cx + 7, x0 + k);
                    const int y = vertical ? std::min(cy + 11, y0 + k) : y0;
                    frame->Pixels()[y * kWidth + x] = colour;
                }
            }
        }
    }
    return frame;
}

// The frame through libjpeg at quality 40, 4:2:0, and back.
std::vector<uint32_t> ThroughLibjpeg(const hx::Bitmap& frame)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int n = 0; n < kWidth * kHeight; ++n) {
        const uint32_t p = frame.Pixels()[n];
        rgb[3 * n] = static_cast<uint8_t>(p >> 16);
        rgb[3 * n + 1] = static_cast<uint8_t>(p >> 8);
        rgb[3 * n + 2] = static_cast<uint8_t>(p);
    }
    jpeg_error_mgr errors{};
    jpeg_compress_struct cinfo{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* encoded = nullptr;
    unsigned long encodedSize = 0;
    jpeg_mem_dest(&cinfo, &encoded, &encodedSize);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 40, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = &rgb[static_cast<size_t>(cinfo.next_scanline) * kWidth * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);

    jpeg_decompress_struct dinfo{};
    dinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&dinfo);
    jpeg_mem_src(&dinfo, encoded, encodedSize);
    jpeg_read_header(&dinfo, TRUE);
    dinfo.out_color_space = JCS_RGB;
    // Upsampled as the tile layer upsamples, each unit's chroma by itself.
    dinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&dinfo);
    while (dinfo.output_scanline < dinfo.output_height) {
        JSAMPROW row = &rgb[static_cast<size_t>(dinfo.output_scanline) * kWidth * 3];
        jpeg_read_scanlines(&dinfo, &row, 1);
    }
    jpeg_finish_decompress(&dinfo);
    jpeg_destroy_decompress(&dinfo);
    std::free(encoded);

    std::vector<uint32_t> out(static_cast<size_t>(kWidth) * kHeight);
    for (size_t n = 0; n < out.size(); ++n) {
        out[n] = uint32_t{rgb[3 * n]} << 16 | uint32_t{rgb[3 * n + 1]} << 8 | rgb[3 * n + 2];
    }
    return out;
}

// PSNR over the pixels that `use` marks.
double Psnr(const uint32_t* a, const uint32_t* b, const std::vector<bool>& use)
{
    double sum = 0;
    size_t count = 0;
    for (size_t n = 0; n < use.size(); ++n) {
        if (!use[n]) {
            continue;
        }
        for (int shift : {0, 8, 16}) {
            const double d = static_cast<double>((a[n] >> shift) & 0xFF) - static_cast<double>((b[n] >> shift) & 0xFF);
            sum += d * d;
        }
        count += 3;
    }
    return count == 0 || sum == 0 ? 99.0 : 10.0 * std::log10(65025.0 / (sum / static_cast<double>(count)));
}

TEST(TileCodecRoundTripTest, FrameArrivesExactOnPaletteAndCloseToJpegElsewhere)
{
    const auto frame = Frame();
    const hx::Point grid(kWidth / 16, kHeight / 16);
    const hx::Rect tiles(0, 0, grid.x, grid.y);
    const hx::Region tileRegion(tiles);

    // Sender.
    service_layer::test::BareDomain senderDomain;
    CompressorCacheAccess senderAccess(&senderDomain);
    LayeredBitmapEx sent(grid);
    ClassifyTile classifier;
    ClassifyTile::Result result;
    classifier.AnalyzeRects(sent, result, nullptr, hx::Point(0, 0), hx::Point(0, 0),
                            hx::Region(hx::Rect(0, 0, kWidth, kHeight)), *frame, sent, 0);
    ASSERT_GT(result[0].second, 0u);
    ASSERT_GT(result[1].second, 0u);
    hx::mem::MemoryAtomList update;
    sent.GetAdaptivePalette()->mPaletteUpdate.Serialize(update);
    ASSERT_TRUE(sent.TranscodeTrueColor2Jpeg(result[1].first, false));
    hx::mem::MemoryAtomList paletteCodes;
    hx::mem::MemoryAtomList dctCodes;
    hx::mem::MemoryAtomList data;
    EXPECT_EQ(sent.SerializePaletteLayer(paletteCodes, data, tileRegion, nullptr, false, nullptr, nullptr),
              static_cast<int>(result[0].second));
    EXPECT_EQ(sent.SerializeDctLayer(dctCodes, data, tileRegion, nullptr, false, nullptr, nullptr),
              static_cast<int>(result[1].second));
    const uint32_t plainSize = data.size();
    hx::CompressState* compressor = senderAccess.GetCache()->GetCompressor(0);
    ASSERT_EQ(compressor->InitializeCompressionStates(4), 0);
    compressor->Compress(data);

    // Viewer.
    service_layer::test::BareDomain viewerDomain;
    CompressorCacheAccess viewerAccess(&viewerDomain);
    hx::CompressState* decompressor = viewerAccess.GetCache()->GetDecompressor(0);
    ASSERT_EQ(decompressor->InitializeDecompressionStates(), 0);
    decompressor->DeCompress(data, plainSize);
    ASSERT_EQ(data.size(), plainSize);
    PaletteUpdate received;
    ASSERT_EQ(received.Deserialize(update), hx::NoError);
    LayeredBitmapEx incoming(grid);
    LayeredBitmapEx viewer(grid);
    ASSERT_EQ(incoming.UpdatePalette(received), hx::NoError);
    ASSERT_EQ(viewer.UpdatePalette(received), hx::NoError);
    hx::BitArray arrived;
    ASSERT_TRUE(incoming.DeserializePaletteLayer(tileRegion, paletteCodes, data, arrived, nullptr));
    ASSERT_TRUE(incoming.DeserializeDctLayer(tileRegion, false, dctCodes, data, arrived));
    EXPECT_EQ(data.size(), 0u);
    viewer.Update(hx::Point(0, 0), incoming, tileRegion, PALETTE_LAYER, NO_LAYER, arrived);
    ASSERT_TRUE(viewer.TranscodeJpeg2TrueColor(tiles, false));
    hx::Bitmap painted(kWidth, kHeight, false);
    viewer.Paint(painted, hx::Point(0, 0), hx::ColorFilter(), kMarker);

    // Which pixels the palette layer codes.
    std::vector<bool> paletteCoded(static_cast<size_t>(kWidth) * kHeight, false);
    const std::vector<uint32_t> markers(256, kMarker);
    for (int ty = 0; ty < grid.y; ++ty) {
        for (int tx = 0; tx < grid.x; ++tx) {
            const auto* tile = static_cast<const PaletteBasedTile*>(viewer.GetTile(hx::Point(tx, ty), PALETTE_LAYER));
            if (!tile) {
                continue;
            }
            uint32_t out[256];
            tile->CopyOut(out, 16, markers.data(), 16, MicroTile::Mask::g_allSet, hx::ColorFilter());
            for (int n = 0; n < 256; ++n) {
                paletteCoded[static_cast<size_t>((16 * ty + n / 16) * kWidth + 16 * tx + n % 16)] = out[n] != kMarker;
            }
        }
    }
    std::vector<bool> elsewhere(paletteCoded.size());
    size_t palettePixels = 0;
    for (size_t n = 0; n < paletteCoded.size(); ++n) {
        elsewhere[n] = !paletteCoded[n];
        if (paletteCoded[n]) {
            ++palettePixels;
            ASSERT_EQ(painted.Pixels()[n], frame->Pixels()[n]) << "pixel " << n % kWidth << "," << n / kWidth;
        }
    }
    EXPECT_GT(palettePixels, 0u);
    const std::vector<uint32_t> reference = ThroughLibjpeg(*frame);
    const double ours = Psnr(painted.Pixels(), frame->Pixels(), elsewhere);
    const double anchor = Psnr(reference.data(), frame->Pixels(), elsewhere);
    EXPECT_GE(ours, anchor - 0.5) << "ours " << ours << " dB, libjpeg " << anchor << " dB";

    // The same frame again: every tile matches its fingerprint.
    classifier.AnalyzeRects(sent, result, nullptr, hx::Point(0, 0), hx::Point(0, 0),
                            hx::Region(hx::Rect(0, 0, kWidth, kHeight)), *frame, sent, 0);
    EXPECT_EQ(result[0].second + result[1].second, 0u);
}

}  // namespace
}  // namespace service_layer::bmp_processing
