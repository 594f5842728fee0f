#pragma once

#include <cstddef>
#include <cstdint>

// Rows of 32-bit pixels compared and copied by their colour bytes alone:
// screen memory leaves the top byte undefined, while copies of the screen
// keep it 0. They run at about the speed of memcmp and memcpy, as they sit
// on the screen-polling path.

namespace hx::pixel {

inline constexpr uint32_t kColourBits = 0x00FFFFFFu;

// Whether rows of width pixels of a and b have the same colours; strides
// count pixels.
bool SameColours(const uint32_t* a, size_t strideA, const uint32_t* b, size_t strideB, size_t width, size_t rows);
inline bool SameColours(const uint32_t* a, const uint32_t* b, size_t n)
{
    return SameColours(a, n, b, n, n, 1);
}
// Copies n pixels from src to dst with the top byte 0.
void CopyColours(uint32_t* dst, const uint32_t* src, size_t n);

// The variants SameColours chooses from, for tests: the baseline (SSE2
// where the target has it, else plain C++), AVX2 and AVX-512 where the
// processor has them (HasAvx2, HasAvx512).
using SameColoursFunction = bool (*)(const uint32_t*, size_t, const uint32_t*, size_t, size_t, size_t);
bool SameColoursBaseline(const uint32_t* a, size_t strideA, const uint32_t* b, size_t strideB, size_t width,
                         size_t rows);
bool SameColoursAvx2(const uint32_t* a, size_t strideA, const uint32_t* b, size_t strideB, size_t width, size_t rows);
bool SameColoursAvx512(const uint32_t* a, size_t strideA, const uint32_t* b, size_t strideB, size_t width,
                       size_t rows);
bool HasAvx2();
bool HasAvx512();

}  // namespace hx::pixel
