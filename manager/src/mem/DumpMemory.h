#pragma once

#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <ios>
#include <string>

namespace hx {

// Writes n bytes as rows of w hex cells with their printable characters;
// cells past the end show "??". Leaves the stream in decimal, left-adjusted.
template <class Stream>
void DumpMemory(Stream& os, const void* data, size_t n, size_t w)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    os << std::hex;
    auto fill = os.fill('0');
    size_t rows = w == 0 ? 0 : (n + w - 1) / w;
    for (size_t r = 0; r < rows; ++r) {
        if (r > 0) {
            os << "\n    ";
        }
        size_t first = r * w;
        os << " 0x" << std::right << std::setw(8) << reinterpret_cast<uintptr_t>(bytes + first) << ": ";
        for (size_t c = 0; c < w; ++c) {
            if (first + c < n) {
                os << std::setw(2) << static_cast<unsigned>(bytes[first + c]) << " ";
            } else {
                os << "?? ";
            }
        }
        os << "  ";
        if (first + w <= n) {
            for (size_t c = 0; c < w; ++c) {
                uint8_t b = bytes[first + c];
                os << (b >= 0x21 && b <= 0x7E ? static_cast<char>(b) : '.');
            }
        } else {
            os << std::string(w, '.');
        }
    }
    os << std::left << std::dec << std::endl;
    os.fill(fill);
}

}  // namespace hx
