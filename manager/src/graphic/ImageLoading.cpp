#include "graphic/ImageLoading.h"

#include <algorithm>
#include <cstdint>

namespace hx {

namespace {

// The sample position skipped steps after start, computed at once where the
// walk begins inside a rectangle that starts outside the bitmap.
float SamplePosition(int32_t start, int64_t skipped, float step)
{
    return static_cast<float>(start + static_cast<double>(skipped) * step);
}

}  // namespace

void ScaleBitBlt(const Bitmap& from, Bitmap& destination, const Rect& sourceRect, const Rect& destinationRect)
{
    BitmapPairLock lock(from, destination);
    const BlitSource copy(destination, from);
    const Bitmap& source = *copy;
    const float sw = static_cast<float>(sourceRect.Width());
    const float sh = static_cast<float>(sourceRect.Height());
    const float dw = static_cast<float>(destinationRect.Width());
    const float dh = static_cast<float>(destinationRect.Height());
    // An empty destination rectangle visits no pixel.
    const float stepX = dw > 0 ? sw / dw : 0;
    const float stepY = dh > 0 ? sh / dh : 0;
    const float sourceWidth = static_cast<float>(source.IsEmpty() ? 0 : source.Width());
    const float sourceHeight = static_cast<float>(source.IsEmpty() ? 0 : source.Height());
    // Only the part of the rectangle on the destination is walked, so the
    // cost is the destination's size at most.
    const int64_t x0 = std::max<int64_t>(destinationRect.left, 0);
    const int64_t x1 = std::min<int64_t>(destinationRect.right, destination.IsEmpty() ? 0 : destination.Width());
    const int64_t y0 = std::max<int64_t>(destinationRect.top, 0);
    const int64_t y1 = std::min<int64_t>(destinationRect.bottom, destination.IsEmpty() ? 0 : destination.Height());
    const float firstX = SamplePosition(sourceRect.left, x0 - destinationRect.left, stepX);

    float sy = SamplePosition(sourceRect.top, y0 - destinationRect.top, stepY);
    for (int64_t y = y0; y < y1; ++y, sy += stepY) {
        if (!(sy >= 0 && sy < sourceHeight)) {
            continue;
        }
        const uint32_t* from = source.m_pixels + static_cast<int64_t>(sy) * source.Stride();
        uint32_t* to = destination.m_pixels + y * destination.Stride();
        float sx = firstX;
        for (int64_t x = x0; x < x1; ++x, sx += stepX) {
            if (sx >= 0 && sx < sourceWidth) {
                to[x] = from[static_cast<int64_t>(sx)];
            }
        }
    }
}

namespace io {

smart_ptr::Ptr<Bitmap> CreateBitmap(const std::string& fileName, Point size)
{
    smart_ptr::Ptr<Bitmap> image(new Bitmap(fileName, 1, 1, false));
    if (image->m_pixels == nullptr) {
        // Blank, not whatever the memory held: the image reaches peers.
        image = new Bitmap(size.x, size.y, false, 0);
    }
    return image;
}

}  // namespace io
}  // namespace hx
