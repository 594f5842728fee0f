#pragma once

#include <cstddef>
#include <cstdint>

// The region record layer: the banded-rectangle regions of the X sample
// server as Xlib publishes them, with 32-bit boxes. A region is an array of
// non-overlapping boxes sorted by y1 then x1; boxes with the same y1 form a
// band and share y1 and y2; touching boxes of a band are merged and two
// vertically adjacent bands with identical x-spans are one band. So every
// area has exactly one representation.

namespace hx {

struct BOX {
    int32_t x1;  // inclusive
    int32_t x2;  // exclusive
    int32_t y1;  // inclusive
    int32_t y2;  // exclusive
};

struct REGION {
    int32_t size;      // boxes the storage holds
    int32_t numRects;  // boxes in use
    BOX* rects;        // C allocator storage, owned
    BOX extents;       // all 0 when empty
};
using ZRegion = REGION*;

// The 16-bit rectangle of the clip-box interface.
struct ZRectangle {
    int16_t x;
    int16_t y;
    uint16_t width;
    uint16_t height;
};

enum RectInRegionResult : int { RectangleOut = 0, RectangleIn = 1, RectanglePart = 2 };

// Functions that return int give 1 on success and 0 when storage could not
// be allocated; the destination is then left a valid (maybe empty) region.
ZRegion ZCreateRegion();
int ZDestroyRegion(ZRegion r);
int ZUnionRegion(ZRegion a, ZRegion b, ZRegion out);
int ZIntersectRegion(ZRegion a, ZRegion b, ZRegion out);
int ZSubtractRegion(ZRegion m, ZRegion s, ZRegion out);
int ZXorRegion(ZRegion a, ZRegion b, ZRegion out);
// Moves every box as a Rect moves: edges wrap, and a box whose edges wrap
// apart is dropped; the region stays in band order.
int ZOffsetRegion(ZRegion r, int32_t dx, int32_t dy);
int ZShrinkRegion(ZRegion r, int32_t dx, int32_t dy);
bool ZEqualRegion(ZRegion a, ZRegion b);
// True when a equals b moved by (dx, dy) as ZOffsetRegion moves it.
bool ZEqualRegionWOffset(ZRegion a, ZRegion b, int32_t dx, int32_t dy);
bool ZPointInRegion(ZRegion r, int32_t x, int32_t y);
int ZRectInRegion(ZRegion r, int32_t x, int32_t y, uint32_t width, uint32_t height);
bool ZEmptyRegion(ZRegion r);
int ZClipBox(ZRegion r, ZRectangle* rect);
int ZUnionRectWithRegion(const ZRectangle* rect, ZRegion src, ZRegion out);

// Record helpers for owners that embed a record instead of creating one.
// Init gives storage for one box; Uninit frees the storage.
void miRegionInit(REGION& r);
void miRegionUninit(REGION& r);
void miRegionCopy(ZRegion dst, ZRegion src);
void miSetExtents(ZRegion r);
// Makes r the union of n boxes in any order, overlapping or not (empty boxes
// are skipped), in one sweep: O(n log n) plus the size of the result, where
// n successive unions would cost O(n) each. Boxes that already come band by
// band (bands top to bottom without overlap, a band's boxes sharing its top
// and bottom, left to right without overlap; as a region hands them out,
// maybe cut into pieces) take one linear pass. The boxes array may be
// reordered.
// Overlapping boxes can make a result quadratic in n, in size and in time:
// boxes from outside pass sweepLimit, and more than that many that are not
// bands even once sorted are refused (-1, r empty).
int miRegionFromBoxes(ZRegion r, BOX* boxes, size_t n, size_t sweepLimit = SIZE_MAX);
// The same for boxes known not to be in band order: tries them as bands only
// once sorted.
int miRegionFromUnorderedBoxes(ZRegion r, BOX* boxes, size_t n, size_t sweepLimit = SIZE_MAX);
// The linear pass alone: -1, with r empty, when the boxes do not come band
// by band. The boxes may be r's own storage.
int miRegionFromBandedBoxes(ZRegion r, const BOX* boxes, size_t n);

}  // namespace hx
