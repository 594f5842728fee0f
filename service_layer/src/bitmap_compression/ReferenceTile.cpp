#include "bitmap_compression/ReferenceTile.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Crc16.h"
#include "bitmap_compression/TilePixels.h"

#if defined(__SSE2__)
#include <immintrin.h>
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

// The shifts of eight columns' 32-bit lanes by row phase: right by 3 to
// the grey level and by 2 x ((column + row) % 4) to the pixel's slice (the
// same for columns c and c + 8), then left to the place of column c, and
// of column c + 8, in the row word.
struct RowShifts {
    __m256i toSlice[4];
    __m256i toPlace[2];
};

__attribute__((target("avx2"))) RowShifts MakeRowShifts()
{
    RowShifts shifts;
    alignas(32) int32_t lanes[8];
    for (int phase = 0; phase < 4; ++phase) {
        for (int i = 0; i < 8; ++i) {
            lanes[i] = 3 + 2 * ((i + phase) & 3);
        }
        shifts.toSlice[phase] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
    }
    for (int half = 0; half < 2; ++half) {
        for (int i = 0; i < 8; ++i) {
            lanes[i] = 30 - 2 * (8 * half + i);
        }
        shifts.toPlace[half] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
    }
    return shifts;
}

// Each pixel's 2 red + 4 green + blue by one multiply-add of its bytes
// and one of the two sums; every code is then shifted into its place.
__attribute__((target("avx2"))) inline __m256i PlacedCodes(const uint32_t* eight, __m256i toSlice, __m256i toPlace)
{
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(eight));
    const __m256i sum = _mm256_madd_epi16(_mm256_maddubs_epi16(p, _mm256_set1_epi32(0x00020401)), _mm256_set1_epi16(1));
    const __m256i code = _mm256_and_si256(_mm256_srlv_epi32(sum, toSlice), _mm256_set1_epi32(3));
    return _mm256_sllv_epi32(code, toPlace);
}

// The codes of both halves, placed, with the eight lanes folded into one word.
__attribute__((target("avx2"))) uint32_t RowWordByAvx2(const uint32_t* pixels, int row)
{
    static const RowShifts shifts = MakeRowShifts();
    const __m256i toSlice = shifts.toSlice[row & 3];
    const __m256i both = _mm256_or_si256(PlacedCodes(pixels, toSlice, shifts.toPlace[0]),
                                         PlacedCodes(pixels + 8, toSlice, shifts.toPlace[1]));
    __m128i word = _mm_or_si128(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
    word = _mm_or_si128(word, _mm_shuffle_epi32(word, _MM_SHUFFLE(1, 0, 3, 2)));
    word = _mm_or_si128(word, _mm_shuffle_epi32(word, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(word));
}

}  // namespace

uint32_t ReferenceTile::RowWord(const uint32_t* pixels, int row)
{
    if (tile_pixels::SimdLevel() >= tile_pixels::Simd::Avx2) {
        return RowWordByAvx2(pixels, row);
    }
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

namespace {

constexpr uint32_t kColour = 0x00FFFFFFu;

// Whether the colours of a row's columns [left, right) are those stored.
bool SameColours(const uint32_t* row, const uint32_t* stored, int left, int right)
{
    uint32_t differ = 0;
    for (int c = left; c < right; ++c) {
        differ |= row[c] ^ stored[c];
    }
    return (differ & kColour) == 0;
}

}  // namespace

void ReferenceTile::CopyIn(const uint32_t* src, int stride, const Mask& mask)
{
    if (mask.IsFull()) {
        for (int r = 0; r < kSide; ++r) {
            const uint32_t* row = src + static_cast<ptrdiff_t>(r) * stride;
            for (int c = 0; c < kSide; ++c) {
                mColours[kSide * r + c] = row[c] & kColour;
            }
        }
        return;
    }
    ForEachPixel(mask, [&](int n, int c, int r) { mColours[n] = src[r * stride + c] & kColour; });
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
        return std::memcmp(mColours, tile.mColours, sizeof mColours) == 0;
    }
    bool equal = true;
    ForEachPixel(mask, [&](int n, int, int) { equal = equal && mColours[n] == tile.mColours[n]; });
    return equal;
}

bool ReferenceTile::Equals(const uint32_t* src, int stride, const hx::Rect& rect) const
{
    const int top = std::max(rect.top, 0);
    const int bottom = std::min(rect.bottom, kSide);
    const int left = std::max(rect.left, 0);
    const int right = std::min(rect.right, kSide);
    for (int r = top; r < bottom; ++r) {
        if (!SameColours(src + static_cast<ptrdiff_t>(r) * stride, mColours + kSide * r, left, right)) {
            return false;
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
    uint32_t words[kSide];
    for (int r = 0; r < kSide; ++r) {
        words[r] = RowWord(mColours + kSide * r, r);
    }
    crc.crc16_update(words, sizeof words);
}

}  // namespace service_layer::bmp_processing
