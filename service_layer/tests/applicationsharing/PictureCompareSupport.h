#pragma once

// How the end-to-end tests compare what a viewer paints with the screen it
// was sent: exactly, pixel by pixel, where tiles travel with a palette, and
// by ImageMagick's PSNR where they travel as JPEG.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ErrorID.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"

namespace service_layer::test {

// The part of bitmap within columns [left, right), as a bitmap of its own
// without the top byte; right -1 means to the bitmap's right edge.
inline std::unique_ptr<hx::Bitmap> Columns(const hx::Bitmap& bitmap, int left, int right = -1)
{
    const int end = right < 0 ? bitmap.Width() : right;
    auto part = std::make_unique<hx::Bitmap>(end - left, bitmap.Height(), false);
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = left; x < end; ++x) {
            part->Pixels()[static_cast<size_t>(y) * part->Stride() + (x - left)] =
                bitmap.Pixels()[static_cast<size_t>(y) * bitmap.Stride() + x] & 0x00FFFFFFu;
        }
    }
    return part;
}

// ImageMagick's PSNR of two pictures in dB; 1000 when they are identical,
// -1 when it could not tell.
inline double PsnrOf(const hx::Bitmap& a, const hx::Bitmap& b)
{
    hx::test::TempDir dir;
    const std::string first = dir.File("a.bmp");
    const std::string second = dir.File("b.bmp");
    if (a.SaveBMPFile(first) != hx::NoError || b.SaveBMPFile(second) != hx::NoError) {
        return -1;
    }
    const std::string output =
        hx::test::RunCommand("compare -metric PSNR " + first + " " + second + " null: 2>&1 || true").value_or("");
    if (output.find("inf") != std::string::npos) {
        return 1000;
    }
    char* end = nullptr;
    const double value = std::strtod(output.c_str(), &end);
    return end == output.c_str() ? -1 : value;
}

// The first pixel of area where shown and screen differ (the top byte
// aside), as "(x, y)"; empty when there is none.
inline std::string FirstDifferenceIn(const hx::Bitmap& shown, const hx::Bitmap& screen, const hx::Rect& area)
{
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            const uint32_t a = shown.Pixels()[static_cast<size_t>(y) * shown.Stride() + x] & 0x00FFFFFFu;
            const uint32_t b = screen.Pixels()[static_cast<size_t>(y) * screen.Stride() + x] & 0x00FFFFFFu;
            if (a != b) {
                return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        }
    }
    return std::string();
}

// The same in columns [0, right).
inline std::string FirstDifference(const hx::Bitmap& shown, const hx::Bitmap& screen, int right)
{
    return FirstDifferenceIn(shown, screen, hx::Rect(0, 0, right, screen.Height()));
}

// The 16 x 16 tiles of bitmap at the given tile positions, side by side in
// rows of at most perRow tiles, without the top byte.
inline std::unique_ptr<hx::Bitmap> TilesOf(const hx::Bitmap& bitmap, const std::vector<hx::Point>& tiles,
                                           int perRow = 32)
{
    const int count = static_cast<int>(tiles.size());
    const int columns = std::min(count, perRow);
    const int rows = (count + perRow - 1) / perRow;
    // The slots after the last tile are black in both pictures compared:
    // left uninitialised they would compare whatever the heap held.
    auto gathered = std::make_unique<hx::Bitmap>(16 * columns, 16 * rows, false, 0u);
    for (int i = 0; i < count; ++i) {
        const hx::Point at(16 * (i % perRow), 16 * (i / perRow));
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const size_t from = static_cast<size_t>(16 * tiles[static_cast<size_t>(i)].y + y) * bitmap.Stride() +
                                    static_cast<size_t>(16 * tiles[static_cast<size_t>(i)].x + x);
                gathered->Pixels()[static_cast<size_t>(at.y + y) * gathered->Stride() + at.x + x] =
                    bitmap.Pixels()[from] & 0x00FFFFFFu;
            }
        }
    }
    return gathered;
}

}  // namespace service_layer::test
