#include "graphic/Rect.h"

#include <gtest/gtest.h>

#include <sstream>

namespace hx {
namespace {

std::string Printed(const auto& value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

TEST(RectTest, EmptyRectanglesHaveNoSize)
{
    struct Case {
        Rect r;
        int32_t width, height, area;
        bool empty;
    };
    const Case cases[] = {
        {{10, 20, 110, 70}, 100, 50, 5000, false},
        {{5, 5, 3, 9}, 0, 0, 0, true},
        {{0, 0, 0, 10}, 0, 0, 0, true},
        {{0, 10, 10, 10}, 0, 0, 0, true},
        {{-5, -5, 5, 5}, 10, 10, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Printed(c.r));
        EXPECT_EQ(c.r.Width(), c.width);
        EXPECT_EQ(c.r.Height(), c.height);
        EXPECT_EQ(c.r.Area(), c.area);
        EXPECT_EQ(c.r.IsEmpty(), c.empty);
    }
}

TEST(RectTest, SpanBeyondIntMaxKeepsItsSize)
{
    const Rect wide(INT32_MIN, -1, INT32_MAX, INT32_MAX);
    EXPECT_EQ(wide.Width(), int64_t{UINT32_MAX});
    EXPECT_EQ(wide.Height(), int64_t{INT32_MAX} + 1);
    EXPECT_EQ(Printed(wide), "    rect: x: -2147483648, y: -1, 4294967295x2147483648");
}

TEST(RectTest, EqualityComparesAllFields)
{
    EXPECT_EQ(Rect(1, 2, 3, 4), Rect(1, 2, 3, 4));
    EXPECT_NE(Rect(1, 2, 3, 4), Rect(1, 2, 3, 5));
    EXPECT_NE(Rect(5, 5, 3, 9), Rect());
    EXPECT_EQ(Point(1, 2), Point(1, 2));
    EXPECT_NE(Point(1, 2), Point(2, 1));
}

TEST(RectTest, TranslateMovesEveryEdgeAndWrapsAtTheIntegerLimits)
{
    struct Case {
        Rect r;
        Point by;
        Rect moved;
    };
    const Case cases[] = {
        {{10, 20, 110, 70}, {5, -30}, {15, -10, 115, 40}},
        {{10, 20, 110, 70}, {0, 0}, {10, 20, 110, 70}},
        {{5, 5, 3, 9}, {-5, 1}, {0, 6, -2, 10}},
        {{0, 0, INT32_MAX, 10}, {1, 0}, {1, 0, INT32_MIN, 10}},
        {{INT32_MIN, -10, 0, 0}, {0, INT32_MIN}, {INT32_MIN, INT32_MAX - 9, 0, INT32_MIN}},
        {{-1, -1, 1, 1}, {INT32_MAX, INT32_MIN}, {INT32_MAX - 1, INT32_MAX, INT32_MIN, INT32_MIN + 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Printed(c.r));
        EXPECT_EQ(c.r.Translate(c.by), c.moved);
    }
}

TEST(RectTest, SnapOutwardsCoversAndInwardsFitsInside)
{
    struct Case {
        Rect r;
        Point grid;
        Rect out, in;
    };
    const Case cases[] = {
        {{-5, -5, 5, 5}, {16, 16}, {-16, -16, 16, 16}, {0, 0, 0, 0}},
        {{1, 1, 33, 33}, {16, 16}, {0, 0, 48, 48}, {16, 16, 32, 32}},
        {{16, 32, 48, 64}, {16, 16}, {16, 32, 48, 64}, {16, 32, 48, 64}},
        {{-17, -1, -15, 1}, {16, 8}, {-32, -8, 0, 8}, {-16, 0, -16, 0}},
        {{3, 7, 9, 12}, {1, 1}, {3, 7, 9, 12}, {3, 7, 9, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Printed(c.r));
        EXPECT_EQ(c.r.Snap(c.grid), c.out);
        EXPECT_EQ(c.r.SnapMin(c.grid), c.in);
        Rect assigned = c.r;
        assigned.AssignSnap(c.grid);
        EXPECT_EQ(assigned, c.out);
    }
}

TEST(RectTest, SnapSaturatesAtTheIntegerLimits)
{
    const Rect huge(INT32_MIN + 1, 0, INT32_MAX - 1, 16);
    EXPECT_EQ(huge.Snap(Point(16, 16)), Rect(INT32_MIN, 0, INT32_MAX, 16));
}

TEST(RectTest, DerivationIsOverlapInPercent)
{
    struct Case {
        Rect a, b;
        int percent;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {5, 5, 1, 1}, 0},
        {{0, 0, 10, 10}, {5, 0, 15, 10}, 50},
        {{0, 0, 10, 10}, {0, 0, 10, 10}, 100},
        {{0, 0, 10, 10}, {10, 0, 20, 10}, 0},
        {{0, 0, 10, 10}, {0, 0, 0, 0}, 0},
        // a full screen: 200 x its area needs more than 32 bits
        {{0, 0, 16384, 16384}, {0, 0, 16384, 16384}, 100},
        // areas of 2^32 pixels and more, where 32 bits wrap to 0 or less
        {{0, 0, 65536, 65536}, {0, 0, 65536, 65536}, 100},
        {{0, 0, 65536, 65536}, {0, 0, 32768, 65536}, 66},
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.Derivation(c.b), c.percent) << c.a << " / " << c.b;
    }
}

TEST(RectTest, SubtractAreaCutsWholeColumns)
{
    struct Case {
        Rect r;
        int area;
        bool fromLeft;
        Rect cut, rest;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, 25, true, {0, 0, 3, 10}, {3, 0, 10, 10}},
        {{0, 0, 10, 10}, 25, false, {7, 0, 10, 10}, {0, 0, 7, 10}},
        {{0, 0, 10, 10}, 1000, true, {0, 0, 10, 10}, {10, 0, 10, 10}},
        {{0, 0, 10, 10}, 4, true, {0, 0, 0, 10}, {0, 0, 10, 10}},
        {{0, 0, 10, 10}, -1, true, {0, 0, 10, 10}, {10, 0, 10, 10}},
        {{5, 5, 3, 9}, 25, true, {0, 0, 0, 0}, {5, 5, 3, 9}},
        // 65536 x 65536 pixels: an area that wraps to 0 in 32 bits
        {{0, 0, 65536, 65536}, 131072, true, {0, 0, 2, 65536}, {2, 0, 65536, 65536}},
        {{0, 0, 131072, 32768}, 65536, false, {131070, 0, 131072, 32768}, {0, 0, 131070, 32768}},
    };
    for (const auto& c : cases) {
        Rect r = c.r;
        EXPECT_EQ(r.AssignSubtractArea(c.area, c.fromLeft), c.cut) << c.r << " area " << c.area;
        EXPECT_EQ(r, c.rest);
    }
}

TEST(RectTest, CGRectConversionTruncatesTowardsZero)
{
    struct Case {
        CGRect cg;
        Rect r;
    };
    const Case cases[] = {
        {CGRectMake(1.5f, 2.5f, 2.0f, 2.0f), {1, 2, 3, 4}},
        {CGRectMake(-0.5f, 1.9f, 3.0f, 0.0f), {0, 1, 2, 1}},
        {CGRectMake(-3.7f, -1.2f, 1.0f, 1.0f), {-3, -1, -2, 0}},
        {CGRectMake(1e20f, -1e20f, 1.0f, 1.0f), {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Rect(c.cg), c.r);
        Rect out;
        Rect::ConvertToRect(out, c.cg);
        EXPECT_EQ(out, c.r);
    }

    const CGRect back = Rect::ConvertToCGRect(Rect(10, 20, 5, 25));
    EXPECT_EQ(back.origin.x, 10.0f);
    EXPECT_EQ(back.origin.y, 20.0f);
    EXPECT_EQ(back.size.width, -5.0f);
    EXPECT_EQ(back.size.height, 5.0f);
}

TEST(RectTest, RelativeCornerAddsShareAndOffsetToTheChosenEdge)
{
    struct Case {
        RelativeCorner::X_Pos xPos;
        int xRel, xOff;
        RelativeCorner::Y_Pos yPos;
        int yRel, yOff;
        Rect r;
        Point expected;
    };
    const Case cases[] = {
        {RelativeCorner::Left, 5000, 0, RelativeCorner::Bottom, 0, -10, {0, 0, 200, 100}, {100, 90}},
        {RelativeCorner::Right, -2500, 3, RelativeCorner::Top, 3333, 1, {10, 10, 50, 40}, {43, 20}},
        {RelativeCorner::Right, 5000, 2, RelativeCorner::Bottom, 5000, -2, {5, 5, 3, 9}, {5, 7}},
    };
    for (const auto& c : cases) {
        RelativeCorner corner;
        corner.Set(c.xPos, c.xRel, c.xOff, c.yPos, c.yRel, c.yOff);
        EXPECT_EQ(corner.Absolute(c.r), c.expected) << c.r;
    }
}

// The first corner gives left and top, the second right and bottom.
TEST(RectTest, RelativeRectRegionResolvesBothCornersAgainstOneRectangle)
{
    RelativeRectRegion placement;
    placement.topLeft.Set(RelativeCorner::Left, 2500, 1, RelativeCorner::Top, 0, 2);
    placement.bottomRight.Set(RelativeCorner::Right, 0, -4, RelativeCorner::Bottom, -5000, 0);
    EXPECT_EQ(placement.Absolute(Rect(10, 20, 210, 120)), Rect(61, 22, 206, 70));
    EXPECT_EQ(RelativeRectRegion().Absolute(Rect(10, 20, 210, 120)), Rect(10, 20, 10, 20));
}

TEST(RectTest, PrintsPositionAndSize)
{
    EXPECT_EQ(Printed(Point(-3, 4)), "x: -3, y: 4");
    EXPECT_EQ(Printed(Rect(10, 20, 110, 70)), "    rect: x: 10, y: 20, 100x50");
    EXPECT_EQ(Printed(Rect(5, 5, 3, 9)), "    rect: x: 5, y: 5, 0x0");
}

}  // namespace
}  // namespace hx
