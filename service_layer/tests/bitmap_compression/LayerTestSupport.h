#pragma once

// Builders for the layered-bitmap stream tests: regions from rectangles,
// whole copies of a bitmap, and tile comparison that allows none.

#include <initializer_list>
#include <memory>

#include "TileTestSupport.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "graphic/Region.h"

namespace service_layer::bmp_processing::test {

inline hx::Region RegionOf(std::initializer_list<hx::Rect> rects)
{
    hx::Region region;
    for (const hx::Rect& r : rects) {
        region.AddRect(r);
    }
    return region;
}

// A bitmap of the same size holding copies of every tile.
inline std::unique_ptr<LayeredBitmapEx> CopyOf(const LayeredBitmapEx& bitmap)
{
    auto copy = std::make_unique<LayeredBitmapEx>(bitmap.GetSize());
    copy->Clone(bitmap, hx::Rect(0, 0, bitmap.GetSize().x, bitmap.GetSize().y));
    return copy;
}

// Both none, or tiles that compare equal.
inline bool SameTile(const MicroTile* a, const MicroTile* b)
{
    return (a == nullptr) == (b == nullptr) && (!a || a->Equals(*b, EmptyMask()));
}

}  // namespace service_layer::bmp_processing::test
