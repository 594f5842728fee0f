#pragma once

#include "bitmap_compression/PaletteBasedTile.h"
#include "bitmap_compression/PaletteMarkers.h"
#include "bitmap_compression/PaletteSlots.h"
#include "mem/CachingAllocator.h"

namespace service_layer::bmp_processing {

// A tile of one palette colour: all 256 pixels share one palette index.
class SingleColorTile : public PaletteBasedTile,
                        public hx::mem::CachingAllocator<SingleColorTile, 8, 32700> {
public:
    SingleColorTile();
    SingleColorTile(const SingleColorTile& other);
    ~SingleColorTile() override;

    void CopyOut(uint32_t* dst, int stride, const Mask& mask, const hx::ColorFilter& filter) const override;
    void CopyOut(uint32_t* dst, int stride, const uint32_t* second, int secondStride, const Mask& mask,
                 const hx::ColorFilter& filter) const override;
    // Same kind and colour; the mask is not used.
    bool Equals(const MicroTile& other, const Mask& mask) const override;
    MicroTile* Clone() const override;
    int GetType() const override { return SINGLE_COLOR_GROUP; }
    void UpdateHash(hx::Crc16& crc) const override;

    void Serialize(hx::mem::MemoryAtomList& out) const override;
    hx::ErrorID Deserialize(hx::mem::MemoryAtomList& in, const std::vector<uint32_t>& palette) override;
    void SerializeRow(hx::mem::MemoryAtomList& out, int row) const override;
    // Codes the tile with the first palette-rated cloud of tileClouds.
    void CopyIn(TrueColorTile* residue, const Descriptions& descriptions,
                const hx::smart_ptr::Ptr<SortedPixelClouds>& palette, SortedPixelClouds& tileClouds,
                uint32_t fillColour) override;
    void ExchangeColorTable(const std::vector<uint32_t>& remap, const std::vector<uint32_t>& palette) override;
    void UpdateColorTable(const std::vector<uint32_t>& palette) override;
    int ExportColorTable(std::vector<uint32_t>& table) const override;
    void FinishPaletteIndizes() override;
    int SummarizePixels(PixelColorCount (&counts)[255]) const override;

    // The index byte as Read decodes it before the tile takes it.
    using Decoded = uint8_t;
    // Read's first half, which changes no tile: sl_DataContentError, logged,
    // for index 255.
    static hx::ErrorID Decode(uint8_t index) { return index < kPaletteSize ? hx::NoError : RefuseIndex(); }
    // Read's second half; inline, as a layer read takes half its tiles this
    // way.
    void Take(uint8_t index, const std::vector<uint32_t>& palette)
    {
        if (mPaletteClouds) [[unlikely]] {
            ReleaseClouds();
        }
        mPending = false;
        mSlot.index[0] = index;
        mSlot.Update(palette, 1, -1);
    }
    // Deserialize of the index byte in hand.
    hx::ErrorID Read(uint8_t index, const std::vector<uint32_t>& palette)
    {
        const hx::ErrorID result = Decode(index);
        if (result == hx::NoError) {
            Take(index, palette);
        }
        return result;
    }

    uint32_t GetColor() const { return mSlot.colour[0]; }
    uint32_t GetIndex() const { return mSlot.index[0]; }

private:
    static hx::ErrorID RefuseIndex();
    void ReleaseClouds();

    // The one slot; it counts all 256 pixels.
    PaletteSlots<1> mSlot;
};

}  // namespace service_layer::bmp_processing
