#pragma once

#include <cstdint>

#include "bitmap_compression/MicroTile.h"
#include "graphic/Rect.h"
#include "mem/CachingAllocator.h"

namespace service_layer::bmp_processing {

// What the sharing side last sent for a tile: the colours of its 256 pixels
// (the top byte takes no part), against which every change of the tile is
// told. Its fingerprint, 2 bits per pixel, one word per row, column c in
// bits 31 - 2c and 30 - 2c, is derived from them: each pixel keeps one 2-bit
// slice of its grey level, and any four neighbours in a row keep the four
// different slices. Two colours of one grey level have the same codes, so
// the codes alone cannot tell every change.
class ReferenceTile : public MicroTile, public hx::mem::CachingAllocator<ReferenceTile, 8, 32700> {
public:
    ReferenceTile() = default;
    ReferenceTile(const ReferenceTile&) = default;

    // The code of a pixel at (column, row): its grey level
    // (2 red + 4 green + blue) >> 3, shifted right by 2 x ((column + row) % 4),
    // low two bits.
    static uint32_t Code(uint32_t pixel, int column, int row)
    {
        const uint32_t grey = (2 * ((pixel >> 16) & 0xFF) + 4 * ((pixel >> 8) & 0xFF) + (pixel & 0xFF)) >> 3;
        return (grey >> (2 * ((column + row) & 3))) & 3;
    }

    // Takes the masked pixels; the others stay as they were.
    void CopyIn(const uint32_t* src, int stride, const Mask& mask) override;
    // Each masked pixel gets the grey level that its group of four columns
    // codes; the filter is not used.
    void CopyOut(uint32_t* dst, int stride, const Mask& mask, const hx::ColorFilter& filter) const override;
    // Another reference with the same colours under the mask (an empty
    // mask: all of them).
    bool Equals(const MicroTile& other, const Mask& mask) const override;
    // The pixels of the rectangle (tile coordinates) against the stored
    // colours: equal only when no colour changed.
    bool Equals(const uint32_t* src, int stride, const hx::Rect& rect) const;
    MicroTile* Clone() const override;
    int GetType() const override { return REFERENCE_GROUP; }
    // The 16 fingerprint words.
    void UpdateHash(hx::Crc16& crc) const override;

    uint32_t GetCode(int column, int row) const { return Code(mColours[16 * row + column], column, row); }
    uint32_t GetColour(int column, int row) const { return mColours[16 * row + column]; }
    // All 256 colours, rows 16 apart.
    const uint32_t* Colours() const { return mColours; }

    // The word of row `row` for its 16 pixels: vector instructions where the
    // machine has them.
    static uint32_t RowWord(const uint32_t* pixels, int row);
    // The same pixel by pixel, which the vector form must match.
    static uint32_t RowWordPortable(const uint32_t* pixels, int row);

private:
    // Rows top to bottom, without the top byte.
    uint32_t mColours[256] = {};
};

}  // namespace service_layer::bmp_processing
