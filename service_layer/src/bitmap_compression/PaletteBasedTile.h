#pragma once

#include <cstdint>
#include <vector>

#include "ErrorID.h"
#include "SmartPtr.h"
#include "bitmap_compression/MicroTile.h"
#include "bitmap_compression/PixelColorCount.h"
#include "bitmap_compression/PixelDescription.h"

namespace hx::mem {
class MemoryAtomList;
}

namespace service_layer::bmp_processing {

class SortedPixelClouds;
class TrueColorTile;

// A tile whose pixels are indices into its layered bitmap's palette,
// through local slots. On the sending side the classifier fills it with
// cloud identifiers (pending) and FinishPaletteIndizes turns them into
// palette indices; the tile's pixels stay counted in the adaptive palette's
// clouds until it is ended. On the receiving side Deserialize fills it.
class PaletteBasedTile : public MicroTile {
public:
    using MicroTile::CopyIn;
    using MicroTile::CopyOut;
    using Descriptions = PixelDescription[16][16];

    // Each masked pixel: its colour, or for a see-through pixel the second
    // source's pixel, filtered and blended onto the destination.
    virtual void CopyOut(uint32_t* dst, int stride, const uint32_t* second, int secondStride, const Mask& mask,
                         const hx::ColorFilter& filter) const = 0;
    // The tile's palette indices, one byte per pixel.
    virtual void Serialize(hx::mem::MemoryAtomList& out) const = 0;
    // Reads the form that Serialize writes and takes the colours from the
    // palette (255 entries). Short input, an index of 255 or more, or more
    // distinct indices than the kind has slots is sl_DataContentError,
    // logged once; the tile and in then stay as they were.
    virtual hx::ErrorID Deserialize(hx::mem::MemoryAtomList& in, const std::vector<uint32_t>& palette) = 0;
    // The 16 palette indices of one row.
    virtual void SerializeRow(hx::mem::MemoryAtomList& out, int row) const = 0;
    // The classifier's fill: the tile's palette-rated clouds go into the
    // adaptive palette, every other pixel becomes see-through and keeps its
    // colour in the residue, whose coded pixels become fillColour.
    virtual void CopyIn(TrueColorTile* residue, const Descriptions& descriptions,
                        const hx::smart_ptr::Ptr<SortedPixelClouds>& palette, SortedPixelClouds& tileClouds,
                        uint32_t fillColour) = 0;
    // Re-points merged indices (remap: 256 entries, 0xFFFFFFFF for none),
    // then UpdateColorTable.
    virtual void ExchangeColorTable(const std::vector<uint32_t>& remap, const std::vector<uint32_t>& palette) = 0;
    virtual void UpdateColorTable(const std::vector<uint32_t>& palette) = 0;
    // Writes each slot's colour at its index; returns the largest index
    // written (at least 253 with a see-through slot), 0 when none.
    virtual int ExportColorTable(std::vector<uint32_t>& table) const;
    // Identifiers to palette indices once the palette run is finished; only
    // a pending tile that holds its clouds changes.
    virtual void FinishPaletteIndizes();
    // Adds the tile's pixels per palette index (see-through pixels not);
    // returns their number. Meaningful while the tile holds its clouds.
    virtual int SummarizePixels(PixelColorCount (&counts)[255]) const = 0;

    // The colour group, as GetType answers it, without a virtual call: the
    // layer streams ask it of every tile.
    int ColorGroup() const { return mGroup; }
    // -1 without see-through pixels, else the slot holding index 253.
    int GetSeeThroughSlot() const { return mSeeThroughSlot; }
    // Slots 0 to count - 1 hold colours.
    int GetColorCount() const { return mColorCount; }
    bool IsPending() const { return mPending; }
    const hx::smart_ptr::Ptr<SortedPixelClouds>& GetClouds() const { return mPaletteClouds; }

protected:
    explicit PaletteBasedTile(int group) : mGroup(static_cast<uint8_t>(group)) {}
    // A copy keeps content and state but not the clouds.
    PaletteBasedTile(const PaletteBasedTile& other)
        : MicroTile(other),
          mGroup(other.mGroup),
          mSeeThroughSlot(other.mSeeThroughSlot),
          mColorCount(other.mColorCount),
          mPending(other.mPending)
    {
    }
    PaletteBasedTile& operator=(const PaletteBasedTile&) = delete;
    ~PaletteBasedTile() override;

    // The adaptive palette's clouds that count this tile's pixels; empty for
    // received tiles and copies.
    hx::smart_ptr::Ptr<SortedPixelClouds> mPaletteClouds;
    const uint8_t mGroup;
    int32_t mSeeThroughSlot = -1;
    int32_t mColorCount = 0;
    bool mPending = false;
};

}  // namespace service_layer::bmp_processing
