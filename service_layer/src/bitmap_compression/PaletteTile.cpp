#include "bitmap_compression/PaletteTile.h"

#include <bit>
#include <cstring>

#include "Crc16.h"
#include "FullLog.h"
#include "bitmap_compression/PaletteMarkers.h"
#include "bitmap_compression/SortedPixelClouds.h"
#include "bitmap_compression/TilePixels.h"
#include "bitmap_compression/TrueColorTile.h"
#include "mem/MemoryAtomList.h"

namespace service_layer::bmp_processing {

using namespace tile_pixels;

static_assert(std::endian::native == std::endian::little, "tile words are hashed in memory order");

template <int Group>
PaletteTile<Group>::PaletteTile(const PaletteTile& other) : PaletteBasedTile(other), mSlots(other.mSlots)
{
    std::memcpy(mPixels, other.mPixels, sizeof mPixels);
}

template <int Group>
PaletteTile<Group>::~PaletteTile()
{
    if (mPaletteClouds) {
        mSlots.Release(*mPaletteClouds, mColorCount, mPending);
    }
}

template <int Group>
void PaletteTile<Group>::Unpack(uint8_t (&slots)[256]) const
{
    constexpr int kPerWord = 32 / kBits;
    for (int w = 0; w < kWords; ++w) {
        const uint32_t word = mPixels[w];
        for (int j = 0; j < kPerWord; ++j) {
            slots[w * kPerWord + j] = static_cast<uint8_t>((word >> (32 - kBits * (j + 1))) & (kSlots - 1));
        }
    }
}

template <int Group>
void PaletteTile<Group>::Pack(const uint8_t (&slots)[256])
{
    constexpr int kPerWord = 32 / kBits;
    for (int w = 0; w < kWords; ++w) {
        uint32_t word = 0;
        for (int j = 0; j < kPerWord; ++j) {
            word = word << kBits | slots[w * kPerWord + j];
        }
        mPixels[w] = word;
    }
}

template <int Group>
void PaletteTile<Group>::IndexBytes(uint8_t (&bytes)[256]) const
{
    uint8_t slots[256];
    Unpack(slots);
    uint8_t index[kSlots];
    for (int s = 0; s < kSlots; ++s) {
        index[s] = static_cast<uint8_t>(mSlots.index[s]);
    }
    for (int n = 0; n < kPixels; ++n) {
        bytes[n] = index[slots[n]];
    }
}

template <int Group>
void PaletteTile<Group>::CopyOut(uint32_t* dst, int stride, const Mask& mask, const hx::ColorFilter&) const
{
    ForEachPixel(mask, [&](int n, int c, int r) { dst[r * stride + c] = mSlots.colour[GetSlot(n)]; });
}

template <int Group>
void PaletteTile<Group>::CopyOut(uint32_t* dst, int stride, const uint32_t* second, int secondStride,
                                 const Mask& mask, const hx::ColorFilter& filter) const
{
    const Filter apply(filter);
    ForEachPixel(mask, [&](int n, int c, int r) {
        const int slot = GetSlot(n);
        const uint32_t colour = mSlots.colour[slot];
        const uint32_t s =
            slot == mSeeThroughSlot ? (colour & 0xFF000000u) | second[r * secondStride + c] : colour;
        uint32_t& d = dst[r * stride + c];
        d = Blend(apply(s), d);
    });
}

template <int Group>
bool PaletteTile<Group>::Equals(const MicroTile& other, const Mask&) const
{
    if (other.GetType() != Group) {
        return false;
    }
    const auto& tile = static_cast<const PaletteTile&>(other);
    if (tile.mSeeThroughSlot != mSeeThroughSlot) {
        return false;
    }
    uint8_t mine[256];
    uint8_t theirs[256];
    IndexBytes(mine);
    tile.IndexBytes(theirs);
    return std::memcmp(mine, theirs, sizeof mine) == 0;
}

template <int Group>
MicroTile* PaletteTile<Group>::Clone() const
{
    return new PaletteTile(*this);
}

template <int Group>
void PaletteTile<Group>::UpdateHash(hx::Crc16& crc) const
{
    crc.crc16_update(mPixels, sizeof mPixels);
}

template <int Group>
void PaletteTile<Group>::Serialize(hx::mem::MemoryAtomList& out) const
{
    uint8_t bytes[256];
    IndexBytes(bytes);
    out.push_back(bytes, sizeof bytes);
}

template <int Group>
void PaletteTile<Group>::SerializeRow(hx::mem::MemoryAtomList& out, int row) const
{
    if (row < 0 || row >= kSide) {
        return;
    }
    uint8_t bytes[256];
    IndexBytes(bytes);
    out.push_back(bytes + row * kSide, kSide);
}

// Slots follow the order in which indices first occur; 253 takes the last
// slot. The tile changes only when all 256 bytes fit its kind.
template <int Group>
hx::ErrorID PaletteTile<Group>::Deserialize(hx::mem::MemoryAtomList& in, const std::vector<uint32_t>& palette)
{
    uint8_t bytes[256];
    if (!in.copy_front(bytes, sizeof bytes)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "palette tile needs 256 bytes, " << in.size() << " left";
        return hx::sl_DataContentError;
    }
    uint8_t slotOf[256];
    std::memset(slotOf, 0xFF, sizeof slotOf);
    PaletteSlots<kSlots> slots;
    uint8_t pixelSlots[256];
    int colours = 0;
    bool seeThrough = false;
    for (int n = 0; n < kPixels; ++n) {
        const uint8_t x = bytes[n];
        uint8_t slot = slotOf[x];
        if (slot == 0xFF) {
            if (x >= kPaletteSize) {
                hx::FullLog(hx::LogError) << HX_LOG_POS << "palette tile names palette index " << int{x};
                return hx::sl_DataContentError;
            }
            if (x == kSeeThroughIndex) {
                slot = kSlots - 1;
                seeThrough = true;
            } else if (colours < kSlots) {
                slot = static_cast<uint8_t>(colours++);
            } else {
                slot = kSlots;  // no room
            }
            if (slot == kSlots || (seeThrough && colours > kSlots - 1)) {
                hx::FullLog(hx::LogError) << HX_LOG_POS << "palette tile of group " << Group
                                          << " names more palette indices than its " << kSlots << " slots";
                return hx::sl_DataContentError;
            }
            slotOf[x] = slot;
            slots.index[slot] = x;
        }
        pixelSlots[n] = slot;
    }
    in.pop_front(sizeof bytes);
    if (mPaletteClouds) {
        mSlots.Release(*mPaletteClouds, mColorCount, mPending);
        mPaletteClouds = nullptr;
    }
    mPending = false;
    mSlots = slots;
    Pack(pixelSlots);
    mColorCount = colours;
    mSeeThroughSlot = seeThrough ? kSlots - 1 : -1;
    UpdateColorTable(palette);
    return hx::NoError;
}

template <int Group>
void PaletteTile<Group>::CopyIn(TrueColorTile* residue, const Descriptions& descriptions,
                                const hx::smart_ptr::Ptr<SortedPixelClouds>& palette, SortedPixelClouds& tileClouds,
                                uint32_t fillColour)
{
    int rated = 0;
    bool others = false;
    for (const auto& entry : tileClouds.mClouds) {
        if (entry.second->mRating == 2) {
            ++rated;
        } else {
            others = true;
        }
    }
    if (rated > (others ? kSlots - 1 : kSlots)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << rated << " palette clouds do not fit a tile of " << kSlots
                                  << " slots; the rest is coded see-through";
        others = true;
    }
    const int room = others ? kSlots - 1 : kSlots;
    mPaletteClouds = palette;
    mSlots = PaletteSlots<kSlots>();
    int colours = 0;
    for (const auto& entry : tileClouds.mClouds) {
        PixelCloud& cloud = *entry.second;
        cloud.mLocalIndex = -1;
        if (cloud.mRating == 2 && colours < room) {
            mSlots.index[colours] = static_cast<uint32_t>(palette->InsertPixelSet(cloud));
            cloud.mLocalIndex = colours++;
        }
    }
    if (others) {
        mSlots.index[kSlots - 1] = kSeeThroughIndex;
    }
    uint8_t pixelSlots[256];
    uint32_t* residuePixels = residue ? residue->Pixels() : nullptr;
    for (int n = 0; n < kPixels; ++n) {
        const PixelCloud* cloud = tileClouds.CloudOfId(descriptions[n >> 4][n & 15].mCloudId);
        int slot = kSlots - 1;
        if (cloud && cloud->mRating == 2 && cloud->mLocalIndex >= 0) {
            slot = cloud->mLocalIndex;
            if (residuePixels) {
                residuePixels[n] = fillColour;
            }
        }
        ++mSlots.pixels[slot];
        pixelSlots[n] = static_cast<uint8_t>(slot);
    }
    Pack(pixelSlots);
    mColorCount = colours;
    mSeeThroughSlot = others ? kSlots - 1 : -1;
    mPending = true;
}

template <int Group>
void PaletteTile<Group>::ExchangeColorTable(const std::vector<uint32_t>& remap, const std::vector<uint32_t>& palette)
{
    mSlots.Exchange(remap, palette, mColorCount, mSeeThroughSlot);
}

template <int Group>
void PaletteTile<Group>::UpdateColorTable(const std::vector<uint32_t>& palette)
{
    mSlots.Update(palette, mColorCount, mSeeThroughSlot);
}

template <int Group>
int PaletteTile<Group>::ExportColorTable(std::vector<uint32_t>& table) const
{
    return mSlots.Export(table, mColorCount, mSeeThroughSlot);
}

template <int Group>
void PaletteTile<Group>::FinishPaletteIndizes()
{
    if (mPending && mPaletteClouds) {
        mSlots.Finish(*mPaletteClouds, mColorCount, mSeeThroughSlot);
        mPending = false;
    }
}

template <int Group>
int PaletteTile<Group>::SummarizePixels(PixelColorCount (&counts)[255]) const
{
    return mPaletteClouds ? mSlots.Summarize(counts, *mPaletteClouds, mColorCount) : 0;
}

template class PaletteTile<1>;
template class PaletteTile<2>;
template class PaletteTile<3>;

}  // namespace service_layer::bmp_processing
