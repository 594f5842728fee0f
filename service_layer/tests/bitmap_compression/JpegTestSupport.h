#pragma once

// Images for the JPEG coder tests: strips of random coefficients written by
// the shared coder, JPEG markers picked out of a datastream, and PPM files
// for libjpeg's own cjpeg and djpeg.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ExternalTool.h"
#include "TileTestSupport.h"
#include "bitmap_compression/DctTile.h"
#include "bitmap_compression/JpegCoder.h"

namespace service_layer::bmp_processing::test {

using Coder = LayeredBitmapEx::JpegCoder;

inline Coder& SharedCoder()
{
    LayeredBitmapEx::gSharedCoder.Init();
    return LayeredBitmapEx::gSharedCoder;
}

// Coefficients that baseline Huffman coding carries.
inline void FillRandomCoefficients(DctTile& tile, std::mt19937& rng)
{
    std::uniform_int_distribution<int> ac(-200, 200);
    std::uniform_int_distribution<int> dc(-500, 500);
    for (int k = 0; k < DctTile::kCoefficients; ++k) {
        tile.Coefficients()[k] = static_cast<int16_t>(k % 64 == 0 ? dc(rng) : (rng() % 3 == 0 ? ac(rng) : 0));
    }
}

inline std::vector<TilePtr> RandomDctTiles(size_t n, std::mt19937& rng)
{
    std::vector<TilePtr> tiles;
    for (size_t i = 0; i < n; ++i) {
        tiles.push_back(Make(DCT_GROUP));
        FillRandomCoefficients(As<DctTile>(tiles.back()), rng);
    }
    return tiles;
}

// The tiles as one strip image, unit k in column k.
inline hx::mem::MemoryAtomList StripOf(Coder& coder, const std::vector<TilePtr>& tiles, bool withTables = false)
{
    hx::mem::MemoryAtomList out;
    const hx::ErrorID result = coder.WriteCoefficients(
        out, static_cast<int>(tiles.size()), 1, withTables, [&](jvirt_barray_ptr* arrays, jpeg_compress_struct* cinfo) {
            for (size_t k = 0; k < tiles.size(); ++k) {
                static_cast<const DctTile&>(*tiles[k]).CopyOutCoeff(arrays, cinfo, static_cast<int>(k), 0);
            }
        });
    if (result != hx::NoError) {
        out.clear();
    }
    return out;
}

// Reads one strip of n units into new DCT tiles; none when refused.
inline std::optional<std::vector<TilePtr>> ReadStripTiles(Coder& coder, hx::mem::MemoryAtomList& in, size_t n)
{
    std::vector<TilePtr> tiles;
    for (size_t i = 0; i < n; ++i) {
        tiles.push_back(Make(DCT_GROUP));
    }
    const hx::ErrorID result =
        coder.ReadCoefficients(in, static_cast<int>(n), [&](jvirt_barray_ptr* arrays, jpeg_decompress_struct* dinfo) {
            bool all = true;
            for (size_t k = 0; k < n; ++k) {
                all = As<DctTile>(tiles[k]).CopyInCoeff(arrays, dinfo, static_cast<int>(k)) && all;
            }
            return all;
        });
    if (result != hx::NoError) {
        return std::nullopt;
    }
    return tiles;
}

inline bool SameCoefficients(const std::vector<TilePtr>& a, const std::vector<TilePtr>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t k = 0; k < a.size(); ++k) {
        if (!a[k]->Equals(*b[k], EmptyMask())) {
            return false;
        }
    }
    return true;
}

// The segments (marker, length and content) of a datastream up to its
// first scan, in order.
struct JpegSegment {
    uint8_t marker;
    std::vector<uint8_t> bytes;
};

inline std::vector<JpegSegment> HeaderSegments(const std::vector<uint8_t>& jpeg)
{
    std::vector<JpegSegment> segments;
    size_t at = 2;  // after SOI
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const uint8_t marker = jpeg[at + 1];
        if (marker == 0xD9) {
            break;
        }
        const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (at + 2 + length > jpeg.size()) {
            break;
        }
        segments.push_back({marker, std::vector<uint8_t>(jpeg.begin() + static_cast<ptrdiff_t>(at),
                                                          jpeg.begin() + static_cast<ptrdiff_t>(at + 2 + length))});
        if (marker == 0xDA) {
            break;
        }
        at += 2 + length;
    }
    return segments;
}

inline std::vector<std::vector<uint8_t>> SegmentsOf(const std::vector<uint8_t>& jpeg, uint8_t marker)
{
    std::vector<std::vector<uint8_t>> out;
    for (const JpegSegment& segment : HeaderSegments(jpeg)) {
        if (segment.marker == marker) {
            out.push_back(segment.bytes);
        }
    }
    return out;
}

// A complete datastream: the agreed tables put behind the SOI of an
// abbreviated image.
inline std::vector<uint8_t> WithAgreedTables(const std::vector<uint8_t>& image, const std::vector<uint8_t>& tables)
{
    std::vector<uint8_t> out(image.begin(), image.begin() + 2);
    out.insert(out.end(), tables.begin() + 2, tables.end() - 2);
    out.insert(out.end(), image.begin() + 2, image.end());
    return out;
}

// 24-bit pixels (red, green, blue) as a binary PPM file.
inline std::vector<uint8_t> Ppm(int width, int height, const std::vector<uint8_t>& rgb)
{
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> out(header.begin(), header.end());
    out.insert(out.end(), rgb.begin(), rgb.end());
    return out;
}

// The pixels of a binary PPM that djpeg wrote; empty when it is not one.
inline std::vector<uint8_t> PpmPixels(const std::string& ppm, int width, int height)
{
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    if (ppm.compare(0, header.size(), header) != 0 ||
        ppm.size() != header.size() + static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
        return {};
    }
    return std::vector<uint8_t>(ppm.begin() + static_cast<ptrdiff_t>(header.size()), ppm.end());
}

// What a libjpeg tool writes for a file holding input; nothing when it fails.
inline std::optional<std::string> RunJpegTool(const std::string& command, const std::vector<uint8_t>& input)
{
    hx::test::TempFile file(input);
    if (!file.ok()) {
        return std::nullopt;
    }
    return hx::test::RunCommand(command + " " + file.path() + " 2>/dev/null");
}

inline std::vector<uint8_t> BytesOf(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace service_layer::bmp_processing::test
