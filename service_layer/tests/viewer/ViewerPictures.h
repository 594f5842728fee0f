#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SmartPtr.h"
#include "graphic/Bitmap.h"

namespace viewer_test {

// A picture of 8 x 8 blocks in pure colours, which scaling by one half
// keeps exact.
inline hx::smart_ptr::Ptr<hx::Bitmap> BlockPattern(int width, int height)
{
    static constexpr uint32_t kColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF,
                                            0x000000, 0xFFFF00, 0x00FFFF, 0xFF00FF};
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap(new hx::Bitmap(width, height, false, 0));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int block = (x / 8) * 3 + (y / 8) * 5;
            bitmap->Pixels()[static_cast<size_t>(y) * width + x] = kColours[block % 8];
        }
    }
    return bitmap;
}

// 0x00RRGGBB pixels, rows from the top, as a binary PPM file.
inline bool WritePpm(const std::string& path, const uint32_t* pixels, int width, int height)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        const char rgb[3] = {static_cast<char>(pixels[i] >> 16), static_cast<char>(pixels[i] >> 8),
                             static_cast<char>(pixels[i])};
        out.write(rgb, 3);
    }
    return static_cast<bool>(out);
}

// The pixels of a binary PPM file of 8-bit samples as 0x00RRGGBB; empty
// when it is not one.
inline std::vector<uint32_t> ReadPpm(const std::string& path, int* width, int* height)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> *width >> *height >> maxValue;
    in.get();
    if (!in || magic != "P6" || maxValue != 255 || *width <= 0 || *height <= 0 || *width > 16384 || *height > 16384) {
        return {};
    }
    std::vector<char> bytes(static_cast<size_t>(*width) * *height * 3);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in) {
        return {};
    }
    std::vector<uint32_t> pixels(static_cast<size_t>(*width) * *height);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i * 3])) << 16 |
                    static_cast<uint32_t>(static_cast<uint8_t>(bytes[i * 3 + 1])) << 8 |
                    static_cast<uint8_t>(bytes[i * 3 + 2]);
    }
    return pixels;
}

// What a 640 x 480 window shows of a 1280 x 800 picture: ImageMagick's
// -scale to 640 x 400, with 80 black rows below. Empty when ImageMagick
// fails.
inline std::vector<uint32_t> ExpectedHalfScale(const hx::Bitmap& picture, const std::string& directory)
{
    // Test programs run side by side: the names are this process's own.
    const std::string stem = directory + "/viewer_" + std::to_string(::getpid());
    const std::string in = stem + "_picture.ppm";
    const std::string out = stem + "_scaled.ppm";
    if (!WritePpm(in, picture.Pixels(), picture.Width(), picture.Height())) {
        return {};
    }
    const std::string command = "convert " + in + " -scale 640x400 -background black -extent 640x480 -depth 8 " + out;
    if (std::system(command.c_str()) != 0) {
        return {};
    }
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels = ReadPpm(out, &width, &height);
    std::remove(in.c_str());
    std::remove(out.c_str());
    return width == 640 && height == 480 ? pixels : std::vector<uint32_t>();
}

// Pixels that differ in colour.
inline size_t Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    if (a.size() != b.size()) {
        return std::max(a.size(), b.size());
    }
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        count += (a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF) ? 1 : 0;
    }
    return count;
}

}  // namespace viewer_test
