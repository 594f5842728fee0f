#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "FullLog.h"
#include "graphic/Bitmap.h"
#include "graphic/BitmapFileHeader.h"
#include "io/File.h"

namespace hx {

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;

uint32_t RowBytes(int32_t width, uint16_t bitsPerPixel)
{
    const uint32_t bytes = static_cast<uint32_t>(width) * (bitsPerPixel / 8u);
    return (bytes + 3u) & ~3u;
}

void Put16(uint8_t* at, uint16_t v)
{
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// A size raised to the next multiple of step; 0 when it does not fit.
int32_t RoundUp(int32_t size, int step)
{
    const int64_t s = step < 1 ? 1 : step;
    const int64_t rounded = (size + s - 1) / s * s;
    return rounded > INT32_MAX ? 0 : static_cast<int32_t>(rounded);
}

}  // namespace

const char* BmpHeader::Check(int64_t fileLength) const
{
    if (signature[0] != 'B' || signature[1] != 'M') {
        return "no BM signature";
    }
    const uint32_t size = info.headerSize;
    if (size != 40 && size != 52 && size != 56 && size != 108 && size != 124) {
        return "unknown info header size";
    }
    if (info.bitsPerPixel != 24 && info.bitsPerPixel != 32) {
        return "not 24 or 32 bits per pixel";
    }
    if (info.compression != 0) {
        return "compressed";
    }
    if (info.width < 0 || info.width > kMaxDimension || info.height < -kMaxDimension ||
        info.height > kMaxDimension) {
        return "dimensions out of range";
    }
    if (dataOffset < kFileHeaderSize + size) {
        return "pixel data inside the headers";
    }
    const int64_t end = int64_t{dataOffset} + int64_t{RowBytes(info.width, info.bitsPerPixel)} * Rows();
    if (end > fileLength) {
        return "file shorter than its pixel data";
    }
    return nullptr;
}

bool BmpHeader::Parse(const uint8_t (&bytes)[54])
{
    // In host byte order, field by field, as the little-endian files hold them.
    const uint8_t* at = bytes;
    auto take = [&at](auto& field) {
        std::memcpy(&field, at, sizeof field);
        at += sizeof field;
    };
    take(signature);
    take(fileSize);
    take(reserved1);
    take(reserved2);
    take(dataOffset);
    take(info.headerSize);
    take(info.width);
    take(info.height);
    take(info.planes);
    take(info.bitsPerPixel);
    take(info.compression);
    take(info.imageSize);
    take(info.xPelsPerMeter);
    take(info.yPelsPerMeter);
    take(info.colorsUsed);
    take(info.colorsImportant);
    return at == bytes + 54;
}

ErrorID Bitmap::SaveBMPFile(const std::string& path) const
{
    threading::BasicLock<> lock(*this);
    io::File file;
    if (!file.Open(path, "wb")) {
        return hx_CouldNotWriteFile;
    }
    const int32_t width = IsEmpty() ? 0 : Width();
    const int32_t height = IsEmpty() ? 0 : Height();
    const uint16_t bits = m_hasTransparencyChannel ? 32 : 24;
    const uint32_t rowBytes = RowBytes(width, bits);
    const uint32_t dataSize = rowBytes * static_cast<uint32_t>(height);

    uint8_t header[54] = {'B', 'M'};
    Put32(header + 2, 54 + dataSize);
    Put32(header + 10, 54);
    Put32(header + 14, kInfoHeaderSize);
    Put32(header + 18, static_cast<uint32_t>(width));
    // negative: the rows follow from the top row down
    Put32(header + 22, static_cast<uint32_t>(-height));
    Put16(header + 26, 1);
    Put16(header + 28, bits);
    Put32(header + 34, dataSize);
    bool written = file.Write(header, sizeof header) == sizeof header;

    if (bits == 32 && dataSize > 0) {
        written = written && file.Write(m_pixels, dataSize) == dataSize;
    } else if (dataSize > 0) {
        std::vector<uint8_t> rows(dataSize, 0);
        for (int32_t y = 0; y < height; ++y) {
            const uint32_t* from = m_pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
            uint8_t* to = rows.data() + static_cast<size_t>(y) * rowBytes;
            for (int32_t x = 0; x < width; ++x) {
                std::memcpy(to + 3 * x, from + x, 3);
            }
        }
        written = written && file.Write(rows.data(), dataSize) == dataSize;
    }
    const bool failed = file.Error() || !written;
    return file.Close() && !failed ? NoError : hx_CouldNotWriteFile;
}

ErrorID Bitmap::LoadBMPFile(const std::string& path, int widthStep, int heightStep, bool invertAlpha)
{
    threading::BasicLock<> lock(*this);
    io::File file;
    if (!file.Open(path, "rb")) {
        return hx_CouldNotOpenFile;
    }
    uint8_t bytes[54];
    BmpHeader header;
    if (file.Read(bytes, sizeof bytes) != sizeof bytes || !header.Parse(bytes)) {
        FullLog(LogError) << HX_LOG_POS << "BMP file '" << path << "': shorter than its headers";
        return hx_CouldNotReadFile;
    }
    if (const char* fault = header.Check(file.Length())) {
        FullLog(LogError) << HX_LOG_POS << "BMP file '" << path << "': " << fault;
        return sl_DataContentError;
    }
    const int32_t width = header.info.width;
    const int32_t rows = header.Rows();
    const int32_t allocWidth = RoundUp(width, widthStep);
    const int32_t allocHeight = RoundUp(rows, heightStep);
    if ((width > 0 && allocWidth == 0) || (rows > 0 && allocHeight == 0)) {
        FullLog(LogError) << HX_LOG_POS << "BMP file '" << path << "': size steps " << widthStep << ", " << heightStep
                          << " too large";
        return hx_WrongParameter;
    }
    if (allocWidth == 0 || allocHeight == 0) {
        Init(allocWidth, allocHeight);
        return NoError;
    }
    if (file.Seek(static_cast<long>(header.dataOffset - sizeof bytes), io::SEEK_MODE_CURRENT) != NoError) {
        FullLog(LogError) << HX_LOG_POS << "BMP file '" << path << "': can't reach the pixel data";
        return hx_CouldNotReadFile;
    }

    const size_t count = static_cast<size_t>(allocWidth) * static_cast<size_t>(allocHeight);
    const bool padded = allocWidth != width || allocHeight != rows;
    std::unique_ptr<uint32_t[]> pixels(padded ? new uint32_t[count]() : new uint32_t[count]);
    const uint32_t rowBytes = RowBytes(width, header.info.bitsPerPixel);
    std::vector<uint8_t> fileRow(header.info.bitsPerPixel == 24 ? rowBytes : 0);
    for (int32_t i = 0; i < rows; ++i) {
        // A positive height stores the bottom row first.
        const int32_t y = header.info.height > 0 ? rows - 1 - i : i;
        uint32_t* to = pixels.get() + static_cast<size_t>(y) * static_cast<size_t>(allocWidth);
        bool complete;
        if (header.info.bitsPerPixel == 32) {
            complete = file.Read(to, rowBytes) == rowBytes;
        } else {
            complete = file.Read(fileRow.data(), rowBytes) == rowBytes;
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* p = fileRow.data() + 3 * x;
                to[x] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
            }
        }
        if (!complete) {
            FullLog(LogError) << HX_LOG_POS << "BMP file '" << path << "': pixel data ends in row " << i;
            return hx_CouldNotReadFile;
        }
    }
    if (invertAlpha && header.info.bitsPerPixel == 32) {
        for (size_t k = 0; k < count; ++k) {
            pixels[k] ^= 0xFF000000u;
        }
    }
    InitWithPixels(pixels.release(), allocWidth, allocHeight);
    return NoError;
}

}  // namespace hx
