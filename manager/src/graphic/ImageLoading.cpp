#include "graphic/ImageLoading.h"

namespace hx {

void ScaleBitBlt(const Bitmap& source, Bitmap& destination, const Rect& sourceRect, const Rect& destinationRect)
{
    BitmapPairLock lock(source, destination);
    const float sw = static_cast<float>(sourceRect.Width());
    const float sh = static_cast<float>(sourceRect.Height());
    const float dw = static_cast<float>(destinationRect.Width());
    const float dh = static_cast<float>(destinationRect.Height());
    // An empty destination rectangle visits no pixel.
    const float stepX = dw > 0 ? sw / dw : 0;
    const float stepY = dh > 0 ? sh / dh : 0;
    const float sourceWidth = static_cast<float>(source.IsEmpty() ? 0 : source.Width());
    const float sourceHeight = static_cast<float>(source.IsEmpty() ? 0 : source.Height());
    const int64_t destinationWidth = destination.IsEmpty() ? 0 : destination.Width();
    const int64_t destinationHeight = destination.IsEmpty() ? 0 : destination.Height();

    float sy = static_cast<float>(sourceRect.top);
    for (int64_t y = destinationRect.top; y < destinationRect.bottom; ++y, sy += stepY) {
        if (!(sy >= 0 && sy < sourceHeight && y >= 0 && y < destinationHeight)) {
            continue;
        }
        const uint32_t* from = source.m_pixels + static_cast<int64_t>(sy) * source.Stride();
        uint32_t* to = destination.m_pixels + y * destination.Stride();
        float sx = static_cast<float>(sourceRect.left);
        for (int64_t x = destinationRect.left; x < destinationRect.right; ++x, sx += stepX) {
            if (sx >= 0 && sx < sourceWidth && x >= 0 && x < destinationWidth) {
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
