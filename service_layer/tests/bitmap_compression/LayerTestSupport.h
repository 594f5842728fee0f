#pragma once

// Builders for the layered-bitmap stream tests: regions from rectangles,
// whole copies of a bitmap, and tile comparison that allows none.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "LogCapture.h"

#include "TileTestSupport.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"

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

// A refused read: false, one log line, and the bitmap, both streams and
// the received mask as they were.
inline void ExpectReadRefused(LayeredBitmapEx& target, int layer, const hx::Region& region,
                              const std::vector<uint8_t>& codeBytes, const std::vector<uint8_t>& dataBytes,
                              const char* name, bool delta = false)
{
    const std::unique_ptr<LayeredBitmapEx> before = CopyOf(target);
    hx::BitArray received;
    received.Resize(hx::Point(3, 3), false, nullptr);
    received.Set(2, 2);
    hx::mem::MemoryAtomList codes = List(codeBytes);
    hx::mem::MemoryAtomList data = List(dataBytes);
    hx::test::LogCapture log;
    EXPECT_FALSE(target.Deserialize(layer, region, delta, codes, data, received)) << name;
    EXPECT_EQ(log.count(), 1) << name << ": " << log.last();
    EXPECT_TRUE(target.Equals(*before, 0, LayeredBitmapEx::kLayers)) << name;
    EXPECT_EQ(ListBytes(codes), codeBytes) << name;
    EXPECT_EQ(ListBytes(data), dataBytes) << name;
    EXPECT_EQ(received.width(), 3) << name;
    EXPECT_EQ(received.GetRgnBox().second, 1) << name;
}

}  // namespace service_layer::bmp_processing::test
