#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Rows of 32-bit pixels compared and copied by their colour bytes alone:
// screen memory leaves the top byte undefined, while copies of the screen
// keep it 0. Both run at the speed of memcmp and memcpy, as they sit on the
// screen-polling path.

namespace hx::pixel {

inline constexpr uint32_t kColourBits = 0x00FFFFFFu;

// Whether the n pixels of a and b have the same colours.
inline bool SameColours(const uint32_t* a, const uint32_t* b, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi32(static_cast<int>(kColourBits));
    // Sixteen pixels a step, one test for all four vectors.
    for (; i + 16 <= n; i += 16) {
        const auto* pa = reinterpret_cast<const __m128i*>(a + i);
        const auto* pb = reinterpret_cast<const __m128i*>(b + i);
        const __m128i d0 = _mm_xor_si128(_mm_loadu_si128(pa), _mm_loadu_si128(pb));
        const __m128i d1 = _mm_xor_si128(_mm_loadu_si128(pa + 1), _mm_loadu_si128(pb + 1));
        const __m128i d2 = _mm_xor_si128(_mm_loadu_si128(pa + 2), _mm_loadu_si128(pb + 2));
        const __m128i d3 = _mm_xor_si128(_mm_loadu_si128(pa + 3), _mm_loadu_si128(pb + 3));
        const __m128i any = _mm_and_si128(_mm_or_si128(_mm_or_si128(d0, d1), _mm_or_si128(d2, d3)), mask);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) != 0xFFFF) {
            return false;
        }
    }
#endif
    uint32_t any = 0;
    for (; i < n; ++i) {
        any |= a[i] ^ b[i];
    }
    return (any & kColourBits) == 0;
}

// Copies n pixels from src to dst with the top byte 0.
inline void CopyColours(uint32_t* dst, const uint32_t* src, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi32(static_cast<int>(kColourBits));
    for (; i + 4 <= n; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_and_si128(p, mask));
    }
#endif
    for (; i < n; ++i) {
        dst[i] = src[i] & kColourBits;
    }
}

}  // namespace hx::pixel
