#include "graphic/ImageLoading.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "BitmapTestUtil.h"

namespace {

using hx::Bitmap;
using hx::Point;
using hx::Rect;
using hx::ScaleBitBlt;
using hx::test::MakeBitmap;
using hx::test::PixelsOf;

// Pixel (x, y) of the source is 10 y + x.
hx::smart_ptr::Ptr<Bitmap> Numbered(int width, int height)
{
    std::vector<uint32_t> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels.push_back(static_cast<uint32_t>(10 * y + x));
        }
    }
    return MakeBitmap(width, height, pixels);
}

constexpr uint32_t kUntouched = 0xEEEEEEEE;

TEST(ImageLoadingTest, ScaleSamplesTopLeftOfEachStep)
{
    struct Case {
        Rect source, destination;
        int width, height;
        std::vector<uint32_t> expected;
    };
    const uint32_t U = kUntouched;
    const Case cases[] = {
        {{0, 0, 4, 4}, {0, 0, 2, 2}, 2, 2, {0, 2, 20, 22}},
        {{0, 0, 2, 2}, {0, 0, 4, 4}, 4, 4, {0, 0, 1, 1, 0, 0, 1, 1, 10, 10, 11, 11, 10, 10, 11, 11}},
        // an empty source rectangle repeats its corner pixel
        {{1, 2, 1, 2}, {0, 0, 2, 2}, 2, 2, {21, 21, 21, 21}},
        {{9, 9, 9, 9}, {0, 0, 2, 1}, 2, 1, {U, U}},
        // the destination reaches past the bitmap
        {{0, 0, 2, 2}, {1, 1, 5, 5}, 2, 2, {U, U, U, 0}},
        {{0, 0, 2, 2}, {-2, -2, 2, 2}, 2, 2, {11, 11, 11, 11}},
        {{0, 0, 4, 4}, {0, 0, 0, 3}, 2, 2, {U, U, U, U}},
        // the source reaches past its bitmap: those targets keep their value
        {{3, 3, 5, 5}, {0, 0, 2, 2}, 2, 2, {33, U, U, U}},
        {{-1, 0, 1, 1}, {0, 0, 2, 1}, 2, 1, {U, 0}},
    };
    auto source = Numbered(4, 4);
    for (const Case& c : cases) {
        Bitmap destination(c.width, c.height, false);
        hx::test::SetPixels(destination, std::vector<uint32_t>(c.width * c.height, kUntouched));
        destination.SetOrigin(Point(5, 5));
        destination.SetClipping(hx::Region());
        ScaleBitBlt(*source, destination, c.source, c.destination);
        EXPECT_EQ(PixelsOf(destination), c.expected) << c.source << " onto " << c.destination;
    }
}

// Step k of a scale samples source pixel floor(k * source / destination):
// where that ratio is whole, the step's corner lies exactly on a source
// pixel's edge and must take that pixel, not the one before it. Sizes whose
// ratios no float step holds exactly, both directions, both axes.
TEST(ImageLoadingTest, ScaleSamplesTheExactPixelAtEachStepOfUnevenRatios)
{
    const Point sizes[] = {{3, 300}, {21, 30}, {100, 30}, {100, 300}, {640, 1920}, {1366, 1000}};
    for (const Point& s : sizes) {
        const int from = s.x;
        const int to = s.y;
        std::vector<uint32_t> line(static_cast<size_t>(from));
        for (int i = 0; i < from; ++i) {
            line[static_cast<size_t>(i)] = static_cast<uint32_t>(i);
        }
        const auto row = MakeBitmap(from, 1, line);
        const auto column = MakeBitmap(1, from, line);
        Bitmap wide(to, 1, false);
        Bitmap tall(1, to, false);
        ScaleBitBlt(*row, wide, Rect(0, 0, from, 1), Rect(0, 0, to, 1));
        ScaleBitBlt(*column, tall, Rect(0, 0, 1, from), Rect(0, 0, 1, to));
        for (int k = 0; k < to; ++k) {
            const auto expected = static_cast<uint32_t>(int64_t{k} * from / to);
            ASSERT_EQ(wide.GetPixel(Point(k, 0)).value, expected) << from << " onto " << to << ", column " << k;
            ASSERT_EQ(tall.GetPixel(Point(0, k)).value, expected) << from << " onto " << to << ", row " << k;
        }
    }
}

TEST(ImageLoadingTest, ScaleCopiesWholePixelsFromEmptyOrSameBitmap)
{
    auto b = MakeBitmap(2, 1, {0xFF000001, 0x80000002});
    ScaleBitBlt(*b, *b, Rect(0, 0, 1, 1), Rect(1, 0, 2, 1));
    EXPECT_EQ(PixelsOf(*b), (std::vector<uint32_t>{0xFF000001, 0xFF000001}));
    Bitmap empty(0, 0, false);
    ScaleBitBlt(empty, *b, Rect(0, 0, 1, 1), Rect(0, 0, 2, 1));
    ScaleBitBlt(*b, empty, Rect(0, 0, 1, 1), Rect(0, 0, 2, 1));
    EXPECT_EQ(PixelsOf(*b), (std::vector<uint32_t>{0xFF000001, 0xFF000001}));
}

// Stretched or shrunk onto an overlapping part of itself, a bitmap ends as
// when the source had been a separate copy: no pixel is sampled after the
// copy has written over it.
TEST(ImageLoadingTest, ScaleOntoOverlappingPartOfSameBitmapMatchesScaleFromACopy)
{
    struct Case {
        Rect source, destination;
    };
    const Case cases[] = {
        {{0, 0, 2, 2}, {0, 0, 4, 4}},  // enlarged in place
        {{2, 2, 4, 4}, {0, 0, 4, 4}},
        {{0, 0, 4, 4}, {1, 1, 3, 3}},  // reduced into its own middle
        {{0, 0, 3, 3}, {1, 1, 4, 4}},  // moved down and right
        {{1, 1, 4, 4}, {0, 0, 3, 3}},
        {{0, 0, 4, 1}, {1, 0, 4, 1}},  // one row, shrunk to the right
    };
    for (const Case& c : cases) {
        auto self = Numbered(4, 4);
        auto expected = Numbered(4, 4);
        const auto copy = Numbered(4, 4);
        ScaleBitBlt(*self, *self, c.source, c.destination);
        ScaleBitBlt(*copy, *expected, c.source, c.destination);
        EXPECT_EQ(PixelsOf(*self), PixelsOf(*expected)) << c.source << " onto " << c.destination;
    }
}

// A destination rectangle spanning the whole int range: its size does not
// wrap, and only the rows and columns on the destination are walked.
TEST(ImageLoadingTest, ScaleOntoRectangleBeyondIntMaxVisitsOnlyTheDestination)
{
    auto source = Numbered(4, 4);
    Bitmap destination(2, 2, false);
    hx::test::SetPixels(destination, std::vector<uint32_t>(4, kUntouched));
    ScaleBitBlt(*source, destination, Rect(0, 0, 4, 4), Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX));
    // (0, 0) lies half way across: 2^31 steps of 4 / (2^32 - 1) pixels
    EXPECT_EQ(PixelsOf(destination), std::vector<uint32_t>(4, 22));
}

TEST(ImageLoadingTest, CreateBitmapFallsBackToBlankOfGivenSize)
{
    auto blank = hx::io::CreateBitmap("/nonexistent/icon.bmp", Point(32, 32));
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->Width(), 32);
    EXPECT_EQ(blank->Height(), 32);
    EXPECT_FALSE(blank->m_hasTransparencyChannel);
    EXPECT_EQ(PixelsOf(*blank), std::vector<uint32_t>(32 * 32, 0)) << "blank, not what the memory held";

    hx::test::TempDir dir;
    ASSERT_EQ(MakeBitmap(3, 2, {1, 2, 3, 4, 5, 6})->SaveBMPFile(dir.File("i.bmp")), hx::NoError);
    auto loaded = hx::io::CreateBitmap(dir.File("i.bmp"), Point(32, 32));
    EXPECT_EQ(PixelsOf(*loaded), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
