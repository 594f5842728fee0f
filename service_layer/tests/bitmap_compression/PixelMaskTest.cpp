#include "bitmap_compression/PixelMask.h"

#include <gtest/gtest.h>

namespace {

using Mask = service_layer::PixelMask<16, 16>;

TEST(PixelMaskTest, SharedFullMaskIsSetFromTheStart)
{
    EXPECT_EQ(Mask::g_allSet.count(), 256);
    EXPECT_TRUE(Mask::g_allSet.IsFull());
    EXPECT_TRUE(Mask().IsEmpty());
    EXPECT_FALSE(Mask().IsFull());
}

TEST(PixelMaskTest, AddMaskSetsTheRegionsPixels)
{
    struct Case {
        std::vector<hx::Rect> rects;
        int count;
        std::vector<int> pixels;  // some that must be set
        std::vector<int> clear;   // some that must not
    };
    const Case cases[] = {
        {{{0, 0, 16, 16}}, 256, {0, 255}, {}},
        {{{0, 0, 4, 2}}, 8, {0, 1, 2, 3, 16, 17, 18, 19}, {4, 20, 32}},
        {{{15, 15, 16, 16}}, 1, {255}, {254, 239}},
        {{{0, 0, 16, 8}, {0, 8, 16, 16}}, 256, {0, 255}, {}},
        {{{-4, -4, 2, 1}}, 2, {0, 1}, {2, 16}},  // clipped to the tile
        {{}, 0, {}, {0}},
    };
    for (const Case& c : cases) {
        hx::Region region;
        for (const hx::Rect& r : c.rects) {
            region.AddRect(r);
        }
        Mask mask;
        mask.Set(100);  // replaced, not added to
        EXPECT_EQ(mask.AddMask(region), c.count);
        EXPECT_EQ(mask.count(), c.count);
        for (int n : c.pixels) {
            EXPECT_TRUE(mask.Test(n)) << n;
        }
        for (int n : c.clear) {
            EXPECT_FALSE(mask.Test(n)) << n;
        }
        EXPECT_EQ(mask.IsFull(), c.count == 256);
    }
}

TEST(PixelMaskTest, PixelNumberMapsToWordAndBit)
{
    Mask mask;
    mask.Set(33);
    EXPECT_EQ(mask.mBits[1], 2u);
    mask.Set(255);
    EXPECT_EQ(mask.mBits[7], 0x80000000u);
}

}  // namespace
