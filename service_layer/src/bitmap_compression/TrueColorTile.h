#pragma once

#include <cstdint>

#include "ErrorID.h"
#include "bitmap_compression/MicroTile.h"
#include "mem/CachingAllocator.h"

namespace hx::mem {
class MemoryAtomList;
}

namespace service_layer::bmp_processing {

// A tile of 256 32-bit pixels in pixel order.
class TrueColorTile : public MicroTile, public hx::mem::CachingAllocator<TrueColorTile, 8, 32700> {
public:
    TrueColorTile() = default;
    TrueColorTile(const TrueColorTile&) = default;

    // Under a full mask the pixels come in with top byte 0; under any other
    // mask the masked pixels come in whole.
    void CopyIn(const uint32_t* src, int stride, const Mask& mask) override;
    // Each masked pixel filtered and blended onto the destination.
    void CopyOut(uint32_t* dst, int stride, const Mask& mask, const hx::ColorFilter& filter) const override;
    // CopyOut of all pixels under the neutral filter, which the painter
    // calls directly for the many whole tiles of a repaint.
    void CopyOutWhole(uint32_t* dst, int stride) const;
    // A true-colour tile whose masked pixels are equal (an empty mask: any).
    bool Equals(const MicroTile& other, const Mask& mask) const override;
    bool Equals(const uint32_t* src, int stride, const Mask& mask) const;
    MicroTile* Clone() const override;
    int GetType() const override { return TRUE_COLOR_GROUP; }
    void UpdateHash(hx::Crc16& crc) const override;

    // 256 16-bit values, least significant byte first: bit 15 set for a
    // non-zero top byte, then the top five bits of red, green and blue.
    void Serialize(hx::mem::MemoryAtomList& out) const;
    // Reads that form; each channel gets three zero bits below its five and
    // the top byte 0xFF or 0. Fewer than 512 bytes is sl_DataContentError,
    // logged once; the tile and in then stay as they were.
    hx::ErrorID Deserialize(hx::mem::MemoryAtomList& in);

    // The pixels as they are, top bytes included, rows stride pixels apart:
    // for coders that ignore the top bytes.
    void CopyOutRows(uint32_t* dst, int stride) const;

    // The pixels for writing: the tile no longer vouches for their top bytes.
    uint32_t* Pixels()
    {
        mNoTopBytes = false;
        return mPixels;
    }
    const uint32_t* Pixels() const { return mPixels; }
    // All 256 pixels of one value.
    void Fill(uint32_t colour);

private:
    uint32_t mPixels[256] = {};
    // Set where the tile knows that no pixel has a top byte: then drawing
    // under the neutral filter is a plain copy.
    bool mNoTopBytes = true;
};

}  // namespace service_layer::bmp_processing
