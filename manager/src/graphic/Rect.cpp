#include "graphic/Rect.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "graphic/Int32.h"

namespace hx {

namespace {

// Greatest multiple of s not above v, least multiple not below v; exact for
// negative values too. Computed wide so that edges near the 32-bit limits
// saturate instead of wrapping.
int32_t SnapDown(int32_t v, int32_t s)
{
    const int64_t w = v, step = s;
    return Saturate32(step * ((w < 0 ? w - step + 1 : w) / step));
}

int32_t SnapUp(int32_t v, int32_t s)
{
    const int64_t w = v, step = s;
    return Saturate32(step * ((w > 0 ? w + step - 1 : w) / step));
}

}  // namespace

Rect::Rect(const CGRect& r)
{
    ConvertToRect(*this, r);
}

Rect Rect::BoundingBox(const Rect& o) const
{
    if (o.IsEmpty()) {
        return *this;
    }
    if (IsEmpty()) {
        return o;
    }
    return Rect(std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom));
}

Rect Rect::Snap(Point grid) const
{
    return Rect(SnapDown(left, grid.x), SnapDown(top, grid.y), SnapUp(right, grid.x), SnapUp(bottom, grid.y));
}

void Rect::AssignSnap(Point grid)
{
    *this = Snap(grid);
}

Rect Rect::SnapMin(Point grid) const
{
    return Rect(SnapUp(left, grid.x), SnapUp(top, grid.y), SnapDown(right, grid.x), SnapDown(bottom, grid.y));
}

int Rect::Derivation(const Rect& other) const
{
    // Not Area(): its 32 bits wrap for areas of 2^32 pixels and more. An
    // area reaches 2^64 pixels, so 200 x the sum of two takes 128 bits.
    const auto area = [](const Rect& r) {
        return static_cast<unsigned __int128>(static_cast<uint64_t>(r.Width()) * static_cast<uint64_t>(r.Height()));
    };
    const auto a = area(*this);
    const auto b = area(other);
    const auto i = area(Intersection(other));
    if (a + b == 0) {
        return 0;
    }
    return static_cast<int>(i * 200 / (a + b));
}

Rect Rect::AssignSubtractArea(int area, bool fromLeft)
{
    // Not Area(): its 32 bits wrap to 0 for sizes such as 65536 x 65536.
    if (IsEmpty()) {
        return Rect();
    }
    // A negative area reads as a very large one; the rounding sum is formed
    // wide so that it cannot wrap back to a small one.
    const uint64_t h = static_cast<uint32_t>(Height());
    const uint64_t w = static_cast<uint32_t>(Width());
    const uint64_t n = std::min((static_cast<uint32_t>(area) + h / 2) / h, w);
    const int32_t cut = static_cast<int32_t>(n);
    if (fromLeft) {
        const Rect strip(left, top, left + cut, bottom);
        left += cut;
        return strip;
    }
    const Rect strip(right - cut, top, right, bottom);
    right -= cut;
    return strip;
}

void Rect::ConvertToRect(Rect& out, const CGRect& r)
{
    out.left = TruncateToInt32(r.origin.x);
    out.top = TruncateToInt32(r.origin.y);
    out.right = TruncateToInt32(r.origin.x + r.size.width);
    out.bottom = TruncateToInt32(r.origin.y + r.size.height);
}

void RelativeCorner::Set(X_Pos xPosition, int xRelative, int xOffset, Y_Pos yPosition, int yRelative, int yOffset)
{
    xPos = xPosition;
    xRel = xRelative;
    xOff = xOffset;
    yPos = yPosition;
    yRel = yRelative;
    yOff = yOffset;
}

Point RelativeCorner::Absolute(const Rect& r) const
{
    int64_t x = xPos != Left ? r.right : r.left;
    if (xRel != 0) {
        x += static_cast<int64_t>(xRel) * r.Width() / 10000;
    }
    x += xOff;
    int64_t y = yPos != Top ? r.bottom : r.top;
    if (yRel != 0) {
        y += static_cast<int64_t>(yRel) * r.Height() / 10000;
    }
    y += yOff;
    return Point(Saturate32(x), Saturate32(y));
}

std::ostream& operator<<(std::ostream& os, const Point& p)
{
    return os << "x: " << p.x << ", y: " << p.y;
}

std::ostream& operator<<(std::ostream& os, const Rect& r)
{
    return os << "    rect: " << r.TopLeft() << ", " << static_cast<uint32_t>(r.Width()) << "x"
              << static_cast<uint32_t>(r.Height());
}

}  // namespace hx
