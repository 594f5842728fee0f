#include "bitmap_compression/ReferenceTile.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Crc16.h"
#include "bitmap_compression/TilePixels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace service_layer::bmp_processing {

using namespace tile_pixels;

static_assert(std::endian::native == std::endian::little, "fingerprints are hashed in memory order");

uint32_t ReferenceTile::RowWordPortable(const uint32_t* pixels, int row)
{
    uint32_t word = 0;
    for (int c = 0; c < kSide; ++c) {
        word = word << 2 | Code(pixels[c], c, row);
    }
    return word;
}

#if defined(__SSE2__)

namespace {

// The codes of four pixels, in reverse column order. The slice of a pixel
// depends on (column + row) % 4, which is the same for lane i of every
// group of four columns: each lane picks one of the four shifted grey
// levels by mask.
__m128i GroupCodes(const uint32_t* four, const __m128i (&pick)[4])
{
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(four));
    const __m128i twoRed = _mm_and_si128(_mm_srli_epi32(p, 15), _mm_set1_epi32(0x1FE));
    const __m128i fourGreen = _mm_and_si128(_mm_srli_epi32(p, 6), _mm_set1_epi32(0x3FC));
    const __m128i blue = _mm_and_si128(p, _mm_set1_epi32(0xFF));
    const __m128i grey = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(twoRed, fourGreen), blue), 3);
    __m128i codes = _mm_and_si128(grey, pick[0]);
    codes = _mm_or_si128(codes, _mm_and_si128(_mm_srli_epi32(grey, 2), pick[1]));
    codes = _mm_or_si128(codes, _mm_and_si128(_mm_srli_epi32(grey, 4), pick[2]));
    codes = _mm_or_si128(codes, _mm_and_si128(_mm_srli_epi32(grey, 6), pick[3]));
    codes = _mm_and_si128(codes, _mm_set1_epi32(3));
    return _mm_shuffle_epi32(codes, _MM_SHUFFLE(0, 1, 2, 3));
}

}  // namespace

uint32_t ReferenceTile::RowWord(const uint32_t* pixels, int row)
{
    __m128i pick[4];
    for (int slice = 0; slice < 4; ++slice) {
        auto lane = [&](int i) { return ((i + row) & 3) == slice ? -1 : 0; };
        pick[slice] = _mm_set_epi32(lane(3), lane(2), lane(1), lane(0));
    }
    // Byte k: the code of column 15 - k.
    const __m128i high = _mm_packs_epi32(GroupCodes(pixels + 12, pick), GroupCodes(pixels + 8, pick));
    const __m128i low = _mm_packs_epi32(GroupCodes(pixels + 4, pick), GroupCodes(pixels, pick));
    const __m128i bytes = _mm_packus_epi16(high, low);
    const auto upperBits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(bytes, 6)));
    const auto lowerBits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(bytes, 7)));
    return SpreadBits(upperBits) << 1 | SpreadBits(lowerBits);
}

#else

uint32_t ReferenceTile::RowWord(const uint32_t* pixels, int row)
{
    return RowWordPortable(pixels, row);
}

#endif

void ReferenceTile::CopyIn(const uint32_t* src, int stride, const Mask& mask)
{
    if (mask.IsFull()) {
        for (int r = 0; r < kSide; ++r) {
            mWords[r] = RowWord(src + static_cast<ptrdiff_t>(r) * stride, r);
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
    // Whole rows are coded together; narrower ones pixel by pixel, since
    // callers need not fill the pixels beside the rectangle.
    const bool wholeRows = left == 0 && right == kSide;
    for (int r = top; r < bottom; ++r) {
        const uint32_t* row = src + static_cast<ptrdiff_t>(r) * stride;
        if (wholeRows) {
            if (RowWord(row, r) != mWords[r]) {
                return false;
            }
            continue;
        }
        for (int c = left; c < right; ++c) {
            if (Code(row[c], c, r) != GetCode(c, r)) {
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
