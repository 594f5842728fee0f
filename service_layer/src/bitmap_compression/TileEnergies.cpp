#include "bitmap_compression/TileEnergies.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "bitmap_compression/PixelCloud.h"
#include "bitmap_compression/TilePixels.h"
#include "graphic/RGBQUAD.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace service_layer::bmp_processing {

namespace {

constexpr int kEnergyTile = 16;

// Copies the pixels; answers whether any has a non-zero top byte.
bool CopyTilePixels(const uint32_t* pixels, int stride, PixelDescription (&tile)[16][16])
{
    uint32_t topBytes = 0;
    for (int row = 0; row < kEnergyTile; ++row) {
        for (int column = 0; column < kEnergyTile; ++column) {
            PixelDescription& d = tile[row][column];
            const uint32_t pixel = pixels[static_cast<ptrdiff_t>(row) * stride + column];
            d.mColor = hx::RGBQUAD(pixel);
            d.mEnergy = 0;
            topBytes |= pixel;
        }
    }
    return (topBytes >> 24) != 0;
}

// Each neighbouring pair is measured once and counted for both pixels.
template <class Distance>
void AddEnergies(PixelDescription (&tile)[16][16], Distance distance)
{
    auto pair = [&](PixelDescription& a, PixelDescription& b) {
        const int32_t d = distance(a.mColor.value, b.mColor.value);
        a.mEnergy += d;
        b.mEnergy += d;
    };
    for (int row = 0; row < kEnergyTile; ++row) {
        for (int column = 0; column < kEnergyTile; ++column) {
            PixelDescription& p = tile[row][column];
            if (column + 1 < kEnergyTile) {
                pair(p, tile[row][column + 1]);
            }
            if (row + 1 < kEnergyTile) {
                pair(p, tile[row + 1][column]);
                if (column + 1 < kEnergyTile) {
                    pair(p, tile[row + 1][column + 1]);
                }
                if (column > 0) {
                    pair(p, tile[row + 1][column - 1]);
                }
            }
        }
    }
}

void AddWeightedEnergies(PixelDescription (&tile)[16][16])
{
    AddEnergies(tile, [](uint32_t a, uint32_t b) { return static_cast<int32_t>(hx::RGBQUAD::RgbSquareDistance(a, b)); });
}

#if defined(__SSE2__)

// The squared distances of pixels a[k] and b[k], k < 4, whose top bytes are
// 0: channel differences in 16 bits, squared and summed in pairs by
// pmaddwd, then the pairs of each pixel added.
inline __m128i Distances4(const uint32_t* a, const uint32_t* b)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i low = _mm_sub_epi16(_mm_unpacklo_epi8(pa, zero), _mm_unpacklo_epi8(pb, zero));
    const __m128i high = _mm_sub_epi16(_mm_unpackhi_epi8(pa, zero), _mm_unpackhi_epi8(pb, zero));
    const __m128 squaresLow = _mm_castsi128_ps(_mm_madd_epi16(low, low));
    const __m128 squaresHigh = _mm_castsi128_ps(_mm_madd_epi16(high, high));
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(squaresLow, squaresHigh, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(squaresLow, squaresHigh, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(even, odd);
}

// Rows of pixels or distances with four padding columns each side, so that
// the shifted neighbours of a row's first and last pixel are read from it.
constexpr int kPadding = 4;
constexpr int kPaddedWidth = kEnergyTile + 2 * kPadding;

// Each pixel's distance to its right, lower, lower right and lower left
// neighbour is computed once into its own table; a pixel's energy then sums
// eight table entries, those of its upper and left neighbours among them.
// Table row 0 and the padding are 0, as are distances to pixels outside the
// tile. Whole tables instead of adding into the energies keeps unaligned
// stores from overlapping later loads.
// Answers false, leaving tile alone, when a pixel has a non-zero top byte.
bool ComputeOpaqueEnergiesSse2(const uint32_t* pixels, int stride, PixelDescription (&tile)[16][16],
                               int32_t& largest)
{
    alignas(16) uint32_t padded[kEnergyTile][kPaddedWidth];
    alignas(16) int32_t right[kEnergyTile + 1][kPaddedWidth];
    alignas(16) int32_t down[kEnergyTile + 1][kPaddedWidth];
    alignas(16) int32_t downRight[kEnergyTile + 1][kPaddedWidth];
    alignas(16) int32_t downLeft[kEnergyTile + 1][kPaddedWidth];
    const __m128i zero = _mm_setzero_si128();
    auto store = [](void* at, __m128i value) { _mm_store_si128(static_cast<__m128i*>(at), value); };
    auto load = [](const int32_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    __m128i all = zero;
    for (int row = 0; row < kEnergyTile; ++row) {
        const uint32_t* from = pixels + static_cast<ptrdiff_t>(row) * stride;
        store(&padded[row][0], zero);
        store(&padded[row][kPadding + kEnergyTile], zero);
        for (int k = 0; k < kEnergyTile; k += 4) {
            const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
            all = _mm_or_si128(all, four);
            store(&padded[row][kPadding + k], four);
        }
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(all, 24), zero)) != 0xFFFF) {
        return false;
    }
    for (auto* table : {&right, &down, &downRight, &downLeft}) {
        for (int k = 0; k < kPaddedWidth; k += 4) {
            store(&(*table)[0][k], zero);
        }
        for (int row = 1; row <= kEnergyTile; ++row) {
            store(&(*table)[row][0], zero);
            store(&(*table)[row][kPadding + kEnergyTile], zero);
        }
    }
    const __m128i withoutLast = _mm_set_epi32(0, -1, -1, -1);
    const __m128i withoutFirst = _mm_set_epi32(-1, -1, -1, 0);
    for (int row = 0; row < kEnergyTile; ++row) {
        const uint32_t* p = padded[row];
        const uint32_t* below = padded[std::min(row + 1, kEnergyTile - 1)];
        const bool lastRow = row + 1 == kEnergyTile;
        for (int k = kPadding; k < kPadding + kEnergyTile; k += 4) {
            __m128i r = Distances4(p + k, p + k + 1);
            const __m128i d = lastRow ? zero : Distances4(p + k, below + k);
            __m128i dr = lastRow ? zero : Distances4(p + k, below + k + 1);
            __m128i dl = lastRow ? zero : Distances4(p + k, below + k - 1);
            if (k == kPadding + kEnergyTile - 4) {
                r = _mm_and_si128(r, withoutLast);
                dr = _mm_and_si128(dr, withoutLast);
            }
            if (k == kPadding) {
                dl = _mm_and_si128(dl, withoutFirst);
            }
            store(&right[row + 1][k], r);
            store(&down[row + 1][k], d);
            store(&downRight[row + 1][k], dr);
            store(&downLeft[row + 1][k], dl);
        }
    }
    for (int row = 0; row < kEnergyTile; ++row) {
        alignas(16) int32_t energy[kEnergyTile];
        const int at = row + 1;
        for (int k = kPadding; k < kPadding + kEnergyTile; k += 4) {
            __m128i sum = _mm_add_epi32(load(&right[at][k]), load(&right[at][k - 1]));
            sum = _mm_add_epi32(sum, _mm_add_epi32(load(&down[at][k]), load(&down[at - 1][k])));
            sum = _mm_add_epi32(sum, _mm_add_epi32(load(&downRight[at][k]), load(&downRight[at - 1][k - 1])));
            sum = _mm_add_epi32(sum, _mm_add_epi32(load(&downLeft[at][k]), load(&downLeft[at - 1][k + 1])));
            store(&energy[k - kPadding], sum);
        }
        for (int column = 0; column < kEnergyTile; ++column) {
            tile[row][column].mColor = hx::RGBQUAD(padded[row][kPadding + column]);
            tile[row][column].mEnergy = energy[column];
            largest = std::max(largest, energy[column]);
        }
    }
    return true;
}

// Distances8 and ComputeOpaqueEnergiesAvx2 are the SSE2 form eight pixels
// wide; the unpacks and shuffles stay inside each 128-bit lane, so lane
// order comes out as pixel order.
__attribute__((target("avx2"))) inline __m256i Distances8(const uint32_t* a, const uint32_t* b)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    const __m256i low = _mm256_sub_epi16(_mm256_unpacklo_epi8(pa, zero), _mm256_unpacklo_epi8(pb, zero));
    const __m256i high = _mm256_sub_epi16(_mm256_unpackhi_epi8(pa, zero), _mm256_unpackhi_epi8(pb, zero));
    const __m256 squaresLow = _mm256_castsi256_ps(_mm256_madd_epi16(low, low));
    const __m256 squaresHigh = _mm256_castsi256_ps(_mm256_madd_epi16(high, high));
    const __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(squaresLow, squaresHigh, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(squaresLow, squaresHigh, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm256_add_epi32(even, odd);
}

__attribute__((target("avx2"))) inline void Store8(void* at, __m256i value)
{
    _mm256_store_si256(static_cast<__m256i*>(at), value);
}

__attribute__((target("avx2"))) inline __m256i Load8(const int32_t* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Eight columns of padding keep the stores of whole rows 32-byte aligned.
constexpr int kWidePadding = 8;
constexpr int kWidePaddedWidth = kEnergyTile + 2 * kWidePadding;

__attribute__((target("avx2"))) bool ComputeOpaqueEnergiesAvx2(const uint32_t* pixels, int stride,
                                                               PixelDescription (&tile)[16][16], int32_t& largest)
{
    alignas(32) uint32_t padded[kEnergyTile][kWidePaddedWidth];
    alignas(32) int32_t right[kEnergyTile + 1][kWidePaddedWidth];
    alignas(32) int32_t down[kEnergyTile + 1][kWidePaddedWidth];
    alignas(32) int32_t downRight[kEnergyTile + 1][kWidePaddedWidth];
    alignas(32) int32_t downLeft[kEnergyTile + 1][kWidePaddedWidth];
    const __m256i zero = _mm256_setzero_si256();
    __m256i all = zero;
    for (int row = 0; row < kEnergyTile; ++row) {
        const uint32_t* from = pixels + static_cast<ptrdiff_t>(row) * stride;
        Store8(&padded[row][0], zero);
        Store8(&padded[row][kWidePadding + kEnergyTile], zero);
        for (int k = 0; k < kEnergyTile; k += 8) {
            const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + k));
            all = _mm256_or_si256(all, eight);
            Store8(&padded[row][kWidePadding + k], eight);
        }
    }
    if (!_mm256_testz_si256(all, _mm256_set1_epi32(static_cast<int>(0xFF000000u)))) {
        return false;
    }
    for (auto* table : {&right, &down, &downRight, &downLeft}) {
        for (int k = 0; k < kWidePaddedWidth; k += 8) {
            Store8(&(*table)[0][k], zero);
        }
        for (int row = 1; row <= kEnergyTile; ++row) {
            Store8(&(*table)[row][0], zero);
            Store8(&(*table)[row][kWidePadding + kEnergyTile], zero);
        }
    }
    const __m256i withoutLast = _mm256_set_epi32(0, -1, -1, -1, -1, -1, -1, -1);
    const __m256i withoutFirst = _mm256_set_epi32(-1, -1, -1, -1, -1, -1, -1, 0);
    for (int row = 0; row < kEnergyTile; ++row) {
        const uint32_t* p = padded[row];
        const uint32_t* below = padded[std::min(row + 1, kEnergyTile - 1)];
        const bool lastRow = row + 1 == kEnergyTile;
        for (int k = kWidePadding; k < kWidePadding + kEnergyTile; k += 8) {
            __m256i r = Distances8(p + k, p + k + 1);
            const __m256i d = lastRow ? zero : Distances8(p + k, below + k);
            __m256i dr = lastRow ? zero : Distances8(p + k, below + k + 1);
            __m256i dl = lastRow ? zero : Distances8(p + k, below + k - 1);
            if (k == kWidePadding + kEnergyTile - 8) {
                r = _mm256_and_si256(r, withoutLast);
                dr = _mm256_and_si256(dr, withoutLast);
            }
            if (k == kWidePadding) {
                dl = _mm256_and_si256(dl, withoutFirst);
            }
            Store8(&right[row + 1][k], r);
            Store8(&down[row + 1][k], d);
            Store8(&downRight[row + 1][k], dr);
            Store8(&downLeft[row + 1][k], dl);
        }
    }
    __m256i most = zero;
    for (int row = 0; row < kEnergyTile; ++row) {
        alignas(32) int32_t energy[kEnergyTile];
        const int at = row + 1;
        for (int k = kWidePadding; k < kWidePadding + kEnergyTile; k += 8) {
            __m256i sum = _mm256_add_epi32(Load8(&right[at][k]), Load8(&right[at][k - 1]));
            sum = _mm256_add_epi32(sum, _mm256_add_epi32(Load8(&down[at][k]), Load8(&down[at - 1][k])));
            sum = _mm256_add_epi32(sum, _mm256_add_epi32(Load8(&downRight[at][k]), Load8(&downRight[at - 1][k - 1])));
            sum = _mm256_add_epi32(sum, _mm256_add_epi32(Load8(&downLeft[at][k]), Load8(&downLeft[at - 1][k + 1])));
            most = _mm256_max_epi32(most, sum);
            Store8(&energy[k - kWidePadding], sum);
        }
        for (int column = 0; column < kEnergyTile; ++column) {
            tile[row][column].mColor = hx::RGBQUAD(padded[row][kWidePadding + column]);
            tile[row][column].mEnergy = energy[column];
        }
    }
    alignas(32) int32_t lanes[8];
    Store8(lanes, most);
    largest = *std::max_element(std::begin(lanes), std::end(lanes));
    return true;
}

// A row of sixteen pixels is one 512-bit vector, so the AVX-512 form needs
// no tables: each row's distances to its right and lower neighbours stay in
// registers until the next row has added those that reach up to it. A
// pixel's blue and red, and its green, lie in the 16-bit halves of its lane
// once masked, so one multiply-add per half squares and sums the
// differences in pixel order.
static_assert(sizeof(PixelDescription) == 16 && offsetof(PixelDescription, mEnergy) == 4);

// The plain forms of some of these instructions start from an undefined
// vector, which GCC takes for an uninitialised read; the zero-masked forms
// with every lane set are the same instructions.
constexpr __mmask16 kAllLanes = 0xFFFF;

struct Row512 {
    __m512i blueRed;
    __m512i green;
};

__attribute__((target("avx512f,avx512bw"))) inline Row512 SplitRow(__m512i pixels)
{
    const __m512i low = _mm512_set1_epi32(0x00FF00FF);
    return Row512{_mm512_and_si512(pixels, low), _mm512_and_si512(_mm512_maskz_srli_epi32(kAllLanes, pixels, 8), low)};
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i Distances16(const Row512& a, const Row512& b)
{
    const __m512i blueRed = _mm512_sub_epi16(a.blueRed, b.blueRed);
    const __m512i green = _mm512_sub_epi16(a.green, b.green);
    return _mm512_add_epi32(_mm512_madd_epi16(blueRed, blueRed), _mm512_madd_epi16(green, green));
}

// Lane k takes lane k + 1 (the right neighbour); the last lane is 0.
__attribute__((target("avx512f,avx512bw"))) inline __m512i FromRight(__m512i v)
{
    return _mm512_maskz_alignr_epi32(kAllLanes, _mm512_setzero_si512(), v, 1);
}

// Lane k takes lane k - 1 (the left neighbour); the first lane is 0.
__attribute__((target("avx512f,avx512bw"))) inline __m512i FromLeft(__m512i v)
{
    return _mm512_maskz_alignr_epi32(kAllLanes, v, _mm512_setzero_si512(), 15);
}

__attribute__((target("avx512f,avx512bw"))) inline Row512 ShiftRow(const Row512& row, bool fromRight)
{
    return fromRight ? Row512{FromRight(row.blueRed), FromRight(row.green)}
                     : Row512{FromLeft(row.blueRed), FromLeft(row.green)};
}

__attribute__((target("avx512f,avx512bw"))) bool ComputeOpaqueEnergiesAvx512(const uint32_t* pixels, int stride,
                                                                             PixelDescription (&tile)[16][16],
                                                                             int32_t& largest)
{
    __m512i rows[kEnergyTile];
    __m512i all = _mm512_setzero_si512();
    for (int row = 0; row < kEnergyTile; ++row) {
        rows[row] = _mm512_loadu_si512(pixels + static_cast<ptrdiff_t>(row) * stride);
        all = _mm512_or_si512(all, rows[row]);
    }
    if (_mm512_test_epi32_mask(all, _mm512_set1_epi32(static_cast<int>(0xFF000000u))) != 0) {
        return false;
    }
    constexpr __mmask16 kWithoutLast = 0x7FFF;
    constexpr __mmask16 kWithoutFirst = 0xFFFE;
    // The row above's distances to its lower, lower right and lower left
    // neighbours.
    __m512i upDown = _mm512_setzero_si512();
    __m512i upDownRight = _mm512_setzero_si512();
    __m512i upDownLeft = _mm512_setzero_si512();
    __m512i most = _mm512_setzero_si512();
    Row512 current = SplitRow(rows[0]);
    for (int row = 0; row < kEnergyTile; ++row) {
        const __m512i right = _mm512_maskz_mov_epi32(kWithoutLast, Distances16(current, ShiftRow(current, true)));
        __m512i energy = _mm512_add_epi32(right, FromLeft(right));
        energy = _mm512_add_epi32(energy, _mm512_add_epi32(upDown, FromLeft(upDownRight)));
        energy = _mm512_add_epi32(energy, FromRight(upDownLeft));
        Row512 below{};
        if (row + 1 < kEnergyTile) {
            below = SplitRow(rows[row + 1]);
            upDown = Distances16(current, below);
            upDownRight = _mm512_maskz_mov_epi32(kWithoutLast, Distances16(current, ShiftRow(below, true)));
            upDownLeft = _mm512_maskz_mov_epi32(kWithoutFirst, Distances16(current, ShiftRow(below, false)));
            energy = _mm512_add_epi32(energy, _mm512_add_epi32(upDown, _mm512_add_epi32(upDownRight, upDownLeft)));
        }
        most = _mm512_maskz_max_epi32(kAllLanes, most, energy);
        // Colour and energy into the first two words of each 16-byte pixel
        // record, four records per store; the others are left as they are.
        auto* out = reinterpret_cast<int32_t*>(&tile[row][0]);
        for (int quarter = 0; quarter < 4; ++quarter) {
            const int first = 4 * quarter;
            const __m512i index = _mm512_setr_epi32(first, 16 + first, 0, 0, first + 1, 17 + first, 0, 0, first + 2,
                                                    18 + first, 0, 0, first + 3, 19 + first, 0, 0);
            _mm512_mask_storeu_epi32(out + 16 * quarter, 0x3333, _mm512_permutex2var_epi32(rows[row], index, energy));
        }
        current = below;
    }
    alignas(64) int32_t lanes[kEnergyTile];
    _mm512_store_si512(lanes, most);
    largest = *std::max_element(std::begin(lanes), std::end(lanes));
    return true;
}

#endif

int32_t LargestEnergy(const PixelDescription (&tile)[16][16])
{
    int32_t largest = 0;
    for (const auto& row : tile) {
        for (const PixelDescription& d : row) {
            largest = std::max(largest, d.mEnergy);
        }
    }
    return largest;
}

}  // namespace

namespace detail {

int32_t ComputeTileEnergiesPortable(const uint32_t* pixels, int stride, PixelDescription (&tile)[16][16])
{
    if (CopyTilePixels(pixels, stride, tile)) {
        AddWeightedEnergies(tile);
    } else {
        // Without opacity the weighted distance is the plain one.
        AddEnergies(tile, [](uint32_t a, uint32_t b) { return static_cast<int32_t>(OpaqueSquareDistance(a, b)); });
    }
    return LargestEnergy(tile);
}

}  // namespace detail

int32_t ComputeTileEnergies(const uint32_t* pixels, int stride, PixelDescription (&tile)[16][16])
{
#if defined(__SSE2__)
    const tile_pixels::Simd level = tile_pixels::SimdLevel();
    int32_t largest = 0;
    const bool opaque = level == tile_pixels::Simd::Avx512 ? ComputeOpaqueEnergiesAvx512(pixels, stride, tile, largest)
                        : level == tile_pixels::Simd::Avx2 ? ComputeOpaqueEnergiesAvx2(pixels, stride, tile, largest)
                                                           : ComputeOpaqueEnergiesSse2(pixels, stride, tile, largest);
    if (opaque) {
        return largest;
    }
    CopyTilePixels(pixels, stride, tile);
    AddWeightedEnergies(tile);
    return LargestEnergy(tile);
#else
    return detail::ComputeTileEnergiesPortable(pixels, stride, tile);
#endif
}

}  // namespace service_layer::bmp_processing
