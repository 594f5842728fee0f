#pragma once

// A tile layer arrives from the sharing peer as a presence-code stream and
// a tile-data stream. The input: one byte for the region (width 1 to 16,
// height 1 to 8, and a second rectangle beside it when bit 7 is set), one
// byte for its reach, one byte for the length of the presence codes, the
// codes, then the tile data. A reach of 0 leaves the region at the grid's
// corner; any other gives a side of 8 to 1025 tiles (ReachSide), and the
// region is the whole square of that side (odd reach) or ends there (even
// reach), so that grids grow to the 1024-tile limit and one past it.
// A refused layer must leave the bitmap and both streams as they were; a
// layer read must mark only tiles it stored and take a prefix of the data;
// afterwards the JPEG coder must still read a known strip exactly.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FullLog.h"
#include "FuzzInput.h"
#include "bitmap_compression/DctTile.h"
#include "bitmap_compression/JpegCoder.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/MicroTile.h"
#include "bitmap_compression/PaletteBasedTile.h"
#include "bitmap_compression/PaletteUpdate.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

namespace service_layer::fuzz {

using bmp_processing::LayeredBitmapEx;
using bmp_processing::MicroTile;
using bmp_processing::TilePtr;

inline std::vector<uint8_t> ListBytes(const hx::mem::MemoryAtomList& list)
{
    std::vector<uint8_t> out(list.size());
    list.copy(out.data());
    return out;
}

inline std::unique_ptr<LayeredBitmapEx> CopyOfBitmap(const LayeredBitmapEx& bitmap)
{
    auto copy = std::make_unique<LayeredBitmapEx>(bitmap.GetSize());
    copy->Clone(bitmap, hx::Rect(0, 0, bitmap.GetSize().x, bitmap.GetSize().y));
    return copy;
}

// A strip of one tile of known coefficients reads back to them.
inline bool CoderStillReads()
{
    LayeredBitmapEx::JpegCoder& coder = LayeredBitmapEx::gSharedCoder;
    TilePtr known(MicroTile::Create(bmp_processing::DCT_GROUP));
    auto& tile = static_cast<bmp_processing::DctTile&>(*known);
    for (int k = 0; k < bmp_processing::DctTile::kCoefficients; k += 7) {
        tile.Coefficients()[k] = static_cast<int16_t>(k - 150);
    }
    hx::mem::MemoryAtomList image;
    if (coder.WriteCoefficients(image, 1, 1, false, [&](jvirt_barray_ptr* arrays, jpeg_compress_struct* cinfo) {
            tile.CopyOutCoeff(arrays, cinfo, 0, 0);
        }) != hx::NoError) {
        return false;
    }
    TilePtr read(MicroTile::Create(bmp_processing::DCT_GROUP));
    return coder.ReadCoefficients(image, 1, [&](jvirt_barray_ptr* arrays, jpeg_decompress_struct* dinfo) {
        return static_cast<bmp_processing::DctTile&>(*read).CopyInCoeff(arrays, dinfo, 0);
    }) == hx::NoError && read->Equals(*known, MicroTile::Mask()) && image.size() == 0;
}

// Palette tiles of every kind, with distinct indices and colours, so that a
// refused read that left a tile rewritten in place shows.
inline void HoldPaletteTiles(LayeredBitmapEx& bitmap)
{
    bmp_processing::PaletteUpdate colours;
    for (uint32_t index = 0; index < 255; ++index) {
        colours.mDenseEntries.emplace(index, 0x010203u * index + 1);
    }
    constexpr size_t kColours[] = {1, 2, 4, 16};
    for (int n = 0; n < 36; n += 2) {
        const int group = (n / 2) % 4;
        std::vector<uint8_t> bytes(group == bmp_processing::SINGLE_COLOR_GROUP ? 1 : 256);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(static_cast<size_t>(n) + (i * 7 + i / 16) % kColours[group]);
        }
        hx::mem::MemoryAtomList in;
        in.push_back(bytes.data(), static_cast<uint32_t>(bytes.size()));
        TilePtr tile(MicroTile::Create(group));
        static_cast<bmp_processing::PaletteBasedTile&>(*tile).Deserialize(in, bitmap.GetPalette());
        bitmap.SetTile(hx::Point(n % 6, n / 6), bmp_processing::PALETTE_LAYER, std::move(tile));
    }
    bitmap.UpdatePalette(colours);
}

// The side in tiles that a reach byte other than 0 gives: steps of 4 up
// to 1004, then every side up to one past the limit.
inline int ReachSide(uint8_t reach)
{
    return reach <= 250 ? reach * 4 + 4 : LayeredBitmapEx::kMaxGridSide - 4 + (reach - 250);
}

inline hx::Region FuzzRegion(uint8_t shape, uint8_t reach)
{
    const int width = 1 + (shape & 15);
    const int height = 1 + ((shape >> 4) & 7);
    hx::Point at(0, 0);
    hx::Region region;
    if (reach != 0) {
        const int side = ReachSide(reach);
        if (reach & 1) {
            region.AddRect(hx::Rect(0, 0, side, side));
            return region;
        }
        const bool beside = (shape & 0x80) != 0;
        at = hx::Point(std::max(0, side - width - (beside ? 4 : 0)), std::max(0, side - height - (beside ? 2 : 0)));
    }
    region.AddRect(hx::Rect(at.x, at.y, at.x + width, at.y + height));
    if (shape & 0x80) {
        region.AddRect(hx::Rect(at.x + width + 1, at.y + 1, at.x + width + 4, at.y + 2 + height));
    }
    return region;
}

inline int FuzzLayer(int layer, const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    if (size < 3) {
        return 0;
    }
    const hx::Region region = FuzzRegion(data[0], data[1]);
    const size_t codeBytes = std::min<size_t>(data[2], size - 3);
    hx::mem::MemoryAtomList codes = TwoPieces(data + 3, codeBytes);
    hx::mem::MemoryAtomList tiles = TwoPieces(data + 3 + codeBytes, size - 3 - codeBytes);
    const std::vector<uint8_t> codesBefore = ListBytes(codes);
    const std::vector<uint8_t> tilesBefore = ListBytes(tiles);

    LayeredBitmapEx bitmap(hx::Point(6, 6));
    if (layer == bmp_processing::PALETTE_LAYER) {
        HoldPaletteTiles(bitmap);
    } else {
        for (int n = 0; n < 36; n += 5) {
            const int group =
                layer == bmp_processing::TRUE_COLOR_LAYER ? bmp_processing::TRUE_COLOR_GROUP : bmp_processing::DCT_GROUP;
            bitmap.SetTile(hx::Point(n % 6, n / 6), layer, TilePtr(MicroTile::Create(group)));
        }
    }
    const std::unique_ptr<LayeredBitmapEx> before = CopyOfBitmap(bitmap);
    hx::BitArray received;
    const bool read = bitmap.Deserialize(layer, region, data[0] & 0x40, codes, tiles, received);
    if (!read) {
        if (!bitmap.Equals(*before, 0, LayeredBitmapEx::kLayers) || ListBytes(codes) != codesBefore ||
            ListBytes(tiles) != tilesBefore || received.width() != 0) {
            __builtin_trap();
        }
    } else {
        for (int y = 0; y < received.height(); ++y) {
            for (int x = 0; x < received.width(); ++x) {
                if (received.Test(x, y) && !bitmap.GetTile(hx::Point(x, y), layer)) {
                    __builtin_trap();
                }
            }
        }
        const std::vector<uint8_t> left = ListBytes(tiles);
        if (!std::equal(left.rbegin(), left.rend(), tilesBefore.rbegin())) {
            __builtin_trap();
        }
    }
    if (layer == bmp_processing::DCT_LAYER && !CoderStillReads()) {
        __builtin_trap();
    }
    return 0;
}

}  // namespace service_layer::fuzz
