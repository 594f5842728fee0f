// The palette and true-colour layers as presence codes and tile data, and
// the steps that the DCT layer's streams share with them.
#include <algorithm>

#include "FullLog.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteBasedTile.h"
#include "bitmap_compression/ProcessTileFrequency.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

namespace service_layer::bmp_processing {

namespace {

// Type bytes of the palette layer: 0x80 + colour group.
constexpr uint8_t kTypeByte = 0x80;
// A count byte covers itself and up to 14 more tiles.
constexpr uint8_t kLongestCount = 14;

bool StreamMaskBit(const hx::StatBitArray* mask, int64_t x, int64_t y)
{
    return !mask || (x >= 0 && y >= 0 && x < mask->width() && y < mask->height() &&
                     mask->Test(static_cast<int>(x), static_cast<int>(y)));
}

}  // namespace

bool LayeredBitmapEx::Selected(int layer, int64_t x, int64_t y, const hx::StatBitArray* tileMask,
                               const hx::StatBitArray* blockMask) const
{
    return GetTileAt(x, y, layer) && StreamMaskBit(tileMask, x, y) && StreamMaskBit(blockMask, x / 3, y / 3);
}

bool LayeredBitmapEx::SelectTiles(int layer, const hx::Region& region, const hx::StatBitArray* tileMask,
                                  const hx::StatBitArray* blockMask, hx::mem::MemoryAtomList& codes,
                                  std::vector<hx::Point>& carried) const
{
    ProcessTileFrequency coder(codes, ProcessTileFrequency::kWriting);
    for (int i = 0; i < region.NumRects(); ++i) {
        const hx::BOX& box = region.Boxes()[i];
        for (int y = box.y1; y < box.y2; ++y) {
            for (int x = box.x1; x < box.x2; ++x) {
                const bool present = Selected(layer, x, y, tileMask, blockMask);
                coder.AddTile(present);
                if (present) {
                    carried.emplace_back(x, y);
                }
            }
        }
    }
    return coder.End();
}

void LayeredBitmapEx::MarkSent(const std::vector<hx::Point>& carried, hx::StatBitArray* tileMask, bool consume,
                               hx::StatBitArray* sentMask)
{
    for (const hx::Point& at : carried) {
        if (tileMask && consume) {
            tileMask->Reset(at.x, at.y);  // inside: the mask allowed the tile
        }
        if (sentMask && at.x < sentMask->width() && at.y < sentMask->height()) {
            sentMask->Set(at.x, at.y);
        }
    }
}

int LayeredBitmapEx::Serialize(hx::mem::MemoryAtomList& codes, hx::mem::MemoryAtomList& data, int layer,
                               const hx::Region& region, hx::StatBitArray* tileMask, bool consume,
                               const hx::StatBitArray* blockMask, hx::StatBitArray* sentMask) const
{
    if (!HasGrid(layer)) {
        return 0;
    }
    switch (layer) {
    case PALETTE_LAYER:
        return SerializePaletteLayer(codes, data, region, tileMask, consume, blockMask, sentMask);
    case TRUE_COLOR_LAYER:
        return SerializeTrueColorLayer(codes, data, region, tileMask, consume, blockMask, sentMask);
    case DCT_LAYER:
        return SerializeDctLayer(codes, data, region, tileMask, consume, blockMask, sentMask);
    default:
        return 0;
    }
}

bool LayeredBitmapEx::Deserialize(int layer, const hx::Region& region, bool delta, hx::mem::MemoryAtomList& codes,
                                  hx::mem::MemoryAtomList& data, hx::BitArray& received)
{
    switch (layer) {
    case PALETTE_LAYER:
        return DeserializePaletteLayer(region, codes, data, received, nullptr);
    case TRUE_COLOR_LAYER:
        return DeserializeTrueColorLayer(region, codes, data, received);
    case DCT_LAYER:
        return DeserializeDctLayer(region, delta, codes, data, received);
    default:
        return false;
    }
}

// Tiles of one colour group after the first go under count bytes, which are
// raised in place as tiles join them.
int LayeredBitmapEx::SerializePaletteLayer(hx::mem::MemoryAtomList& codes, hx::mem::MemoryAtomList& data,
                                           const hx::Region& region, hx::StatBitArray* tileMask, bool consume,
                                           const hx::StatBitArray* blockMask, hx::StatBitArray* sentMask) const
{
    hx::mem::MemoryAtomList presence;
    std::vector<hx::Point> carried;
    if (!SelectTiles(PALETTE_LAYER, region, tileMask, blockMask, presence, carried)) {
        return -1;
    }
    int previous = END_GROUP;
    uint8_t* count = nullptr;
    for (const hx::Point& at : carried) {
        const auto& tile = static_cast<const PaletteBasedTile&>(*GetTileAt(at.x, at.y, PALETTE_LAYER));
        const int group = tile.GetType();
        if (group != previous) {
            const uint8_t type = static_cast<uint8_t>(kTypeByte + group);
            data.push_back(&type, 1);
            count = nullptr;
        } else if (!count || *count == kLongestCount) {
            const uint8_t first = 0;
            data.push_back(&first, 1);
            // The byte just appended: the buffer's own, as it was changed.
            count = data.end().data() - 1;
        } else {
            ++*count;
        }
        tile.Serialize(data);
        previous = group;
    }
    codes.push_back(presence);
    MarkSent(carried, tileMask, consume, sentMask);
    return static_cast<int>(carried.size());
}

int LayeredBitmapEx::SerializeTrueColorLayer(hx::mem::MemoryAtomList& codes, hx::mem::MemoryAtomList& data,
                                             const hx::Region& region, hx::StatBitArray* tileMask, bool consume,
                                             const hx::StatBitArray* blockMask, hx::StatBitArray* sentMask) const
{
    hx::mem::MemoryAtomList presence;
    std::vector<hx::Point> carried;
    if (!SelectTiles(TRUE_COLOR_LAYER, region, tileMask, blockMask, presence, carried)) {
        return -1;
    }
    for (const hx::Point& at : carried) {
        static_cast<const TrueColorTile&>(*GetTileAt(at.x, at.y, TRUE_COLOR_LAYER)).Serialize(data);
    }
    codes.push_back(presence);
    MarkSent(carried, tileMask, consume, sentMask);
    return static_cast<int>(carried.size());
}

bool LayeredBitmapEx::AcceptRegion(const hx::Region& region)
{
    const hx::Rect box = region.GetRgnBox();
    if (region.IsEmpty() ||
        (box.left >= 0 && box.top >= 0 && box.right <= kMaxGridSide && box.bottom <= kMaxGridSide)) {
        return true;
    }
    hx::FullLog(hx::LogError) << HX_LOG_POS << "tile layer of region " << box << " refused: it lies outside "
                              << kMaxGridSide << " x " << kMaxGridSide << " tiles";
    return false;
}

// A type byte starts a group; a count byte announces more tiles of the
// group before it.
TilePtr LayeredBitmapEx::ReadTile(int layer, hx::mem::MemoryAtomList& data, int& group, int& pending) const
{
    if (layer == TRUE_COLOR_LAYER) {
        TilePtr tile(MicroTile::Create(TRUE_COLOR_GROUP));
        return static_cast<TrueColorTile&>(*tile).Deserialize(data) == hx::NoError ? std::move(tile) : nullptr;
    }
    if (pending > 0) {
        --pending;
    } else {
        uint8_t byte = 0;
        if (!data.pop_front(&byte, 1)) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "palette layer: tile data end before a tile";
            return nullptr;
        }
        if (byte & kTypeByte) {
            if (byte > kTypeByte + SIXTEEN_COLOR_GROUP) {
                hx::FullLog(hx::LogError) << HX_LOG_POS << "palette layer: type byte " << int{byte} << " names no tile kind";
                return nullptr;
            }
            group = byte - kTypeByte;
        } else if (group == END_GROUP) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "palette layer: count byte before any type byte";
            return nullptr;
        } else {
            pending = byte;
        }
    }
    TilePtr tile(MicroTile::Create(group));
    return static_cast<PaletteBasedTile&>(*tile).Deserialize(data, mPalette) == hx::NoError ? std::move(tile)
                                                                                            : nullptr;
}

// Tiles are read aside and stored only when the whole layer has been read.
bool LayeredBitmapEx::ReadLayer(int layer, const hx::Region& region, hx::mem::MemoryAtomList& codes,
                                hx::mem::MemoryAtomList& data, hx::BitArray& received)
{
    if (codes.size() == 0 || !AcceptRegion(region)) {
        return false;
    }
    hx::mem::MemoryAtomList codesLeft(codes);
    hx::mem::MemoryAtomList dataLeft(data);
    ProcessTileFrequency coder(codesLeft, ProcessTileFrequency::kReading);
    std::vector<ReceivedTile> tiles;
    int group = END_GROUP;
    int pending = 0;
    for (int i = 0; i < region.NumRects(); ++i) {
        const hx::BOX& box = region.Boxes()[i];
        for (int y = box.y1; y < box.y2; ++y) {
            for (int x = box.x1; x < box.x2; ++x) {
                if (!coder.GetNextTile()) {
                    if (coder.Failed()) {
                        hx::FullLog(hx::LogError) << HX_LOG_POS << "tile layer " << layer
                                                  << ": presence codes end inside the region";
                        return false;
                    }
                    if (GetTileAt(x, y, layer)) {
                        tiles.push_back({hx::Point(x, y), nullptr});
                    }
                    continue;
                }
                TilePtr tile = ReadTile(layer, dataLeft, group, pending);
                if (!tile) {
                    return false;
                }
                tiles.push_back({hx::Point(x, y), std::move(tile)});
            }
        }
    }
    StoreReceived(layer, region, tiles, received);
    codes = std::move(codesLeft);
    data = std::move(dataLeft);
    return true;
}

void LayeredBitmapEx::StoreReceived(int layer, const hx::Region& region, std::vector<ReceivedTile>& tiles,
                                    hx::BitArray& received)
{
    const hx::Rect box = region.GetRgnBox();
    PreserveWorkSize(box, layer);
    if (!region.IsEmpty() && (received.width() < box.right || received.height() < box.bottom)) {
        received.Resize(hx::Point(std::max(received.width(), box.right), std::max(received.height(), box.bottom)),
                        false, nullptr);
    }
    for (ReceivedTile& entry : tiles) {
        if (entry.tile || entry.rewritten) {
            received.Set(entry.at.x, entry.at.y);
        }
        if (!entry.rewritten) {
            SetTile(entry.at, layer, std::move(entry.tile));
        }
    }
}

bool LayeredBitmapEx::DeserializePaletteLayer(const hx::Region& region, hx::mem::MemoryAtomList& codes,
                                              hx::mem::MemoryAtomList& data, hx::BitArray& received,
                                              const LayeredBitmapEx*)
{
    return ReadLayer(PALETTE_LAYER, region, codes, data, received);
}

bool LayeredBitmapEx::DeserializeTrueColorLayer(const hx::Region& region, hx::mem::MemoryAtomList& codes,
                                                hx::mem::MemoryAtomList& data, hx::BitArray& received)
{
    return ReadLayer(TRUE_COLOR_LAYER, region, codes, data, received);
}

}  // namespace service_layer::bmp_processing
