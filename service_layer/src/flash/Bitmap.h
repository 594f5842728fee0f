#pragma once

#include <cstdint>

#include "bitmap_compression/LayeredBitmapEx.h"
#include "graphic/Rect.h"
#include "mem/MemoryAtomList.h"

namespace hx {
class BitArray;
}

namespace flash {

class SwfMovieClip;

// DefineBitsJPEG2: the JPEG stream with its tables follows the record.
struct DefineBitsJPEG2 {
    DefineBitsJPEG2(uint32_t jpegBytes, uint16_t id) : mLength(static_cast<int>(jpegBytes + 2)), mId(id) {}

    int mCode = 21;
    int mLength;
    bool mLongHeader = true;
    uint16_t mId;
};

// DefineBitsLossless2 of format 3: the zlib data of the colour table and
// the index rows follow the record.
struct DefineBitsLossless2_w_Palette {
    DefineBitsLossless2_w_Palette(const hx::Point& size, int colours, uint32_t compressedBytes, uint16_t id)
        : mLength(static_cast<int>(compressedBytes + 8)),
          mId(id),
          mWidth(static_cast<uint16_t>(size.x)),
          mHeight(static_cast<uint16_t>(size.y)),
          mColourTableSize(static_cast<uint8_t>(colours - 1))
    {
    }

    int mCode = 36;
    int mLength;
    bool mLongHeader = true;
    uint16_t mId;
    uint8_t mFormat = 3;
    uint16_t mWidth;
    uint16_t mHeight;
    uint8_t mColourTableSize;
};

// DefineBitsLossless2 of format 5 (32-bit ARGB pixels follow).
struct DefineBitsLossless2_wo_Palette {
    DefineBitsLossless2_wo_Palette(const hx::Point& size, uint32_t compressedBytes, uint16_t id)
        : mLength(static_cast<int>(compressedBytes + 7)),
          mId(id),
          mWidth(static_cast<uint16_t>(size.x)),
          mHeight(static_cast<uint16_t>(size.y))
    {
    }

    int mCode = 36;
    int mLength;
    bool mLongHeader = true;
    uint16_t mId;
    uint8_t mFormat = 5;
    uint16_t mWidth;
    uint16_t mHeight;
};

hx::mem::MemoryAtomList& operator<<(hx::mem::MemoryAtomList& out, const DefineBitsJPEG2& tag);
hx::mem::MemoryAtomList& operator<<(hx::mem::MemoryAtomList& out, const DefineBitsLossless2_w_Palette& tag);
hx::mem::MemoryAtomList& operator<<(hx::mem::MemoryAtomList& out, const DefineBitsLossless2_wo_Palette& tag);

// SWF bitmap characters from the tiles of a layered bitmap.
class Bitmap {
public:
    // Index 253 marks a tile in the mask without palette data (and a
    // palette tile's see-through pixels), 254 a tile outside the mask; both
    // are written transparent, these colours name them.
    static constexpr uint32_t kMissingTileColour = 0xFF55FF;
    static constexpr uint32_t kMaskedOutColour = 0xFF56FF;
    static constexpr int kDeflateLevel = 4;

    // One bitmap of the tile rectangle (left, top, right, bottom exclusive)
    // of the palette layer (DefineBitsLossless2) or the DCT layer
    // (DefineBitsJPEG2) appended to clip; its character id, or 0 with
    // nothing written for another layer, a DCT rectangle without JPEG
    // bytes or a failed deflate. The caller holds the bitmap's read lock.
    static uint16_t SerializeBitmap(SwfMovieClip& clip, const hx::Rect& rect,
                                    const service_layer::bmp_processing::LayeredBitmapEx& bitmap,
                                    service_layer::bmp_processing::LAYER layer, const hx::BitArray& mask);

private:
    static uint16_t SerializeDct(SwfMovieClip& clip, const hx::Rect& rect,
                                 const service_layer::bmp_processing::LayeredBitmapEx& bitmap,
                                 const hx::BitArray& mask);
    static uint16_t SerializePalette(SwfMovieClip& clip, const hx::Rect& rect,
                                     const service_layer::bmp_processing::LayeredBitmapEx& bitmap,
                                     const hx::BitArray& mask);
};

}  // namespace flash
