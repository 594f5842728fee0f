#pragma once

// A picture drawn independently of the painting layers, to compare the paint
// bitmap with: pixman computes the areas (its own regions) and fills the
// opaque ones, plain loops blend the transparent ones and copy pictures in.

#include <pixman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"

namespace service_layer::test {

// A pixman region, owned.
class PixmanRegion {
public:
    PixmanRegion() { pixman_region32_init(&mRegion); }
    explicit PixmanRegion(const hx::Rect& r)
    {
        pixman_region32_init_rect(&mRegion, r.left, r.top, static_cast<unsigned>(r.IsEmpty() ? 0 : r.right - r.left),
                                  static_cast<unsigned>(r.IsEmpty() ? 0 : r.bottom - r.top));
    }
    // The rectangles of region moved by offset.
    PixmanRegion(const hx::Region& region, const hx::Point& offset)
    {
        std::vector<pixman_box32_t> boxes;
        for (int i = 0; i < region.NumRects(); ++i) {
            const hx::BOX& b = region.Boxes()[i];
            boxes.push_back({b.x1 + offset.x, b.y1 + offset.y, b.x2 + offset.x, b.y2 + offset.y});
        }
        pixman_region32_init_rects(&mRegion, boxes.data(), static_cast<int>(boxes.size()));
    }
    PixmanRegion(const PixmanRegion& o)
    {
        pixman_region32_init(&mRegion);
        pixman_region32_copy(&mRegion, &o.mRegion);
    }
    PixmanRegion& operator=(const PixmanRegion& o)
    {
        pixman_region32_copy(&mRegion, &o.mRegion);
        return *this;
    }
    ~PixmanRegion() { pixman_region32_fini(&mRegion); }

    PixmanRegion Intersect(const PixmanRegion& o) const
    {
        PixmanRegion out;
        pixman_region32_intersect(&out.mRegion, &mRegion, &o.mRegion);
        return out;
    }
    std::vector<pixman_box32_t> Boxes() const
    {
        int count = 0;
        const pixman_box32_t* boxes = pixman_region32_rectangles(&mRegion, &count);
        return std::vector<pixman_box32_t>(boxes, boxes + count);
    }

    mutable pixman_region32_t mRegion;
};

// An x8r8g8b8 picture; the top byte of every pixel stays 0.
class PixmanPicture {
public:
    PixmanPicture(int width, int height)
        : mWidth(width), mHeight(height), mPixels(static_cast<size_t>(width) * height, 0)
    {
        mImage = pixman_image_create_bits(PIXMAN_x8r8g8b8, width, height, mPixels.data(), width * 4);
    }
    ~PixmanPicture() { pixman_image_unref(mImage); }
    PixmanPicture(const PixmanPicture&) = delete;
    PixmanPicture& operator=(const PixmanPicture&) = delete;

    PixmanRegion Bounds() const { return PixmanRegion(hx::Rect(0, 0, mWidth, mHeight)); }

    void Fill(const PixmanRegion& area, uint32_t colour)
    {
        const pixman_color_t c = {static_cast<uint16_t>(((colour >> 16) & 0xFF) * 0x101),
                                  static_cast<uint16_t>(((colour >> 8) & 0xFF) * 0x101),
                                  static_cast<uint16_t>((colour & 0xFF) * 0x101), 0xFFFF};
        const std::vector<pixman_box32_t> boxes = area.Intersect(Bounds()).Boxes();
        if (!boxes.empty()) {
            pixman_image_fill_boxes(PIXMAN_OP_SRC, mImage, &c, static_cast<int>(boxes.size()), boxes.data());
        }
        ClearTopBytes();
    }

    // colour weighted transparency / 256 over the picture, each channel.
    void Blend(const PixmanRegion& area, uint32_t colour, uint8_t transparency)
    {
        Each(area, [&](int x, int y, uint32_t& d) {
            static_cast<void>(x);
            static_cast<void>(y);
            uint32_t mixed = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const uint32_t s = (colour >> shift) & 0xFF;
                const uint32_t b = (d >> shift) & 0xFF;
                mixed |= ((s * transparency + b * (255u - transparency)) >> 8) << shift;
            }
            d = mixed;
        });
    }

    // Picture pixel (x, y) of area becomes source pixel (x, y) - origin.
    void Copy(const PixmanRegion& area, const hx::Bitmap& source, const hx::Point& origin)
    {
        Each(area.Intersect(PixmanRegion(hx::Rect(origin.x, origin.y, origin.x + source.Width(),
                                                  origin.y + source.Height()))),
             [&](int x, int y, uint32_t& d) {
                 d = source.Pixels()[static_cast<size_t>(y - origin.y) * source.Stride() + (x - origin.x)] &
                     0x00FFFFFFu;
             });
    }

    // The index of the first pixel of bitmap that differs in the bits of
    // mask; 0 when the sizes differ, -1 when none differs.
    long FirstDifference(const hx::Bitmap& bitmap, uint32_t mask = 0xFFFFFFFFu) const
    {
        if (bitmap.Width() != mWidth || bitmap.Height() != mHeight) {
            return 0;
        }
        for (int y = 0; y < mHeight; ++y) {
            for (int x = 0; x < mWidth; ++x) {
                const size_t i = static_cast<size_t>(y) * mWidth + x;
                if ((bitmap.Pixels()[static_cast<size_t>(y) * bitmap.Stride() + x] & mask) != (mPixels[i] & mask)) {
                    return static_cast<long>(i);
                }
            }
        }
        return -1;
    }

private:
    template <class F>
    void Each(const PixmanRegion& area, F&& f)
    {
        for (const pixman_box32_t& b : area.Intersect(Bounds()).Boxes()) {
            for (int y = b.y1; y < b.y2; ++y) {
                for (int x = b.x1; x < b.x2; ++x) {
                    f(x, y, mPixels[static_cast<size_t>(y) * mWidth + x]);
                }
            }
        }
    }

    // x8r8g8b8: pixman leaves the top byte undefined.
    void ClearTopBytes()
    {
        for (uint32_t& p : mPixels) {
            p &= 0x00FFFFFFu;
        }
    }

    int mWidth;
    int mHeight;
    std::vector<uint32_t> mPixels;
    pixman_image_t* mImage = nullptr;
};

}  // namespace service_layer::test
