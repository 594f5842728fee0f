#include "graphic/Region.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <limits>
#include <vector>

#include "FullLog.h"
#include "TextHelpers.h"
#include "graphic/Int32.h"

namespace hx {

const int32_t MaxPtTypeValue = 0x7FFFFFFF;

namespace {

Rect ToRect(const BOX& b)
{
    return Rect(b.x1, b.y1, b.x2, b.y2);
}

BOX ToBox(const Rect& r)
{
    return BOX{r.left, r.right, r.top, r.bottom};
}

// Areas of boxes that span more than 2^31 pixels stay exact.
uint64_t Area64(const Rect& r)
{
    return uint64_t{static_cast<uint32_t>(r.Width())} * static_cast<uint32_t>(r.Height());
}

// The order of rectangles that Less uses: x1, y1, x2, y2 in turn; empty
// rectangles are all equal.
bool RectLess(const Rect& a, const Rect& b)
{
    if (a.left != b.left) {
        return a.left < b.left;
    }
    if (a.top != b.top) {
        return a.top < b.top;
    }
    if (a.right != b.right) {
        return a.right < b.right;
    }
    return a.bottom < b.bottom;
}

bool RectEqual(const Rect& a, const Rect& b)
{
    return (a.IsEmpty() && b.IsEmpty()) || a == b;
}

// A region snapped outwards to a grid is the set of grid cells it touches.
// Where its snapped extents hold few cells, a bit map of them, row by row,
// gives the bands directly, without sorting and sweeping the snapped boxes.
// False, leaving r as it was, where the map does not fit.
template <class Reserve>
bool SnapOutwardByCells(REGION& r, Point grid, Reserve&& reserve)
{
    constexpr int64_t kLimit = int64_t{1} << 30;
    constexpr int64_t kMaxWords = 256;
    const BOX& e = r.extents;
    if (grid.x > (1 << 20) || grid.y > (1 << 20) || e.x1 < -kLimit || e.y1 < -kLimit || e.x2 > kLimit ||
        e.y2 > kLimit) {
        return false;
    }
    const auto down = [](int64_t v, int64_t step) { return step * ((v < 0 ? v - step + 1 : v) / step); };
    const int64_t left = down(e.x1, grid.x);
    const int64_t top = down(e.y1, grid.y);
    const int64_t columns = (e.x2 - left + grid.x - 1) / grid.x;
    const int64_t rows = (e.y2 - top + grid.y - 1) / grid.y;
    if (r.numRects == 1) {
        // A lone box, as a typed line leaves, snaps to one box: no cells.
        const BOX snapped{static_cast<int32_t>(left), static_cast<int32_t>(left + columns * grid.x),
                          static_cast<int32_t>(top), static_cast<int32_t>(top + rows * grid.y)};
        r.rects[0] = snapped;
        r.extents = snapped;
        return true;
    }
    const int64_t words = (columns + 63) / 64;
    if (words * rows > kMaxWords) {
        return false;
    }
    // Bits beyond the last column stay 0.
    std::array<uint64_t, kMaxWords> cells;
    std::fill_n(cells.begin(), words * rows, uint64_t{0});
    const auto bitsFrom = [](int64_t bit) { return ~uint64_t{0} << (bit & 63); };
    // Every numerator below is at least 0 and below 2^32.
    const Divisor32 byWidth(static_cast<uint32_t>(grid.x));
    const Divisor32 byHeight(static_cast<uint32_t>(grid.y));
    for (int32_t i = 0; i < r.numRects; ++i) {
        const BOX& b = r.rects[i];
        const int64_t c1 = byWidth(b.x1 - left);
        const int64_t c2 = byWidth(b.x2 - left + grid.x - 1);
        const int64_t lastRow = byHeight(b.y2 - top + grid.y - 1);
        for (int64_t row = byHeight(b.y1 - top); row < lastRow; ++row) {
            uint64_t* line = cells.data() + row * words;
            for (int64_t w = c1 / 64; w <= (c2 - 1) / 64; ++w) {
                uint64_t mask = ~uint64_t{0};
                if (w == c1 / 64) {
                    mask &= bitsFrom(c1);
                }
                if (w == (c2 - 1) / 64 && (c2 & 63) != 0) {
                    mask &= ~bitsFrom(c2);
                }
                line[w] |= mask;
            }
        }
    }
    // The first column at or after from whose bit is set (set: true) or
    // clear; columns when there is none.
    const auto next = [&](const uint64_t* line, int64_t from, bool set) {
        for (int64_t w = from / 64; w < words; ++w) {
            uint64_t bits = set ? line[w] : ~line[w];
            if (w == from / 64) {
                bits &= bitsFrom(from);
            }
            if (bits != 0) {
                return std::min(columns, w * 64 + std::countr_zero(bits));
            }
        }
        return columns;
    };
    // Runs of touched cells, row by row, are the boxes in band order.
    size_t runs = 0;
    for (int64_t i = 0; i < rows * words; ++i) {
        const uint64_t carry = i % words == 0 ? 0 : cells[static_cast<size_t>(i - 1)] >> 63;
        const uint64_t w = cells[static_cast<size_t>(i)];
        runs += static_cast<size_t>(std::popcount(w & ~((w << 1) | carry)));
    }
    if (!reserve(runs)) {
        return false;
    }
    size_t at = 0;
    for (int64_t row = 0; row < rows; ++row) {
        const uint64_t* line = cells.data() + row * words;
        for (int64_t c = next(line, 0, true); c < columns;) {
            const int64_t end = next(line, c, false);
            r.rects[at++] = BOX{static_cast<int32_t>(left + c * grid.x), static_cast<int32_t>(left + end * grid.x),
                                static_cast<int32_t>(top + row * grid.y), static_cast<int32_t>(top + (row + 1) * grid.y)};
            c = end < columns ? next(line, end, true) : columns;
        }
    }
    return miRegionFromBandedBoxes(&r, r.rects, at) > 0;
}

// A region record over one caller-owned box, for operands that live only for
// one operation.
REGION SingleBox(BOX& box)
{
    return REGION{1, 1, &box, box};
}

// A box of the merge list with its area, priced in Cost.
template <class Cost>
struct PricedBox {
    int32_t x1, y1, x2, y2;
    Cost area;
};

template <class Cost>
Cost PricedArea(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    return Cost{x2 - x1} * (y2 - y1);
}

// Merges the boxes, given in band order, in passes under a threshold that
// rises to rectCost, and appends the survivors in list order to out. Each
// entry takes in the later ones whose bounding box with it adds pixels
// costing less than the threshold, until one lies so far below that the
// gap alone costs more. Cost holds every price exactly (the caller picks
// 64 bits where they fit). Boxes are never empty, and a list entry's top
// stays that of its first box: entries stay ordered by top.
template <class Cost>
void MergeCheapPairs(const BOX* boxes, size_t count, int pixelCost, int rectCost, Rectlist& out)
{
    std::vector<PricedBox<Cost>> list(count);
    for (size_t k = 0; k < count; ++k) {
        const BOX& b = boxes[k];
        list[k] = PricedBox<Cost>{b.x1, b.y1, b.x2, b.y2, PricedArea<Cost>(b.x1, b.y1, b.x2, b.y2)};
    }
    // A singly linked list over the entries, so that merged ones drop out.
    constexpr int32_t kEnd = -1;
    std::vector<int32_t> next(count);
    for (size_t k = 0; k < count; ++k) {
        next[k] = k + 1 < count ? static_cast<int32_t>(k + 1) : kEnd;
    }
    const int32_t head = count == 0 ? kEnd : 0;

    const int64_t step = rectCost / 3;
    int64_t threshold = step;
    for (;;) {
        Cost minCost = rectCost;
        bool merged = false;
        for (int32_t o = head; o != kEnd; o = next[o]) {
            PricedBox<Cost> a = list[o];
            // What one row of gap below a costs.
            Cost rowCost = Cost{int64_t{a.x2} - a.x1} * pixelCost;
            int32_t before = o;
            for (int32_t n = next[o]; n != kEnd;) {
                const PricedBox<Cost>& b = list[n];
                const int32_t x1 = std::min(a.x1, b.x1);
                const int32_t y1 = std::min(a.y1, b.y1);
                const int32_t x2 = std::max(a.x2, b.x2);
                const int32_t y2 = std::max(a.y2, b.y2);
                const Cost area = PricedArea<Cost>(x1, y1, x2, y2);
                const Cost cost = (area - a.area - b.area) * pixelCost;
                minCost = std::min(minCost, cost);
                if (cost < threshold) {
                    a = PricedBox<Cost>{x1, y1, x2, y2, area};
                    rowCost = Cost{int64_t{x2} - x1} * pixelCost;
                    next[before] = next[n];
                    n = next[n];
                    merged = true;
                    continue;
                }
                if (threshold < rowCost * (int64_t{b.y1} - a.y2)) {
                    break;
                }
                before = n;
                n = next[n];
            }
            list[o] = a;
        }
        const int64_t raised = std::min<int64_t>(threshold + step, rectCost);
        // A pass that merged nothing at an unchanged threshold would repeat
        // itself forever.
        if (minCost >= rectCost || (!merged && raised == threshold)) {
            break;
        }
        threshold = raised;
    }
    for (int32_t o = head; o != kEnd; o = next[o]) {
        const PricedBox<Cost>& b = list[o];
        out.push_back(Rect(b.x1, b.y1, b.x2, b.y2));
    }
}

}  // namespace

// No storage until boxes come: most regions made empty are then assigned
// or filled, which brings storage of the size they need.
Region::Region() : mRegion{0, 0, nullptr, BOX{0, 0, 0, 0}} {}

Region::Region(const Rect& r) : Region()
{
    Reset(r);
}

Region::Region(const Rectlist& l) : Region()
{
    SetRectsRgn(l);
}

Region::Region(const Region& o) : smart_ptr::Obj(o), mRegion{0, 0, nullptr, BOX{0, 0, 0, 0}}
{
    miRegionCopy(&mRegion, o.record());
}

Region& Region::operator=(const Region& o)
{
    if (this != &o) {
        Clear();
        ZUnionRegion(&mRegion, o.record(), &mRegion);
    }
    return *this;
}

Region::~Region()
{
    miRegionUninit(mRegion);
}

void Region::Clear()
{
    mRegion.numRects = 0;
    mRegion.extents = BOX{0, 0, 0, 0};
}

uint32_t Region::Area() const
{
    uint32_t sum = 0;
    for (int32_t i = 0; i < mRegion.numRects; ++i) {
        sum += static_cast<uint32_t>(ToRect(mRegion.rects[i]).Area());
    }
    return sum;
}

Rect Region::GetRgnBox() const
{
    return ToRect(mRegion.extents);
}

void Region::Reset(const Rect& r)
{
    if (r.IsEmpty()) {
        Clear();
        return;
    }
    if (mRegion.size < 1 && !Reserve(1)) {
        return;
    }
    const BOX box{std::max(r.left, -MaxPtTypeValue), std::min(r.right, MaxPtTypeValue),
                  std::max(r.top, -MaxPtTypeValue), std::min(r.bottom, MaxPtTypeValue)};
    mRegion.numRects = 1;
    mRegion.rects[0] = box;
    mRegion.extents = box;
}

void Region::AddRect(const Rect& r)
{
    if (r.IsEmpty()) {
        return;
    }
    BOX box = ToBox(r);
    REGION single = SingleBox(box);
    ZUnionRegion(&mRegion, &single, &mRegion);
}

void Region::SubRect(const Rect& r)
{
    if (r.IsEmpty()) {
        return;
    }
    // Not clamped as Reset clamps: boxes that AddRect put at INT32_MIN must go too.
    BOX box = ToBox(r);
    REGION single = SingleBox(box);
    ZSubtractRegion(&mRegion, &single, &mRegion);
}

void Region::CopyFrom(const Region& o)
{
    miRegionCopy(&mRegion, o.record());
}

void Region::OffsetRgn(const Point& d)
{
    ZOffsetRegion(&mRegion, d.x, d.y);
}

void Region::AssignUnion(const Region& o)
{
    ZUnionRegion(&mRegion, o.record(), &mRegion);
}

void Region::AssignIntersect(const Region& o)
{
    ZIntersectRegion(&mRegion, o.record(), &mRegion);
}

void Region::AssignSubtract(const Region& o)
{
    ZSubtractRegion(&mRegion, o.record(), &mRegion);
}

void Region::AssignXor(const Region& o)
{
    ZXorRegion(&mRegion, o.record(), &mRegion);
}

Region Region::Union(const Region& o) const
{
    Region result;
    ZUnionRegion(record(), o.record(), &result.mRegion);
    return result;
}

Region Region::Intersect(const Region& o) const
{
    Region result;
    ZIntersectRegion(record(), o.record(), &result.mRegion);
    return result;
}

Region Region::Subtract(const Region& o) const
{
    Region result;
    ZSubtractRegion(record(), o.record(), &result.mRegion);
    return result;
}

bool Region::PointInRegion(const Point& p) const
{
    return ZPointInRegion(record(), p.x, p.y);
}

int Region::RectInRegion(const Rect& r) const
{
    return ZRectInRegion(record(), r.left, r.top, static_cast<uint32_t>(r.Width()),
                         static_cast<uint32_t>(r.Height()));
}

Rect Region::GetRectFromPoint(const Point& p) const
{
    for (int32_t i = 0; i < mRegion.numRects; ++i) {
        const Rect box = ToRect(mRegion.rects[i]);
        if (box.Contains(p)) {
            return box;
        }
    }
    return Rect();
}

Rect Region::GetLargestIncludedRect() const
{
    Rect largest;
    for (int32_t i = 0; i < mRegion.numRects; ++i) {
        const Rect box = ToRect(mRegion.rects[i]);
        if (Area64(box) > Area64(largest)) {
            largest = box;
        }
    }
    return largest;
}

bool Region::Equals(const Region& o) const
{
    return ZEqualRegion(record(), o.record());
}

bool Region::Equals(const Region& o, Point d) const
{
    return ZEqualRegionWOffset(record(), o.record(), d.x, d.y);
}

bool Region::Less(const Region& o) const
{
    const Rect a = GetRgnBox();
    const Rect b = o.GetRgnBox();
    if (RectLess(a, b)) {
        return true;
    }
    if (!RectEqual(a, b)) {
        return false;
    }
    if (NumRects() != o.NumRects()) {
        return NumRects() < o.NumRects();
    }
    if (NumRects() <= 1) {
        return false;
    }
    for (int32_t i = 0; i < NumRects(); ++i) {
        const Rect mine = ToRect(mRegion.rects[i]);
        const Rect theirs = ToRect(o.mRegion.rects[i]);
        if (RectLess(mine, theirs)) {
            return true;
        }
        if (!RectEqual(mine, theirs)) {
            return false;
        }
    }
    return false;
}

int Region::Derivation(const Region& o) const
{
    // Not Area(): its 32 bits wrap for areas of 2^32 pixels and more. An
    // area reaches 2^64 pixels, so 200 x the sum of two takes 128 bits.
    const auto area = [](const Region& r) {
        unsigned __int128 sum = 0;
        for (int32_t k = 0; k < r.NumRects(); ++k) {
            sum += Area64(ToRect(r.Boxes()[k]));
        }
        return sum;
    };
    const auto i = area(Intersect(o));
    const auto sum = area(*this) + area(o);
    return sum == 0 ? 0 : static_cast<int>(i * 200 / sum);
}

void Region::AssignScale(Point mul, Point grid, bool inward, Point div)
{
    const bool snap = int64_t{grid.x} * grid.y != 1 && grid.x > 0 && grid.y > 0;
    const bool divide = static_cast<uint32_t>(div.x) * static_cast<uint32_t>(div.y) > 1;
    auto times = [](int32_t v, int32_t m) {
        return static_cast<int32_t>(static_cast<uint32_t>(v) * static_cast<uint32_t>(m));
    };
    auto over = [](int32_t v, int32_t d) { return Saturate32(int64_t{v} / d); };
    if (snap && !inward && !divide && mul.x == 1 && mul.y == 1 && !IsEmpty() &&
        SnapOutwardByCells(mRegion, grid, [this](size_t count) { return Reserve(count); })) {
        return;
    }

    Rectlist boxes;
    GetRegionData(boxes, true, true, 0);
    for (Rect& r : boxes) {
        r = Rect(times(r.left, mul.x), times(r.top, mul.y), times(r.right, mul.x), times(r.bottom, mul.y));
        if (snap) {
            r = inward ? r.SnapMin(grid) : r.Snap(grid);
        }
        if (divide) {
            r = Rect(over(r.left, div.x), over(r.top, div.y), over(r.right, div.x), over(r.bottom, div.y));
        }
    }
    SetRectsRgn(boxes);
}

Region Region::AssignSubtractArea(int area, bool fromTop)
{
    Rectlist boxes;
    GetRegionData(boxes, true, true, 0);
    if (!fromTop) {
        std::reverse(boxes.begin(), boxes.end());
    }
    Rectlist kept;
    Rectlist removed;
    int64_t remaining = area;
    for (Rect r : boxes) {
        if (remaining == 0) {
            kept.push_back(r);
            continue;
        }
        // A box of 2^63 pixels or more is larger than any area asked for; it
        // must not wrap to a negative size.
        const auto boxArea =
            static_cast<int64_t>(std::min<uint64_t>(Area64(r), std::numeric_limits<int64_t>::max()));
        if (remaining < boxArea) {
            removed.push_back(r.AssignSubtractArea(static_cast<int>(remaining), fromTop));
            kept.push_back(r);
            remaining = 0;
        } else {
            removed.push_back(r);
            remaining -= boxArea;
        }
    }
    SetRectsRgn(kept);
    return Region(removed);
}

bool Region::GetRegionData(Rectlist& out, bool leftToRight, bool topToBottom, int maxArea) const
{
    out.clear();
    out.reserve(static_cast<size_t>(mRegion.numRects));
    const BOX* const rects = mRegion.rects;
    const int32_t n = mRegion.numRects;

    auto emit = [&](const BOX& b) {
        const uint32_t width = static_cast<uint32_t>(b.x2) - static_cast<uint32_t>(b.x1);
        const uint32_t rows = maxArea > 0 ? static_cast<uint32_t>(maxArea) / width : 0;
        if (rows == 0) {
            out.push_back(ToRect(b));
            return;
        }
        for (int64_t y = b.y1; y < b.y2; y += rows) {
            out.push_back(Rect(b.x1, static_cast<int32_t>(y), b.x2, static_cast<int32_t>(std::min<int64_t>(y + rows, b.y2))));
        }
    };
    auto emitBand = [&](int32_t first, int32_t end) {
        if (leftToRight) {
            for (int32_t i = first; i < end; ++i) {
                emit(rects[i]);
            }
        } else {
            for (int32_t i = end; i > first; --i) {
                emit(rects[i - 1]);
            }
        }
    };

    if (topToBottom) {
        for (int32_t first = 0; first < n;) {
            int32_t end = first + 1;
            while (end < n && rects[end].y1 == rects[first].y1) {
                ++end;
            }
            emitBand(first, end);
            first = end;
        }
    } else {
        for (int32_t end = n; end > 0;) {
            int32_t first = end - 1;
            while (first > 0 && rects[first - 1].y1 == rects[end - 1].y1) {
                --first;
            }
            emitBand(first, end);
            end = first;
        }
    }
    return !out.empty();
}

void Region::GetAreaAsRegionData(unsigned maxArea, int stripHeight, Rectlist& out) const
{
    out.clear();
    if (maxArea == 0 || mRegion.numRects == 0 || stripHeight <= 0) {
        return;
    }
    const BOX* const rects = mRegion.rects;
    const int32_t n = mRegion.numRects;
    const int64_t h = stripHeight;
    const int64_t x1 = mRegion.extents.x1;
    const int64_t x2 = mRegion.extents.x2;

    // Find the strip in which the summed area first reaches maxArea. Strips
    // are visited top down; a box that reaches below the strip is where the
    // walk resumes for the next one.
    int64_t s = h * (mRegion.extents.y1 / h);
    uint64_t sum = 0;
    int32_t i = 0;
    int32_t resume = -1;
    while (i < n) {
        const BOX& b = rects[i];
        const int64_t top = std::max<int64_t>(b.y1, s);
        const int64_t bottom = std::min<int64_t>(b.y2, s + h);
        if (top < bottom) {
            sum += static_cast<uint64_t>(std::min<int64_t>(b.x2, x2) - std::max<int64_t>(b.x1, x1)) *
                   static_cast<uint64_t>(bottom - top);
        }
        if (sum >= maxArea) {
            break;
        }
        if (resume < 0 && b.y2 > s + h) {
            resume = i;
        }
        if (b.y1 < s + h) {
            if (i == n - 1 && resume >= 0) {
                s += h;
                i = resume;
                resume = -1;
            } else {
                ++i;
            }
        } else if (resume < 0) {
            s = h * (b.y1 / h);
        } else {
            s += h;
            i = resume;
            resume = -1;
        }
    }

    const int64_t end = s + h;
    for (int32_t k = 0; k < n && rects[k].y1 < end; ++k) {
        const BOX& b = rects[k];
        const int64_t left = std::max<int64_t>(b.x1, x1);
        const int64_t top = std::max<int64_t>(b.y1, 0);
        const int64_t right = std::max(left, std::min<int64_t>(b.x2, x2));
        const int64_t bottom = std::max(top, std::min<int64_t>(b.y2, end));
        out.push_back(Rect(Saturate32(left), Saturate32(top), Saturate32(right), Saturate32(bottom)));
    }
}

void Region::MinimizeRectCosts(int pixelCost, int rectCost, Rectlist& out) const
{
    const BOX& e = mRegion.extents;
    // No area or cost reaches 2 x the extents' area x the pixel cost (at
    // least 1); where that fits in 64 bits, 64-bit prices give the same
    // choices as wide ones.
    const unsigned __int128 bound = static_cast<unsigned __int128>(Area64(ToRect(e))) * 2 *
                                    std::max<uint32_t>(1, static_cast<uint32_t>(std::abs(int64_t{pixelCost})));
    const bool narrow = bound < static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
    const size_t count = static_cast<size_t>(mRegion.numRects);
    out.clear();
    out.reserve(count);
    if (narrow) {
        MergeCheapPairs<int64_t>(mRegion.rects, count, pixelCost, rectCost, out);
    } else {
        MergeCheapPairs<__int128>(mRegion.rects, count, pixelCost, rectCost, out);
    }
}

void Region::ScaleAndMinimzeCosts(Point grid, unsigned maxArea, Rectlist& out) const
{
    Rectlist snapped;
    GetRegionData(snapped, true, true, 0);
    if (grid.x > 0 && grid.y > 0) {
        for (Rect& r : snapped) {
            r.AssignSnap(grid);
        }
    }
    const Region scaled(snapped);

    Rect previous;
    for (int32_t i = 0; i < scaled.mRegion.numRects; ++i) {
        const Rect box = ToRect(scaled.mRegion.rects[i]);
        if (!previous.IsEmpty()) {
            const Rect u = previous.BoundingBox(box);
            if (u.IsEmpty() || Area64(u) <= maxArea) {
                out.back() = u;
                previous = u;
                continue;
            }
        }
        out.push_back(box);
        previous = box;
    }
}

bool Region::SetRectsRgn(const Rectlist& l, size_t sweepLimit)
{
    // Lists mostly come band by band: converted into the region's own
    // storage, they take one pass there, with no copy on the side.
    if (Reserve(l.size())) {
        for (size_t i = 0; i < l.size(); ++i) {
            mRegion.rects[i] = ToBox(l[i]);
        }
        if (miRegionFromBandedBoxes(&mRegion, mRegion.rects, l.size()) >= 0) {
            return true;
        }
    }
    std::vector<BOX> boxes;
    boxes.reserve(l.size());
    for (const Rect& r : l) {
        if (!r.IsEmpty()) {
            boxes.push_back(ToBox(r));
        }
    }
    return miRegionFromUnorderedBoxes(&mRegion, boxes.data(), boxes.size(), sweepLimit) > 0;
}

bool Region::Reserve(size_t count)
{
    if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2)) {
        return false;
    }
    if (mRegion.size < static_cast<int32_t>(count)) {
        BOX* grown = static_cast<BOX*>(std::realloc(mRegion.rects, sizeof(BOX) * count));
        if (grown == nullptr) {
            FullLog(LogError) << HX_LOG_POS << "alloc failed";
            miRegionUninit(mRegion);
            return false;
        }
        mRegion.rects = grown;
        mRegion.size = static_cast<int32_t>(count);
    }
    return true;
}

void Region::SetExtentsAndOrderedRects(const Rect& extents, const Rectlist& l)
{
    if (l.empty()) {
        Clear();
        return;
    }
    const auto count = static_cast<int32_t>(std::min<size_t>(l.size(), std::numeric_limits<int32_t>::max() / 2));
    if (!Reserve(static_cast<size_t>(count))) {
        return;
    }
    mRegion.numRects = count;
    mRegion.extents = ToBox(extents);
    for (int32_t i = 0; i < count; ++i) {
        mRegion.rects[i] = ToBox(l[static_cast<size_t>(i)]);
    }
}

std::ostream& operator<<(std::ostream& os, const Region& r)
{
    auto corner = [&os](int32_t x1, int32_t y1, int32_t x2, int32_t y2) -> std::ostream& {
        return os << x1 << "," << y1 << " " << int64_t{x2} - x1 << "x" << int64_t{y2} - y1;
    };
    const Rect e = r.GetRgnBox();
    os << "num rects " << r.NumRects() << " extents ";
    corner(e.left, e.top, e.right, e.bottom) << std::endl << inct;
    for (int32_t i = 0; i < r.NumRects(); ++i) {
        const BOX& b = r.Boxes()[i];
        tab(os) << "rect ";
        corner(b.x1, b.y1, b.x2, b.y2) << std::endl;
    }
    return os << dect;
}

}  // namespace hx
