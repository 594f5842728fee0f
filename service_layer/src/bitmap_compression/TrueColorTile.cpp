#include "bitmap_compression/TrueColorTile.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Crc16.h"
#include "FullLog.h"
#include "bitmap_compression/TilePixels.h"
#include "mem/MemoryAtomList.h"

namespace service_layer::bmp_processing {

using namespace tile_pixels;

static_assert(std::endian::native == std::endian::little, "pixels are hashed in memory order");

namespace {

uint16_t ToWire(uint32_t p)
{
    return static_cast<uint16_t>((p >> 24 ? 0x8000u : 0u) | ((p >> 9) & 0x7C00u) | ((p >> 6) & 0x03E0u) |
                                 ((p >> 3) & 0x001Fu));
}

uint32_t FromWire(uint32_t v)
{
    return (v & 0x8000u ? 0xFF000000u : 0u) | (v & 0x7C00u) << 9 | (v & 0x03E0u) << 6 | (v & 0x001Fu) << 3;
}

}  // namespace

void TrueColorTile::CopyIn(const uint32_t* src, int stride, const Mask& mask)
{
    if (mask.IsFull()) {
        for (int r = 0; r < kSide; ++r) {
            for (int c = 0; c < kSide; ++c) {
                mPixels[r * kSide + c] = src[r * stride + c] & 0x00FFFFFFu;
            }
        }
        mNoTopBytes = true;
        return;
    }
    uint32_t top = 0;
    ForEachPixel(mask, [&](int n, int c, int r) { top |= mPixels[n] = src[r * stride + c]; });
    mNoTopBytes = mNoTopBytes && (top >> 24) == 0;
}

void TrueColorTile::CopyOut(uint32_t* dst, int stride, const Mask& mask, const hx::ColorFilter& filter) const
{
    const Filter apply(filter);
    if (apply.IsNeutral() && mask.IsFull()) {
        CopyOutWhole(dst, stride);
        return;
    }
    ForEachPixel(mask, [&](int n, int c, int r) {
        uint32_t& d = dst[r * stride + c];
        d = Blend(apply(mPixels[n]), d);
    });
}

void TrueColorTile::CopyOutWhole(uint32_t* dst, int stride) const
{
    // Rows without a top byte replace the destination whole.
    if (mNoTopBytes) {
        CopyWholeTile(dst, stride, mPixels);
        return;
    }
    for (int r = 0; r < kSide; ++r) {
        const uint32_t* from = mPixels + r * kSide;
        uint32_t* to = dst + static_cast<ptrdiff_t>(r) * stride;
        if (!CopyRowWithoutTopBytes(to, from)) {
            for (int c = 0; c < kSide; ++c) {
                to[c] = Blend(from[c], to[c]);
            }
        }
    }
}

bool TrueColorTile::Equals(const uint32_t* src, int stride, const Mask& mask) const
{
    if (mask.IsFull()) {
        for (int r = 0; r < kSide; ++r) {
            if (std::memcmp(mPixels + r * kSide, src + r * stride, kSide * sizeof(uint32_t)) != 0) {
                return false;
            }
        }
        return true;
    }
    bool equal = true;
    ForEachPixel(mask, [&](int n, int c, int r) { equal = equal && mPixels[n] == src[r * stride + c]; });
    return equal;
}

bool TrueColorTile::Equals(const MicroTile& other, const Mask& mask) const
{
    return other.GetType() == TRUE_COLOR_GROUP &&
           Equals(static_cast<const TrueColorTile&>(other).mPixels, kSide, mask);
}

MicroTile* TrueColorTile::Clone() const
{
    return new TrueColorTile(*this);
}

void TrueColorTile::UpdateHash(hx::Crc16& crc) const
{
    crc.crc16_update(mPixels, sizeof mPixels);
}

void TrueColorTile::Serialize(hx::mem::MemoryAtomList& out) const
{
    uint8_t bytes[512];
    for (int n = 0; n < kPixels; ++n) {
        const uint16_t v = ToWire(mPixels[n]);
        bytes[2 * n] = static_cast<uint8_t>(v);
        bytes[2 * n + 1] = static_cast<uint8_t>(v >> 8);
    }
    out.push_back(bytes, sizeof bytes);
}

hx::ErrorID TrueColorTile::Deserialize(hx::mem::MemoryAtomList& in)
{
    uint8_t bytes[512];
    if (!in.pop_front(bytes, sizeof bytes)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "true-colour tile needs 512 bytes, " << in.size() << " left";
        return hx::sl_DataContentError;
    }
    uint32_t top = 0;
    for (int n = 0; n < kPixels; ++n) {
        top |= mPixels[n] = FromWire(uint32_t{bytes[2 * n]} | uint32_t{bytes[2 * n + 1]} << 8);
    }
    mNoTopBytes = (top >> 24) == 0;
    return hx::NoError;
}

void TrueColorTile::CopyOutRows(uint32_t* dst, int stride) const
{
    CopyWholeTile(dst, stride, mPixels);
}

void TrueColorTile::Fill(uint32_t colour)
{
    std::fill(std::begin(mPixels), std::end(mPixels), colour);
    mNoTopBytes = (colour >> 24) == 0;
}

}  // namespace service_layer::bmp_processing
