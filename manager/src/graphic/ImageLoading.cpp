#include "graphic/ImageLoading.h"

#include <algorithm>
#include <cstdint>

namespace hx {

namespace {

// The source pixels sampled by successive destination steps: step k takes
// start + floor(k * source / destination). Kept as a whole part and a
// remainder, since float steps drift and land a pixel short where a step's
// corner lies exactly on a source pixel's edge.
class SampleWalk {
public:
    // Starts at step skipped. Sizes and skipped steps are below 2^32, so
    // skipped * source fits 64 bits.
    SampleWalk(int32_t start, uint64_t source, uint64_t destination, uint64_t skipped)
        : mWhole(source / destination),
          mPart(source % destination),
          mDivisor(destination),
          mPosition(start + static_cast<int64_t>(skipped * source / destination)),
          mRest(skipped * source % destination)
    {
    }

    int64_t Position() const { return mPosition; }
    void Next()
    {
        mPosition += static_cast<int64_t>(mWhole);
        mRest += mPart;
        if (mRest >= mDivisor) {
            mRest -= mDivisor;
            ++mPosition;
        }
    }

private:
    uint64_t mWhole;
    uint64_t mPart;
    uint64_t mDivisor;
    int64_t mPosition;
    uint64_t mRest;
};

}  // namespace

void ScaleBitBlt(const Bitmap& from, Bitmap& destination, const Rect& sourceRect, const Rect& destinationRect)
{
    BitmapPairLock lock(from, destination);
    const BlitSource copy(destination, from);
    const Bitmap& source = *copy;
    // An empty destination rectangle visits no pixel.
    if (destinationRect.IsEmpty()) {
        return;
    }
    const int64_t sourceWidth = source.IsEmpty() ? 0 : source.Width();
    const int64_t sourceHeight = source.IsEmpty() ? 0 : source.Height();
    // Only the part of the rectangle on the destination is walked, so the
    // cost is the destination's size at most.
    const int64_t x0 = std::max<int64_t>(destinationRect.left, 0);
    const int64_t x1 = std::min<int64_t>(destinationRect.right, destination.IsEmpty() ? 0 : destination.Width());
    const int64_t y0 = std::max<int64_t>(destinationRect.top, 0);
    const int64_t y1 = std::min<int64_t>(destinationRect.bottom, destination.IsEmpty() ? 0 : destination.Height());
    const auto sw = static_cast<uint64_t>(sourceRect.Width());
    const auto dw = static_cast<uint64_t>(destinationRect.Width());
    const auto skippedX = static_cast<uint64_t>(x0 - destinationRect.left);

    SampleWalk sy(sourceRect.top, static_cast<uint64_t>(sourceRect.Height()),
                  static_cast<uint64_t>(destinationRect.Height()), static_cast<uint64_t>(y0 - destinationRect.top));
    for (int64_t y = y0; y < y1; ++y, sy.Next()) {
        if (sy.Position() < 0 || sy.Position() >= sourceHeight) {
            continue;
        }
        const uint32_t* from = source.m_pixels + sy.Position() * source.Stride();
        uint32_t* to = destination.m_pixels + y * destination.Stride();
        SampleWalk sx(sourceRect.left, sw, dw, skippedX);
        for (int64_t x = x0; x < x1; ++x, sx.Next()) {
            if (sx.Position() >= 0 && sx.Position() < sourceWidth) {
                to[x] = from[sx.Position()];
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
