#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bitmap_compression/PixelMask.h"
#include "graphic/ColorFilter.h"

// Pixel helpers that every tile kind shares: the colour filter and blend of
// the painters, whole-tile copies and fills, and walks over the pixels of a
// mask.
namespace service_layer::bmp_processing::tile_pixels {

using Mask = PixelMask<16, 16>;
inline constexpr int kSide = 16;
inline constexpr int kPixels = 256;

// Tiles lie scattered in memory, beyond the reach of the processor's own
// prefetching: the layer walks fetch the tiles a few positions ahead while
// they work on one. None is allowed.
inline void PrefetchObject(const void* object, size_t bytes, bool forWriting = false)
{
    if (!object) {
        return;
    }
    // One loop per kind of fetch: with the choice inside the loop, GCC 12
    // drops the whole loop once the function is inlined.
    const char* at = static_cast<const char*>(object);
    if (forWriting) {
        for (size_t line = 0; line < bytes + 63; line += 64) {
            __builtin_prefetch(at + line, 1);
        }
        return;
    }
    for (size_t line = 0; line < bytes + 63; line += 64) {
        __builtin_prefetch(at + line, 0);
    }
}

// The widest vector instructions the painters use. The build targets plain
// x86-64, so the wider paths are chosen once from what the processor has:
// painting is bound by its stores to the destination, and 32-byte stores
// need half as many as 16-byte ones. Avx512 (with its byte, word and byte
// permute instructions, which the palette tiles use) includes Avx2: the
// paths without a 512-bit form take that.
enum class Simd { Baseline, Ssse3, Avx2, Avx512 };
// Set at start-up (Baseline until then); read through SimdLevel.
extern std::atomic<Simd> gSimdLevel;
inline Simd SimdLevel()
{
    return gSimdLevel.load(std::memory_order_relaxed);
}
// Test hook: the painters use at most widest (and never more than the
// processor has), so that every path can be held against the plain one.
void LimitSimd(Simd widest);

// Bit k of a 16-bit value to bit 2k: two bit planes of sixteen pixels
// interleaved into their 2-bit codes.
constexpr uint32_t SpreadBits(uint32_t x)
{
    x = (x | x << 8) & 0x00FF00FFu;
    x = (x | x << 4) & 0x0F0F0F0Fu;
    x = (x | x << 2) & 0x33333333u;
    return (x | x << 1) & 0x55555555u;
}

// Copies 16 rows of 16 pixels from src (rows 16 apart) to dst, and sets
// all 16 x 16 pixels of dst to colour; the painters call these for every
// whole tile, so the choice of width is made inline.
void CopyWholeTileByBaseline(uint32_t* dst, int stride, const uint32_t* src);
void CopyWholeTileByAvx2(uint32_t* dst, int stride, const uint32_t* src);
void FillWholeTileByBaseline(uint32_t* dst, int stride, uint32_t colour);
void FillWholeTileByAvx2(uint32_t* dst, int stride, uint32_t colour);

inline void CopyWholeTile(uint32_t* dst, int stride, const uint32_t* src)
{
    SimdLevel() >= Simd::Avx2 ? CopyWholeTileByAvx2(dst, stride, src) : CopyWholeTileByBaseline(dst, stride, src);
}

inline void FillWholeTile(uint32_t* dst, int stride, uint32_t colour)
{
    SimdLevel() >= Simd::Avx2 ? FillWholeTileByAvx2(dst, stride, colour) : FillWholeTileByBaseline(dst, stride, colour);
}

// The filter of the painters: per byte, offset added and clamped to 0..255,
// then scaled by the 8.8 factor and clamped to 255. The flags are not read.
class Filter {
public:
    explicit Filter(const hx::ColorFilter& f) : mFilter(f)
    {
        mNeutral = true;
        for (int k = 0; k < 4; ++k) {
            mNeutral = mNeutral && f.offset[k] == 0 && f.factor[k] == 256;
        }
    }
    uint32_t operator()(uint32_t s) const
    {
        if (mNeutral) {
            return s;
        }
        uint32_t out = 0;
        for (int k = 0; k < 4; ++k) {
            int v = static_cast<int>((s >> (8 * k)) & 0xFF) + mFilter.offset[k];
            v = v < 0 ? 0 : (v > 255 ? 255 : v);
            const uint32_t w = (static_cast<uint32_t>(v) * mFilter.factor[k]) >> 8;
            out |= (w > 255 ? 255 : w) << (8 * k);
        }
        return out;
    }
    // Offsets 0 and factors 1.0: every value stays as it is.
    bool IsNeutral() const { return mNeutral; }

private:
    const hx::ColorFilter& mFilter;
    bool mNeutral;
};

// The filtered value's top byte t weights the destination: t = 0 replaces
// it, otherwise each channel becomes (F x (255 - t) + D x t) >> 8 with top
// byte 0.
inline uint32_t Blend(uint32_t f, uint32_t d)
{
    const uint32_t t = f >> 24;
    if (t == 0) {
        return f;
    }
    const uint32_t w = 255 - t;
    const uint32_t rb = (((f & 0x00FF00FFu) * w + (d & 0x00FF00FFu) * t) >> 8) & 0x00FF00FFu;
    const uint32_t g = (((f & 0x0000FF00u) * w + (d & 0x0000FF00u) * t) >> 8) & 0x0000FF00u;
    return rb | g;
}

#if defined(__SSE2__)
// None of the four values has a top byte.
inline bool NoTopBytes(__m128i values)
{
    const __m128i top = _mm_and_si128(values, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(top, _mm_setzero_si128())) == 0xFFFF;
}
#endif

// Copies a row of 16 values that have no top byte and answers true;
// answers false, copying nothing, when one has (a blend must weigh it).
inline bool CopyRowWithoutTopBytes(uint32_t* to, const uint32_t* from)
{
#if defined(__SSE2__)
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 8));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 12));
    const __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    if (!NoTopBytes(all)) {
        return false;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 12), d);
    return true;
#else
    uint32_t all = 0;
    for (int i = 0; i < kSide; ++i) {
        all |= from[i];
    }
    if ((all >> 24) != 0) {
        return false;
    }
    std::memcpy(to, from, kSide * sizeof(uint32_t));
    return true;
#endif
}

// Calls visit(n, column, row) for every pixel of the mask, rows top to
// bottom; a full mask visits all 256 without reading bits.
template <class Visit>
void ForEachPixel(const Mask& mask, Visit visit)
{
    if (mask.IsFull()) {
        for (int n = 0; n < kPixels; ++n) {
            visit(n, n & 15, n >> 4);
        }
        return;
    }
    for (int word = 0; word < Mask::kWords; ++word) {
        for (uint32_t bits = mask.mBits[word]; bits != 0; bits &= bits - 1) {
            const int n = word * 32 + std::countr_zero(bits);
            visit(n, n & 15, n >> 4);
        }
    }
}

}  // namespace service_layer::bmp_processing::tile_pixels
