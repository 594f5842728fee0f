#include "graphic/PixelColours.h"

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HX_PIXEL_X86 1
#endif

namespace hx::pixel {

namespace {

bool SameTail(const uint32_t* a, const uint32_t* b, size_t n)
{
    uint32_t any = 0;
    for (size_t i = 0; i < n; ++i) {
        any |= a[i] ^ b[i];
    }
    return (any & kColourBits) == 0;
}

// Each row kernel takes wide steps with one test for several vectors, then
// single vectors, then what is left.
inline bool SameRowBaseline(const uint32_t* a, const uint32_t* b, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi32(static_cast<int>(kColourBits));
    const auto differ = [&](__m128i any) {
        return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, mask), _mm_setzero_si128())) != 0xFFFF;
    };
    const auto xorAt = [&](size_t at) {
        return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
    };
    for (; i + 16 <= n; i += 16) {
        if (differ(_mm_or_si128(_mm_or_si128(xorAt(i), xorAt(i + 4)), _mm_or_si128(xorAt(i + 8), xorAt(i + 12))))) {
            return false;
        }
    }
    for (; i + 4 <= n; i += 4) {
        if (differ(xorAt(i))) {
            return false;
        }
    }
#endif
    return SameTail(a + i, b + i, n - i);
}

#if defined(HX_PIXEL_X86)
__attribute__((target("avx2"))) inline bool SameRowAvx2(const uint32_t* a, const uint32_t* b, size_t n)
{
    size_t i = 0;
    const __m256i mask = _mm256_set1_epi32(static_cast<int>(kColourBits));
    const auto xorAt = [&](size_t at) __attribute__((target("avx2"))) {
        return _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + at)),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + at)));
    };
    for (; i + 32 <= n; i += 32) {
        const __m256i any =
            _mm256_or_si256(_mm256_or_si256(xorAt(i), xorAt(i + 8)), _mm256_or_si256(xorAt(i + 16), xorAt(i + 24)));
        if (!_mm256_testz_si256(any, mask)) {
            return false;
        }
    }
    for (; i + 8 <= n; i += 8) {
        if (!_mm256_testz_si256(xorAt(i), mask)) {
            return false;
        }
    }
    return SameTail(a + i, b + i, n - i);
}

__attribute__((target("avx512f"))) inline bool SameRowAvx512(const uint32_t* a, const uint32_t* b, size_t n)
{
    size_t i = 0;
    const __m512i mask = _mm512_set1_epi32(static_cast<int>(kColourBits));
    const auto xorAt = [&](size_t at) __attribute__((target("avx512f"))) {
        return _mm512_xor_si512(_mm512_loadu_si512(a + at), _mm512_loadu_si512(b + at));
    };
    // A vector across two cache lines costs two loads. The pixels up to a's
    // next line go first through a load mask, so that a's vectors each lie
    // in one line, and b's too where b shares a's place in its line, as a
    // copy of the screen with the screen's row length does.
    if (const size_t past = (reinterpret_cast<uintptr_t>(a) / sizeof(uint32_t)) % 16; past != 0) {
        const size_t head = std::min(16 - past, n);
        const auto lanes = static_cast<__mmask16>((1u << head) - 1);
        const __m512i d = _mm512_xor_si512(_mm512_maskz_loadu_epi32(lanes, a), _mm512_maskz_loadu_epi32(lanes, b));
        if (_mm512_test_epi32_mask(d, mask)) {
            return false;
        }
        i = head;
    }
    for (; i + 64 <= n; i += 64) {
        const __m512i any =
            _mm512_or_si512(_mm512_or_si512(xorAt(i), xorAt(i + 16)), _mm512_or_si512(xorAt(i + 32), xorAt(i + 48)));
        if (_mm512_test_epi32_mask(any, mask)) {
            return false;
        }
    }
    for (; i + 16 <= n; i += 16) {
        if (_mm512_test_epi32_mask(xorAt(i), mask)) {
            return false;
        }
    }
    if (i == n) {
        return true;
    }
    // The last pixels through a load mask: nothing beyond the row is read.
    const auto last = static_cast<__mmask16>((1u << (n - i)) - 1);
    const __m512i d = _mm512_xor_si512(_mm512_maskz_loadu_epi32(last, a + i), _mm512_maskz_loadu_epi32(last, b + i));
    return _mm512_test_epi32_mask(d, mask) == 0;
}

// Rows narrower than this (a tile's, a character's) are compared several at
// a time with one test per group: a test per row would cost as much as its
// loads. About 8 vectors go into one test.
constexpr size_t kNarrow = 64;

__attribute__((target("avx2"))) bool SameNarrowAvx2(const uint32_t* a, size_t strideA, const uint32_t* b,
                                                    size_t strideB, size_t width, size_t rows)
{
    if (width == 0) {
        return true;
    }
    const size_t full = width / 8 * 8;
    const size_t left = width - full;
    // Lanes below the count load, the others read nothing and stay 0.
    const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(left)),
                                             _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i mask = _mm256_set1_epi32(static_cast<int>(kColourBits));
    const size_t group = std::max<size_t>(1, 8 / ((width + 7) / 8));
    for (size_t y = 0; y < rows;) {
        __m256i any = _mm256_setzero_si256();
        for (const size_t end = std::min(rows, y + group); y < end; ++y) {
            const uint32_t* rowA = a + y * strideA;
            const uint32_t* rowB = b + y * strideB;
            for (size_t i = 0; i < full; i += 8) {
                const __m256i fromA = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowA + i));
                const __m256i fromB = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowB + i));
                any = _mm256_or_si256(any, _mm256_xor_si256(fromA, fromB));
            }
            if (left) {
                any = _mm256_or_si256(
                    any, _mm256_xor_si256(_mm256_maskload_epi32(reinterpret_cast<const int*>(rowA + full), lanes),
                                          _mm256_maskload_epi32(reinterpret_cast<const int*>(rowB + full), lanes)));
            }
        }
        if (!_mm256_testz_si256(any, mask)) {
            return false;
        }
    }
    return true;
}

// vectors: 16-pixel vectors per row; the last one goes through tail, a load
// mask, unless the rows fill their vectors.
template <size_t vectors, bool masked>
__attribute__((target("avx512f"))) inline __m512i XorRowAvx512(__m512i any, const uint32_t* a, const uint32_t* b,
                                                               __mmask16 tail)
{
    // 0xF6: any | (a ^ b) in one step.
    for (size_t i = 0; i + 1 < vectors; ++i) {
        any = _mm512_ternarylogic_epi32(any, _mm512_loadu_si512(a + 16 * i), _mm512_loadu_si512(b + 16 * i), 0xF6);
    }
    constexpr size_t at = 16 * (vectors - 1);
    if constexpr (masked) {
        return _mm512_ternarylogic_epi32(any, _mm512_maskz_loadu_epi32(tail, a + at),
                                         _mm512_maskz_loadu_epi32(tail, b + at), 0xF6);
    } else {
        return _mm512_ternarylogic_epi32(any, _mm512_loadu_si512(a + at), _mm512_loadu_si512(b + at), 0xF6);
    }
}

template <size_t vectors, bool masked>
__attribute__((target("avx512f"))) bool SameNarrowAvx512(const uint32_t* a, size_t strideA, const uint32_t* b,
                                                         size_t strideB, size_t width, size_t rows)
{
    constexpr size_t group = 8 / vectors;
    const auto tail = static_cast<__mmask16>(0xFFFFu >> (16 * vectors - width));
    const __m512i mask = _mm512_set1_epi32(static_cast<int>(kColourBits));
    size_t y = 0;
    for (; y + group <= rows; y += group) {
        __m512i any = _mm512_setzero_si512();
        for (size_t k = 0; k < group; ++k) {
            any = XorRowAvx512<vectors, masked>(any, a + (y + k) * strideA, b + (y + k) * strideB, tail);
        }
        if (_mm512_test_epi32_mask(any, mask)) {
            return false;
        }
    }
    __m512i any = _mm512_setzero_si512();
    for (; y < rows; ++y) {
        any = XorRowAvx512<vectors, masked>(any, a + y * strideA, b + y * strideB, tail);
    }
    return _mm512_test_epi32_mask(any, mask) == 0;
}

template <size_t vectors>
__attribute__((target("avx512f"))) bool SameNarrowAvx512(const uint32_t* a, size_t strideA, const uint32_t* b,
                                                         size_t strideB, size_t width, size_t rows)
{
    return width == 16 * vectors ? SameNarrowAvx512<vectors, false>(a, strideA, b, strideB, width, rows)
                                 : SameNarrowAvx512<vectors, true>(a, strideA, b, strideB, width, rows);
}

__attribute__((target("avx512f"))) bool SameNarrowAvx512(const uint32_t* a, size_t strideA, const uint32_t* b,
                                                         size_t strideB, size_t width, size_t rows)
{
    switch ((width + 15) / 16) {
    case 0:
        return true;
    case 1:
        return SameNarrowAvx512<1>(a, strideA, b, strideB, width, rows);
    case 2:
        return SameNarrowAvx512<2>(a, strideA, b, strideB, width, rows);
    case 3:
        return SameNarrowAvx512<3>(a, strideA, b, strideB, width, rows);
    default:
        return SameNarrowAvx512<4>(a, strideA, b, strideB, width, rows);
    }
}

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

bool SameColoursBaseline(const uint32_t* a, size_t strideA, const uint32_t* b, size_t strideB, size_t width,
                         size_t rows)
{
    for (size_t y = 0; y < rows; ++y) {
        if (!SameRowBaseline(a + y * strideA, b + y * strideB, width)) {
            return false;
        }
    }
    return true;
}

#if defined(HX_PIXEL_X86)
__attribute__((target("avx2"))) bool SameColoursAvx2(const uint32_t* a, size_t strideA, const uint32_t* b,
                                                     size_t strideB, size_t width, size_t rows)
{
    if (width < kNarrow) {
        return SameNarrowAvx2(a, strideA, b, strideB, width, rows);
    }
    for (size_t y = 0; y < rows; ++y) {
        if (!SameRowAvx2(a + y * strideA, b + y * strideB, width)) {
            return false;
        }
    }
    return true;
}

__attribute__((target("avx512f"))) bool SameColoursAvx512(const uint32_t* a, size_t strideA, const uint32_t* b,
                                                          size_t strideB, size_t width, size_t rows)
{
    if (width < kNarrow) {
        return SameNarrowAvx512(a, strideA, b, strideB, width, rows);
    }
    for (size_t y = 0; y < rows; ++y) {
        if (!SameRowAvx512(a + y * strideA, b + y * strideB, width)) {
            return false;
        }
    }
    return true;
}
#else
bool SameColoursAvx2(const uint32_t* a, size_t strideA, const uint32_t* b, size_t strideB, size_t width, size_t rows)
{
    return SameColoursBaseline(a, strideA, b, strideB, width, rows);
}

bool SameColoursAvx512(const uint32_t* a, size_t strideA, const uint32_t* b, size_t strideB, size_t width,
                       size_t rows)
{
    return SameColoursBaseline(a, strideA, b, strideB, width, rows);
}
#endif

bool SameColours(const uint32_t* a, size_t strideA, const uint32_t* b, size_t strideB, size_t width, size_t rows)
{
    if (HasAvx512()) {
        return SameColoursAvx512(a, strideA, b, strideB, width, rows);
    }
    if (HasAvx2()) {
        return SameColoursAvx2(a, strideA, b, strideB, width, rows);
    }
    return SameColoursBaseline(a, strideA, b, strideB, width, rows);
}

void CopyColours(uint32_t* dst, const uint32_t* src, size_t n)
{
    // Plain enough for the compiler to vectorise.
    for (size_t i = 0; i < n; ++i) {
        dst[i] = src[i] & kColourBits;
    }
}

}  // namespace hx::pixel
