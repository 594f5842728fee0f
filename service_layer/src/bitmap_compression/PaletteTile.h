#pragma once

#include "bitmap_compression/PaletteBasedTile.h"
#include "bitmap_compression/PaletteSlots.h"
#include "mem/CachingAllocator.h"

namespace service_layer::bmp_processing {

// A tile of 2, 4 or 16 local slots (group 1, 2 or 3), each pixel holding its
// slot in 1, 2 or 4 bits, most significant first: group 1 packs two rows
// into a word, group 2 one row, group 3 half a row.
template <int Group>
class PaletteTile : public PaletteBasedTile,
                    public hx::mem::CachingAllocator<PaletteTile<Group>, 8, 32700> {
public:
    static_assert(Group >= 1 && Group <= 3);
    static constexpr int kBits = 1 << (Group - 1);
    static constexpr int kSlots = 1 << kBits;
    static constexpr int kWords = 256 * kBits / 32;

    PaletteTile() : PaletteBasedTile(Group) {}
    PaletteTile(const PaletteTile& other);
    ~PaletteTile() override;

    void CopyOut(uint32_t* dst, int stride, const Mask& mask, const hx::ColorFilter& filter) const override;
    void CopyOut(uint32_t* dst, int stride, const uint32_t* second, int secondStride, const Mask& mask,
                 const hx::ColorFilter& filter) const override;
    // Same kind, see-through slot and palette index of every pixel; the mask
    // is not used.
    bool Equals(const MicroTile& other, const Mask& mask) const override;
    MicroTile* Clone() const override;
    int GetType() const override { return Group; }
    void UpdateHash(hx::Crc16& crc) const override;

    void Serialize(hx::mem::MemoryAtomList& out) const override;
    hx::ErrorID Deserialize(hx::mem::MemoryAtomList& in, const std::vector<uint32_t>& palette) override;
    void SerializeRow(hx::mem::MemoryAtomList& out, int row) const override;
    void CopyIn(TrueColorTile* residue, const Descriptions& descriptions,
                const hx::smart_ptr::Ptr<SortedPixelClouds>& palette, SortedPixelClouds& tileClouds,
                uint32_t fillColour) override;
    void ExchangeColorTable(const std::vector<uint32_t>& remap, const std::vector<uint32_t>& palette) override;
    void UpdateColorTable(const std::vector<uint32_t>& palette) override;
    int ExportColorTable(std::vector<uint32_t>& table) const override;
    void FinishPaletteIndizes() override;
    int SummarizePixels(PixelColorCount (&counts)[255]) const override;

    // A tile's 256 index bytes as Read decodes them before the tile takes
    // them: the slots in order of first appearance and the packed pixels.
    struct Decoded {
        // Not value-initialised: Decode writes every field.
        Decoded() {}
        uint32_t packed[kWords];
        uint8_t values[16];  // each slot's palette index; 0 for slots not used
        int32_t colours;
        bool seeThrough;
    };
    // Read's first half, which changes no tile: sl_DataContentError, logged
    // once, for an index of 255 or more distinct indices than slots.
    static hx::ErrorID Decode(const uint8_t* bytes, Decoded& to);
    // Read's second half: the tile takes decoded bytes, its slots coloured
    // from the palette.
    void Take(const Decoded& from, const std::vector<uint32_t>& palette);
    // Deserialize over 256 bytes in hand; nothing is consumed.
    hx::ErrorID Read(const uint8_t* bytes, const std::vector<uint32_t>& palette);
    // Every pixel's palette index (low byte), in pixel order.
    void IndexBytes(uint8_t* bytes) const;

    int GetSlot(int n) const
    {
        const int bit = n * kBits;
        return static_cast<int>((mPixels[bit >> 5] >> (32 - kBits - (bit & 31))) & (kSlots - 1));
    }
    uint32_t GetSlotIndex(int slot) const { return mSlots.index[slot]; }
    uint32_t GetSlotColor(int slot) const { return mSlots.colour[slot]; }
    int GetSlotPixels(int slot) const { return mSlots.pixels[slot]; }
    const uint32_t* PackedPixels() const { return mPixels; }

private:
    void Pack(const uint8_t (&slots)[256]);
    // Every pixel's table[slot], in pixel order.
    void SlotBytes(const uint8_t (&table)[16], uint8_t* bytes) const;
    // All 256 pixels as they are: slot colours, see-through pixels from
    // second (its colour when none); with second, values with a top byte
    // blend onto the destination.
    void CopyOutWhole(uint32_t* dst, int stride, const uint32_t* second, int secondStride) const;

    uint32_t mPixels[kWords] = {};
    PaletteSlots<kSlots> mSlots;
};

extern template class PaletteTile<1>;
extern template class PaletteTile<2>;
extern template class PaletteTile<3>;

}  // namespace service_layer::bmp_processing
