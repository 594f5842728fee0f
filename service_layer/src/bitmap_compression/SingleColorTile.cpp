#include "bitmap_compression/SingleColorTile.h"

#include <cstring>

#include "Crc16.h"
#include "FullLog.h"
#include "bitmap_compression/SortedPixelClouds.h"
#include "bitmap_compression/TilePixels.h"
#include "mem/MemoryAtomList.h"

namespace service_layer::bmp_processing {

using namespace tile_pixels;

SingleColorTile::SingleColorTile() : PaletteBasedTile(SINGLE_COLOR_GROUP)
{
    mSlot.pixels[0] = kPixels;
}

SingleColorTile::SingleColorTile(const SingleColorTile& other) : PaletteBasedTile(other), mSlot(other.mSlot) {}

SingleColorTile::~SingleColorTile()
{
    if (mPaletteClouds) {
        mSlot.Release(*mPaletteClouds, 1, mPending);
    }
}

void SingleColorTile::CopyOut(uint32_t* dst, int stride, const Mask& mask, const hx::ColorFilter&) const
{
    const uint32_t colour = mSlot.colour[0];
    if (mask.IsFull()) {
        FillWholeTile(dst, stride, colour);
        return;
    }
    ForEachPixel(mask, [&](int, int c, int r) { dst[r * stride + c] = colour; });
}

void SingleColorTile::CopyOut(uint32_t* dst, int stride, const uint32_t* second, int secondStride, const Mask& mask,
                              const hx::ColorFilter& filter) const
{
    const Filter apply(filter);
    const uint32_t colour = mSlot.colour[0];
    const bool seeThrough = mSeeThroughSlot >= 0;
    if (!seeThrough && (colour >> 24) == 0 && apply.IsNeutral() && mask.IsFull()) {
        FillWholeTile(dst, stride, colour);
        return;
    }
    ForEachPixel(mask, [&](int, int c, int r) {
        const uint32_t s = seeThrough ? (colour & 0xFF000000u) | second[r * secondStride + c] : colour;
        uint32_t& d = dst[r * stride + c];
        d = Blend(apply(s), d);
    });
}

bool SingleColorTile::Equals(const MicroTile& other, const Mask&) const
{
    return other.GetType() == SINGLE_COLOR_GROUP &&
           static_cast<const SingleColorTile&>(other).mSlot.colour[0] == mSlot.colour[0];
}

MicroTile* SingleColorTile::Clone() const
{
    return new SingleColorTile(*this);
}

void SingleColorTile::UpdateHash(hx::Crc16& crc) const
{
    const uint32_t colour = mSlot.colour[0];
    const uint8_t bytes[4] = {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                              static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 24)};
    crc.crc16_update(bytes, sizeof bytes);
}

void SingleColorTile::Serialize(hx::mem::MemoryAtomList& out) const
{
    const uint8_t index = static_cast<uint8_t>(mSlot.index[0]);
    out.push_back(&index, 1);
}

hx::ErrorID SingleColorTile::Deserialize(hx::mem::MemoryAtomList& in, const std::vector<uint32_t>& palette)
{
    uint8_t index = 0;
    if (!in.copy_front(&index, 1)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "single-colour tile: no byte left";
        return hx::sl_DataContentError;
    }
    const hx::ErrorID result = Read(index, palette);
    if (result == hx::NoError) {
        in.pop_front(1);
    }
    return result;
}

hx::ErrorID SingleColorTile::RefuseIndex()
{
    hx::FullLog(hx::LogError) << HX_LOG_POS << "single-colour tile: palette index 255";
    return hx::sl_DataContentError;
}

void SingleColorTile::ReleaseClouds()
{
    mSlot.Release(*mPaletteClouds, 1, mPending);
    mPaletteClouds = nullptr;
}

void SingleColorTile::SerializeRow(hx::mem::MemoryAtomList& out, int) const
{
    uint8_t row[kSide];
    std::memset(row, static_cast<uint8_t>(mSlot.index[0]), sizeof row);
    out.push_back(row, sizeof row);
}

void SingleColorTile::CopyIn(TrueColorTile*, const Descriptions&, const hx::smart_ptr::Ptr<SortedPixelClouds>& palette,
                             SortedPixelClouds& tileClouds, uint32_t)
{
    for (const auto& entry : tileClouds.mClouds) {
        PixelCloud& cloud = *entry.second;
        if (cloud.mRating != 2) {
            continue;
        }
        mPaletteClouds = palette;
        mSlot.index[0] = static_cast<uint32_t>(palette->InsertPixelSet(cloud));
        cloud.mLocalIndex = 0;
        mPending = true;
        return;
    }
}

void SingleColorTile::ExchangeColorTable(const std::vector<uint32_t>& remap, const std::vector<uint32_t>& palette)
{
    mSlot.Exchange(remap, palette, 1, -1);
}

void SingleColorTile::UpdateColorTable(const std::vector<uint32_t>& palette)
{
    mSlot.Update(palette, 1, -1);
}

int SingleColorTile::ExportColorTable(std::vector<uint32_t>& table) const
{
    return mSlot.Export(table, 1, -1);
}

void SingleColorTile::FinishPaletteIndizes()
{
    if (mPending && mPaletteClouds) {
        mSlot.Finish(*mPaletteClouds, 1, -1);
        mPending = false;
    }
}

int SingleColorTile::SummarizePixels(PixelColorCount (&counts)[255]) const
{
    return mPaletteClouds ? mSlot.Summarize(counts, *mPaletteClouds, 1) : 0;
}

}  // namespace service_layer::bmp_processing
