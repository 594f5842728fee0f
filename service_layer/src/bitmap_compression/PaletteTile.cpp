#include "bitmap_compression/PaletteTile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The index bytes of 2 or 4 bits per pixel, sixteen pixels per table look-up
// (SSSE3 byte shuffles; every Intel Mac has them).
__attribute__((target("ssse3"))) void ExpandBySsse3(const uint32_t* words, int bits, const uint8_t (&index)[16],
                                                    uint8_t* out)
{
    const __m128i table = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index));
    const __m128i wordOrder = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const int chunks = 256 * bits / 8 / 16;
    for (int i = 0; i < chunks; ++i) {
        // bytes in pixel order: the first pixel in the high bits of each byte
        const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words) + i), wordOrder);
        if (bits == 4) {
            const __m128i low = _mm_set1_epi8(0x0F);
            const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low);
            const __m128i lo = _mm_and_si128(v, low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i),
                             _mm_shuffle_epi8(table, _mm_unpacklo_epi8(hi, lo)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i + 16),
                             _mm_shuffle_epi8(table, _mm_unpackhi_epi8(hi, lo)));
        } else {
            const __m128i low = _mm_set1_epi8(0x03);
            const __m128i a = _mm_and_si128(_mm_srli_epi16(v, 6), low);
            const __m128i b = _mm_and_si128(_mm_srli_epi16(v, 4), low);
            const __m128i c = _mm_and_si128(_mm_srli_epi16(v, 2), low);
            const __m128i d = _mm_and_si128(v, low);
            const __m128i abLo = _mm_unpacklo_epi8(a, b);
            const __m128i abHi = _mm_unpackhi_epi8(a, b);
            const __m128i cdLo = _mm_unpacklo_epi8(c, d);
            const __m128i cdHi = _mm_unpackhi_epi8(c, d);
            __m128i* to = reinterpret_cast<__m128i*>(out + 64 * i);
            _mm_storeu_si128(to, _mm_shuffle_epi8(table, _mm_unpacklo_epi16(abLo, cdLo)));
            _mm_storeu_si128(to + 1, _mm_shuffle_epi8(table, _mm_unpackhi_epi16(abLo, cdLo)));
            _mm_storeu_si128(to + 2, _mm_shuffle_epi8(table, _mm_unpacklo_epi16(abHi, cdHi)));
            _mm_storeu_si128(to + 3, _mm_shuffle_epi8(table, _mm_unpackhi_epi16(abHi, cdHi)));
        }
    }
}

// ExpandBySsse3 with 32-byte registers. The words' dwords are first spread
// so that each lane's unpacks give pixels that follow one another in the
// output: 64 pixels per step with 4 bits, 128 with 2 bits.
__attribute__((target("avx2"))) void ExpandByAvx2(const uint32_t* words, int bits, const uint8_t (&index)[16],
                                                  uint8_t* out)
{
    const __m256i table = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(index)));
    const __m256i wordOrder = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6,
                                               5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m256i low = _mm256_set1_epi8(0x0F);
    const __m256i* from = reinterpret_cast<const __m256i*>(words);
    if (bits == 4) {
        // quadwords 0 and 2 to the low lane, 1 and 3 to the high one
        const __m256i spread = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
        for (int i = 0; i < 4; ++i) {
            const __m256i v =
                _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(_mm256_loadu_si256(from + i), spread), wordOrder);
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low);
            const __m256i lo = _mm256_and_si256(v, low);
            __m256i* to = reinterpret_cast<__m256i*>(out + 64 * i);
            _mm256_storeu_si256(to, _mm256_shuffle_epi8(table, _mm256_unpacklo_epi8(hi, lo)));
            _mm256_storeu_si256(to + 1, _mm256_shuffle_epi8(table, _mm256_unpackhi_epi8(hi, lo)));
        }
        return;
    }
    // A byte's two nibbles each hold two pixels: one table gives a nibble's
    // first pixel, the other its second.
    const __m256i first = _mm256_shuffle_epi8(table, _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 0,
                                                                      0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3));
    const __m256i second = _mm256_shuffle_epi8(table, _mm256_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0,
                                                                       1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3));
    // even dwords to the low lane, odd ones to the high one
    const __m256i spread = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    for (int i = 0; i < 2; ++i) {
        const __m256i v =
            _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(_mm256_loadu_si256(from + i), spread), wordOrder);
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low);
        const __m256i lo = _mm256_and_si256(v, low);
        const __m256i p0 = _mm256_shuffle_epi8(first, hi);
        const __m256i p1 = _mm256_shuffle_epi8(second, hi);
        const __m256i p2 = _mm256_shuffle_epi8(first, lo);
        const __m256i p3 = _mm256_shuffle_epi8(second, lo);
        const __m256i frontLo = _mm256_unpacklo_epi8(p0, p1);
        const __m256i frontHi = _mm256_unpackhi_epi8(p0, p1);
        const __m256i backLo = _mm256_unpacklo_epi8(p2, p3);
        const __m256i backHi = _mm256_unpackhi_epi8(p2, p3);
        __m256i* to = reinterpret_cast<__m256i*>(out + 128 * i);
        _mm256_storeu_si256(to, _mm256_unpacklo_epi16(frontLo, backLo));
        _mm256_storeu_si256(to + 1, _mm256_unpackhi_epi16(frontLo, backLo));
        _mm256_storeu_si256(to + 2, _mm256_unpacklo_epi16(frontHi, backHi));
        _mm256_storeu_si256(to + 3, _mm256_unpackhi_epi16(frontHi, backHi));
    }
}

bool HasSsse3()
{
    return SimdLevel() >= Simd::Ssse3;
}

// The bytes of 1 bit per pixel, sixteen pixels per step: each pixel's bit
// picked out of its byte, and first where it is clear, second where set.
__attribute__((target("ssse3"))) void ExpandOneBitBySsse3(const uint32_t* words, uint8_t first, uint8_t second,
                                                          uint8_t* out)
{
    const __m128i bit = _mm_setr_epi8(static_cast<char>(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1, static_cast<char>(0x80),
                                      0x40, 0x20, 0x10, 8, 4, 2, 1);
    const __m128i base = _mm_set1_epi8(static_cast<char>(first));
    const __m128i differ = _mm_set1_epi8(static_cast<char>(first ^ second));
    // each byte of a word (first pixel's byte first) eight times
    const __m128i front = _mm_setr_epi8(3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2);
    const __m128i back = _mm_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    for (int w = 0; w < 8; ++w) {
        const __m128i word = _mm_cvtsi32_si128(static_cast<int>(words[w]));
        for (int half = 0; half < 2; ++half) {
            const __m128i v = _mm_shuffle_epi8(word, half == 0 ? front : back);
            const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(v, bit), bit);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * w + 16 * half),
                             _mm_xor_si128(base, _mm_and_si128(set, differ)));
        }
    }
}

// ExpandOneBitBySsse3 32 pixels (one word) per step.
__attribute__((target("avx2"))) void ExpandOneBitByAvx2(const uint32_t* words, uint8_t first, uint8_t second,
                                                        uint8_t* out)
{
    const __m256i bit = _mm256_set1_epi64x(static_cast<int64_t>(0x0102040810204080ull));
    const __m256i base = _mm256_set1_epi8(static_cast<char>(first));
    const __m256i differ = _mm256_set1_epi8(static_cast<char>(first ^ second));
    // each byte of the word (the first pixel's byte first) eight times
    const __m256i spread = _mm256_setr_epi8(3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 0,
                                            0, 0, 0, 0, 0, 0, 0);
    for (int w = 0; w < 8; ++w) {
        const __m256i v = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(words[w])), spread);
        const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(v, bit), bit);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * w),
                            _mm256_xor_si256(base, _mm256_and_si256(set, differ)));
    }
}

// Bit `Bit` of sixteen slot bytes, the first byte's highest (bit 15).
template <int Bit>
__attribute__((target("ssse3"))) uint32_t SlotBitsBySsse3(__m128i slots)
{
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(_mm_shuffle_epi8(slots, reverse), 7 - Bit)));
}

// The index bytes of a tile of 2 or 4 slots as Deserialize reads them in the
// common case, sixteen pixels per step: the distinct values in order of
// first appearance into values (count of them), each pixel's slot (the
// position of its value) packed into words like Pack. False, with nothing
// decided, for a tile with more values than slots or any value of 253 or
// above (see-through or no palette entry): the careful path judges those.
template <int Bits>
__attribute__((target("ssse3"))) bool PackBySsse3(const uint8_t* bytes, uint8_t (&values)[16], int& count,
                                                  uint32_t* words)
{
    static_assert(Bits == 1 || Bits == 2);
    constexpr int kSlots = 1 << Bits;
    __m128i v[16];
    __m128i largest = _mm_setzero_si128();
    for (int j = 0; j < 16; ++j) {
        v[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes) + j);
        largest = _mm_max_epu8(largest, v[j]);
    }
    const __m128i lastAdaptive = _mm_set1_epi8(static_cast<char>(kSeeThroughIndex - 1));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(largest, lastAdaptive), lastAdaptive)) != 0xFFFF) {
        return false;
    }
    uint16_t covered[16] = {};
    __m128i slot[16];
    for (__m128i& s : slot) {
        s = _mm_setzero_si128();
    }
    int n = 0;
    for (int j = 0;;) {
        while (j < 16 && covered[j] == 0xFFFF) {
            ++j;
        }
        if (j == 16) {
            break;
        }
        if (n == kSlots) {
            return false;
        }
        const uint8_t x = bytes[16 * j + std::countr_one(covered[j])];
        const __m128i value = _mm_set1_epi8(static_cast<char>(x));
        const __m128i slotBits = _mm_set1_epi8(static_cast<char>(n));
        for (int k = j; k < 16; ++k) {
            const __m128i same = _mm_cmpeq_epi8(v[k], value);
            covered[k] = static_cast<uint16_t>(covered[k] | _mm_movemask_epi8(same));
            slot[k] = _mm_or_si128(slot[k], _mm_and_si128(same, slotBits));
        }
        values[n++] = x;
    }
    if constexpr (Bits == 1) {
        for (int w = 0; w < 8; ++w) {
            words[w] = SlotBitsBySsse3<0>(slot[2 * w]) << 16 | SlotBitsBySsse3<0>(slot[2 * w + 1]);
        }
    } else {
        for (int w = 0; w < 16; ++w) {
            words[w] = SpreadBits(SlotBitsBySsse3<1>(slot[w])) << 1 | SpreadBits(SlotBitsBySsse3<0>(slot[w]));
        }
    }
    count = n;
    return true;
}

// Bit `Bit` of 32 slot bytes, the first byte's highest (bit 31): the bytes
// reversed within each lane, then the lanes swapped.
template <int Bit>
__attribute__((target("avx2"))) uint32_t SlotBitsByAvx2(__m256i slots)
{
    const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11,
                                             10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i reversed = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(slots, reverse), 0x4E);
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(reversed, 7 - Bit)));
}

// A tile's 256 index bytes into v; false when any is 253 or above (a
// see-through pixel or no palette entry), which the careful path judges.
__attribute__((target("avx2"))) bool LoadAdaptiveByAvx2(const uint8_t* bytes, __m256i (&v)[8])
{
    __m256i largest = _mm256_setzero_si256();
    for (int j = 0; j < 8; ++j) {
        v[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes) + j);
        largest = _mm256_max_epu8(largest, v[j]);
    }
    const __m256i lastAdaptive = _mm256_set1_epi8(static_cast<char>(kSeeThroughIndex - 1));
    return static_cast<uint32_t>(_mm256_movemask_epi8(
               _mm256_cmpeq_epi8(_mm256_max_epu8(largest, lastAdaptive), lastAdaptive))) == 0xFFFFFFFFu;
}

// PackBySsse3 thirty-two pixels (two rows) per step.
template <int Bits>
__attribute__((target("avx2"))) bool PackByAvx2(const uint8_t* bytes, uint8_t (&values)[16], int& count,
                                                uint32_t* words)
{
    static_assert(Bits == 1 || Bits == 2);
    constexpr int kSlots = 1 << Bits;
    __m256i v[8];
    if (!LoadAdaptiveByAvx2(bytes, v)) {
        return false;
    }
    uint32_t covered[8] = {};
    __m256i slot[8];
    for (__m256i& s : slot) {
        s = _mm256_setzero_si256();
    }
    int n = 0;
    for (int j = 0;;) {
        while (j < 8 && covered[j] == 0xFFFFFFFFu) {
            ++j;
        }
        if (j == 8) {
            break;
        }
        if (n == kSlots) {
            return false;
        }
        const uint8_t x = bytes[32 * j + std::countr_one(covered[j])];
        const __m256i value = _mm256_set1_epi8(static_cast<char>(x));
        const __m256i slotBits = _mm256_set1_epi8(static_cast<char>(n));
        for (int k = j; k < 8; ++k) {
            const __m256i same = _mm256_cmpeq_epi8(v[k], value);
            covered[k] |= static_cast<uint32_t>(_mm256_movemask_epi8(same));
            slot[k] = _mm256_or_si256(slot[k], _mm256_and_si256(same, slotBits));
        }
        values[n++] = x;
    }
    for (int j = 0; j < 8; ++j) {
        if constexpr (Bits == 1) {
            words[j] = SlotBitsByAvx2<0>(slot[j]);
        } else {
            const uint32_t high = SlotBitsByAvx2<1>(slot[j]);
            const uint32_t low = SlotBitsByAvx2<0>(slot[j]);
            words[2 * j] = SpreadBits(high >> 16) << 1 | SpreadBits(low >> 16);
            words[2 * j + 1] = SpreadBits(high & 0xFFFF) << 1 | SpreadBits(low & 0xFFFF);
        }
    }
    count = n;
    return true;
}

// Sixteen slot bytes of each 128-bit lane packed like Pack, 2 or 4 bits
// each: pairs and then quads of slots are multiplied into bytes, and each
// lane's bytes picked in word order (a word's first pixels in its top byte).
template <int Bits>
__attribute__((target("avx2"))) void PackSlotBytesByAvx2(const __m256i (&slots)[8], uint32_t* words)
{
    for (int j = 0; j < 8; ++j) {
        if constexpr (Bits == 1) {
            words[j] = SlotBitsByAvx2<0>(slots[j]);
        } else if constexpr (Bits == 2) {
            const __m256i pairs = _mm256_maddubs_epi16(slots[j], _mm256_set1_epi16(0x0104));
            const __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010010));
            const __m256i order = _mm256_setr_epi8(12, 8, 4, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 12, 8,
                                                   4, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
            const __m256i rows = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, order),
                                                             _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(words + 2 * j), _mm256_castsi256_si128(rows));
        } else {
            const __m256i pairs = _mm256_maddubs_epi16(slots[j], _mm256_set1_epi16(0x0110));
            const __m256i order = _mm256_setr_epi8(6, 4, 2, 0, 14, 12, 10, 8, -1, -1, -1, -1, -1, -1, -1, -1, 6, 4, 2,
                                                   0, 14, 12, 10, 8, -1, -1, -1, -1, -1, -1, -1, -1);
            const __m256i halves = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(pairs, order), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 4 * j), _mm256_castsi256_si128(halves));
        }
    }
}

// A new index of the low-bit table paths takes the next slot and claims its
// key; false where the key is taken or the slots are full.
template <int Slots>
inline bool AdmitByLowBits(uint8_t x, uint32_t& usedKeys, uint8_t (&values)[16], int& n)
{
    const uint32_t keyBit = 1u << (x & 0x0F);
    if ((usedKeys & keyBit) != 0 || n == Slots) {
        return false;
    }
    usedKeys |= keyBit;
    values[n++] = x;
    return true;
}

// The common case of Deserialize for every group: indices that differ in
// their low four bits, as neighbouring palette entries do. A table of
// sixteen entries keyed by those bits then finds the indices already given
// a slot, 32 pixels per compare, and one byte shuffle per 32 pixels gives
// their slots. New indices are met in pixel order, so slots still follow
// first appearance. False, with nothing decided, for two indices sharing
// their low bits, more indices than slots, or any index of 253 or above:
// the other paths judge those.
template <int Bits>
__attribute__((target("avx2"))) bool PackByLowBitsAvx2(const uint8_t* bytes, uint8_t (&values)[16], int& count,
                                                       uint32_t* words)
{
    constexpr int kSlots = 1 << Bits;
    __m256i v[8];
    if (!LoadAdaptiveByAvx2(bytes, v)) {
        return false;
    }
    // An empty key holds a value whose low bits are not the key's, which no
    // pixel of that key can equal.
    const __m256i keyOrder = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5,
                                              6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i lowBits = _mm256_set1_epi8(0x0F);
    // The first pixel's index takes slot 0 without a search.
    const uint8_t first = bytes[0];
    const __m256i firstEntry = _mm256_cmpeq_epi8(keyOrder, _mm256_set1_epi8(static_cast<char>(first & 0x0F)));
    __m256i keys = _mm256_blendv_epi8(_mm256_xor_si256(keyOrder, _mm256_set1_epi8(1)),
                                      _mm256_set1_epi8(static_cast<char>(first)), firstEntry);
    __m256i slotOfKey = _mm256_setzero_si256();
    uint32_t usedKeys = 1u << (first & 0x0F);
    values[0] = first;
    int n = 1;
    for (int j = 0; j < 8; ++j) {
        const __m256i key = _mm256_and_si256(v[j], lowBits);
        for (;;) {
            const __m256i known = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(keys, key), v[j]);
            const uint32_t unknown = ~static_cast<uint32_t>(_mm256_movemask_epi8(known));
            if (unknown == 0) {
                break;
            }
            const uint8_t x = bytes[32 * j + std::countr_zero(unknown)];
            const int slot = n;
            if (!AdmitByLowBits<kSlots>(x, usedKeys, values, n)) {
                return false;
            }
            const __m256i entry = _mm256_cmpeq_epi8(keyOrder, _mm256_set1_epi8(static_cast<char>(x & 0x0F)));
            keys = _mm256_blendv_epi8(keys, _mm256_set1_epi8(static_cast<char>(x)), entry);
            slotOfKey = _mm256_blendv_epi8(slotOfKey, _mm256_set1_epi8(static_cast<char>(slot)), entry);
        }
    }
    __m256i slots[8];
    for (int j = 0; j < 8; ++j) {
        slots[j] = _mm256_shuffle_epi8(slotOfKey, _mm256_and_si256(v[j], lowBits));
    }
    PackSlotBytesByAvx2<Bits>(slots, words);
    count = n;
    return true;
}

// The two-slot paths' values: the first pixel's index, then the other one
// (-1 where every pixel holds the first).
inline void GiveTwoSlots(uint8_t first, int other, uint8_t (&values)[16], int& count)
{
    values[0] = first;
    count = 1;
    if (other >= 0) {
        values[1] = static_cast<uint8_t>(other);
        count = 2;
    }
}

// The common case of Deserialize for two slots, without a table: the first
// pixel's index and the first other one, every pixel compared with both, 32
// per step; a pixel's bit is set where it holds the other. False, with
// nothing decided, for a third index or either of 253 or above: the careful
// path judges those.
__attribute__((target("avx2"))) bool PackTwoByAvx2(const uint8_t* bytes, uint8_t (&values)[16], int& count,
                                                   uint32_t* words)
{
    __m256i v[8];
    for (int j = 0; j < 8; ++j) {
        v[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes) + j);
    }
    const __m256i first = _mm256_set1_epi8(static_cast<char>(bytes[0]));
    int other = -1;
    for (int j = 0; j < 8 && other < 0; ++j) {
        const uint32_t differ = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v[j], first)));
        if (differ != 0) {
            other = bytes[32 * j + std::countr_zero(differ)];
        }
    }
    if (bytes[0] >= kSeeThroughIndex || other >= static_cast<int>(kSeeThroughIndex)) {
        return false;
    }
    // With one index throughout, no pixel holds the other.
    const __m256i second = _mm256_set1_epi8(static_cast<char>(other));
    const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11,
                                             10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    __m256i known = _mm256_set1_epi8(-1);
    for (int j = 0; j < 8; ++j) {
        const __m256i isSecond = _mm256_cmpeq_epi8(v[j], second);
        known = _mm256_and_si256(known, _mm256_or_si256(isSecond, _mm256_cmpeq_epi8(v[j], first)));
        // bytes reversed within each lane, then the lanes swapped: the first pixel's bit highest
        const __m256i reversed = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(isSecond, reverse), 0x4E);
        words[j] = static_cast<uint32_t>(_mm256_movemask_epi8(reversed));
    }
    if (static_cast<uint32_t>(_mm256_movemask_epi8(known)) != 0xFFFFFFFFu) {
        return false;
    }
    GiveTwoSlots(bytes[0], other, values, count);
    return true;
}

// The AVX-512 forms (F, BW and VBMI): a tile is four registers of 64 pixels.
// GCC 12 takes the intrinsics' undefined pass-through operand for an
// uninitialised variable; clang knows neither warning nor the fault.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define HX_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// A permute's control: byte(i) for each byte i of a register.
template <class Byte>
constexpr std::array<uint8_t, 64> ByteTable(Byte byte)
{
    std::array<uint8_t, 64> table{};
    for (int i = 0; i < 64; ++i) {
        table[static_cast<size_t>(i)] = static_cast<uint8_t>(byte(i));
    }
    return table;
}

HX_AVX512 __m512i Load(const std::array<uint8_t, 64>& table)
{
    return _mm512_loadu_si512(table.data());
}

// The slot table of 2, 4 or 16 entries repeated across a register, from
// bytes or from the slots' whole indices (their low bytes).
template <int Slots, class Index>
HX_AVX512 __m512i RepeatedTable(const Index* index)
{
    if constexpr (Slots == 16 && sizeof(Index) == 1) {
        return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(index)));
    } else if constexpr (Slots == 16) {
        static_assert(sizeof(Index) == 4);
        return _mm512_broadcast_i32x4(_mm512_cvtepi32_epi8(_mm512_loadu_si512(index)));
    } else {
        uint32_t entries = 0;
        for (int s = 0; s < Slots; ++s) {
            entries |= uint32_t{static_cast<uint8_t>(index[s])} << (8 * s);
        }
        return Slots == 4 ? _mm512_set1_epi32(static_cast<int>(entries))
                          : _mm512_set1_epi16(static_cast<short>(entries));
    }
}

// The index bytes of 1, 2 or 4 bits per pixel, 64 pixels per step: a byte
// permute gives each quadword the word of its eight pixels, a multishift
// brings each pixel's bits to the bottom of its byte, and a second permute
// looks them up in the table repeated across the register (the bits above
// a slot pick another copy of the same entry).
template <int Bits, class Index>
HX_AVX512 void ExpandByAvx512(const uint32_t* words, const Index* index, uint8_t* out)
{
    constexpr int kSlots = 1 << Bits;
    constexpr int kPerWord = 32 / Bits;
    static constexpr auto kSpread = ByteTable([](int i) { return 4 * (i / 8 * 8 / kPerWord) + i % 4; });
    static constexpr auto kShifts = ByteTable([](int i) { return 32 - Bits - Bits * (i % kPerWord); });
    const __m512i table = RepeatedTable<kSlots>(index);
    const __m512i spread = Load(kSpread);
    const __m512i shifts = Load(kShifts);
    for (int k = 0; k < 4; ++k) {
        // the 8 * Bits bytes of these 64 pixels
        const uint32_t* from = words + 2 * Bits * k;
        __m512i v;
        if constexpr (Bits == 4) {
            v = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
        } else if constexpr (Bits == 2) {
            v = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
        } else {
            v = _mm512_castsi128_si512(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)));
        }
        const __m512i slots = _mm512_multishift_epi64_epi8(shifts, _mm512_permutexvar_epi8(spread, v));
        _mm512_storeu_si512(out + 64 * k, _mm512_permutexvar_epi8(slots, table));
    }
}

// PackTwoByAvx2 64 pixels per step. Each 32-byte half is reversed first, so
// that a compare's mask holds a word's first pixel in its highest bit.
HX_AVX512 bool PackTwoByAvx512(const uint8_t* bytes, uint8_t (&values)[16], int& count, uint32_t* words)
{
    static constexpr auto kReverse = ByteTable([](int i) { return i / 32 * 32 + 31 - i % 32; });
    const __m512i reverse = Load(kReverse);
    const __m512i first = _mm512_set1_epi8(static_cast<char>(bytes[0]));
    __m512i v[4];
    int other = -1;
    for (int j = 0; j < 4; ++j) {
        v[j] = _mm512_loadu_si512(bytes + 64 * j);
        // any other index serves: a tile with a third fails below
        const uint64_t differ = _mm512_cmpneq_epi8_mask(v[j], first);
        if (other < 0 && differ != 0) {
            other = bytes[64 * j + std::countr_zero(differ)];
        }
    }
    if (bytes[0] >= kSeeThroughIndex || other >= static_cast<int>(kSeeThroughIndex)) {
        return false;
    }
    // With one index throughout, no pixel holds the other.
    const __m512i second = _mm512_set1_epi8(static_cast<char>(other));
    __mmask64 known = ~__mmask64{0};
    for (int j = 0; j < 4; ++j) {
        const __m512i reversed = _mm512_permutexvar_epi8(reverse, v[j]);
        const __mmask64 isSecond = _mm512_cmpeq_epi8_mask(reversed, second);
        known &= isSecond | _mm512_cmpeq_epi8_mask(reversed, first);
        // the low half's word first
        const uint64_t bits = isSecond;
        std::memcpy(words + 2 * j, &bits, sizeof bits);
    }
    if (known != ~__mmask64{0}) {
        return false;
    }
    GiveTwoSlots(bytes[0], other, values, count);
    return true;
}

// Slot bytes packed like Pack, 2 or 4 bits each, as PackSlotBytesByAvx2
// does; a two-register permute then gathers each word's bytes from both,
// the first pixels into its top byte.
template <int Bits>
HX_AVX512 void PackSlotBytesByAvx512(const __m512i (&slots)[4], uint32_t* words)
{
    if constexpr (Bits == 2) {
        // a word's k-th byte from quad 3 - k, four bytes apart
        static constexpr auto kOrder = ByteTable([](int i) { return 4 * (i / 4 * 4 + 3 - i % 4); });
        const __m512i order = Load(kOrder);
        __m512i quads[4];
        for (int j = 0; j < 4; ++j) {
            const __m512i pairs = _mm512_maddubs_epi16(slots[j], _mm512_set1_epi16(0x0104));
            quads[j] = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010010));
        }
        for (int h = 0; h < 2; ++h) {
            const __m512i packed = _mm512_permutex2var_epi8(quads[2 * h], order, quads[2 * h + 1]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + 8 * h), _mm512_castsi512_si256(packed));
        }
    } else {
        // a word's k-th byte from pair 3 - k, two bytes apart
        static constexpr auto kOrder = ByteTable([](int i) { return 2 * (i / 4 * 4 + 3 - i % 4); });
        const __m512i order = Load(kOrder);
        for (int h = 0; h < 2; ++h) {
            const __m512i low = _mm512_maddubs_epi16(slots[2 * h], _mm512_set1_epi16(0x0110));
            const __m512i high = _mm512_maddubs_epi16(slots[2 * h + 1], _mm512_set1_epi16(0x0110));
            _mm512_storeu_si512(words + 16 * h, _mm512_permutex2var_epi8(low, order, high));
        }
    }
}

// PackByLowBitsAvx2 64 pixels per compare, the sixteen-entry table repeated
// across the register so that a byte permute keyed by the whole index byte
// looks up its low four bits.
template <int Bits>
HX_AVX512 bool PackByLowBitsAvx512(const uint8_t* bytes, uint8_t (&values)[16], int& count, uint32_t* words)
{
    constexpr int kSlots = 1 << Bits;
    __m512i v[4];
    __m512i largest = _mm512_setzero_si512();
    for (int j = 0; j < 4; ++j) {
        v[j] = _mm512_loadu_si512(bytes + 64 * j);
        largest = _mm512_max_epu8(largest, v[j]);
    }
    if (_mm512_cmpge_epu8_mask(largest, _mm512_set1_epi8(static_cast<char>(kSeeThroughIndex))) != 0) {
        return false;
    }
    // An empty key holds a value whose low bits are not the key's, which no
    // pixel of that key can equal.
    static constexpr auto kKeyOrder = ByteTable([](int i) { return i % 16; });
    const __m512i keyOrder = Load(kKeyOrder);
    const uint8_t first = bytes[0];
    __m512i keys = _mm512_mask_blend_epi8(_mm512_cmpeq_epi8_mask(keyOrder, _mm512_set1_epi8(static_cast<char>(first & 0x0F))),
                                          _mm512_xor_si512(keyOrder, _mm512_set1_epi8(1)),
                                          _mm512_set1_epi8(static_cast<char>(first)));
    __m512i slotOfKey = _mm512_setzero_si512();
    uint32_t usedKeys = 1u << (first & 0x0F);
    values[0] = first;
    int n = 1;
    for (int j = 0; j < 4; ++j) {
        for (;;) {
            const uint64_t unknown = _mm512_cmpneq_epi8_mask(_mm512_permutexvar_epi8(v[j], keys), v[j]);
            if (unknown == 0) {
                break;
            }
            const uint8_t x = bytes[64 * j + std::countr_zero(unknown)];
            const int slot = n;
            if (!AdmitByLowBits<kSlots>(x, usedKeys, values, n)) {
                return false;
            }
            const __mmask64 entry = _mm512_cmpeq_epi8_mask(keyOrder, _mm512_set1_epi8(static_cast<char>(x & 0x0F)));
            keys = _mm512_mask_set1_epi8(keys, entry, static_cast<char>(x));
            slotOfKey = _mm512_mask_set1_epi8(slotOfKey, entry, static_cast<char>(slot));
        }
    }
    __m512i slots[4];
    for (int j = 0; j < 4; ++j) {
        slots[j] = _mm512_permutexvar_epi8(v[j], slotOfKey);
    }
    PackSlotBytesByAvx512<Bits>(slots, words);
    count = n;
    return true;
}

#undef HX_AVX512
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Each byte's eight bits as eight bytes of 0 or 1, the high bit first.
constexpr std::array<uint64_t, 256> MakeBitSpread()
{
    std::array<uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            table[b] |= uint64_t{(b >> (7 - bit)) & 1u} << (8 * bit);
        }
    }
    return table;
}
constexpr std::array<uint64_t, 256> kBitSpread = MakeBitSpread();

}  // namespace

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
void PaletteTile<Group>::IndexBytes(uint8_t* bytes) const
{
#if defined(__x86_64__) || defined(__i386__)
    if (SimdLevel() == Simd::Avx512) {
        ExpandByAvx512<kBits>(mPixels, mSlots.index, bytes);
        return;
    }
#endif
    uint8_t index[16] = {};
    for (int s = 0; s < kSlots; ++s) {
        index[s] = static_cast<uint8_t>(mSlots.index[s]);
    }
    SlotBytes(index, bytes);
}

template <int Group>
void PaletteTile<Group>::SlotBytes(const uint8_t (&index)[16], uint8_t* bytes) const
{
#if defined(__x86_64__) || defined(__i386__)
    if (SimdLevel() == Simd::Avx512) {
        ExpandByAvx512<kBits>(mPixels, index, bytes);
        return;
    }
#endif
    if constexpr (kBits == 1) {
#if defined(__x86_64__) || defined(__i386__)
        if (SimdLevel() >= Simd::Avx2) {
            ExpandOneBitByAvx2(mPixels, index[0], index[1], bytes);
            return;
        }
        if (HasSsse3()) {
            ExpandOneBitBySsse3(mPixels, index[0], index[1], bytes);
            return;
        }
#endif
        // a pixel's byte is index 0, or index 0 with the bits that differ
        const uint64_t base = 0x0101010101010101ull * index[0];
        const uint64_t differ = index[0] ^ index[1];
        for (int w = 0; w < kWords; ++w) {
            for (int k = 0; k < 4; ++k) {
                const uint64_t eight = base ^ (kBitSpread[(mPixels[w] >> (24 - 8 * k)) & 0xFF] * differ);
                std::memcpy(bytes + 32 * w + 8 * k, &eight, 8);
            }
        }
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    if (SimdLevel() >= Simd::Avx2) {
        ExpandByAvx2(mPixels, kBits, index, bytes);
        return;
    }
    if (HasSsse3()) {
        ExpandBySsse3(mPixels, kBits, index, bytes);
        return;
    }
#endif
    for (int n = 0; n < kPixels; ++n) {
        bytes[n] = index[GetSlot(n)];
    }
}

namespace {

constexpr uint8_t kIdentity[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// One row of a whole tile: its values written, or blended where they have a
// top byte and the row blends.
void PutRow(uint32_t* to, const uint32_t (&values)[16], bool blend)
{
    if (!blend) {
        std::memcpy(to, values, sizeof values);
        return;
    }
    if (CopyRowWithoutTopBytes(to, values)) {
        return;
    }
    for (int c = 0; c < kSide; ++c) {
        to[c] = Blend(values[c], to[c]);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Shuffle controls that pick a pixel's colour bytes from a table of four
// slot colours: byte k of pixel j is 4 x slot + k. kPicksOfNibble gives the
// four pixels of a nibble of 1-bit slots, kPicksOfByte the four pixels of a
// byte of 2-bit slots, kPicksOfPair the two pixels of a byte of 4-bit slots.
template <int PixelsPerEntry, int Bits>
struct alignas(16) PickTable {
    uint8_t entry[1 << (PixelsPerEntry * Bits)][4 * PixelsPerEntry];
};

template <int PixelsPerEntry, int Bits>
constexpr PickTable<PixelsPerEntry, Bits> MakePicks()
{
    PickTable<PixelsPerEntry, Bits> table{};
    for (int value = 0; value < (1 << (PixelsPerEntry * Bits)); ++value) {
        for (int j = 0; j < PixelsPerEntry; ++j) {
            const int slot = (value >> (Bits * (PixelsPerEntry - 1 - j))) & ((1 << Bits) - 1);
            for (int k = 0; k < 4; ++k) {
                table.entry[value][4 * j + k] = static_cast<uint8_t>(4 * slot + k);
            }
        }
    }
    return table;
}

constexpr PickTable<4, 1> kPicksOfNibble = MakePicks<4, 1>();
constexpr PickTable<4, 2> kPicksOfByte = MakePicks<4, 2>();
constexpr PickTable<2, 4> kPicksOfPair = MakePicks<2, 4>();

// The controls of quad q (pixels 4q to 4q + 3) of row r, from the packed
// slots of the tile's group.
template <int Group>
__attribute__((target("ssse3"))) __m128i QuadPicks(const uint32_t* words, int r, int q)
{
    if constexpr (Group == 1) {
        const uint32_t nibble = (words[r >> 1] >> (28 - 16 * (r & 1) - 4 * q)) & 0xF;
        return _mm_load_si128(reinterpret_cast<const __m128i*>(kPicksOfNibble.entry[nibble]));
    } else if constexpr (Group == 2) {
        const uint32_t byte = (words[r] >> (24 - 8 * q)) & 0xFF;
        return _mm_load_si128(reinterpret_cast<const __m128i*>(kPicksOfByte.entry[byte]));
    } else {
        const uint32_t half = words[2 * r + (q >> 1)] >> (16 - 16 * (q & 1));
        return _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPicksOfPair.entry[(half >> 8) & 0xFF])),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPicksOfPair.entry[half & 0xFF])));
    }
}

// Slot colours looked up four pixels at a time by byte shuffles: each group
// of four slots is a 16-byte table, and the bytes of a pixel pick from the
// table of its slot's group. Through says whether the tile has a see-through
// slot (always its last), whose pixels show second's (the slot's colour
// without second).
template <int Group, bool Through>
__attribute__((target("ssse3"))) void PaintBySsse3(const uint32_t* words, const uint32_t (&colour)[16],
                                                   int seeThrough, bool blendTop, const uint32_t* second,
                                                   int secondStride, uint32_t* dst, int stride)
{
    constexpr int kTables = Group == 3 ? 4 : 1;
    __m128i table[kTables];
    for (int t = 0; t < kTables; ++t) {
        table[t] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colour + 4 * t));
    }
    // picks above this belong to the see-through slot
    const __m128i lastOpaque = _mm_set1_epi8(static_cast<char>(4 * seeThrough - 1));
    const __m128i under = _mm_set1_epi32(Through ? static_cast<int>(colour[seeThrough] & 0xFF000000u) : 0);
    const __m128i seeColour = _mm_set1_epi32(Through ? static_cast<int>(colour[seeThrough]) : 0);
    for (int r = 0; r < kSide; ++r) {
        __m128i values[4];
        for (int q = 0; q < 4; ++q) {
            const __m128i pick = QuadPicks<Group>(words, r, q);
            __m128i c;
            if constexpr (kTables == 1) {
                c = _mm_shuffle_epi8(table[0], pick);
            } else {
                // a control byte with its top bit set gives 0: only the slot's own table counts
                const __m128i high = _mm_set1_epi8(static_cast<char>(0x80));
                const __m128i inTable = _mm_and_si128(pick, _mm_set1_epi8(15));
                const __m128i group = _mm_and_si128(pick, _mm_set1_epi8(48));
                c = _mm_setzero_si128();
                for (int t = 0; t < kTables; ++t) {
                    const __m128i mine = _mm_cmpeq_epi8(group, _mm_set1_epi8(static_cast<char>(16 * t)));
                    c = _mm_or_si128(c, _mm_shuffle_epi8(table[t], _mm_or_si128(inTable, _mm_andnot_si128(mine, high))));
                }
            }
            if constexpr (Through) {
                const __m128i through = _mm_cmpgt_epi8(pick, lastOpaque);
                const __m128i shown =
                    second ? _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                              second + static_cast<ptrdiff_t>(r) * secondStride + 4 * q)),
                                          under)
                           : seeColour;
                c = _mm_or_si128(_mm_and_si128(through, shown), _mm_andnot_si128(through, c));
            }
            values[q] = c;
        }
        uint32_t* to = dst + static_cast<ptrdiff_t>(r) * stride;
        if (blendTop &&
            !NoTopBytes(_mm_or_si128(_mm_or_si128(values[0], values[1]), _mm_or_si128(values[2], values[3])))) {
            alignas(16) uint32_t row[16];
            for (int q = 0; q < 4; ++q) {
                _mm_store_si128(reinterpret_cast<__m128i*>(row + 4 * q), values[q]);
            }
            PutRow(to, row, true);
            continue;
        }
        for (int q = 0; q < 4; ++q) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4 * q), values[q]);
        }
    }
}

// PaintBySsse3 eight pixels at a time for the kinds of up to four slots,
// the many text tiles: their table stands in both 16-byte lanes, since byte
// shuffles pick within a lane.
template <int Group, bool Through>
__attribute__((target("avx2"))) void PaintByAvx2(const uint32_t* words, const uint32_t (&colour)[16], int seeThrough,
                                                 bool blendTop, const uint32_t* second, int secondStride,
                                                 uint32_t* dst, int stride)
{
    static_assert(Group <= 2, "one table of four slot colours");
    const __m256i table = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(colour)));
    const __m256i lastOpaque = _mm256_set1_epi8(static_cast<char>(4 * seeThrough - 1));
    const __m256i under = _mm256_set1_epi32(Through ? static_cast<int>(colour[seeThrough] & 0xFF000000u) : 0);
    const __m256i seeColour = _mm256_set1_epi32(Through ? static_cast<int>(colour[seeThrough]) : 0);
    const __m256i top = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    for (int r = 0; r < kSide; ++r) {
        __m256i values[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i pick =
                _mm256_set_m128i(QuadPicks<Group>(words, r, 2 * h + 1), QuadPicks<Group>(words, r, 2 * h));
            __m256i c = _mm256_shuffle_epi8(table, pick);
            if constexpr (Through) {
                const __m256i through = _mm256_cmpgt_epi8(pick, lastOpaque);
                const __m256i shown =
                    second ? _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                                 second + static_cast<ptrdiff_t>(r) * secondStride + 8 * h)),
                                             under)
                           : seeColour;
                c = _mm256_blendv_epi8(c, shown, through);
            }
            values[h] = c;
        }
        uint32_t* to = dst + static_cast<ptrdiff_t>(r) * stride;
        if (blendTop && !_mm256_testz_si256(_mm256_or_si256(values[0], values[1]), top)) {
            alignas(32) uint32_t row[16];
            _mm256_store_si256(reinterpret_cast<__m256i*>(row), values[0]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(row + 8), values[1]);
            PutRow(to, row, true);
            continue;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), values[0]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 8), values[1]);
    }
}

#endif

}  // namespace

template <int Group>
void PaletteTile<Group>::CopyOutWhole(uint32_t* dst, int stride, const uint32_t* second, int secondStride) const
{
    uint32_t colour[16] = {};
    std::memcpy(colour, mSlots.colour, sizeof mSlots.colour);
#if defined(__x86_64__) || defined(__i386__)
    if (HasSsse3() && (mSeeThroughSlot < 0 || mSeeThroughSlot == kSlots - 1)) {
        // A blend is needed only where a shown value may have a top byte.
        bool blendTop = false;
        for (int slot = 0; slot < kSlots; ++slot) {
            blendTop = blendTop || (slot != mSeeThroughSlot && (colour[slot] >> 24) != 0);
        }
        blendTop = second && (blendTop || mSeeThroughSlot >= 0);
        if constexpr (Group <= 2) {
            if (SimdLevel() >= Simd::Avx2) {
                if (mSeeThroughSlot >= 0) {
                    PaintByAvx2<Group, true>(mPixels, colour, mSeeThroughSlot, blendTop, second, secondStride, dst,
                                             stride);
                } else {
                    PaintByAvx2<Group, false>(mPixels, colour, kSlots, blendTop, second, secondStride, dst, stride);
                }
                return;
            }
        }
        if (mSeeThroughSlot >= 0) {
            PaintBySsse3<Group, true>(mPixels, colour, mSeeThroughSlot, blendTop, second, secondStride, dst, stride);
        } else {
            PaintBySsse3<Group, false>(mPixels, colour, kSlots, blendTop, second, secondStride, dst, stride);
        }
        return;
    }
#endif
    uint8_t slots[256];
    SlotBytes(kIdentity, slots);
    for (int r = 0; r < kSide; ++r) {
        uint32_t values[16];
        for (int c = 0; c < kSide; ++c) {
            const int slot = slots[r * kSide + c];
            values[c] = slot == mSeeThroughSlot && second
                            ? (colour[slot] & 0xFF000000u) | second[static_cast<ptrdiff_t>(r) * secondStride + c]
                            : colour[slot];
        }
        PutRow(dst + static_cast<ptrdiff_t>(r) * stride, values, second != nullptr);
    }
}

template <int Group>
void PaletteTile<Group>::CopyOut(uint32_t* dst, int stride, const Mask& mask, const hx::ColorFilter&) const
{
    if (mask.IsFull()) {
        CopyOutWhole(dst, stride, nullptr, 0);
        return;
    }
    ForEachPixel(mask, [&](int n, int c, int r) { dst[r * stride + c] = mSlots.colour[GetSlot(n)]; });
}

template <int Group>
void PaletteTile<Group>::CopyOut(uint32_t* dst, int stride, const uint32_t* second, int secondStride,
                                 const Mask& mask, const hx::ColorFilter& filter) const
{
    const Filter apply(filter);
    if (apply.IsNeutral() && mask.IsFull()) {
        CopyOutWhole(dst, stride, second, secondStride);
        return;
    }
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
    // Straight into the buffer's new bytes when they lie in one piece.
    out.push_back(256u);
    hx::mem::MemoryAtomList::iterator at = out.end();
    at -= 256;
    if (at.available() >= 256) {
        IndexBytes(at.data());
        return;
    }
    uint8_t bytes[256];
    IndexBytes(bytes);
    at.write(bytes, sizeof bytes);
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

template <int Group>
hx::ErrorID PaletteTile<Group>::Deserialize(hx::mem::MemoryAtomList& in, const std::vector<uint32_t>& palette)
{
    // Read in place when the bytes lie in one piece.
    uint8_t copy[256];
    const uint8_t* bytes = copy;
    const hx::mem::MemoryAtomList::iterator front = in.begin();
    if (in.size() >= 256 && front.available() >= 256) {
        bytes = front.data();
    } else if (!in.copy_front(copy, sizeof copy)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "palette tile needs 256 bytes, " << in.size() << " left";
        return hx::sl_DataContentError;
    }
    const hx::ErrorID result = Read(bytes, palette);
    if (result == hx::NoError) {
        in.pop_front(256);
    }
    return result;
}

// The tile changes only when all 256 bytes fit its kind.
template <int Group>
hx::ErrorID PaletteTile<Group>::Read(const uint8_t* bytes, const std::vector<uint32_t>& palette)
{
    Decoded decoded;
    const hx::ErrorID result = Decode(bytes, decoded);
    if (result == hx::NoError) {
        Take(decoded, palette);
    }
    return result;
}

// Slots follow the order in which indices first occur; 253 takes the last
// slot.
template <int Group>
hx::ErrorID PaletteTile<Group>::Decode(const uint8_t* bytes, Decoded& to)
{
    std::memset(to.values, 0, sizeof to.values);
    to.colours = 0;
    to.seeThrough = false;
#if defined(__x86_64__) || defined(__i386__)
    // Sixteen slots would take up to sixteen passes over the tile: there the
    // careful path is quicker than the passes.
    const Simd level = SimdLevel();
    bool fast = false;
    if constexpr (kBits == 1) {
        // a second pass would fail where this one did
        if (level == Simd::Avx512) {
            fast = PackTwoByAvx512(bytes, to.values, to.colours, to.packed);
        } else if (level == Simd::Avx2) {
            fast = PackTwoByAvx2(bytes, to.values, to.colours, to.packed);
        } else if (level != Simd::Baseline) {
            fast = PackBySsse3<kBits>(bytes, to.values, to.colours, to.packed);
        }
    } else if (level == Simd::Avx512) {
        fast = PackByLowBitsAvx512<kBits>(bytes, to.values, to.colours, to.packed);
    } else {
        fast = level >= Simd::Avx2 && PackByLowBitsAvx2<kBits>(bytes, to.values, to.colours, to.packed);
    }
    if constexpr (kBits == 2) {
        fast = fast || (level != Simd::Baseline &&
                                (level >= Simd::Avx2 ? PackByAvx2<kBits>(bytes, to.values, to.colours, to.packed)
                                                     : PackBySsse3<kBits>(bytes, to.values, to.colours, to.packed)));
    }
    if (fast) {
        return hx::NoError;
    }
#endif
    uint8_t slotOf[256];
    std::memset(slotOf, 0xFF, sizeof slotOf);
    const char* fault = nullptr;
    auto assign = [&](uint8_t x) -> uint8_t {
        uint8_t slot;
        if (x >= kPaletteSize) {
            fault = "names palette index 255";
            return 0;
        }
        if (x == kSeeThroughIndex) {
            slot = kSlots - 1;
            to.seeThrough = true;
        } else if (to.colours < kSlots) {
            slot = static_cast<uint8_t>(to.colours++);
        } else {
            fault = "names more palette indices than its slots";
            return 0;
        }
        if (to.seeThrough && to.colours > kSlots - 1) {
            fault = "names more palette indices than its slots";
        }
        slotOf[x] = slot;
        to.values[slot] = x;
        return slot;
    };
    constexpr int kPerWord = 32 / kBits;
    for (int w = 0; w < kWords; ++w) {
        uint32_t word = 0;
        for (int j = 0; j < kPerWord; ++j) {
            const uint8_t x = bytes[w * kPerWord + j];
            uint32_t slot = slotOf[x];
            if (slot == 0xFF) [[unlikely]] {
                slot = assign(x);
                if (fault) {
                    hx::FullLog(hx::LogError) << HX_LOG_POS << "palette tile of group " << Group << " " << fault;
                    return hx::sl_DataContentError;
                }
            }
            word = word << kBits | slot;
        }
        to.packed[w] = word;
    }
    return hx::NoError;
}

template <int Group>
void PaletteTile<Group>::Take(const Decoded& from, const std::vector<uint32_t>& palette)
{
    if (mPaletteClouds) {
        mSlots.Release(*mPaletteClouds, mColorCount, mPending);
        mPaletteClouds = nullptr;
    }
    mPending = false;
    // A fresh set of slots, coloured from the palette below.
    mSlots = PaletteSlots<kSlots>();
    for (int s = 0; s < kSlots; ++s) {
        mSlots.index[s] = from.values[s];
    }
    std::memcpy(mPixels, from.packed, sizeof mPixels);
    mColorCount = from.colours;
    mSeeThroughSlot = from.seeThrough ? kSlots - 1 : -1;
    mSlots.Update(palette, mColorCount, mSeeThroughSlot);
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
