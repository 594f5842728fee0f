#pragma once

#include <cstdint>

namespace hx {

// The largest width or height of an image read from a file: a screen is at
// most 16384 x 16384 pixels.
constexpr int32_t kMaxDimension = 16384;

// The 40-byte info header of a BMP file, in file order.
struct BitmapInfoHeader {
    uint32_t headerSize = 0;
    int32_t width = 0;
    // negative: the top row comes first
    int32_t height = 0;
    uint16_t planes = 0;
    uint16_t bitsPerPixel = 0;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t colorsUsed = 0;
    uint32_t colorsImportant = 0;
};

// The 14-byte file header and the info header as a BMP reader sees them.
struct BmpHeader {
    char signature[2] = {0, 0};
    uint32_t fileSize = 0;
    uint16_t reserved1 = 0;
    uint16_t reserved2 = 0;
    uint32_t dataOffset = 0;
    BitmapInfoHeader info;

    // Takes the fields from the first 54 bytes of a file.
    bool Parse(const uint8_t (&bytes)[54]);
    // What makes the file unreadable for a file of that length, or null: an
    // uncompressed 24- or 32-bit image of sane size whose pixel data, at its
    // offset behind the headers, lies within the file.
    const char* Check(int64_t fileLength) const;
    int32_t Rows() const { return info.height < 0 ? -info.height : info.height; }
};

}  // namespace hx
