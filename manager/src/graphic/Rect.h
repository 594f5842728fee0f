#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <ostream>

#include "coregraphics/CGGeometry.h"
#include "graphic/Int32.h"

namespace hx {

// A position, a size or a pair of grid steps.
struct Point {
    int32_t x = 0;
    int32_t y = 0;

    constexpr Point() = default;
    constexpr Point(int32_t xValue, int32_t yValue) : x(xValue), y(yValue) {}

    friend constexpr bool operator==(const Point&, const Point&) = default;
    // As a key: x first, then y, both signed.
    friend constexpr auto operator<=>(const Point&, const Point&) = default;
};

// A point of another coordinate type, such as a window point in bitmap
// pixels as floats.
template <class T>
struct Point2 {
    T x{};
    T y{};

    constexpr Point2() = default;
    constexpr Point2(T xValue, T yValue) : x(xValue), y(yValue) {}

    friend constexpr bool operator==(const Point2&, const Point2&) = default;
};

// An integer rectangle, y growing downwards; right and bottom are the first
// column and row outside. Wherever a size is needed an empty rectangle
// (left >= right or top >= bottom) counts as 0 x 0.
struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    constexpr Rect() = default;
    constexpr Rect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
    explicit Rect(const CGRect& r);

    constexpr bool IsEmpty() const { return left >= right || top >= bottom; }
    // 0 for an empty rectangle. Wide: a span between two 32-bit edges may
    // exceed what an int32_t holds.
    constexpr int64_t Width() const { return IsEmpty() ? 0 : int64_t{right} - left; }
    constexpr int64_t Height() const { return IsEmpty() ? 0 : int64_t{bottom} - top; }
    // Wraps like the 32-bit value it is.
    constexpr int32_t Area() const
    {
        return static_cast<int32_t>(static_cast<uint32_t>(Width()) * static_cast<uint32_t>(Height()));
    }
    constexpr Point TopLeft() const { return Point(left, top); }

    // Field by field; two empty rectangles with different fields differ.
    friend constexpr bool operator==(const Rect&, const Rect&) = default;

    // The common part; may be empty. Inline: the capture pass clips tile
    // parts with it many times over.
    constexpr Rect Intersection(const Rect& o) const
    {
        return Rect(std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                    std::min(bottom, o.bottom));
    }
    // The bounding box of both; an empty operand does not count.
    Rect BoundingBox(const Rect& o) const;
    bool Contains(const Point& p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }

    // Edges wrap like the 32-bit values they are. Inline: the capture pass
    // moves tile and screen rectangles between coordinate systems many times.
    constexpr Rect Translate(Point d) const
    {
        return Rect(Wrap32(int64_t{left} + d.x), Wrap32(int64_t{top} + d.y), Wrap32(int64_t{right} + d.x),
                    Wrap32(int64_t{bottom} + d.y));
    }
    // Outwards to the grid: the result covers this rectangle. Steps are positive.
    Rect Snap(Point grid) const;
    void AssignSnap(Point grid);
    // Inwards to the grid: the result lies inside this rectangle, maybe empty.
    Rect SnapMin(Point grid) const;
    // Overlap in percent: 200 x common area / sum of both areas.
    int Derivation(const Rect& other) const;
    // Cuts whole columns of about `area` pixels off the left or the right
    // side and returns them.
    Rect AssignSubtractArea(int area, bool fromLeft);

    static void ConvertToRect(Rect& out, const CGRect& r);
    static void ConvertToCGRect(CGRect& out, const Rect& r)
    {
        out.origin.x = static_cast<CGFloat>(r.left);
        out.origin.y = static_cast<CGFloat>(r.top);
        out.size.width = static_cast<CGFloat>(static_cast<int64_t>(r.right) - r.left);
        out.size.height = static_cast<CGFloat>(static_cast<int64_t>(r.bottom) - r.top);
    }
    static CGRect ConvertToCGRect(const Rect& r)
    {
        CGRect out;
        ConvertToCGRect(out, r);
        return out;
    }
};

// A point placed relative to a rectangle: an edge, a share of the rectangle's
// size in ten-thousandths and a pixel offset, per axis.
struct RelativeCorner {
    enum X_Pos : int32_t { Left = 0, Right = 1 };
    enum Y_Pos : int32_t { Top = 0, Bottom = 1 };

    X_Pos xPos = Left;
    Y_Pos yPos = Top;
    int32_t xRel = 0;
    int32_t yRel = 0;
    int32_t xOff = 0;
    int32_t yOff = 0;

    void Set(X_Pos xPosition, int xRelative, int xOffset, Y_Pos yPosition, int yRelative, int yOffset);
    Point Absolute(const Rect& r) const;

    bool operator==(const RelativeCorner&) const = default;
};

// A rectangle placed relative to a reference rectangle by two corners: the
// first gives left and top, the second right and bottom.
struct RelativeRectRegion {
    RelativeCorner topLeft;
    RelativeCorner bottomRight;

    Rect Absolute(const Rect& r) const
    {
        const Point a = topLeft.Absolute(r);
        const Point b = bottomRight.Absolute(r);
        return Rect(a.x, a.y, b.x, b.y);
    }

    bool operator==(const RelativeRectRegion&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Point& p);
std::ostream& operator<<(std::ostream& os, const Rect& r);

}  // namespace hx
