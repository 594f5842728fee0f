// Checks the regions against pixman's, an implementation written elsewhere
// of the same banded representation: the box lists must agree exactly.
#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include "PixmanRegion.h"
#include "RegionTestUtil.h"
#include "graphic/Region.h"

namespace hx {
namespace {

using test::BoxesOf;
using test::IsCanonical;
using test::PixmanRegion;

// pixman's union, intersection, difference and exclusive-or of a and b.
struct PixmanResults {
    PixmanResults(PixmanRegion& a, PixmanRegion& b)
    {
        PixmanRegion reverse;
        pixman_region32_union(unite.get(), a.get(), b.get());
        pixman_region32_intersect(intersect.get(), a.get(), b.get());
        pixman_region32_subtract(subtract.get(), a.get(), b.get());
        pixman_region32_subtract(reverse.get(), b.get(), a.get());
        pixman_region32_union(exclusive.get(), subtract.get(), reverse.get());
    }

    PixmanRegion unite;
    PixmanRegion intersect;
    PixmanRegion subtract;
    PixmanRegion exclusive;
};

struct Scale {
    int span;      // coordinates in [-span, span]
    int maxSide;   // longest side of a random rectangle
    int count;     // rectangles per region
};

class RegionPixmanTest : public ::testing::TestWithParam<Scale> {
protected:
    Rect RandomRect()
    {
        const Scale s = GetParam();
        std::uniform_int_distribution<int> pos(-s.span, s.span);
        std::uniform_int_distribution<int> side(1, s.maxSide);
        const int x = pos(mRng);
        const int y = pos(mRng);
        return Rect(x, y, x + side(mRng), y + side(mRng));
    }

    // The same random region on both sides, built by successive unions.
    void RandomPair(Region& ours, PixmanRegion& theirs)
    {
        const int n = std::uniform_int_distribution<int>(0, GetParam().count)(mRng);
        for (int i = 0; i < n; ++i) {
            const Rect r = RandomRect();
            ours.AddRect(r);
            pixman_region32_union_rect(theirs.get(), theirs.get(), r.left, r.top, static_cast<unsigned>(r.Width()),
                                       static_cast<unsigned>(r.Height()));
        }
    }

    std::mt19937 mRng{4242};
};

TEST_P(RegionPixmanTest, SetOperationsAgree)
{
    for (int round = 0; round < 150; ++round) {
        Region a;
        Region b;
        PixmanRegion pa;
        PixmanRegion pb;
        RandomPair(a, pa);
        RandomPair(b, pb);
        ASSERT_EQ(BoxesOf(a), pa.Boxes()) << round;

        PixmanResults theirs(pa, pb);
        ASSERT_EQ(BoxesOf(a.Union(b)), theirs.unite.Boxes()) << round;
        ASSERT_EQ(BoxesOf(a.Intersect(b)), theirs.intersect.Boxes()) << round;
        ASSERT_EQ(BoxesOf(a.Subtract(b)), theirs.subtract.Boxes()) << round;
        // Clipped by one box around it, a region stays as it is.
        const Rect box = a.GetRgnBox();
        const Rect around(box.left - 1, box.top - 1, box.right + 1, box.bottom + 1);
        ASSERT_EQ(BoxesOf(a.Intersect(Region(around))), pa.Boxes()) << round;
        ASSERT_EQ(BoxesOf(Region(around).Intersect(a)), pa.Boxes()) << round;

        const pixman_box32_t* e = pixman_region32_extents(theirs.unite.get());
        if (pixman_region32_not_empty(theirs.unite.get())) {
            ASSERT_EQ(a.Union(b).GetRgnBox(), Rect(e->x1, e->y1, e->x2, e->y2));
        }

        // The assigning forms, exclusive-or among them.
        const std::pair<void (Region::*)(const Region&), PixmanRegion*> ops[] = {
            {&Region::AssignUnion, &theirs.unite},
            {&Region::AssignIntersect, &theirs.intersect},
            {&Region::AssignSubtract, &theirs.subtract},
            {&Region::AssignXor, &theirs.exclusive},
        };
        for (const auto& [op, expected] : ops) {
            Region result(a);
            (result.*op)(b);
            ASSERT_EQ(BoxesOf(result), expected->Boxes()) << round;
            ASSERT_TRUE(IsCanonical(result)) << round;
        }
        // The operand itself as the other operand.
        Region self(a);
        self.AssignXor(self);
        ASSERT_TRUE(self.IsEmpty()) << round;
        self = a;
        self.AssignUnion(self);
        ASSERT_EQ(BoxesOf(self), pa.Boxes()) << round;
        self.AssignIntersect(self);
        ASSERT_EQ(BoxesOf(self), pa.Boxes()) << round;
        self.AssignSubtract(self);
        ASSERT_TRUE(self.IsEmpty()) << round;
    }
}

TEST_P(RegionPixmanTest, SetRectsRgnAgreesWithInitRects)
{
    for (int round = 0; round < 100; ++round) {
        const int n = std::uniform_int_distribution<int>(0, GetParam().count * 4)(mRng);
        Rectlist list;
        std::vector<pixman_box32_t> boxes;
        for (int i = 0; i < n; ++i) {
            const Rect r = RandomRect();
            list.push_back(r);
            boxes.push_back(pixman_box32_t{r.left, r.top, r.right, r.bottom});
        }
        PixmanRegion theirs;
        pixman_region32_fini(theirs.get());
        ASSERT_TRUE(pixman_region32_init_rects(theirs.get(), boxes.data(), static_cast<int>(boxes.size())));
        Region ours;
        ours.SetRectsRgn(list);
        ASSERT_EQ(BoxesOf(ours), theirs.Boxes()) << round;
    }
}

// Lists that come band by band, as regions hand them out, cut into pieces
// that must be merged again (boxes split across, bands split down), with
// empty rectangles between; and the same lists with two entries swapped,
// which are out of band order.
TEST_P(RegionPixmanTest, BandOrderedListsAgreeWithInitRects)
{
    for (int round = 0; round < 100; ++round) {
        Region source;
        PixmanRegion unused;
        RandomPair(source, unused);
        Rectlist list;
        for (const Rect& box : BoxesOf(source)) {
            const int cut = std::uniform_int_distribution<int>(0, 3)(mRng);
            if (cut == 1 && box.right - box.left > 1) {
                const int x = (box.left + box.right) / 2;
                list.push_back(Rect(box.left, box.top, x, box.bottom));
                list.push_back(Rect(x, box.top, box.right, box.bottom));
            } else if (cut == 2) {
                list.push_back(box);
                list.push_back(Rect(box.right, box.top, box.right, box.bottom));
            } else {
                list.push_back(box);
            }
        }
        // Splitting a band into two rows keeps the band order when every
        // box of the band is split at the same row.
        Rectlist rows;
        for (size_t i = 0; i < list.size();) {
            size_t end = i;
            while (end < list.size() && list[end].top == list[i].top) {
                ++end;
            }
            const int top = list[i].top;
            const int bottom = list[i].bottom;
            const bool split = bottom - top > 1 && std::uniform_int_distribution<int>(0, 1)(mRng) == 1;
            const int middle = split ? (top + bottom) / 2 : bottom;
            for (size_t k = i; k < end; ++k) {
                rows.push_back(Rect(list[k].left, top, list[k].right, middle));
            }
            for (size_t k = i; split && k < end; ++k) {
                rows.push_back(Rect(list[k].left, middle, list[k].right, bottom));
            }
            i = end;
        }
        // 0 in band order, 1 with two entries swapped, 2 shuffled: sorted,
        // the last two are in band order again.
        for (int swapped = 0; swapped < 3; ++swapped) {
            if (swapped == 1 && rows.size() > 1) {
                std::uniform_int_distribution<size_t> pick(0, rows.size() - 1);
                std::swap(rows[pick(mRng)], rows[pick(mRng)]);
            }
            if (swapped == 2) {
                std::shuffle(rows.begin(), rows.end(), mRng);
            }
            std::vector<pixman_box32_t> boxes;
            for (const Rect& r : rows) {
                if (!r.IsEmpty()) {
                    boxes.push_back(pixman_box32_t{r.left, r.top, r.right, r.bottom});
                }
            }
            PixmanRegion theirs;
            pixman_region32_fini(theirs.get());
            ASSERT_TRUE(pixman_region32_init_rects(theirs.get(), boxes.data(), static_cast<int>(boxes.size())));
            Region ours(Rect(1, 1, 5, 5));
            ours.SetRectsRgn(rows);
            ASSERT_EQ(BoxesOf(ours), theirs.Boxes()) << round << " swapped " << swapped;
            ASSERT_TRUE(IsCanonical(ours)) << round;
        }
    }
}

// Snapping outwards to a grid, small regions take a map of grid cells and
// large ones the general path: both must give the union of the snapped boxes.
TEST_P(RegionPixmanTest, SnapOutwardsAgreesWithUnionOfSnappedBoxes)
{
    const Point grids[] = {{48, 48}, {32, 16}, {8, 64}, {7, 3}, {1, 40}, {5000, 5000}};
    for (int round = 0; round < 100; ++round) {
        Region ours;
        PixmanRegion unused;
        RandomPair(ours, unused);
        for (const Point& grid : grids) {
            std::vector<pixman_box32_t> snapped;
            for (int i = 0; i < ours.NumRects(); ++i) {
                const BOX& b = ours.Boxes()[i];
                const Rect r = Rect(b.x1, b.y1, b.x2, b.y2).Snap(grid);
                snapped.push_back(pixman_box32_t{r.left, r.top, r.right, r.bottom});
            }
            PixmanRegion theirs;
            pixman_region32_fini(theirs.get());
            ASSERT_TRUE(pixman_region32_init_rects(theirs.get(), snapped.data(), static_cast<int>(snapped.size())));
            Region scaled(ours);
            scaled.AssignScale(Point(1, 1), grid, false, Point(1, 1));
            ASSERT_EQ(BoxesOf(scaled), theirs.Boxes()) << round << " grid " << grid;
            ASSERT_TRUE(IsCanonical(scaled)) << round;
            // Snapped once more, it stays as it is.
            scaled.AssignScale(Point(1, 1), grid, false, Point(1, 1));
            ASSERT_EQ(BoxesOf(scaled), theirs.Boxes()) << round << " grid " << grid;
        }
    }
}

TEST_P(RegionPixmanTest, ContainmentAgrees)
{
    for (int round = 0; round < 100; ++round) {
        Region a;
        PixmanRegion pa;
        RandomPair(a, pa);
        for (int probe = 0; probe < 40; ++probe) {
            const Rect r = RandomRect();
            pixman_box32_t box{r.left, r.top, r.right, r.bottom};
            const int expected = pixman_region32_contains_rectangle(pa.get(), &box);
            ASSERT_EQ(a.RectInRegion(r), expected) << round << r;
            const bool inside = pixman_region32_contains_point(pa.get(), r.left, r.top, nullptr);
            ASSERT_EQ(a.PointInRegion(r.TopLeft()), inside) << round << r;
        }
    }
}

// Moved across the ends of the 32-bit range, every box moves as a Rect
// does: its edges wrap, and a box whose edges wrap apart is empty. The
// region must be the union of the moved boxes, in band order, so that the
// operations that rely on the order (the grid snap, the containment tests)
// stay inside what they address.
TEST(RegionPixmanOffsetTest, OffsetAcrossTheIntRangeIsTheUnionOfTheMovedBoxes)
{
    const int32_t edges[] = {INT32_MIN, INT32_MIN + 7, -(1 << 30), -9, 0, 5, 1 << 30, INT32_MAX - 7, INT32_MAX};
    std::mt19937 rng(99);
    const auto pick = [&] {
        return std::uniform_int_distribution<int>(0, 1)(rng) == 0
                   ? edges[std::uniform_int_distribution<size_t>(0, std::size(edges) - 1)(rng)]
                   : static_cast<int32_t>(rng());
    };
    for (int round = 0; round < 3000; ++round) {
        Region r;
        const int n = std::uniform_int_distribution<int>(1, 5)(rng);
        for (int i = 0; i < n; ++i) {
            const int32_t a = pick(), b = pick(), c = pick(), d = pick();
            r.AddRect(Rect(std::min(a, b), std::min(c, d), std::max(a, b), std::max(c, d)));
        }
        const Point by(pick(), pick());
        std::vector<pixman_box32_t> moved;
        for (const Rect& box : BoxesOf(r)) {
            const Rect m = box.Translate(by);
            if (!m.IsEmpty()) {
                moved.push_back(pixman_box32_t{m.left, m.top, m.right, m.bottom});
            }
        }
        PixmanRegion expected;
        pixman_region32_fini(expected.get());
        ASSERT_TRUE(pixman_region32_init_rects(expected.get(), moved.data(), static_cast<int>(moved.size())));

        Region offset(r);
        offset.OffsetRgn(by);
        ASSERT_EQ(BoxesOf(offset), expected.Boxes()) << round << " by " << by << "\n" << r;
        ASSERT_TRUE(IsCanonical(offset)) << round;
        ASSERT_TRUE(offset.Equals(r, by)) << round;
        for (const Rect& box : expected.Boxes()) {
            ASSERT_TRUE(offset.PointInRegion(box.TopLeft())) << round << box;
        }
    }
}

// Two boxes of one band that the move takes to either end of the range: the
// grid snap walks its cell map by the extents.
TEST(RegionPixmanOffsetTest, SnapAfterAnOffsetAcrossTheIntRangeStaysInItsCellMap)
{
    Region r = test::RegionOf({{0, 0, 10, 10}, {INT32_MAX - 10, 0, INT32_MAX, 10}});
    r.OffsetRgn(Point(1 << 30, 0));
    r.AssignScale(Point(1, 1), Point(16, 16), false, Point(1, 1));
    const int32_t low = INT32_MIN + (1 << 30) - 11;
    EXPECT_EQ(BoxesOf(r), (std::vector<Rect>{{low - 5, 0, low + 11, 16}, {1 << 30, 0, (1 << 30) + 16, 16}}));
}

// The boxes of a pixman region in the order GetRegionData hands them out:
// bands top down or bottom up, each band's boxes left to right or right to
// left, each box cut into slices of maxArea / width rows where that is 1 or
// more.
std::vector<Rect> InRegionDataOrder(PixmanRegion& region, bool leftToRight, bool topToBottom, int maxArea)
{
    std::vector<std::vector<Rect>> bands;
    for (const Rect& box : region.Boxes()) {
        if (bands.empty() || bands.back().front().top != box.top) {
            bands.emplace_back();
        }
        bands.back().push_back(box);
    }
    if (!topToBottom) {
        std::reverse(bands.begin(), bands.end());
    }
    std::vector<Rect> out;
    for (std::vector<Rect>& band : bands) {
        if (!leftToRight) {
            std::reverse(band.begin(), band.end());
        }
        for (const Rect& box : band) {
            const int64_t rows = maxArea > 0 ? maxArea / box.Width() : 0;
            if (rows == 0) {
                out.push_back(box);
                continue;
            }
            for (int64_t y = box.top; y < box.bottom; y += rows) {
                out.emplace_back(box.left, static_cast<int32_t>(y), box.right,
                                 static_cast<int32_t>(std::min<int64_t>(y + rows, box.bottom)));
            }
        }
    }
    return out;
}

TEST_P(RegionPixmanTest, RegionDataAgreesInEveryOrder)
{
    for (int round = 0; round < 100; ++round) {
        Region ours;
        PixmanRegion theirs;
        RandomPair(ours, theirs);
        const int side = GetParam().maxSide;
        const int maxArea = std::uniform_int_distribution<int>(0, 3)(mRng) * side * side / 2;
        for (int order = 0; order < 4; ++order) {
            const bool leftToRight = (order & 1) != 0;
            const bool topToBottom = (order & 2) != 0;
            Rectlist out;
            out.push_back(Rect(1, 1, 2, 2));
            EXPECT_EQ(ours.GetRegionData(out, leftToRight, topToBottom, maxArea), !ours.IsEmpty());
            ASSERT_EQ(std::vector<Rect>(out.begin(), out.end()),
                      InRegionDataOrder(theirs, leftToRight, topToBottom, maxArea))
                << round << " order " << order << " maxArea " << maxArea;
            ASSERT_TRUE(Region(out).Equals(ours)) << round;
        }
    }
}

// Coordinates from a few values at the ends of the int range and around 0,
// so that rectangles reach the ends, touch, share edges or come out empty
// or inverted: every operation must agree with pixman's as it does for
// small coordinates.
TEST(RegionPixmanEdgeTest, OperationsOnRectanglesAtTheEndsOfTheIntRangeAgree)
{
    const int32_t edges[] = {INT32_MIN, INT32_MIN + 1, -2, -1, 0, 1, 2, INT32_MAX - 1, INT32_MAX};
    std::mt19937 rng(515);
    const auto pick = [&] {
        return std::uniform_int_distribution<int>(0, 3)(rng) == 0
                   ? static_cast<int32_t>(rng())
                   : edges[std::uniform_int_distribution<size_t>(0, std::size(edges) - 1)(rng)];
    };
    const auto randomRect = [&] { return Rect(pick(), pick(), pick(), pick()); };
    // Empty and inverted rectangles are skipped on both sides.
    const auto randomPair = [&](Region& ours, PixmanRegion& theirs) {
        Rectlist list;
        for (int i = std::uniform_int_distribution<int>(0, 8)(rng); i > 0; --i) {
            const Rect r = randomRect();
            list.push_back(r);
            theirs.AddRect(r);
        }
        if (rng() % 2 == 0) {
            ours.SetRectsRgn(list);
        } else {
            for (const Rect& r : list) {
                ours.AddRect(r);
            }
        }
    };
    for (int round = 0; round < 4000; ++round) {
        Region a;
        Region b;
        PixmanRegion pa;
        PixmanRegion pb;
        randomPair(a, pa);
        randomPair(b, pb);
        ASSERT_EQ(BoxesOf(a), pa.Boxes()) << round;
        PixmanResults theirs(pa, pb);
        Region x(a);
        x.AssignXor(b);
        for (const auto& [result, expected] : {std::pair<Region, PixmanRegion*>{a.Union(b), &theirs.unite},
                                               {a.Intersect(b), &theirs.intersect},
                                               {a.Subtract(b), &theirs.subtract},
                                               {x, &theirs.exclusive}}) {
            ASSERT_EQ(BoxesOf(result), expected->Boxes()) << round << "\n" << a << b;
            ASSERT_TRUE(IsCanonical(result)) << round;
        }
        for (int probe = 0; probe < 8; ++probe) {
            const Rect r = randomRect();
            if (!r.IsEmpty()) {
                pixman_box32_t box{r.left, r.top, r.right, r.bottom};
                ASSERT_EQ(a.RectInRegion(r), pixman_region32_contains_rectangle(pa.get(), &box)) << round << r;
            }
            ASSERT_EQ(a.PointInRegion(r.TopLeft()),
                      pixman_region32_contains_point(pa.get(), r.left, r.top, nullptr) != 0)
                << round << r;
        }
        for (int order = 0; order < 4; ++order) {
            Rectlist out;
            a.GetRegionData(out, (order & 1) != 0, (order & 2) != 0, 0);
            ASSERT_EQ(std::vector<Rect>(out.begin(), out.end()), InRegionDataOrder(pa, order & 1, order & 2, 0))
                << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, RegionPixmanTest,
                         ::testing::Values(Scale{40, 12, 12}, Scale{1000, 300, 40}, Scale{100000, 5000, 100}),
                         [](const auto& info) { return "span" + std::to_string(info.param.span); });

}  // namespace
}  // namespace hx
