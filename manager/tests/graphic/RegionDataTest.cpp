#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>

#include "RegionTestUtil.h"
#include "graphic/Rectlist.h"
#include "graphic/Region.h"

namespace hx {
namespace {

using test::BoxesOf;
using test::IsCanonical;
using test::RegionOf;
using Boxes = std::vector<Rect>;

Boxes ListOf(const Rectlist& l)
{
    return Boxes(l.begin(), l.end());
}

TEST(RegionDataTest, GetRegionDataSlicesBoxesToMaxArea)
{
    struct Case {
        Region r;
        bool leftToRight, topToBottom;
        int maxArea;
        Boxes expected;
    };
    const Region three = RegionOf({{0, 0, 10, 10}, {20, 0, 30, 10}, {0, 20, 30, 30}});
    const Case cases[] = {
        {Region(Rect(0, 0, 10, 100)), true, true, 250,
         {{0, 0, 10, 25}, {0, 25, 10, 50}, {0, 50, 10, 75}, {0, 75, 10, 100}}},
        {Region(Rect(0, 0, 10, 100)), true, true, 5, {{0, 0, 10, 100}}},
        {Region(Rect(0, 0, 10, 100)), true, true, 0, {{0, 0, 10, 100}}},
        {Region(Rect(0, 0, 10, 25)), true, true, 100, {{0, 0, 10, 10}, {0, 10, 10, 20}, {0, 20, 10, 25}}},
        {three, false, false, 0, {{0, 20, 30, 30}, {20, 0, 30, 10}, {0, 0, 10, 10}}},
        {three, true, false, 0, {{0, 20, 30, 30}, {0, 0, 10, 10}, {20, 0, 30, 10}}},
        {three, false, true, 0, {{20, 0, 30, 10}, {0, 0, 10, 10}, {0, 20, 30, 30}}},
        {three, true, true, 0, {{0, 0, 10, 10}, {20, 0, 30, 10}, {0, 20, 30, 30}}},
        // sliced top down also when the bands are walked bottom up
        {three, true, false, 150, {{0, 20, 30, 25}, {0, 25, 30, 30}, {0, 0, 10, 10}, {20, 0, 30, 10}}},
    };
    for (const Case& c : cases) {
        Rectlist out;
        out.push_back(Rect(1, 1, 2, 2));
        EXPECT_TRUE(c.r.GetRegionData(out, c.leftToRight, c.topToBottom, c.maxArea));
        EXPECT_EQ(ListOf(out), c.expected) << c.leftToRight << c.topToBottom << " maxArea " << c.maxArea;
    }
    Rectlist out;
    out.push_back(Rect(1, 1, 2, 2));
    EXPECT_FALSE(Region().GetRegionData(out, true, true, 0));
    EXPECT_TRUE(out.empty());
}

TEST(RegionDataTest, AreaAsRegionDataTakesWholeStripsUntilMaxArea)
{
    struct Case {
        Region r;
        unsigned maxArea;
        int stripHeight;
        Boxes expected;
    };
    const Case cases[] = {
        {Region(Rect(0, 0, 100, 100)), 100, 16, {{0, 0, 100, 16}}},
        {Region(Rect(0, 0, 100, 100)), 2000, 16, {{0, 0, 100, 32}}},
        {Region(Rect(0, 0, 100, 100)), 20000, 16, {{0, 0, 100, 100}}},
        {Region(Rect(0, 0, 100, 100)), 0, 16, {}},
        {Region(), 100, 16, {}},
        // a gap between bands moves the strip to the next band
        {RegionOf({{0, 0, 10, 10}, {0, 100, 10, 120}}), 150, 16,
         {{0, 0, 10, 10}, {0, 100, 10, 112}}},
        // boxes above y = 0 are clipped there
        {Region(Rect(0, -20, 10, 10)), 1000, 16, {{0, 0, 10, 10}}},
        // two boxes side by side, the right one taller
        {RegionOf({{0, 0, 10, 20}, {20, 0, 30, 40}}), 300, 16, {{0, 0, 10, 16}, {20, 0, 30, 16}}},
        {RegionOf({{0, 0, 10, 20}, {20, 0, 30, 40}}), 400, 16,
         {{0, 0, 10, 20}, {20, 0, 30, 20}, {20, 20, 30, 32}}},
    };
    for (const Case& c : cases) {
        Rectlist out;
        out.push_back(Rect(1, 1, 2, 2));
        c.r.GetAreaAsRegionData(c.maxArea, c.stripHeight, out);
        EXPECT_EQ(ListOf(out), c.expected) << "maxArea " << c.maxArea << "\n" << c.r;
    }
}

TEST(RegionDataTest, AreaAsRegionDataRejectsStripHeightZero)
{
    Rectlist out;
    Region(Rect(0, 0, 100, 100)).GetAreaAsRegionData(100, 0, out);
    EXPECT_TRUE(out.empty());
}

TEST(RegionDataTest, MinimizeRectCostsMergesWhereExtraPixelsAreCheap)
{
    constexpr Rect kMinCorner(INT32_MIN, INT32_MIN, INT32_MIN + 1, INT32_MIN + 1);
    constexpr Rect kMaxCorner(INT32_MAX - 1, INT32_MAX - 1, INT32_MAX, INT32_MAX);
    constexpr Rect kLowDot(-(1 << 30), -(1 << 30), 1 - (1 << 30), 1 - (1 << 30));
    constexpr Rect kHighDot(1 << 30, 1 << 30, (1 << 30) + 1, (1 << 30) + 1);
    constexpr Rect kFullRow(INT32_MIN, 0, INT32_MAX, 1);
    struct Case {
        Region r;
        int pixelCost, rectCost;
        Boxes expected;
    };
    const Case cases[] = {
        {RegionOf({{0, 0, 10, 10}, {11, 0, 20, 10}}), 1, 100, {{0, 0, 20, 10}}},
        {RegionOf({{0, 0, 10, 10}, {100, 0, 110, 10}}), 1, 100, {{0, 0, 10, 10}, {100, 0, 110, 10}}},
        // extra area 60: merged only once the threshold has risen to 66
        {RegionOf({{0, 0, 10, 10}, {16, 0, 26, 10}}), 1, 100, {{0, 0, 26, 10}}},
        // a step shape: the second band is merged into the first
        {RegionOf({{0, 0, 10, 10}, {0, 10, 12, 20}}), 1, 100, {{0, 0, 12, 20}}},
        // far below: the scan stops early and nothing merges
        {RegionOf({{0, 0, 10, 10}, {0, 500, 10, 510}}), 1, 100, {{0, 0, 10, 10}, {0, 500, 10, 510}}},
        {Region(), 1, 100, {}},
        // costs below 3 never raise the threshold; the passes still end
        {RegionOf({{0, 0, 10, 10}, {11, 0, 20, 10}}), 1, 2, {{0, 0, 10, 10}, {11, 0, 20, 10}}},
        // Far apart at the ends of the coordinate range: the extra area of
        // up to 2^64 pixels, times the pixel cost, must not wrap to a cheap
        // (or negative) cost.
        {RegionOf({kMinCorner, kMaxCorner}), 1, 100, {kMinCorner, kMaxCorner}},
        {RegionOf({kLowDot, kHighDot}), 2, 100, {kLowDot, kHighDot}},
        // a full-width band far above a small box: the gap is priced wide too
        {RegionOf({kFullRow, kMaxCorner}), 3, 100, {kFullRow, kMaxCorner}},
    };
    for (const Case& c : cases) {
        Rectlist out;
        out.push_back(Rect(1, 1, 2, 2));
        c.r.MinimizeRectCosts(c.pixelCost, c.rectCost, out);
        EXPECT_EQ(ListOf(out), c.expected) << c.r;
    }
}

TEST(RegionDataTest, MinimizedRectanglesCoverTheRegion)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(0, 400);
    for (int round = 0; round < 50; ++round) {
        Region r;
        for (int i = 0; i < 30; ++i) {
            const int x = d(rng);
            const int y = d(rng);
            r.AddRect(Rect(x, y, x + d(rng) / 10 + 1, y + d(rng) / 10 + 1));
        }
        Rectlist out;
        r.MinimizeRectCosts(1, 100, out);
        EXPECT_LE(out.size(), static_cast<size_t>(r.NumRects()));
        EXPECT_TRUE(r.Subtract(Region(out)).IsEmpty()) << round;
    }
}

TEST(RegionDataTest, ScaleAndMinimizeSnapsAndMergesWithinMaxArea)
{
    const Region dots = RegionOf({{1, 1, 2, 2}, {40, 1, 41, 2}});
    Rectlist out;
    dots.ScaleAndMinimzeCosts(Point(16, 16), 1024, out);
    EXPECT_EQ(ListOf(out), Boxes({{0, 0, 48, 16}}));

    Rectlist kept;
    kept.push_back(Rect(-5, -5, -1, -1));
    dots.ScaleAndMinimzeCosts(Point(16, 16), 700, kept);
    EXPECT_EQ(ListOf(kept), Boxes({{-5, -5, -1, -1}, {0, 0, 16, 16}, {32, 0, 48, 16}}));
}

TEST(RegionDataTest, SetRectsRgnIsTheUnionOfTheList)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        const int n = std::uniform_int_distribution<int>(0, 120)(rng);
        const int span = std::uniform_int_distribution<int>(4, 300)(rng);
        std::uniform_int_distribution<int> d(-span, span);
        Rectlist list;
        Region expected;
        for (int i = 0; i < n; ++i) {
            const Rect r(d(rng), d(rng), d(rng), d(rng));
            list.push_back(r);
            expected.AddRect(r);
        }
        Region r(Rect(1, 1, 5, 5));
        r.SetRectsRgn(list);
        ASSERT_TRUE(IsCanonical(r)) << round;
        ASSERT_TRUE(r.Equals(expected)) << round << "\n" << r << expected;
    }
}

TEST(RegionDataTest, SetRectsRgnTakesBandOrderedListsWhole)
{
    const Region r = RegionOf({{0, 0, 10, 10}, {20, 0, 30, 10}, {0, 10, 10, 20}, {20, 10, 30, 20}, {5, 20, 6, 21}});
    Rectlist bands;
    r.GetRegionData(bands, true, true, 0);
    EXPECT_TRUE(Region(bands).Equals(r));
    Rectlist sliced;
    r.GetRegionData(sliced, false, false, 30);
    EXPECT_TRUE(Region(sliced).Equals(r));
}

// n overlapping rectangles whose union has some n * n boxes: each one a
// pixel wide, two to the right of and one below the one before.
Rectlist Staircase(int n)
{
    Rectlist l;
    for (int i = 0; i < n; ++i) {
        l.push_back(Rect(2 * i, i, 2 * i + 1, n + i));
    }
    return l;
}

// A grid of unit squares, band by band or shuffled.
Rectlist Grid(int across, int down, bool shuffled)
{
    Rectlist l;
    for (int y = 0; y < down; ++y) {
        for (int x = 0; x < across; ++x) {
            l.push_back(Rect(2 * x, 2 * y, 2 * x + 1, 2 * y + 1));
        }
    }
    if (shuffled) {
        std::shuffle(l.begin(), l.end(), std::mt19937(5));
    }
    return l;
}

TEST(RegionDataTest, SetRectsRgnRefusesOnlyOverlappingListsBeyondItsSweepLimit)
{
    struct Case {
        const char* what;
        Rectlist list;
        bool taken;
    };
    const Case cases[] = {
        {"bands, longer than the limit", Grid(20, 10, false), true},
        {"apart in any order, longer than the limit", Grid(20, 10, true), true},
        {"overlapping, as many as the limit", Staircase(64), true},
        {"overlapping, one more than the limit", Staircase(65), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Region expected;
        if (c.taken) {
            for (const Rect& r : c.list) {
                expected.AddRect(r);
            }
        }
        Region r(Rect(-10, -10, -5, -5));
        EXPECT_EQ(r.SetRectsRgn(c.list, 64), c.taken);
        EXPECT_TRUE(IsCanonical(r));
        EXPECT_TRUE(r.Equals(expected)) << "refused lists leave the region empty";
    }
    // Without a limit, as for the system's own lists, every list is taken.
    Region all;
    EXPECT_TRUE(all.SetRectsRgn(Staircase(65)));
    EXPECT_GT(all.NumRects(), 65 * 65 / 2);
}

TEST(RegionDataTest, SetExtentsAndOrderedRectsTakesTheListAsBoxes)
{
    const Region source = RegionOf({{0, 0, 10, 10}, {20, 0, 30, 10}, {0, 10, 30, 20}});
    Rectlist l;
    source.GetRegionData(l, true, true, 0);
    Region r;
    r.SetExtentsAndOrderedRects(source.GetRgnBox(), l);
    EXPECT_TRUE(r.Equals(source));
    EXPECT_TRUE(IsCanonical(r));
    r.SetExtentsAndOrderedRects(Rect(3, 3, 4, 4), Rectlist());
    EXPECT_EQ(r.NumRects(), 0);
    EXPECT_EQ(r.GetRgnBox(), Rect());
}

TEST(RegionDataTest, RectlistAreaSkipsEmptyRectangles)
{
    Rectlist l;
    EXPECT_GE(l.capacity(), 8u);
    l.CopyFrom({{0, 0, 10, 10}, {5, 5, 3, 9}, {0, 0, 2, 3}});
    EXPECT_EQ(l.size(), 3u);
    EXPECT_EQ(l.Area(), 106);
    std::ostringstream os;
    os << l;
    EXPECT_EQ(os.str(), "    rect: x: 0, y: 0, 10x10\n    rect: x: 5, y: 5, 0x0\n    rect: x: 0, y: 0, 2x3\n");
}

}  // namespace
}  // namespace hx
