#pragma once

// The whole-session test's measure of the JPEG layer's loss: A's current
// tile through the sender's own JPEG layer (its coder, quality and
// sampling) and back. B's tile that equals this within a small tolerance
// differs from A's display only by the loss that coding allows.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "bitmap_compression/ClassifyTile.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/MicroTile.h"
#include "bitmap_compression/PaletteBasedTile.h"
#include "bitmap_compression/PixelCloud.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Region.h"

namespace two_client_session_test {

namespace oracle_detail {

inline uint32_t At(const uint32_t* p, int stride, int n)
{
    return p[static_cast<size_t>(n / 16) * stride + n % 16] & 0x00FFFFFFu;
}

// The largest per-channel difference, as the palette measures it.
inline int ChannelDistance(uint32_t x, uint32_t y)
{
    return static_cast<int>(service_layer::bmp_processing::ChannelDistance(x & 0x00FFFFFFu, y & 0x00FFFFFFu));
}

// A's tile (16 x 16 pixels) with the palette's pixels filled with the mean
// of the others, as the classifier fills them, through the JPEG layer and
// back; false when the layer refused it.
inline bool ThroughJpegLayer(const uint32_t* a, const std::vector<bool>& palette, uint32_t* decoded)
{
    namespace bmp = service_layer::bmp_processing;
    int64_t sums[3] = {};
    int64_t rest = 0;
    for (int n = 0; n < 256; ++n) {
        if (!palette[static_cast<size_t>(n)]) {
            for (int c = 0; c < 3; ++c) {
                sums[c] += a[n] >> (16 - 8 * c) & 0xFF;
            }
            ++rest;
        }
    }
    uint32_t mean = 0;
    for (int c = 0; c < 3; ++c) {
        mean = mean << 8 | static_cast<uint32_t>(rest ? sums[c] / rest : 0);
    }
    uint32_t filled[256];
    for (int n = 0; n < 256; ++n) {
        filled[n] = palette[static_cast<size_t>(n)] ? mean : a[n];
    }
    const hx::Rect tiles(0, 0, 1, 1);
    bmp::LayeredBitmapEx layers(hx::Point(1, 1));
    bmp::TilePtr tile(bmp::MicroTile::Create(bmp::TRUE_COLOR_GROUP));
    tile->CopyIn(filled, 16, bmp::MicroTile::Mask::g_allSet);
    layers.SetTile(hx::Point(0, 0), bmp::TRUE_COLOR_LAYER, std::move(tile));
    if (!layers.TranscodeTrueColor2Jpeg(tiles, false) || !layers.TranscodeJpeg2TrueColor(tiles, false)) {
        return false;
    }
    const auto* out = static_cast<const bmp::TrueColorTile*>(layers.GetTile(hx::Point(0, 0), bmp::TRUE_COLOR_LAYER));
    if (!out) {
        return false;
    }
    for (int n = 0; n < 256; ++n) {
        decoded[n] = out->Pixels()[n] & 0x00FFFFFFu;
    }
    return true;
}

// The sender's own classifier on A's tile: which pixels its palette part
// codes; false when the tile has no JPEG part.
inline bool ClassifierSplit(const uint32_t* a, std::vector<bool>& palette)
{
    namespace bmp = service_layer::bmp_processing;
    hx::Bitmap source(16, 16, false);
    for (int n = 0; n < 256; ++n) {
        source.Pixels()[static_cast<size_t>(n / 16) * source.Stride() + n % 16] = a[n];
    }
    bmp::LayeredBitmapEx sent(hx::Point(1, 1));
    bmp::ClassifyTile classifier;
    bmp::ClassifyTile::Result result;
    classifier.AnalyzeRects(sent, result, nullptr, hx::Point(0, 0), hx::Point(0, 0), hx::Region(hx::Rect(0, 0, 16, 16)),
                            source, sent, 0);
    if (!sent.GetTile(hx::Point(0, 0), bmp::TRUE_COLOR_LAYER)) {
        return false;
    }
    palette.assign(256, false);
    const auto* tile = static_cast<const bmp::PaletteBasedTile*>(sent.GetTile(hx::Point(0, 0), bmp::PALETTE_LAYER));
    if (tile) {
        // A colour no pixel of A's tile has marks the see-through pixels.
        uint32_t marker = 0x01000000u;
        const std::vector<uint32_t> markers(256, marker);
        uint32_t out[256];
        tile->CopyOut(out, 16, markers.data(), 16, bmp::MicroTile::Mask::g_allSet, hx::ColorFilter());
        for (int n = 0; n < 256; ++n) {
            palette[static_cast<size_t>(n)] = out[n] != marker;
        }
    }
    return true;
}

}  // namespace oracle_detail

// The JPEG layer's loss on A's current tile as B's tile shows it coded.
// B does not tell which pixels its palette part coded: a pixel further
// than the merge distance from A's went through the JPEG layer, and so
// may whole colours of A's tile whose pixels B shows near them; of the
// splits tried the one whose JPEG coding comes closest to B's tile is
// taken.
// The answer holds B's pixels where the palette coded them and the JPEG
// layer's decoding of A's tile elsewhere; empty when no pixel needs the
// JPEG layer to explain it.
// A tile cut by the display's edge (width x height pixels) is coded as a
// whole tile whose pixels beyond the edge count as the palette's.
inline std::vector<uint32_t> JpegLayerOracle(const uint32_t* a, int strideA, const uint32_t* b, int strideB,
                                             int mergeDistance, int width = 16, int height = 16)
{
    using oracle_detail::At;
    using oracle_detail::ChannelDistance;
    uint32_t tileA[256];
    uint32_t tileB[256];
    std::vector<bool> palette(256);
    bool anyJpeg = false;
    std::vector<bool> beyond(256);
    for (int n = 0; n < 256; ++n) {
        beyond[static_cast<size_t>(n)] = n % 16 >= width || n / 16 >= height;
        tileA[n] = beyond[static_cast<size_t>(n)] ? 0 : At(a, strideA, n);
        tileB[n] = beyond[static_cast<size_t>(n)] ? 0 : At(b, strideB, n);
        palette[static_cast<size_t>(n)] = ChannelDistance(tileA[n], tileB[n]) <= mergeDistance;
        anyJpeg = anyJpeg || !palette[static_cast<size_t>(n)];
    }
    if (!anyJpeg) {
        return {};
    }
    uint32_t decoded[256];
    const auto misfit = [&](const std::vector<bool>& split) {
        if (!oracle_detail::ThroughJpegLayer(tileA, split, decoded)) {
            return 256;
        }
        int largest = 0;
        for (int n = 0; n < 256; ++n) {
            largest = std::max(largest, split[static_cast<size_t>(n)]
                                            ? std::max(ChannelDistance(tileA[n], tileB[n]) - mergeDistance, 0)
                                            : ChannelDistance(decoded[n], tileB[n]));
        }
        return largest;
    };
    // First guesses: the split of the sender's classifier; every pixel near
    // A's with the palette; only the colours that B shows as one colour
    // near them; none. Then whole
    // colours move to the JPEG part while that brings the coding closer.
    std::map<uint32_t, std::set<uint32_t>> shownAs;
    for (int n = 0; n < 256; ++n) {
        shownAs[tileA[n]].insert(tileB[n]);
    }
    std::vector<bool> uniform = palette;
    for (int n = 0; n < 256; ++n) {
        uniform[static_cast<size_t>(n)] = palette[static_cast<size_t>(n)] && shownAs[tileA[n]].size() == 1;
    }
    std::vector<std::vector<bool>> guesses{palette, uniform, std::vector<bool>(256, false)};
    std::vector<bool> classified;
    if (oracle_detail::ClassifierSplit(tileA, classified)) {
        guesses.insert(guesses.begin(), classified);
    }
    int best = 257;
    std::vector<bool> chosen;
    for (std::vector<bool> split : guesses) {
        for (int n = 0; n < 256; ++n) {
            split[static_cast<size_t>(n)] = split[static_cast<size_t>(n)] || beyond[static_cast<size_t>(n)];
        }
        int fit = misfit(split);
        std::map<uint32_t, int> counts;
        for (int n = 0; n < 256; ++n) {
            counts[tileA[n]] += split[static_cast<size_t>(n)] ? 1 : 0;
        }
        std::vector<std::pair<int, uint32_t>> colours;
        for (const auto& [colour, count] : counts) {
            if (count > 0) {
                colours.emplace_back(-count, colour);
            }
        }
        std::sort(colours.begin(), colours.end());
        for (bool better = true; better && fit > 0;) {
            better = false;
            for (const auto& entry : colours) {
                std::vector<bool> moved = split;
                for (int n = 0; n < 256; ++n) {
                    moved[static_cast<size_t>(n)] =
                        moved[static_cast<size_t>(n)] && (tileA[n] != entry.second || beyond[static_cast<size_t>(n)]);
                }
                if (moved == split) {
                    continue;
                }
                const int movedFit = misfit(moved);
                if (movedFit < fit) {
                    fit = movedFit;
                    split = std::move(moved);
                    better = true;
                }
            }
        }
        if (fit < best) {
            best = fit;
            chosen = split;
        }
    }
    palette = chosen;
    if (!oracle_detail::ThroughJpegLayer(tileA, palette, decoded)) {
        return {};
    }
    std::vector<uint32_t> oracle(256);
    for (int n = 0; n < 256; ++n) {
        oracle[static_cast<size_t>(n)] = palette[static_cast<size_t>(n)] ? tileB[n] : decoded[n];
    }
    return oracle;
}

}  // namespace two_client_session_test
