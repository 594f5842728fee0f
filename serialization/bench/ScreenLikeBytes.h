#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sl::bench {

// Rows of a screen-like image: runs of a few colours with some noise, which
// deflate shrinks about as much as real screen updates.
inline std::string ScreenLikeBytes(size_t n, uint32_t seed)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<char>((i / 64) % 5 * 40 + ((seed >> 24) < 16 ? (seed >> 16) & 15 : 0));
    }
    return bytes;
}

}  // namespace sl::bench
