#include "bitmap_compression/TilePixels.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace service_layer::bmp_processing::tile_pixels {

namespace {

Simd ProcessorSimd()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi")) {
        return Simd::Avx512;
    }
    if (__builtin_cpu_supports("avx2")) {
        return Simd::Avx2;
    }
    if (__builtin_cpu_supports("ssse3")) {
        return Simd::Ssse3;
    }
#endif
    return Simd::Baseline;
}

}  // namespace

// Painters that run before this is set up take the baseline paths.
std::atomic<Simd> gSimdLevel{ProcessorSimd()};

void LimitSimd(Simd widest)
{
    gSimdLevel.store(std::min(widest, ProcessorSimd()), std::memory_order_relaxed);
}

void CopyWholeTileByBaseline(uint32_t* dst, int stride, const uint32_t* src)
{
    for (int r = 0; r < kSide; ++r) {
        std::memcpy(dst + static_cast<ptrdiff_t>(r) * stride, src + r * kSide, kSide * sizeof(uint32_t));
    }
}

void FillWholeTileByBaseline(uint32_t* dst, int stride, uint32_t colour)
{
#if defined(__SSE2__)
    const __m128i four = _mm_set1_epi32(static_cast<int>(colour));
    for (int r = 0; r < kSide; ++r) {
        __m128i* row = reinterpret_cast<__m128i*>(dst + static_cast<ptrdiff_t>(r) * stride);
        _mm_storeu_si128(row, four);
        _mm_storeu_si128(row + 1, four);
        _mm_storeu_si128(row + 2, four);
        _mm_storeu_si128(row + 3, four);
    }
#else
    for (int r = 0; r < kSide; ++r) {
        std::fill_n(dst + static_cast<ptrdiff_t>(r) * stride, kSide, colour);
    }
#endif
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void CopyWholeTileByAvx2(uint32_t* dst, int stride, const uint32_t* src)
{
    for (int r = 0; r < kSide; ++r) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + r * kSide));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + r * kSide + 8));
        __m256i* to = reinterpret_cast<__m256i*>(dst + static_cast<ptrdiff_t>(r) * stride);
        _mm256_storeu_si256(to, a);
        _mm256_storeu_si256(to + 1, b);
    }
}

__attribute__((target("avx2"))) void FillWholeTileByAvx2(uint32_t* dst, int stride, uint32_t colour)
{
    const __m256i eight = _mm256_set1_epi32(static_cast<int>(colour));
    for (int r = 0; r < kSide; ++r) {
        __m256i* to = reinterpret_cast<__m256i*>(dst + static_cast<ptrdiff_t>(r) * stride);
        _mm256_storeu_si256(to, eight);
        _mm256_storeu_si256(to + 1, eight);
    }
}
#else
// Elsewhere the width is never AVX2.
void CopyWholeTileByAvx2(uint32_t* dst, int stride, const uint32_t* src)
{
    CopyWholeTileByBaseline(dst, stride, src);
}

void FillWholeTileByAvx2(uint32_t* dst, int stride, uint32_t colour)
{
    FillWholeTileByBaseline(dst, stride, colour);
}
#endif

}  // namespace service_layer::bmp_processing::tile_pixels
