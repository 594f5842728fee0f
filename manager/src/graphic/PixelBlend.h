#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The per-channel mix of the blits: ch = (S.ch x w + D.ch x (255 - w)) >> 8
// for blue, green and red, top byte 0. No channel sum exceeds 255 x 255, so
// the channels never carry into each other and may be mixed side by side.

namespace hx::pixel {

inline uint32_t Mix(uint32_t s, uint32_t d, uint32_t w)
{
    const uint32_t wd = 255 - w;
    const uint32_t rb = (((s & 0x00FF00FFu) * w + (d & 0x00FF00FFu) * wd) >> 8) & 0x00FF00FFu;
    const uint32_t g = (((s & 0x0000FF00u) * w + (d & 0x0000FF00u) * wd) >> 8) & 0x0000FF00u;
    return rb | g;
}

// Mixes n source pixels onto dst, each weighted by its top byte read as
// opacity (opacity true) or as transparency.
inline void BlendRow(uint32_t* dst, const uint32_t* src, int n, bool opacity)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i ff = _mm_set1_epi16(0xFF);
    const __m128i colourMask = _mm_set1_epi32(0x00FFFFFF);
    // the top byte, in all four 16-bit lanes of its pixel
    auto weights = [&](__m128i pixels16) {
        const __m128i top = _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels16, 0xFF), 0xFF);
        return opacity ? top : _mm_xor_si128(top, ff);
    };
    auto mix = [&](__m128i s16, __m128i d16) {
        const __m128i ws = weights(s16);
        const __m128i wd = _mm_xor_si128(ws, ff);
        return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(s16, ws), _mm_mullo_epi16(d16, wd)), 8);
    };
    for (; i + 4 <= n; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i lo = mix(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
        const __m128i hi = mix(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_and_si128(_mm_packus_epi16(lo, hi), colourMask));
    }
#endif
    for (; i < n; ++i) {
        const uint32_t a = src[i] >> 24;
        dst[i] = Mix(src[i], dst[i], opacity ? a : 255 - a);
    }
}

}  // namespace hx::pixel
