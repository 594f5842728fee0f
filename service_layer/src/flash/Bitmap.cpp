#include "flash/Bitmap.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "CompressState.h"
#include "FullLog.h"
#include "bitmap_compression/PaletteBasedTile.h"
#include "flash/SwfMovieClip.h"
#include "mem/BitArray.h"

namespace flash {

using service_layer::bmp_processing::LayeredBitmapEx;
using service_layer::bmp_processing::PaletteBasedTile;

namespace {

constexpr uint8_t kMissingIndex = 253;
constexpr uint8_t kMaskedOutIndex = 254;
constexpr int kTableEntries = 255;

bool InMask(const hx::BitArray& mask, int x, int y)
{
    return x >= 0 && y >= 0 && x < mask.width() && y < mask.height() && mask.Test(x, y);
}

// The rows of the rectangle, tile row by pixel row, and the shared table
// filled by the tiles; the highest index the table must cover.
int PaletteRows(const hx::Rect& rect, const LayeredBitmapEx& bitmap, const hx::BitArray& mask,
                std::vector<uint32_t>& table, std::vector<uint8_t>& rows)
{
    int highest = 0;
    const size_t columns = static_cast<size_t>(rect.Width());
    const size_t width = columns * 16;
    rows.resize(width * 16 * static_cast<size_t>(rect.Height()));
    // One row of tiles at a time: each tile's 16 pixel rows go into its
    // place in the 16 rows of the band.
    hx::mem::MemoryAtomList tileRows;
    uint8_t pixels[256];
    for (int y = rect.top; y < rect.bottom; ++y) {
        uint8_t* band = rows.data() + static_cast<size_t>(y - rect.top) * width * 16;
        for (int x = rect.left; x < rect.right; ++x) {
            uint8_t* at = band + static_cast<size_t>(x - rect.left) * 16;
            const bool in = InMask(mask, x, y);
            const auto* tile = in ? static_cast<const PaletteBasedTile*>(
                                        bitmap.GetTile(hx::Point(x, y), service_layer::bmp_processing::PALETTE_LAYER))
                                  : nullptr;
            if (!tile) {
                const uint8_t fill = in ? kMissingIndex : kMaskedOutIndex;
                highest = std::max<int>(highest, fill);
                for (int r = 0; r < 16; ++r) {
                    std::memset(at + static_cast<size_t>(r) * width, fill, 16);
                }
                continue;
            }
            highest = std::max(highest, tile->ExportColorTable(table));
            for (int r = 0; r < 16; ++r) {
                tile->SerializeRow(tileRows, r);
            }
            if (tileRows.size() != sizeof pixels) {
                tileRows.clear();
                std::memset(pixels, kMissingIndex, sizeof pixels);
            } else {
                tileRows.copy(pixels);
                tileRows.clear();
            }
            for (int r = 0; r < 16; ++r) {
                std::memcpy(at + static_cast<size_t>(r) * width, pixels + r * 16, 16);
            }
        }
    }
    // Every index a row holds gets its table entry, whatever the tiles
    // reported.
    if (!rows.empty()) {
        highest = std::max<int>(highest, *std::max_element(rows.begin(), rows.end()));
    }
    return std::min(highest, kTableEntries - 1);
}

// Entries 0 to highest as red, green, blue, alpha bytes. The see-through
// and masked-out entries are transparent (premultiplied, so all zero): a
// palette picture lies over the JPEG pictures of its place and over the
// pictures of the frames before, which must show there.
std::vector<uint8_t> SwfTable(const std::vector<uint32_t>& table, int highest)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(highest + 1) * 4);
    for (int i = 0; i <= highest; ++i) {
        if (i == kMissingIndex || i == kMaskedOutIndex) {
            bytes.insert(bytes.end(), {0, 0, 0, 0});
            continue;
        }
        const uint32_t c = table[static_cast<size_t>(i)];
        bytes.push_back(static_cast<uint8_t>(c >> 16));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(255 - (c >> 24)));
    }
    return bytes;
}

}  // namespace

hx::mem::MemoryAtomList& operator<<(hx::mem::MemoryAtomList& out, const DefineBitsJPEG2& tag)
{
    PutTagHeader(out, tag.mCode, static_cast<uint32_t>(tag.mLength), tag.mLongHeader);
    PutU16(out, tag.mId);
    return out;
}

// The fields both lossless forms share.
template <class Lossless>
void PutLosslessHead(hx::mem::MemoryAtomList& out, const Lossless& tag)
{
    PutTagHeader(out, tag.mCode, static_cast<uint32_t>(tag.mLength), tag.mLongHeader);
    PutU16(out, tag.mId);
    PutU8(out, tag.mFormat);
    PutU16(out, tag.mWidth);
    PutU16(out, tag.mHeight);
}

hx::mem::MemoryAtomList& operator<<(hx::mem::MemoryAtomList& out, const DefineBitsLossless2_w_Palette& tag)
{
    PutLosslessHead(out, tag);
    PutU8(out, tag.mColourTableSize);
    return out;
}

hx::mem::MemoryAtomList& operator<<(hx::mem::MemoryAtomList& out, const DefineBitsLossless2_wo_Palette& tag)
{
    PutLosslessHead(out, tag);
    return out;
}

uint16_t Bitmap::SerializeBitmap(SwfMovieClip& clip, const hx::Rect& rect, const LayeredBitmapEx& bitmap,
                                 service_layer::bmp_processing::LAYER layer, const hx::BitArray& mask)
{
    if (layer == service_layer::bmp_processing::DCT_LAYER) {
        return SerializeDct(clip, rect, bitmap, mask);
    }
    if (layer == service_layer::bmp_processing::PALETTE_LAYER) {
        return SerializePalette(clip, rect, bitmap, mask);
    }
    return 0;
}

uint16_t Bitmap::SerializeDct(SwfMovieClip& clip, const hx::Rect& rect, const LayeredBitmapEx& bitmap,
                              const hx::BitArray& mask)
{
    hx::mem::MemoryAtomList jpeg;
    if (bitmap.SerializeDctLayer(true, jpeg, rect, &mask) < 0 || jpeg.size() == 0) {
        return 0;
    }
    const uint16_t id = clip.NextCharacterId();
    hx::mem::MemoryAtomList& tag = clip.TagScratch();
    tag << DefineBitsJPEG2(jpeg.size(), id);
    tag.push_back(jpeg);
    clip.AppendTag();
    return id;
}

uint16_t Bitmap::SerializePalette(SwfMovieClip& clip, const hx::Rect& rect, const LayeredBitmapEx& bitmap,
                                  const hx::BitArray& mask)
{
    std::vector<uint32_t> table(kTableEntries, 0);
    table[kMissingIndex] = kMissingTileColour;
    table[kMaskedOutIndex] = kMaskedOutColour;
    std::vector<uint8_t> rows;
    const hx::Rect area = rect.IsEmpty() ? hx::Rect() : rect;
    const int highest = PaletteRows(area, bitmap, mask, table, rows);
    const std::vector<uint8_t> swfTable = SwfTable(table, highest);

    hx::CompressStateSingleton& shared = *hx::CompressStateSingleton::GetDynamicSingletonPtr();
    hx::threading::BasicLock<hx::threading::Lockable> guard(shared);
    hx::mem::MemoryAtomList data;
    if (shared.RestartCompression(kDeflateLevel) != Z_OK ||
        shared.Deflate(data, swfTable.data(), static_cast<uint32_t>(swfTable.size()), Z_NO_FLUSH) != 0 ||
        shared.Deflate(data, rows.data(), static_cast<uint32_t>(rows.size()), Z_FINISH) != 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "the bitmap of " << std::dec << rect.Width() << " x "
                                  << rect.Height() << " tiles could not be deflated";
        return 0;
    }
    const uint16_t id = clip.NextCharacterId();
    const hx::Point size(static_cast<int32_t>(area.Width()) * 16, static_cast<int32_t>(area.Height()) * 16);
    hx::mem::MemoryAtomList& tag = clip.TagScratch();
    tag << DefineBitsLossless2_w_Palette(size, highest + 1, data.size(), id);
    tag.push_back(data);
    clip.AppendTag();
    return id;
}

}  // namespace flash
