#include "graphic/Region.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <sstream>

#include "RegionTestUtil.h"

namespace hx {
namespace {

using test::BoxesOf;
using test::IsCanonical;
using test::RegionOf;
using Boxes = std::vector<Rect>;

TEST(RegionTest, ResetMakesExactlyOneClampedBox)
{
    Region r(Rect(1, 2, 3, 4));
    r.Reset(Rect(0, 0, 0, 10));
    EXPECT_EQ(r.NumRects(), 0);
    EXPECT_EQ(r.GetRgnBox(), Rect());

    r.Reset(Rect(INT_MIN, 0, 10, 10));
    EXPECT_EQ(BoxesOf(r), Boxes({{-INT_MAX, 0, 10, 10}}));
    EXPECT_EQ(r.GetRgnBox(), Rect(-INT_MAX, 0, 10, 10));
}

TEST(RegionTest, AddRectKeepsFull32BitCoordinates)
{
    Region r;
    r.AddRect(Rect(0, 0, 70000, 10));
    EXPECT_EQ(BoxesOf(r), Boxes({{0, 0, 70000, 10}}));
    r.AddRect(Rect(-40000, 5, -30000, 6));
    EXPECT_EQ(BoxesOf(r), Boxes({{0, 0, 70000, 5}, {-40000, 5, -30000, 6}, {0, 5, 70000, 6}, {0, 6, 70000, 10}}));
    r.AddRect(Rect(5, 5, 3, 9));
    EXPECT_EQ(r.NumRects(), 4);
}

// A rectangle taken away is gone whole, up to the ends of the 32-bit range,
// as a region of the same rectangle taken away would be.
TEST(RegionTest, SubRectTakesAwayTheWholeRectangle)
{
    const Rect cases[] = {
        {INT_MIN, 0, 0, 1},
        {0, INT_MIN, 1, 0},
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
        {-5, -5, INT_MAX, 5},
    };
    for (const Rect& c : cases) {
        Region r;
        r.AddRect(c);
        r.AddRect(Rect(1, 1, 2, 2));
        Region viaRegion = r;
        viaRegion.AssignSubtract(RegionOf({c}));
        r.SubRect(c);
        EXPECT_TRUE(r.Equals(viaRegion)) << c << "\n" << r;
        EXPECT_FALSE(r.PointInRegion(c.TopLeft())) << c;
        EXPECT_TRUE(IsCanonical(r));
    }
}

TEST(RegionTest, SetOperationsGiveCanonicalBoxes)
{
    struct Case {
        const char* name;
        Region a, b;
        Boxes unite, intersect, subtract, exclusive;
    };
    const Case cases[] = {
        {"side by side", Region(Rect(0, 0, 10, 10)), Region(Rect(10, 0, 20, 10)),
         {{0, 0, 20, 10}}, {}, {{0, 0, 10, 10}}, {{0, 0, 20, 10}}},
        {"stacked", Region(Rect(0, 0, 10, 10)), Region(Rect(0, 10, 10, 20)),
         {{0, 0, 10, 20}}, {}, {{0, 0, 10, 10}}, {{0, 0, 10, 20}}},
        {"hole", Region(Rect(0, 0, 20, 20)), Region(Rect(5, 5, 15, 15)),
         {{0, 0, 20, 20}},
         {{5, 5, 15, 15}},
         {{0, 0, 20, 5}, {0, 5, 5, 15}, {15, 5, 20, 15}, {0, 15, 20, 20}},
         {{0, 0, 20, 5}, {0, 5, 5, 15}, {15, 5, 20, 15}, {0, 15, 20, 20}}},
        {"crossing", Region(Rect(0, 5, 30, 10)), Region(Rect(10, 0, 20, 15)),
         {{10, 0, 20, 5}, {0, 5, 30, 10}, {10, 10, 20, 15}},
         {{10, 5, 20, 10}},
         {{0, 5, 10, 10}, {20, 5, 30, 10}},
         {{10, 0, 20, 5}, {0, 5, 10, 10}, {20, 5, 30, 10}, {10, 10, 20, 15}}},
        {"empty operand", Region(), Region(Rect(1, 1, 2, 2)), {{1, 1, 2, 2}}, {}, {}, {{1, 1, 2, 2}}},
        {"inside one box", RegionOf({{0, 0, 10, 10}, {20, 0, 30, 10}, {5, 10, 25, 20}}), Region(Rect(0, 0, 30, 20)),
         {{0, 0, 30, 20}},
         {{0, 0, 10, 10}, {20, 0, 30, 10}, {5, 10, 25, 20}},
         {},
         {{10, 0, 20, 10}, {0, 10, 5, 20}, {25, 10, 30, 20}}},
        {"one box around", Region(Rect(0, 0, 30, 20)), RegionOf({{0, 0, 10, 10}, {20, 0, 30, 10}, {5, 10, 25, 20}}),
         {{0, 0, 30, 20}},
         {{0, 0, 10, 10}, {20, 0, 30, 10}, {5, 10, 25, 20}},
         {{10, 0, 20, 10}, {0, 10, 5, 20}, {25, 10, 30, 20}},
         {{10, 0, 20, 10}, {0, 10, 5, 20}, {25, 10, 30, 20}}},
        {"one box inside the other", Region(Rect(0, 0, 30, 20)), Region(Rect(3, 4, 30, 20)),
         {{0, 0, 30, 20}},
         {{3, 4, 30, 20}},
         {{0, 0, 30, 4}, {0, 4, 3, 20}},
         {{0, 0, 30, 4}, {0, 4, 3, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [result, expected] : {std::pair{c.a.Union(c.b), c.unite},
                                               std::pair{c.a.Intersect(c.b), c.intersect},
                                               std::pair{c.a.Subtract(c.b), c.subtract}}) {
            EXPECT_EQ(BoxesOf(result), expected);
            EXPECT_TRUE(IsCanonical(result));
        }
        Region x = c.a;
        x.AssignXor(c.b);
        EXPECT_EQ(BoxesOf(x), c.exclusive);

        Region u = c.a;
        u.AssignUnion(c.b);
        EXPECT_TRUE(u.Equals(c.a.Union(c.b)));
        Region i = c.a;
        i.AssignIntersect(c.b);
        EXPECT_TRUE(i.Equals(c.a.Intersect(c.b)));
        Region s = c.a;
        s.AssignSubtract(c.b);
        EXPECT_TRUE(s.Equals(c.a.Subtract(c.b)));
    }
    EXPECT_EQ(Region(Rect(0, 0, 20, 20)).Subtract(Region(Rect(5, 5, 15, 15))).Area(), 300u);
}

TEST(RegionTest, OperandMayBeTheDestination)
{
    Region r = RegionOf({{0, 0, 10, 10}, {20, 0, 30, 10}});
    r.AssignUnion(r);
    EXPECT_EQ(BoxesOf(r), Boxes({{0, 0, 10, 10}, {20, 0, 30, 10}}));
    r.AssignIntersect(r);
    EXPECT_EQ(BoxesOf(r), Boxes({{0, 0, 10, 10}, {20, 0, 30, 10}}));
    r.AssignSubtract(r);
    EXPECT_EQ(r.NumRects(), 0);
    EXPECT_EQ(r.GetRgnBox(), Rect());
}

TEST(RegionTest, CopiesAreIndependent)
{
    Region a(Rect(0, 0, 10, 10));
    Region b(a);
    b.AddRect(Rect(20, 0, 30, 10));
    EXPECT_EQ(a.NumRects(), 1);
    Region c;
    c = b;
    const Region& itself = c;
    c = itself;
    EXPECT_TRUE(c.Equals(b));
    c.CopyFrom(a);
    EXPECT_TRUE(c.Equals(a));
    c.CopyFrom(c);
    EXPECT_TRUE(c.Equals(a));
    c.Clear();
    EXPECT_EQ(c.NumRects(), 0);
    EXPECT_EQ(c.GetRgnBox(), Rect());
}

// A default region holds no storage until boxes come: every operation
// that starts from one, or is given one, still gives the right result.
Rectlist RectlistOf(const Boxes& boxes)
{
    Rectlist list;
    list.CopyFrom(boxes);
    return list;
}

TEST(RegionTest, RegionsMadeEmptyWorkBeforeTheyHoldStorage)
{
    const Region empty;
    const auto fresh = [] { return Region(); };
    struct Case {
        const char* name;
        void (*apply)(Region&, const Region&);
        Boxes expected;
    };
    const Case cases[] = {
        {"Reset", [](Region& r, const Region&) { r.Reset(Rect(1, 2, 3, 4)); }, {{1, 2, 3, 4}}},
        {"AddRect", [](Region& r, const Region&) { r.AddRect(Rect(1, 2, 3, 4)); }, {{1, 2, 3, 4}}},
        {"SubRect", [](Region& r, const Region&) { r.SubRect(Rect(1, 2, 3, 4)); }, {}},
        {"copy of an empty one", [](Region& r, const Region& e) { r = Region(e); }, {}},
        {"assign an empty one", [](Region& r, const Region& e) { r = e; }, {}},
        {"CopyFrom an empty one", [](Region& r, const Region& e) { r.CopyFrom(e); }, {}},
        {"union with an empty one", [](Region& r, const Region& e) { r.AssignUnion(e); }, {}},
        {"intersect with an empty one", [](Region& r, const Region& e) { r.AssignIntersect(e); }, {}},
        {"empty list", [](Region& r, const Region&) { r.SetRectsRgn(Rectlist()); }, {}},
        {"list", [](Region& r, const Region&) { r.SetRectsRgn(RectlistOf({{0, 0, 2, 2}, {4, 0, 6, 2}})); },
         {{0, 0, 2, 2}, {4, 0, 6, 2}}},
        {"unordered list", [](Region& r, const Region&) { r.SetRectsRgn(RectlistOf({{0, 4, 2, 6}, {0, 0, 2, 2}})); },
         {{0, 0, 2, 2}, {0, 4, 2, 6}}},
        {"offset", [](Region& r, const Region&) { r.OffsetRgn(Point(5, 5)); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Region r = fresh();
        c.apply(r, empty);
        EXPECT_EQ(BoxesOf(r), c.expected);
        EXPECT_TRUE(IsCanonical(r));
        // And again, now that it may hold storage.
        c.apply(r, empty);
        EXPECT_EQ(BoxesOf(r), c.expected);
        Region other(Rect(0, 0, 1, 1));
        other.AssignUnion(fresh());
        EXPECT_EQ(BoxesOf(other), Boxes({{0, 0, 1, 1}}));
        other.AssignSubtract(fresh());
        EXPECT_EQ(BoxesOf(other), Boxes({{0, 0, 1, 1}}));
        EXPECT_TRUE(fresh().Equals(empty));
        EXPECT_EQ(fresh().Area(), 0u);
        EXPECT_FALSE(fresh().PointInRegion(Point(0, 0)));
    }
}

TEST(RegionTest, SubRectIgnoresEmptyRectangles)
{
    Region r(Rect(0, 0, 10, 10));
    r.SubRect(Rect(5, 0, 5, 10));
    EXPECT_EQ(BoxesOf(r), Boxes({{0, 0, 10, 10}}));
    r.SubRect(Rect(INT_MIN, INT_MIN, 5, 5));
    EXPECT_EQ(BoxesOf(r), Boxes({{5, 0, 10, 5}, {0, 5, 10, 10}}));
}

TEST(RegionTest, ContainmentOfPointsAndRectangles)
{
    const Region square(Rect(0, 0, 10, 10));
    struct Case {
        Rect r;
        int expected;
    };
    const Case cases[] = {
        {{2, 2, 4, 4}, RectangleIn},
        {{5, 5, 15, 15}, RectanglePart},
        {{20, 20, 30, 30}, RectangleOut},
        {{0, 0, 10, 10}, RectangleIn},
        {{10, 0, 20, 10}, RectangleOut},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(square.RectInRegion(c.r), c.expected) << c.r;
        EXPECT_EQ(Region().RectInRegion(c.r), RectangleOut) << c.r;
    }
    const Region ring = Region(Rect(0, 0, 30, 30)).Subtract(Region(Rect(10, 10, 20, 20)));
    EXPECT_EQ(ring.RectInRegion(Rect(5, 5, 25, 25)), RectanglePart);
    EXPECT_EQ(ring.RectInRegion(Rect(12, 12, 18, 18)), RectangleOut);
    EXPECT_EQ(ring.RectInRegion(Rect(0, 0, 30, 10)), RectangleIn);

    EXPECT_TRUE(ring.PointInRegion(Point(0, 0)));
    EXPECT_FALSE(ring.PointInRegion(Point(30, 0)));
    EXPECT_FALSE(ring.PointInRegion(Point(15, 15)));
    EXPECT_EQ(ring.GetRectFromPoint(Point(25, 15)), Rect(20, 10, 30, 20));
    EXPECT_EQ(ring.GetRectFromPoint(Point(15, 15)), Rect());
}

TEST(RegionTest, EqualsWithOffsetComparesMovedRegion)
{
    const Region a = RegionOf({{0, 0, 10, 10}, {20, 5, 30, 15}});
    Region moved = a;
    moved.OffsetRgn(Point(-3, 7));
    EXPECT_FALSE(a.Equals(moved));
    EXPECT_TRUE(a.Equals(moved, Point(3, -7)));
    EXPECT_FALSE(a.Equals(moved, Point(-3, 7)));
    EXPECT_EQ(moved.GetRgnBox(), Rect(-3, 7, 27, 22));

    Region emptyWithStorage = a;
    emptyWithStorage.Clear();
    EXPECT_TRUE(emptyWithStorage.Equals(Region()));
    EXPECT_TRUE(emptyWithStorage.Equals(Region(), Point(5, 5)));
}

TEST(RegionTest, LessOrdersByExtentsThenCountThenBoxes)
{
    const Region empty;
    const Region unit(Rect(0, 0, 1, 1));
    EXPECT_TRUE(empty.Less(unit));
    EXPECT_FALSE(unit.Less(empty));
    EXPECT_FALSE(unit.Less(unit));

    // same extents, fewer boxes first
    const Region full(Rect(0, 0, 10, 10));
    const Region corners = RegionOf({{0, 0, 1, 1}, {9, 9, 10, 10}});
    EXPECT_TRUE(full.Less(corners));
    EXPECT_FALSE(corners.Less(full));

    // same extents and count: the boxes decide
    const Region left = RegionOf({{0, 0, 1, 1}, {0, 9, 10, 10}});
    const Region right = RegionOf({{0, 0, 10, 1}, {9, 9, 10, 10}});
    EXPECT_TRUE(left.Less(right));
    EXPECT_FALSE(right.Less(left));
}

TEST(RegionTest, LargestIncludedRectIsTheFirstLargestBox)
{
    EXPECT_EQ(RegionOf({{0, 0, 10, 2}, {0, 2, 2, 10}}).GetLargestIncludedRect(), Rect(0, 0, 10, 2));
    EXPECT_EQ(RegionOf({{0, 0, 4, 4}, {10, 0, 14, 4}}).GetLargestIncludedRect(), Rect(0, 0, 4, 4));
    EXPECT_EQ(Region().GetLargestIncludedRect(), Rect());
}

TEST(RegionTest, SubtractAreaMovesPixelsIntoTheResult)
{
    struct Case {
        Region r;
        int area;
        bool fromTop;
        Boxes removed, kept;
    };
    const Case cases[] = {
        {Region(Rect(0, 0, 10, 10)), 25, true, {{0, 0, 3, 10}}, {{3, 0, 10, 10}}},
        {Region(Rect(0, 0, 10, 10)), 25, false, {{7, 0, 10, 10}}, {{0, 0, 7, 10}}},
        {Region(Rect(0, 0, 10, 10)), 0, true, {}, {{0, 0, 10, 10}}},
        {Region(Rect(0, 0, 10, 10)), 100, true, {{0, 0, 10, 10}}, {}},
        {RegionOf({{0, 0, 10, 10}, {0, 20, 10, 30}}), 130, true,
         {{0, 0, 10, 10}, {0, 20, 3, 30}}, {{3, 20, 10, 30}}},
        {RegionOf({{0, 0, 10, 10}, {0, 20, 10, 30}}), 130, false,
         {{7, 0, 10, 10}, {0, 20, 10, 30}}, {{0, 0, 7, 10}}},
        // A box of more than 2^63 pixels still gives up whole columns of
        // about the area asked for: one here.
        {Region(Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX)), INT32_MAX, true,
         {{-INT32_MAX, -INT32_MAX, 1 - INT32_MAX, INT32_MAX}}, {{1 - INT32_MAX, -INT32_MAX, INT32_MAX, INT32_MAX}}},
    };
    for (const Case& c : cases) {
        Region r = c.r;
        const Region removed = r.AssignSubtractArea(c.area, c.fromTop);
        EXPECT_EQ(BoxesOf(removed), c.removed) << "area " << c.area << " fromTop " << c.fromTop;
        EXPECT_EQ(BoxesOf(r), c.kept);
    }
}

TEST(RegionTest, AssignScaleMultipliesSnapsAndDivides)
{
    struct Case {
        Point mul, grid;
        bool inward;
        Point div;
        Boxes expected;
    };
    const Case cases[] = {
        {{3, 3}, {16, 16}, false, {16, 16}, {{0, 0, 2, 2}}},
        {{3, 3}, {16, 16}, true, {16, 16}, {}},
        {{2, 2}, {1, 1}, false, {1, 1}, {{10, 10, 12, 12}}},
        {{16, 16}, {16, 16}, true, {0, 0}, {{80, 80, 96, 96}}},
    };
    for (const Case& c : cases) {
        Region r(Rect(5, 5, 6, 6));
        r.AssignScale(c.mul, c.grid, c.inward, c.div);
        EXPECT_EQ(BoxesOf(r), c.expected) << "mul " << c.mul << " inward " << c.inward;
    }
}

// A lone box, as a line of typing leaves, snaps to the one box of the grid
// cells it touches, on both sides of 0, however often it is snapped.
TEST(RegionTest, LoneBoxSnapsOutwardsToItsCells)
{
    struct Case {
        Rect box;
        Point grid;
        Rect expected;
    };
    const Case cases[] = {
        {{400, 500, 560, 516}, {48, 48}, {384, 480, 576, 528}},
        {{-10, 50, 100, 60}, {48, 48}, {-48, 48, 144, 96}},
        {{-1, -1, 0, 0}, {48, 48}, {-48, -48, 0, 0}},
        {{-1, -1, 1, 1}, {48, 48}, {-48, -48, 48, 48}},
        {{48, 96, 96, 144}, {48, 48}, {48, 96, 96, 144}},
        {{7, 3, 8, 4}, {7, 3}, {7, 3, 14, 6}},
        {{5, 5, 6, 6}, {32, 16}, {0, 0, 32, 16}},
    };
    for (const Case& c : cases) {
        Region r(c.box);
        r.AssignScale(Point(1, 1), c.grid, false, Point(1, 1));
        EXPECT_EQ(BoxesOf(r), Boxes{c.expected}) << c.box << " grid " << c.grid;
        EXPECT_EQ(r.GetRgnBox(), c.expected);
        r.AssignScale(Point(1, 1), c.grid, false, Point(1, 1));
        EXPECT_EQ(BoxesOf(r), Boxes{c.expected});
    }
    std::mt19937 rng(48);
    std::uniform_int_distribution<int> at(-5000, 5000);
    std::uniform_int_distribution<int> side(1, 700);
    std::uniform_int_distribution<int> step(1, 100);
    for (int round = 0; round < 500; ++round) {
        const int left = at(rng);
        const int top = at(rng);
        const Rect box(left, top, left + side(rng), top + side(rng));
        const Point grid(step(rng), step(rng));
        Region r(box);
        r.AssignScale(Point(1, 1), grid, false, Point(1, 1));
        ASSERT_EQ(BoxesOf(r), Boxes{box.Snap(grid)}) << round;
        ASSERT_EQ(r.GetRgnBox(), box.Snap(grid)) << round;
    }
}

TEST(RegionTest, SwapExchangesTheBoxes)
{
    Region a(Rect(0, 0, 10, 10));
    a.AddRect(Rect(20, 0, 30, 10));
    Region b(Rect(5, 5, 6, 6));
    a.Swap(b);
    EXPECT_EQ(BoxesOf(a), (Boxes{{5, 5, 6, 6}}));
    EXPECT_EQ(BoxesOf(b), (Boxes{{0, 0, 10, 10}, {20, 0, 30, 10}}));
    EXPECT_EQ(b.GetRgnBox(), Rect(0, 0, 30, 10));
    b.Clear();
    b.AddRect(Rect(1, 1, 2, 2));
    EXPECT_EQ(BoxesOf(b), (Boxes{{1, 1, 2, 2}}));
}

TEST(RegionTest, DerivationIsOverlapInPercent)
{
    const Region a(Rect(0, 0, 10, 10));
    EXPECT_EQ(a.Derivation(a), 100);
    EXPECT_EQ(Region().Derivation(Region()), 0);
    EXPECT_EQ(a.Derivation(Region(Rect(5, 0, 15, 10))), 50);
    EXPECT_EQ(a.Derivation(Region(Rect(10, 0, 20, 10))), 0);
    const Region screen(Rect(0, 0, 16384, 16384));
    EXPECT_EQ(screen.Derivation(screen), 100);
    // areas of 2^32 pixels and more, where 32 bits wrap to 0 or less
    const Region huge(Rect(0, 0, 65536, 65536));
    EXPECT_EQ(huge.Derivation(huge), 100);
    EXPECT_EQ(huge.Derivation(Region(Rect(0, 0, 32768, 65536))), 66);
    const Region plane = RegionOf({{INT32_MIN, INT32_MIN, INT32_MAX, 0}, {INT32_MIN, 0, 0, INT32_MAX}});
    EXPECT_EQ(plane.Derivation(plane), 100);
}

TEST(RegionTest, ShrinkAndGrowWorkOnBothSides)
{
    Region r(Rect(0, 0, 20, 10));
    ZShrinkRegion(r.Record(), 2, 1);
    EXPECT_EQ(BoxesOf(r), Boxes({{2, 1, 18, 9}}));
    ZShrinkRegion(r.Record(), -3, -1);
    EXPECT_EQ(BoxesOf(r), Boxes({{-1, 0, 21, 10}}));
}

TEST(RegionTest, ClipBoxAndSixteenBitUnion)
{
    Region r;
    const ZRectangle add{-5, 10, 20, 5};
    EXPECT_EQ(ZUnionRectWithRegion(&add, r.Record(), r.Record()), 1);
    EXPECT_EQ(BoxesOf(r), Boxes({{-5, 10, 15, 15}}));
    const ZRectangle none{0, 0, 0, 5};
    EXPECT_EQ(ZUnionRectWithRegion(&none, r.Record(), r.Record()), 0);
    EXPECT_EQ(r.NumRects(), 1);

    ZRectangle clip{};
    EXPECT_EQ(ZClipBox(r.Record(), &clip), 1);
    EXPECT_EQ(clip.x, -5);
    EXPECT_EQ(clip.y, 10);
    EXPECT_EQ(clip.width, 20);
    EXPECT_EQ(clip.height, 5);
    EXPECT_FALSE(ZEmptyRegion(r.Record()));
}

TEST(RegionTest, RecordsCreatedByTheRecordLayer)
{
    ZRegion a = ZCreateRegion();
    ZRegion b = ZCreateRegion();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->size, 1);
    EXPECT_TRUE(ZEmptyRegion(a));
    const ZRectangle one{0, 0, 4, 4};
    ZUnionRectWithRegion(&one, a, a);
    const ZRectangle two{2, 2, 4, 4};
    ZUnionRectWithRegion(&two, b, b);
    ZXorRegion(a, b, a);
    EXPECT_EQ(a->numRects, 4);
    EXPECT_TRUE(ZPointInRegion(a, 0, 0));
    EXPECT_FALSE(ZPointInRegion(a, 3, 3));
    EXPECT_TRUE(ZPointInRegion(a, 5, 5));
    ZDestroyRegion(a);
    ZDestroyRegion(b);
}

TEST(RegionTest, PrintsExtentsAndEveryBox)
{
    std::ostringstream os;
    os << RegionOf({{0, 0, 10, 10}, {20, 0, 25, 5}});
    EXPECT_EQ(os.str(),
              "num rects 3 extents 0,0 25x10\n"
              "    rect 0,0 10x5\n"
              "    rect 20,0 5x5\n"
              "    rect 0,5 10x5\n");
}

// A pixel grid is the model: every operation must colour the same pixels and
// leave the representation canonical.
TEST(RegionTest, RandomOperationsMatchPixelGrid)
{
    constexpr int kSize = 48;
    using Grid = std::vector<bool>;
    std::mt19937 rng(20240611);
    auto randomRect = [&] {
        std::uniform_int_distribution<int> d(-2, kSize + 1);
        return Rect(d(rng), d(rng), d(rng), d(rng));
    };
    auto paint = [&](Grid& g, const Rect& r, bool value) {
        for (int y = std::max(r.top, 0); y < std::min(r.bottom, kSize); ++y) {
            for (int x = std::max(r.left, 0); x < std::min(r.right, kSize); ++x) {
                g[y * kSize + x] = value;
            }
        }
    };
    auto randomRegion = [&](Grid& g) {
        Region r;
        g.assign(kSize * kSize, false);
        const int n = std::uniform_int_distribution<int>(0, 6)(rng);
        for (int i = 0; i < n; ++i) {
            Rect rect = randomRect();
            rect = rect.Intersection(Rect(0, 0, kSize, kSize));
            r.AddRect(rect);
            if (!rect.IsEmpty()) {
                paint(g, rect, true);
            }
        }
        return r;
    };
    auto gridOf = [&](const Region& r) {
        Grid g(kSize * kSize, false);
        for (const Rect& b : BoxesOf(r)) {
            paint(g, b, true);
        }
        return g;
    };

    for (int round = 0; round < 400; ++round) {
        Grid ga;
        Grid gb;
        const Region a = randomRegion(ga);
        const Region b = randomRegion(gb);
        Grid gu(ga.size()), gi(ga.size()), gs(ga.size()), gx(ga.size());
        for (size_t k = 0; k < ga.size(); ++k) {
            gu[k] = ga[k] || gb[k];
            gi[k] = ga[k] && gb[k];
            gs[k] = ga[k] && !gb[k];
            gx[k] = ga[k] != gb[k];
        }
        Region x = a;
        x.AssignXor(b);
        for (const auto& [result, model] :
             {std::pair{a.Union(b), gu}, std::pair{a.Intersect(b), gi}, std::pair{a.Subtract(b), gs}, std::pair{x, gx}}) {
            ASSERT_TRUE(IsCanonical(result)) << "round " << round;
            ASSERT_EQ(gridOf(result), model) << "round " << round;
        }
        const Rect probe = randomRect();
        int covered = 0;
        int area = 0;
        for (int y = std::max(probe.top, 0); y < std::min(probe.bottom, kSize); ++y) {
            for (int x0 = std::max(probe.left, 0); x0 < std::min(probe.right, kSize); ++x0) {
                covered += ga[y * kSize + x0] ? 1 : 0;
            }
        }
        area = probe.Area();
        if (!probe.IsEmpty()) {
            const int expected = covered == 0 ? RectangleOut : covered == area ? RectangleIn : RectanglePart;
            ASSERT_EQ(a.RectInRegion(probe), expected) << "round " << round << probe;
        }
        const Point p(probe.left, probe.top);
        const bool inside = p.x >= 0 && p.x < kSize && p.y >= 0 && p.y < kSize && ga[p.y * kSize + p.x];
        ASSERT_EQ(a.PointInRegion(p), inside);
        ASSERT_EQ(a.Area(), static_cast<uint32_t>(std::count(ga.begin(), ga.end(), true)));
    }
}

}  // namespace
}  // namespace hx
