#include "bitmap_compression/ReferenceTile.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Crc16.h"
#include "bitmap_compression/TilePixels.h"

namespace service_layer::bmp_processing {

using namespace tile_pixels;

static_assert(std::endian::native == std::endian::little, "fingerprints are hashed in memory order");

void ReferenceTile::CopyIn(const uint32_t* src, int stride, const Mask& mask)
{
    if (mask.IsFull()) {
        for (int r = 0; r < kSide; ++r) {
            uint32_t word = 0;
            for (int c = 0; c < kSide; ++c) {
                word = word << 2 | Code(src[r * stride + c], c, r);
            }
            mWords[r] = word;
        }
        return;
    }
    ForEachPixel(mask, [&](int, int c, int r) {
        const int shift = 30 - 2 * c;
        mWords[r] = (mWords[r] & ~(3u << shift)) | Code(src[r * stride + c], c, r) << shift;
    });
}

void ReferenceTile::CopyOut(uint32_t* dst, int stride, const Mask& mask, const hx::ColorFilter&) const
{
    // The grey level of each row's groups of four columns, reassembled from
    // their slices.
    uint32_t grey[16][4];
    for (int r = 0; r < kSide; ++r) {
        for (int j = 0; j < 4; ++j) {
            uint32_t g = 0;
            for (int c = 4 * j; c < 4 * j + 4; ++c) {
                g |= GetCode(c, r) << (2 * ((c + r) & 3));
            }
            grey[r][j] = g * 0x010101u;
        }
    }
    ForEachPixel(mask, [&](int, int c, int r) { dst[r * stride + c] = grey[r][c >> 2]; });
}

bool ReferenceTile::Equals(const MicroTile& other, const Mask& mask) const
{
    if (other.GetType() != REFERENCE_GROUP) {
        return false;
    }
    const auto& tile = static_cast<const ReferenceTile&>(other);
    if (mask.IsEmpty()) {
        return std::memcmp(mWords, tile.mWords, sizeof mWords) == 0;
    }
    bool equal = true;
    ForEachPixel(mask, [&](int, int c, int r) { equal = equal && GetCode(c, r) == tile.GetCode(c, r); });
    return equal;
}

bool ReferenceTile::Equals(const uint32_t* src, int stride, const hx::Rect& rect) const
{
    const int top = std::max(rect.top, 0);
    const int bottom = std::min(rect.bottom, kSide);
    const int left = std::max(rect.left, 0);
    const int right = std::min(rect.right, kSide);
    for (int r = top; r < bottom; ++r) {
        for (int c = left; c < right; ++c) {
            if (Code(src[r * stride + c], c, r) != GetCode(c, r)) {
                return false;
            }
        }
    }
    return true;
}

MicroTile* ReferenceTile::Clone() const
{
    return new ReferenceTile(*this);
}

void ReferenceTile::UpdateHash(hx::Crc16& crc) const
{
    crc.crc16_update(mWords, sizeof mWords);
}

}  // namespace service_layer::bmp_processing
