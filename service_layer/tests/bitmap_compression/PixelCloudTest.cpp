#include "bitmap_compression/PixelCloud.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "bitmap_compression/MegaJpegCloud.h"
#include "bitmap_compression/PaletteMarkers.h"

namespace {

using namespace service_layer::bmp_processing;

TEST(PixelCloudTest, ShiftedColourTableSpreadsEachBitFourPlaces)
{
    EXPECT_EQ(gShiftedColorTable[0], 0u);
    EXPECT_EQ(gShiftedColorTable[1], 0x1u);
    EXPECT_EQ(gShiftedColorTable[0x80], 0x10000000u);
    EXPECT_EQ(gShiftedColorTable[255], 0x11111111u);
    EXPECT_EQ(gShiftedColorTable[0xA5], 0x10100101u);
}

TEST(PixelCloudTest, CloudKeysInterleaveRedGreenBlue)
{
    struct Case {
        uint32_t colour;
        uint32_t key;
    };
    const Case cases[] = {
        {0x00FFFFFF, 0x77777777}, {0x00FF0000, 0x44444444}, {0x00808080, 0x70000000},
        {0x00010203, 0x00000035}, {0xFF010203, 0x00000035}, {0x0000FF00, 0x22222222},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CloudKey(c.colour), c.key) << std::hex << c.colour;
    }
}

TEST(PixelCloudTest, OpaqueDistanceIsTheRgbDistanceOfOpaquePixels)
{
    const uint32_t pairs[][2] = {{0x00000000, 0x00FFFFFF}, {0x00123456, 0x00654321}, {0x00808080, 0x00808087}};
    for (const auto& p : pairs) {
        EXPECT_EQ(OpaqueSquareDistance(p[0], p[1]), hx::RGBQUAD::RgbSquareDistance(p[0], p[1]));
    }
}

TEST(PixelCloudTest, ResetStartsWithOnePixel)
{
    PixelCloud cloud;
    cloud.mRating = 2;
    cloud.Reset(hx::RGBQUAD(0x00102030), true, 7);
    EXPECT_EQ(cloud.mPixels, 1);
    EXPECT_EQ(cloud.mEdgePixels, 1);
    EXPECT_EQ(cloud.mIds, std::vector<int>{7});
    EXPECT_EQ(cloud.mKeyColor.value, 0x00102030u);
    EXPECT_EQ(cloud.mFirstColor.value, 0x00102030u);
    EXPECT_EQ(cloud.mMostPopularColor.value, kSeeThroughColor);
    EXPECT_EQ(cloud.mSumRed, 0x10);
    EXPECT_EQ(cloud.mSumGreen, 0x20);
    EXPECT_EQ(cloud.mSumBlue, 0x30);
    EXPECT_EQ(cloud.GetNumberColors(), 1);
}

// Four colours fill the sketch; a fifth replaces the rarest, the first of
// equal ones.
TEST(PixelCloudTest, SketchKeepsFourColoursAndForgetsTheRarest)
{
    PixelCloud cloud;
    cloud.Reset(hx::RGBQUAD(1), false, 0);
    for (uint32_t c : {1u, 2u, 2u, 3u, 4u, 4u}) {
        cloud.AddPixel(hx::RGBQUAD(c), 0);
    }
    cloud.AddPixel(hx::RGBQUAD(5), 0);
    EXPECT_EQ(cloud.GetNumberColors(), 4);
    EXPECT_EQ(cloud.mTopColors[2].colour.value, 5u);  // 3 had one pixel
    EXPECT_EQ(cloud.mTopColors[2].count, 1);
    EXPECT_EQ(cloud.mPixels, 8);
    EXPECT_TRUE(cloud.AreTwoColorsCovering(3));   // 2 + 2
    EXPECT_FALSE(cloud.AreTwoColorsCovering(4));
}

// The sketch against the plain walk over its slots: the first empty slot or
// the one with the colour takes a pixel, else the rarest (the first of equal
// counts) is replaced. Few colours make matches, ties and replacements
// frequent.
TEST(PixelCloudTest, SketchFollowsThePlainWalk)
{
    std::mt19937 rng(33);
    for (const uint32_t colours : {3u, 5u, 9u}) {
        PixelCloud cloud;
        cloud.Reset(hx::RGBQUAD(0x00102030), false, 0);
        std::array<PixelCloud::TopColor, PixelCloud::kTopColors> model = cloud.mTopColors;
        for (int pixel = 0; pixel < 2000; ++pixel) {
            const hx::RGBQUAD colour(0x00102030 + rng() % colours);
            cloud.AddPixel(colour, 0);
            auto slot = std::find_if(model.begin(), model.end(), [&](const PixelCloud::TopColor& s) {
                return s.count == 0 || s.colour == colour;
            });
            if (slot == model.end()) {
                slot = std::min_element(model.begin(), model.end(),
                                        [](const auto& a, const auto& b) { return a.count < b.count; });
                *slot = PixelCloud::TopColor{1, colour};
            } else {
                *slot = PixelCloud::TopColor{slot->count + 1, colour};
            }
            for (size_t k = 0; k < model.size(); ++k) {
                ASSERT_EQ(cloud.mTopColors[k].count, model[k].count) << "slot " << k << " pixel " << pixel;
                if (model[k].count != 0) {
                    ASSERT_EQ(cloud.mTopColors[k].colour, model[k].colour) << "slot " << k << " pixel " << pixel;
                }
            }
        }
    }
}

TEST(PixelCloudTest, MergeAddsCountsAndOverwritesRarerSketchSlots)
{
    PixelCloud a;
    a.Reset(hx::RGBQUAD(10), false, 0);
    for (uint32_t c : {10u, 10u, 11u, 12u, 13u}) {
        a.AddPixel(hx::RGBQUAD(c), 0);
    }
    PixelCloud b;
    b.Reset(hx::RGBQUAD(20), true, 1);
    for (uint32_t c : {20u, 21u, 21u}) {
        b.AddPixel(hx::RGBQUAD(c), 1);
    }
    a.Merge(b);
    EXPECT_EQ(a.mPixels, 10);
    EXPECT_EQ(a.mEdgePixels, 4);
    EXPECT_EQ(a.mSumBlue, 10 * 3 + 11 + 12 + 13 + 20 * 2 + 21 * 2);
    EXPECT_EQ(a.mIds, std::vector<int>{0});
    // 20 (2) replaces 11 (1), then 21 (2) replaces 12 (1); 13 stays.
    EXPECT_EQ(a.mTopColors[0].colour.value, 10u);
    EXPECT_EQ(a.mTopColors[1].colour.value, 20u);
    EXPECT_EQ(a.mTopColors[2].colour.value, 21u);
    EXPECT_EQ(a.mTopColors[3].colour.value, 13u);
}

TEST(PixelCloudTest, CopyFromKeepsStoragePositionAndTakesOneIdentifier)
{
    PixelCloud source;
    source.Reset(hx::RGBQUAD(0x00445566), false, 3);
    source.mRating = 2;
    source.mStorageIndex = 9;
    source.mMostPopularColor = hx::RGBQUAD(0x00445566);
    PixelCloud copy;
    copy.mStorageIndex = 4;
    copy.CopyFrom(source, 42);
    EXPECT_EQ(copy.mStorageIndex, 4);
    EXPECT_EQ(copy.mIds, std::vector<int>{42});
    EXPECT_EQ(copy.mRating, -1);
    EXPECT_EQ(copy.mMostPopularColor.value, kSeeThroughColor);
    EXPECT_EQ(copy.mKeyColor.value, 0x00445566u);
    EXPECT_EQ(copy.mPixels, 1);
}

TEST(PixelCloudTest, RemovePixelsTakesTheRepresentativeColourOut)
{
    PixelCloud cloud;
    cloud.Reset(hx::RGBQUAD(0x00020304), false, 0);
    cloud.AddPixel(hx::RGBQUAD(0x00020304), 0);
    cloud.mMostPopularColor = hx::RGBQUAD(0x00020304);
    cloud.RemovePixels(2, 0);
    EXPECT_EQ(cloud.mPixels, 0);
    EXPECT_EQ(cloud.mSumRed, 0);
    EXPECT_EQ(cloud.mSumGreen, 0);
    EXPECT_EQ(cloud.mSumBlue, 0);
    EXPECT_EQ(cloud.GetNumberColors(), 1);  // the sketch stays
}

TEST(PixelCloudTest, MegaCloudMeanIsTheSignedChannelMean)
{
    PixelCloud a;
    a.Reset(hx::RGBQUAD(0x00102030), false, 0);
    a.AddPixel(hx::RGBQUAD(0x00102030), 1);
    PixelCloud b;
    b.Reset(hx::RGBQUAD(0x00405060), true, 1);
    MegaJpegCloud group;
    group.Add(a, 0);
    EXPECT_EQ(group.mMeanColor.value, 0x00102030u);
    group.Add(b, 3);
    EXPECT_EQ(group.mPixels, 3);
    EXPECT_EQ(group.mEdgePixels, 2);
    EXPECT_EQ(group.mMembers, (std::vector<int>{0, 3}));
    EXPECT_EQ(group.mMeanColor.value, uint32_t{(0x10 * 2 + 0x40) / 3} << 16 | uint32_t{(0x20 * 2 + 0x50) / 3} << 8 |
                                          uint32_t{(0x30 * 2 + 0x60) / 3});
}

}  // namespace
