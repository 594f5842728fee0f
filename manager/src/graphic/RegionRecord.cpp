#include "graphic/RegionRecord.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "graphic/Int32.h"

namespace hx {

namespace {

using OverlapFn = bool (*)(REGION* reg, BOX* r1, BOX* r1End, BOX* r2, BOX* r2End, int32_t y1, int32_t y2);
using NonOverlapFn = bool (*)(REGION* reg, BOX* r, BOX* rEnd, int32_t y1, int32_t y2);

BOX* AllocBoxes(int32_t count)
{
    return static_cast<BOX*>(std::malloc(sizeof(BOX) * static_cast<size_t>(count)));
}

BOX* ReallocBoxes(BOX* boxes, int32_t count)
{
    return static_cast<BOX*>(std::realloc(boxes, sizeof(BOX) * static_cast<size_t>(count)));
}

void SetEmpty(REGION* r)
{
    r->numRects = 0;
    r->extents = BOX{0, 0, 0, 0};
}

// Coordinates move with 32-bit wrap-around, as the boxes are stored.
int32_t Shifted(int32_t v, int32_t d)
{
    return Wrap32(int64_t{v} + d);
}

// Whether moving boxes within e by (dx, dy) wraps an edge.
bool WrapsWhenMoved(const BOX& e, int32_t dx, int32_t dy)
{
    const auto fits = [](int64_t v) {
        return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
    };
    return !fits(int64_t{e.x1} + dx) || !fits(int64_t{e.x2} + dx) || !fits(int64_t{e.y1} + dy) ||
           !fits(int64_t{e.y2} + dy);
}

bool ExtentCheck(const BOX& a, const BOX& b)
{
    return a.x2 > b.x1 && a.x1 < b.x2 && a.y2 > b.y1 && a.y1 < b.y2;
}

// Whether r is one box that holds all of inner.
bool CoversAll(const REGION& r, const REGION& inner)
{
    return r.numRects == 1 && r.extents.x1 <= inner.extents.x1 && r.extents.y1 <= inner.extents.y1 &&
           r.extents.x2 >= inner.extents.x2 && r.extents.y2 >= inner.extents.y2;
}

bool InBox(const BOX& b, int32_t x, int32_t y)
{
    return b.x2 > x && b.x1 <= x && b.y2 > y && b.y1 <= y;
}

bool SameBox(const BOX& a, const BOX& b)
{
    return a.x1 == b.x1 && a.x2 == b.x2 && a.y1 == b.y1 && a.y2 == b.y2;
}

// Keeps room for one more box at next, doubling the storage when nearly full.
bool MemCheck(REGION* reg, BOX*& next)
{
    if (reg->numRects >= reg->size - 1) {
        const int32_t grownSize = std::max(2 * reg->size, 2);
        BOX* grown = ReallocBoxes(reg->rects, grownSize);
        if (grown == nullptr) {
            return false;
        }
        reg->rects = grown;
        reg->size = grownSize;
        next = &grown[reg->numRects];
    }
    return true;
}

bool AddBox(REGION* reg, BOX*& next, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (!MemCheck(reg, next)) {
        return false;
    }
    *next++ = BOX{x1, x2, y1, y2};
    ++reg->numRects;
    return true;
}

// Merges the band just added at curStart (the last band) into the band at
// prevStart when they touch and have identical x-spans. Returns the start of
// the band that the next band is to be compared with.
int32_t miCoalesce(REGION* reg, int32_t prevStart, int32_t curStart)
{
    const int32_t count = curStart - prevStart;
    if (count == 0 || count != reg->numRects - curStart) {
        return curStart;
    }
    BOX* const prev = reg->rects + prevStart;
    const BOX* const cur = reg->rects + curStart;
    if (prev->y2 != cur->y1) {
        return curStart;
    }
    for (int32_t k = 0; k < count; ++k) {
        if (prev[k].x1 != cur[k].x1 || prev[k].x2 != cur[k].x2) {
            return curStart;
        }
    }
    const int32_t y2 = cur->y2;
    for (int32_t k = 0; k < count; ++k) {
        prev[k].y2 = y2;
    }
    reg->numRects -= count;
    return prevStart;
}

BOX* BandEnd(BOX* r, BOX* rEnd)
{
    BOX* end = r;
    while (end != rEnd && end->y1 == r->y1) {
        ++end;
    }
    return end;
}

bool AppendRest(REGION* reg, BOX* r, BOX* bandEnd, BOX* rEnd, int32_t ybot, int32_t prevBand,
                NonOverlapFn nonOverlapFunc)
{
    const int32_t curBand = reg->numRects;
    if (!nonOverlapFunc(reg, r, bandEnd, std::max(r->y1, ybot), r->y2)) {
        return false;
    }
    miCoalesce(reg, prevBand, curBand);
    const auto rest = static_cast<int32_t>(rEnd - bandEnd);
    if (rest == 0) {
        return true;
    }
    if (reg->numRects + rest > reg->size) {
        BOX* grown = ReallocBoxes(reg->rects, reg->numRects + rest);
        if (grown == nullptr) {
            return false;
        }
        reg->rects = grown;
        reg->size = reg->numRects + rest;
    }
    std::memcpy(reg->rects + reg->numRects, bandEnd, sizeof(BOX) * static_cast<size_t>(rest));
    reg->numRects += rest;
    return true;
}

// The band merge: walks both operands band by band, hands the parts where
// only one operand has boxes to its non-overlap function (absent: dropped)
// and the parts where both have boxes to the overlap function, coalescing
// after every band. newReg may be one of the operands. False when storage
// ran out; newReg is then a valid region holding what was built.
template <OverlapFn overlapFunc, NonOverlapFn nonOverlap1Func, NonOverlapFn nonOverlap2Func>
bool miRegionOp(REGION* newReg, REGION* reg1, REGION* reg2)
{
    BOX* r1 = reg1->rects;
    BOX* r2 = reg2->rects;
    BOX* const r1End = r1 + reg1->numRects;
    BOX* const r2End = r2 + reg2->numRects;
    const int32_t reg1Y1 = reg1->extents.y1;
    const int32_t reg2Y1 = reg2->extents.y1;
    BOX* const oldRects = newReg->rects;

    newReg->numRects = 0;
    newReg->size = std::max(2 * std::max(reg1->numRects, reg2->numRects), 2);
    newReg->rects = AllocBoxes(newReg->size);
    if (newReg->rects == nullptr) {
        newReg->size = 0;
        std::free(oldRects);
        return false;
    }

    // In a band that only one operand covers, ybot is the bottom of the last
    // overlap (it clips the tops) and ytop the top of the next one (it clips
    // the bottoms); in an overlapping band they bound it.
    int32_t ybot = std::min(reg1Y1, reg2Y1);
    int32_t ytop = 0;
    int32_t prevBand = 0;
    bool ok = true;
    BOX* r1BandEnd = BandEnd(r1, r1End);
    BOX* r2BandEnd = BandEnd(r2, r2End);
    do {
        int32_t curBand = newReg->numRects;

        if (r1->y1 < r2->y1) {
            const int32_t top = std::max(r1->y1, ybot);
            const int32_t bot = std::min(r1->y2, r2->y1);
            if (top != bot && nonOverlap1Func != nullptr) {
                ok = nonOverlap1Func(newReg, r1, r1BandEnd, top, bot);
            }
            ytop = r2->y1;
        } else if (r2->y1 < r1->y1) {
            const int32_t top = std::max(r2->y1, ybot);
            const int32_t bot = std::min(r2->y2, r1->y1);
            if (top != bot && nonOverlap2Func != nullptr) {
                ok = nonOverlap2Func(newReg, r2, r2BandEnd, top, bot);
            }
            ytop = r1->y1;
        } else {
            ytop = r1->y1;
        }
        if (newReg->numRects != curBand) {
            prevBand = miCoalesce(newReg, prevBand, curBand);
        }

        ybot = std::min(r1->y2, r2->y2);
        curBand = newReg->numRects;
        if (ok && ybot > ytop) {
            ok = overlapFunc(newReg, r1, r1BandEnd, r2, r2BandEnd, ytop, ybot);
        }
        if (newReg->numRects != curBand) {
            prevBand = miCoalesce(newReg, prevBand, curBand);
        }

        if (r1->y2 == ybot) {
            r1 = r1BandEnd;
            r1BandEnd = BandEnd(r1, r1End);
        }
        if (r2->y2 == ybot) {
            r2 = r2BandEnd;
            r2BandEnd = BandEnd(r2, r2End);
        }
    } while (ok && r1 != r1End && r2 != r2End);

    // Whichever operand still has boxes: its first band may be clipped at
    // the top and coalesce with the last band written; the rest is copied.
    if (ok && r1 != r1End && nonOverlap1Func != nullptr) {
        ok = AppendRest(newReg, r1, r1BandEnd, r1End, ybot, prevBand, nonOverlap1Func);
    } else if (ok && r2 != r2End && nonOverlap2Func != nullptr) {
        ok = AppendRest(newReg, r2, r2BandEnd, r2End, ybot, prevBand, nonOverlap2Func);
    }

    // Storage more than twice the need is given back.
    if (newReg->numRects < (newReg->size >> 1)) {
        if (newReg->numRects != 0) {
            BOX* shrunk = ReallocBoxes(newReg->rects, newReg->numRects);
            if (shrunk != nullptr) {
                newReg->rects = shrunk;
                newReg->size = newReg->numRects;
            }
        } else {
            std::free(newReg->rects);
            newReg->rects = AllocBoxes(1);
            newReg->size = newReg->rects != nullptr ? 1 : 0;
        }
    }
    std::free(oldRects);
    return ok;
}

bool miUnionNonO(REGION* reg, BOX* r, BOX* rEnd, int32_t y1, int32_t y2)
{
    BOX* next = reg->rects + reg->numRects;
    for (; r != rEnd; ++r) {
        if (!AddBox(reg, next, r->x1, y1, r->x2, y2)) {
            return false;
        }
    }
    return true;
}

// Adds r to the band, extending the band's last box when they touch.
bool MergeRect(REGION* reg, BOX*& next, const BOX* r, int32_t y1, int32_t y2)
{
    if (reg->numRects != 0 && next[-1].y1 == y1 && next[-1].y2 == y2 && next[-1].x2 >= r->x1) {
        next[-1].x2 = std::max(next[-1].x2, r->x2);
        return true;
    }
    return AddBox(reg, next, r->x1, y1, r->x2, y2);
}

bool miUnionO(REGION* reg, BOX* r1, BOX* r1End, BOX* r2, BOX* r2End, int32_t y1, int32_t y2)
{
    BOX* next = reg->rects + reg->numRects;
    while (r1 != r1End && r2 != r2End) {
        BOX*& r = r1->x1 < r2->x1 ? r1 : r2;
        if (!MergeRect(reg, next, r, y1, y2)) {
            return false;
        }
        ++r;
    }
    for (; r1 != r1End; ++r1) {
        if (!MergeRect(reg, next, r1, y1, y2)) {
            return false;
        }
    }
    for (; r2 != r2End; ++r2) {
        if (!MergeRect(reg, next, r2, y1, y2)) {
            return false;
        }
    }
    return true;
}

bool miIntersectO(REGION* reg, BOX* r1, BOX* r1End, BOX* r2, BOX* r2End, int32_t y1, int32_t y2)
{
    BOX* next = reg->rects + reg->numRects;
    while (r1 != r1End && r2 != r2End) {
        const int32_t x1 = std::max(r1->x1, r2->x1);
        const int32_t x2 = std::min(r1->x2, r2->x2);
        if (x1 < x2 && !AddBox(reg, next, x1, y1, x2, y2)) {
            return false;
        }
        // Advance the box that ends first: the other may still overlap the
        // next box of that operand.
        if (r1->x2 < r2->x2) {
            ++r1;
        } else if (r2->x2 < r1->x2) {
            ++r2;
        } else {
            ++r1;
            ++r2;
        }
    }
    return true;
}

bool miSubtractNonO1(REGION* reg, BOX* r, BOX* rEnd, int32_t y1, int32_t y2)
{
    return miUnionNonO(reg, r, rEnd, y1, y2);
}

bool miSubtractO(REGION* reg, BOX* r1, BOX* r1End, BOX* r2, BOX* r2End, int32_t y1, int32_t y2)
{
    BOX* next = reg->rects + reg->numRects;
    int32_t x1 = r1->x1;
    auto nextMinuend = [&] {
        ++r1;
        if (r1 != r1End) {
            x1 = r1->x1;
        }
    };
    while (r1 != r1End && r2 != r2End) {
        if (r2->x2 <= x1) {
            ++r2;  // subtrahend entirely to the left
        } else if (r2->x1 <= x1) {
            x1 = r2->x2;  // subtrahend covers the minuend's left edge
            if (x1 >= r1->x2) {
                nextMinuend();
            } else {
                ++r2;
            }
        } else if (r2->x1 < r1->x2) {
            // the minuend's part left of the subtrahend stays
            if (!AddBox(reg, next, x1, y1, r2->x1, y2)) {
                return false;
            }
            x1 = r2->x2;
            if (x1 >= r1->x2) {
                nextMinuend();
            } else {
                ++r2;
            }
        } else {
            if (r1->x2 > x1 && !AddBox(reg, next, x1, y1, r1->x2, y2)) {
                return false;
            }
            nextMinuend();
        }
    }
    while (r1 != r1End) {
        if (!AddBox(reg, next, x1, y1, r1->x2, y2)) {
            return false;
        }
        nextMinuend();
    }
    return true;
}

bool SubsumesExtents(const REGION* single, const REGION* other)
{
    return single->numRects == 1 && single->extents.x1 <= other->extents.x1 &&
           single->extents.y1 <= other->extents.y1 && single->extents.x2 >= other->extents.x2 &&
           single->extents.y2 >= other->extents.y2;
}

// Intersects (grow false) or unites (grow true) r with itself shifted by
// 1, 2, 4 ... steps until it has been combined over dx steps in all.
void Compress(ZRegion r, ZRegion s, ZRegion t, uint32_t dx, bool xdir, bool grow)
{
    auto op = [grow](ZRegion a, ZRegion b, ZRegion c) {
        if (grow) {
            ZUnionRegion(a, b, c);
        } else {
            ZIntersectRegion(a, b, c);
        }
    };
    auto shift = [xdir](ZRegion a, uint32_t by) {
        const int32_t d = static_cast<int32_t>(0u - by);
        if (xdir) {
            ZOffsetRegion(a, d, 0);
        } else {
            ZOffsetRegion(a, 0, d);
        }
    };
    uint32_t step = 1;
    miRegionCopy(s, r);
    while (dx != 0) {
        if ((dx & step) != 0) {
            shift(r, step);
            op(r, s, r);
            dx -= step;
            if (dx == 0) {
                break;
            }
        }
        miRegionCopy(t, s);
        shift(s, step);
        op(s, t, s);
        step <<= 1;
    }
}

}  // namespace

void miRegionInit(REGION& r)
{
    r.rects = AllocBoxes(1);
    r.size = r.rects != nullptr ? 1 : 0;
    SetEmpty(&r);
}

void miRegionUninit(REGION& r)
{
    std::free(r.rects);
    r.rects = nullptr;
    r.size = 0;
    SetEmpty(&r);
}

void miRegionCopy(ZRegion dst, ZRegion src)
{
    if (dst == src) {
        return;
    }
    if (dst->size < src->numRects) {
        BOX* grown = ReallocBoxes(dst->rects, src->numRects);
        if (grown == nullptr) {
            miRegionUninit(*dst);
            return;
        }
        dst->rects = grown;
        dst->size = src->numRects;
    }
    dst->numRects = src->numRects;
    dst->extents = src->extents;
    if (src->numRects != 0) {
        std::memcpy(dst->rects, src->rects, sizeof(BOX) * static_cast<size_t>(src->numRects));
    }
}

void miSetExtents(ZRegion r)
{
    if (r->numRects == 0) {
        SetEmpty(r);
        return;
    }
    // Banding gives the top and bottom; the sides need a full scan.
    const BOX* box = r->rects;
    const BOX* const last = box + r->numRects - 1;
    BOX e{box->x1, last->x2, box->y1, last->y2};
    for (; box <= last; ++box) {
        e.x1 = std::min(e.x1, box->x1);
        e.x2 = std::max(e.x2, box->x2);
    }
    r->extents = e;
}

ZRegion ZCreateRegion()
{
    auto* r = static_cast<REGION*>(std::malloc(sizeof(REGION)));
    if (r == nullptr) {
        return nullptr;
    }
    miRegionInit(*r);
    if (r->rects == nullptr) {
        std::free(r);
        return nullptr;
    }
    return r;
}

int ZDestroyRegion(ZRegion r)
{
    if (r != nullptr) {
        std::free(r->rects);
        std::free(r);
    }
    return 1;
}

int ZUnionRegion(ZRegion a, ZRegion b, ZRegion out)
{
    if (a == b || a->numRects == 0) {
        miRegionCopy(out, b);
        return 1;
    }
    if (b->numRects == 0 || SubsumesExtents(a, b)) {
        miRegionCopy(out, a);
        return 1;
    }
    if (SubsumesExtents(b, a)) {
        miRegionCopy(out, b);
        return 1;
    }
    const BOX e{std::min(a->extents.x1, b->extents.x1), std::max(a->extents.x2, b->extents.x2),
                std::min(a->extents.y1, b->extents.y1), std::max(a->extents.y2, b->extents.y2)};
    if (!miRegionOp<miUnionO, miUnionNonO, miUnionNonO>(out, a, b)) {
        miSetExtents(out);
        return 0;
    }
    out->extents = e;
    return 1;
}

int ZIntersectRegion(ZRegion a, ZRegion b, ZRegion out)
{
    int ok = 1;
    if (a->numRects == 0 || b->numRects == 0 || !ExtentCheck(a->extents, b->extents)) {
        out->numRects = 0;
    } else if (CoversAll(*a, *b)) {
        // The common case of a region clipped to a screen or window.
        miRegionCopy(out, b);
    } else if (CoversAll(*b, *a)) {
        miRegionCopy(out, a);
    } else {
        ok = miRegionOp<miIntersectO, nullptr, nullptr>(out, a, b) ? 1 : 0;
    }
    miSetExtents(out);
    return ok;
}

int ZSubtractRegion(ZRegion m, ZRegion s, ZRegion out)
{
    if (m->numRects == 0 || s->numRects == 0 || !ExtentCheck(m->extents, s->extents)) {
        miRegionCopy(out, m);
        return 1;
    }
    const bool ok = miRegionOp<miSubtractO, miSubtractNonO1, nullptr>(out, m, s);
    miSetExtents(out);
    return ok ? 1 : 0;
}

int ZXorRegion(ZRegion a, ZRegion b, ZRegion out)
{
    REGION tra;
    REGION trb;
    miRegionInit(tra);
    miRegionInit(trb);
    int ok = ZSubtractRegion(a, b, &tra) & ZSubtractRegion(b, a, &trb);
    ok &= ZUnionRegion(&tra, &trb, out);
    miRegionUninit(tra);
    miRegionUninit(trb);
    return ok;
}

int ZOffsetRegion(ZRegion r, int32_t dx, int32_t dy)
{
    if (r->numRects == 0) {
        return 1;
    }
    const BOX& e = r->extents;
    const bool noWrap = !WrapsWhenMoved(e, dx, dy);
    for (int32_t i = 0; i < r->numRects; ++i) {
        BOX& b = r->rects[i];
        b = BOX{Shifted(b.x1, dx), Shifted(b.x2, dx), Shifted(b.y1, dy), Shifted(b.y2, dy)};
    }
    if (noWrap) {
        r->extents = BOX{e.x1 + dx, e.x2 + dx, e.y1 + dy, e.y2 + dy};
        return 1;
    }
    // Boxes that wrapped left their place in the band order, and a box whose
    // edges wrapped apart is empty, as a moved Rect is: the moved boxes are
    // banded again, so that what relies on the order stays inside the boxes.
    std::vector<BOX> moved(r->rects, r->rects + r->numRects);
    return miRegionFromUnorderedBoxes(r, moved.data(), moved.size()) > 0 ? 1 : 0;
}

int ZShrinkRegion(ZRegion r, int32_t dx, int32_t dy)
{
    if (dx == 0 && dy == 0) {
        return 0;
    }
    REGION s;
    REGION t;
    miRegionInit(s);
    miRegionInit(t);
    // Combining over 2d steps and moving back by d works on both sides.
    const uint32_t absDx = dx < 0 ? 0u - static_cast<uint32_t>(dx) : static_cast<uint32_t>(dx);
    const uint32_t absDy = dy < 0 ? 0u - static_cast<uint32_t>(dy) : static_cast<uint32_t>(dy);
    if (absDx != 0) {
        Compress(r, &s, &t, 2 * absDx, true, dx < 0);
    }
    if (absDy != 0) {
        Compress(r, &s, &t, 2 * absDy, false, dy < 0);
    }
    ZOffsetRegion(r, static_cast<int32_t>(absDx), static_cast<int32_t>(absDy));
    miRegionUninit(s);
    miRegionUninit(t);
    return 0;
}

bool ZEqualRegion(ZRegion a, ZRegion b)
{
    return ZEqualRegionWOffset(a, b, 0, 0);
}

bool ZEqualRegionWOffset(ZRegion a, ZRegion b, int32_t dx, int32_t dy)
{
    if (b->numRects != 0 && WrapsWhenMoved(b->extents, dx, dy)) {
        // Moved across the ends of the range, b is banded anew.
        REGION m{0, 0, nullptr, BOX{0, 0, 0, 0}};
        miRegionCopy(&m, b);
        ZOffsetRegion(&m, dx, dy);
        const bool same = ZEqualRegion(a, &m);
        miRegionUninit(m);
        return same;
    }
    if (a->numRects != b->numRects) {
        return false;
    }
    if (a->numRects == 0) {
        return true;
    }
    auto moved = [dx, dy](const BOX& box) {
        return BOX{Shifted(box.x1, dx), Shifted(box.x2, dx), Shifted(box.y1, dy), Shifted(box.y2, dy)};
    };
    if (!SameBox(a->extents, moved(b->extents))) {
        return false;
    }
    for (int32_t i = 0; i < a->numRects; ++i) {
        if (!SameBox(a->rects[i], moved(b->rects[i]))) {
            return false;
        }
    }
    return true;
}

bool ZPointInRegion(ZRegion r, int32_t x, int32_t y)
{
    if (r->numRects == 0 || !InBox(r->extents, x, y)) {
        return false;
    }
    for (int32_t i = 0; i < r->numRects; ++i) {
        if (InBox(r->rects[i], x, y)) {
            return true;
        }
    }
    return false;
}

int ZRectInRegion(ZRegion r, int32_t x, int32_t y, uint32_t width, uint32_t height)
{
    const BOX rect{x, Saturate32(int64_t{x} + width), y, Saturate32(int64_t{y} + height)};
    if (r->numRects == 0 || !ExtentCheck(r->extents, rect)) {
        return RectangleOut;
    }
    bool partOut = false;
    bool partIn = false;
    int32_t rx = x;
    int32_t ry = y;
    // Stops when both partOut and partIn are known or the walk passes the
    // rectangle's bottom.
    for (const BOX* box = r->rects; box != r->rects + r->numRects; ++box) {
        if (box->y2 <= ry) {
            continue;  // above the rectangle, or the rest of a finished band
        }
        if (box->y1 > ry) {
            partOut = true;  // rows of the rectangle above this band are uncovered
            if (partIn || box->y1 >= rect.y2) {
                break;
            }
            ry = box->y1;
        }
        if (box->x2 <= rx) {
            continue;
        }
        if (box->x1 > rx) {
            partOut = true;  // columns to the left are uncovered
            if (partIn) {
                break;
            }
        }
        if (box->x1 < rect.x2) {
            partIn = true;
            if (partOut) {
                break;
            }
        }
        if (box->x2 >= rect.x2) {
            ry = box->y2;  // this band is done
            if (ry >= rect.y2) {
                break;
            }
            rx = rect.x1;
        } else {
            // Boxes of a band are maximal: this one leaves part of the band
            // uncovered.
            break;
        }
    }
    if (!partIn) {
        return RectangleOut;
    }
    return ry < rect.y2 ? RectanglePart : RectangleIn;
}

bool ZEmptyRegion(ZRegion r)
{
    return r->numRects == 0;
}

int ZClipBox(ZRegion r, ZRectangle* rect)
{
    constexpr int64_t kMin16 = std::numeric_limits<int16_t>::min();
    constexpr int64_t kMax16 = std::numeric_limits<int16_t>::max();
    const BOX& e = r->extents;
    rect->x = static_cast<int16_t>(std::clamp<int64_t>(e.x1, kMin16, kMax16));
    rect->y = static_cast<int16_t>(std::clamp<int64_t>(e.y1, kMin16, kMax16));
    rect->width = static_cast<uint16_t>(std::clamp<int64_t>(int64_t{e.x2} - e.x1, 0, 0xFFFF));
    rect->height = static_cast<uint16_t>(std::clamp<int64_t>(int64_t{e.y2} - e.y1, 0, 0xFFFF));
    return 1;
}

int ZUnionRectWithRegion(const ZRectangle* rect, ZRegion src, ZRegion out)
{
    if (rect->width == 0 || rect->height == 0) {
        return 0;
    }
    BOX box{rect->x, rect->x + rect->width, rect->y, rect->y + rect->height};
    REGION single{1, 1, &box, box};
    return ZUnionRegion(&single, src, out);
}

namespace {

// Function objects rather than functions, so that the sort inlines them.
constexpr auto BoxOrder = [](const BOX& a, const BOX& b) { return a.y1 != b.y1 ? a.y1 < b.y1 : a.x1 < b.x1; };
constexpr auto LeftOrder = [](const BOX& a, const BOX& b) { return a.x1 < b.x1; };

// Writes the band [y1, y2) covered by the active boxes (sorted by x1),
// merging the ones that overlap or touch.
bool AddBand(REGION* r, const std::vector<BOX>& active, int32_t y1, int32_t y2)
{
    BOX* next = r->rects + r->numRects;
    int32_t x1 = active.front().x1;
    int32_t x2 = active.front().x2;
    for (const BOX& b : active) {
        if (b.x1 > x2) {
            if (!AddBox(r, next, x1, y1, x2, y2)) {
                return false;
            }
            x1 = b.x1;
        }
        x2 = std::max(x2, b.x2);
    }
    return AddBox(r, next, x1, y1, x2, y2);
}

}  // namespace

int miRegionFromBandedBoxes(ZRegion r, const BOX* boxes, size_t n)
{
    SetEmpty(r);
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2)) {
        return -1;
    }
    if (r->size < static_cast<int32_t>(n)) {
        BOX* grown = ReallocBoxes(r->rects, static_cast<int32_t>(n));
        if (grown == nullptr) {
            return 0;
        }
        r->rects = grown;
        r->size = static_cast<int32_t>(n);
    }
    // Boxes are written behind the one being read, so the boxes may be r's
    // own storage. The last box waits in scalars until it can grow no more:
    // a line of touching boxes then merges in registers, not through memory.
    BOX* const out = r->rects;
    int32_t count = 0;
    int32_t bandStart = 0;
    int32_t prevBand = 0;
    bool pending = false;
    int32_t curX1 = 0;
    int32_t curX2 = 0;
    int32_t curY1 = 0;
    int32_t curY2 = 0;
    int32_t minX = std::numeric_limits<int32_t>::max();
    int32_t maxX = std::numeric_limits<int32_t>::min();
    for (size_t i = 0; i < n; ++i) {
        const int32_t x1 = boxes[i].x1;
        const int32_t x2 = boxes[i].x2;
        const int32_t y1 = boxes[i].y1;
        const int32_t y2 = boxes[i].y2;
        if (x1 >= x2 || y1 >= y2) {
            continue;
        }
        minX = std::min(minX, x1);
        maxX = std::max(maxX, x2);
        if (pending && y1 == curY1) {
            if (y2 != curY2 || x1 < curX2) {
                SetEmpty(r);
                return -1;
            }
            if (x1 != curX2) {
                out[count++] = BOX{curX1, curX2, curY1, curY2};
                curX1 = x1;
            }
            curX2 = x2;
            continue;
        }
        if (pending) {
            // The band before ends here; it may continue the one above.
            if (y1 < curY2) {
                SetEmpty(r);
                return -1;
            }
            out[count++] = BOX{curX1, curX2, curY1, curY2};
            r->numRects = count;
            if (bandStart != 0) {
                prevBand = miCoalesce(r, prevBand, bandStart);
            }
            count = r->numRects;
            bandStart = count;
        }
        curX1 = x1;
        curX2 = x2;
        curY1 = y1;
        curY2 = y2;
        pending = true;
    }
    if (pending) {
        out[count++] = BOX{curX1, curX2, curY1, curY2};
    }
    r->numRects = count;
    if (pending && bandStart != 0) {
        miCoalesce(r, prevBand, bandStart);
    }
    if (r->numRects != 0) {
        r->extents = BOX{minX, maxX, out[0].y1, out[r->numRects - 1].y2};
    }
    return 1;
}

int miRegionFromBoxes(ZRegion r, BOX* boxes, size_t n, size_t sweepLimit)
{
    const int banded = miRegionFromBandedBoxes(r, boxes, n);
    if (banded >= 0) {
        return banded;
    }
    return miRegionFromUnorderedBoxes(r, boxes, n, sweepLimit);
}

int miRegionFromUnorderedBoxes(ZRegion r, BOX* boxes, size_t n, size_t sweepLimit)
{
    BOX* const end = std::remove_if(boxes, boxes + n, [](const BOX& b) { return b.x1 >= b.x2 || b.y1 >= b.y2; });
    n = static_cast<size_t>(end - boxes);
    SetEmpty(r);
    if (n == 0) {
        return 1;
    }
    if (!std::is_sorted(boxes, end, BoxOrder)) {
        std::sort(boxes, end, BoxOrder);
        // Sorted, boxes that do not overlap (a line of typed characters, a
        // column of them) are bands already: one pass, no sweep.
        const int banded = miRegionFromBandedBoxes(r, boxes, n);
        if (banded >= 0) {
            return banded;
        }
    }
    if (n > sweepLimit) {
        SetEmpty(r);
        return -1;
    }

    // Sweep down through the tops and bottoms of the boxes, keeping the boxes
    // that cross the current row sorted by x1; between two such rows the
    // covered spans form one band. Costs O(n log n) plus the bands written.
    std::vector<BOX> active;
    std::vector<BOX> merged;
    active.reserve(n);
    merged.reserve(n);
    size_t next = 0;
    int32_t y = boxes[0].y1;
    int32_t prevBand = 0;
    for (;;) {
        int64_t bottom = std::numeric_limits<int64_t>::max();
        std::erase_if(active, [y](const BOX& b) { return b.y2 <= y; });
        for (const BOX& b : active) {
            bottom = std::min<int64_t>(bottom, b.y2);
        }
        const size_t first = next;
        for (; next < n && boxes[next].y1 == y; ++next) {
            bottom = std::min<int64_t>(bottom, boxes[next].y2);
        }
        if (next != first) {
            merged.clear();
            std::merge(active.begin(), active.end(), boxes + first, boxes + next, std::back_inserter(merged), LeftOrder);
            active.swap(merged);
        }
        if (active.empty()) {
            if (next == n) {
                break;
            }
            y = boxes[next].y1;
            continue;
        }
        if (next < n) {
            bottom = std::min<int64_t>(bottom, boxes[next].y1);
        }
        const int32_t curBand = r->numRects;
        if (!AddBand(r, active, y, static_cast<int32_t>(bottom))) {
            miSetExtents(r);
            return 0;
        }
        if (curBand != 0) {
            prevBand = miCoalesce(r, prevBand, curBand);
        }
        y = static_cast<int32_t>(bottom);
    }
    miSetExtents(r);
    return 1;
}

}  // namespace hx
