#pragma once

// Builders and file helpers shared by the bitmap tests.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "graphic/Bitmap.h"

namespace hx::test {

// The pixels of a bitmap, row after row.
inline std::vector<uint32_t> PixelsOf(const Bitmap& b)
{
    if (b.IsEmpty()) {
        return {};
    }
    return std::vector<uint32_t>(b.m_pixels, b.m_pixels + static_cast<size_t>(b.Width()) * b.Height());
}

inline void SetPixels(Bitmap& b, const std::vector<uint32_t>& pixels)
{
    std::copy(pixels.begin(), pixels.end(), b.m_pixels);
}

inline std::vector<uint32_t> RandomPixels(std::mt19937& rng, size_t n, uint32_t mask = 0xFFFFFFFFu)
{
    std::vector<uint32_t> out(n);
    for (uint32_t& v : out) {
        v = static_cast<uint32_t>(rng()) & mask;
    }
    return out;
}

// A bitmap of the given pixels (width x height of them).
inline smart_ptr::Ptr<Bitmap> MakeBitmap(int width, int height, const std::vector<uint32_t>& pixels,
                                         bool transparency = false)
{
    smart_ptr::Ptr<Bitmap> b(new Bitmap(width, height, transparency));
    SetPixels(*b, pixels);
    return b;
}

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Binary PPM (P6) of the colour bytes; the top byte is dropped.
inline std::vector<uint8_t> ToPpm(int width, int height, const std::vector<uint32_t>& pixels)
{
    const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> out(head.begin(), head.end());
    for (uint32_t v : pixels) {
        out.push_back(static_cast<uint8_t>(v >> 16));
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

struct Image {
    int width = 0;
    int height = 0;
    // blue, green, red; top byte 0
    std::vector<uint32_t> pixels;
};

// Reads a P6 file with maximum value 255; nothing for anything else.
inline std::optional<Image> FromPpm(const std::vector<uint8_t>& bytes)
{
    std::string text(bytes.begin(), bytes.end());
    size_t at = 0;
    auto token = [&]() -> std::string {
        while (at < text.size() && (std::isspace(static_cast<unsigned char>(text[at])) || text[at] == '#')) {
            if (text[at] == '#') {
                while (at < text.size() && text[at] != '\n') {
                    ++at;
                }
            } else {
                ++at;
            }
        }
        const size_t start = at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) {
            ++at;
        }
        return text.substr(start, at - start);
    };
    if (token() != "P6") {
        return std::nullopt;
    }
    Image image;
    image.width = std::stoi(token());
    image.height = std::stoi(token());
    if (token() != "255") {
        return std::nullopt;
    }
    ++at;
    const size_t n = static_cast<size_t>(image.width) * image.height;
    if (bytes.size() < at + 3 * n) {
        return std::nullopt;
    }
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = bytes.data() + at + 3 * i;
        image.pixels.push_back(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    }
    return image;
}

}  // namespace hx::test
