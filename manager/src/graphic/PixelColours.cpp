#include "graphic/PixelColours.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HX_PIXEL_X86 1
#endif

namespace hx::pixel {

namespace {

bool SameColoursTail(const uint32_t* a, const uint32_t* b, size_t n)
{
    uint32_t any = 0;
    for (size_t i = 0; i < n; ++i) {
        any |= a[i] ^ b[i];
    }
    return (any & kColourBits) == 0;
}

#if defined(HX_PIXEL_X86)
bool Supports(bool (*check)())
{
    __builtin_cpu_init();
    return check();
}

const bool gHasAvx2 = Supports([] { return __builtin_cpu_supports("avx2") != 0; });
const bool gHasAvx512 = Supports([] { return __builtin_cpu_supports("avx512f") != 0; });
#endif

}  // namespace

bool HasAvx2()
{
#if defined(HX_PIXEL_X86)
    return gHasAvx2;
#else
    return false;
#endif
}

bool HasAvx512()
{
#if defined(HX_PIXEL_X86)
    return gHasAvx512;
#else
    return false;
#endif
}

bool SameColoursBaseline(const uint32_t* a, const uint32_t* b, size_t n)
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
    return SameColoursTail(a + i, b + i, n - i);
}

#if defined(HX_PIXEL_X86)
__attribute__((target("avx2"))) bool SameColoursAvx2(const uint32_t* a, const uint32_t* b, size_t n)
{
    size_t i = 0;
    const __m256i mask = _mm256_set1_epi32(static_cast<int>(kColourBits));
    // Thirty-two pixels a step, one test for all four vectors.
    for (; i + 32 <= n; i += 32) {
        const auto* pa = reinterpret_cast<const __m256i*>(a + i);
        const auto* pb = reinterpret_cast<const __m256i*>(b + i);
        const __m256i d0 = _mm256_xor_si256(_mm256_loadu_si256(pa), _mm256_loadu_si256(pb));
        const __m256i d1 = _mm256_xor_si256(_mm256_loadu_si256(pa + 1), _mm256_loadu_si256(pb + 1));
        const __m256i d2 = _mm256_xor_si256(_mm256_loadu_si256(pa + 2), _mm256_loadu_si256(pb + 2));
        const __m256i d3 = _mm256_xor_si256(_mm256_loadu_si256(pa + 3), _mm256_loadu_si256(pb + 3));
        const __m256i any = _mm256_or_si256(_mm256_or_si256(d0, d1), _mm256_or_si256(d2, d3));
        if (!_mm256_testz_si256(any, mask)) {
            return false;
        }
    }
    return SameColoursBaseline(a + i, b + i, n - i);
}

__attribute__((target("avx512f"))) bool SameColoursAvx512(const uint32_t* a, const uint32_t* b, size_t n)
{
    size_t i = 0;
    const __m512i mask = _mm512_set1_epi32(static_cast<int>(kColourBits));
    // Sixty-four pixels a step, one test for all four vectors.
    for (; i + 64 <= n; i += 64) {
        const auto* pa = reinterpret_cast<const __m512i*>(a + i);
        const auto* pb = reinterpret_cast<const __m512i*>(b + i);
        const __m512i d0 = _mm512_xor_si512(_mm512_loadu_si512(pa), _mm512_loadu_si512(pb));
        const __m512i d1 = _mm512_xor_si512(_mm512_loadu_si512(pa + 1), _mm512_loadu_si512(pb + 1));
        const __m512i d2 = _mm512_xor_si512(_mm512_loadu_si512(pa + 2), _mm512_loadu_si512(pb + 2));
        const __m512i d3 = _mm512_xor_si512(_mm512_loadu_si512(pa + 3), _mm512_loadu_si512(pb + 3));
        if (_mm512_test_epi32_mask(_mm512_or_si512(_mm512_or_si512(d0, d1), _mm512_or_si512(d2, d3)), mask)) {
            return false;
        }
    }
    return SameColoursAvx2(a + i, b + i, n - i);
}
#else
bool SameColoursAvx2(const uint32_t* a, const uint32_t* b, size_t n)
{
    return SameColoursBaseline(a, b, n);
}

bool SameColoursAvx512(const uint32_t* a, const uint32_t* b, size_t n)
{
    return SameColoursBaseline(a, b, n);
}
#endif

bool SameColours(const uint32_t* a, const uint32_t* b, size_t n)
{
    if (HasAvx512()) {
        return SameColoursAvx512(a, b, n);
    }
    return HasAvx2() ? SameColoursAvx2(a, b, n) : SameColoursBaseline(a, b, n);
}

void CopyColours(uint32_t* dst, const uint32_t* src, size_t n)
{
    // Plain enough for the compiler to vectorise.
    for (size_t i = 0; i < n; ++i) {
        dst[i] = src[i] & kColourBits;
    }
}

}  // namespace hx::pixel
