#pragma once

#include <cstdint>
#include <ostream>
#include <utility>

#include "SmartPtr.h"
#include "graphic/Rect.h"
#include "graphic/Rectlist.h"
#include "graphic/RegionRecord.h"

namespace hx {

// An area as banded rectangles (see RegionRecord.h). A value: copies copy
// the boxes. Not locked; owners that share one between threads guard it.
class Region : public smart_ptr::Obj {
public:
    Region();
    explicit Region(const Rect& r);
    explicit Region(const Rectlist& l);
    Region(const Region& o);
    Region& operator=(const Region& o);
    ~Region() override;

    void Clear();
    int NumRects() const { return mRegion.numRects; }
    uint32_t Area() const;
    Rect GetRgnBox() const;
    bool IsEmpty() const { return mRegion.numRects == 0; }
    // The boxes in band order, NumRects() of them.
    const BOX* Boxes() const { return mRegion.rects; }

    // Exactly r, clamped to +-MaxPtTypeValue; allocates only in a region
    // that never held a box.
    void Reset(const Rect& r);
    void AddRect(const Rect& r);
    void SubRect(const Rect& r);
    void CopyFrom(const Region& o);
    // Exchanges the boxes and their storage with o, copying none.
    void Swap(Region& o) noexcept { std::swap(mRegion, o.mRegion); }
    // Every box moved as Rect::Translate moves it; see ZOffsetRegion.
    void OffsetRgn(const Point& d);

    void AssignUnion(const Region& o);
    void AssignIntersect(const Region& o);
    void AssignSubtract(const Region& o);
    void AssignXor(const Region& o);
    Region Union(const Region& o) const;
    Region Intersect(const Region& o) const;
    Region Subtract(const Region& o) const;

    bool PointInRegion(const Point& p) const;
    // RectangleOut, RectangleIn or RectanglePart.
    int RectInRegion(const Rect& r) const;
    // The first box holding p; {0, 0, 0, 0} when none does.
    Rect GetRectFromPoint(const Point& p) const;
    // The single box of largest area, the first of equals.
    Rect GetLargestIncludedRect() const;
    bool Equals(const Region& o) const;
    // True when this region equals o moved by d.
    bool Equals(const Region& o, Point d) const;
    // A strict order for ordered containers: extents, then box count, then boxes.
    bool Less(const Region& o) const;
    // Overlap in percent: 200 x common area / sum of both areas.
    int Derivation(const Region& o) const;
    // Multiplies by mul, snaps to grid (outwards, or inwards when inward)
    // and divides by div, box by box.
    void AssignScale(Point mul, Point grid, bool inward, Point div);
    // Moves about `area` pixels, whole columns of whole boxes from the top
    // (or the bottom), out of this region into the returned one.
    Region AssignSubtractArea(int area, bool fromTop);
    bool check_integrity() const { return true; }

    // The boxes band by band, each band's boxes in the chosen direction; a
    // box wider than zero is cut into slices of at most maxArea pixels (whole
    // when maxArea is below its width). True when out is not empty.
    bool GetRegionData(Rectlist& out, bool leftToRight, bool topToBottom, int maxArea) const;
    // The top part of the region, in whole strips of stripHeight rows, whose
    // area first reaches maxArea.
    void GetAreaAsRegionData(unsigned maxArea, int stripHeight, Rectlist& out) const;
    // A covering list of fewer, larger rectangles: boxes are merged while the
    // pixels added cost less than the rectangles saved.
    void MinimizeRectCosts(int pixelCost, int rectCost, Rectlist& out) const;
    // Appends the region snapped outwards to grid, consecutive boxes merged
    // while their bounding box stays within maxArea.
    void ScaleAndMinimzeCosts(Point grid, unsigned maxArea, Rectlist& out) const;
    // This region becomes the union of l's rectangles. Rectangles that
    // overlap can make the union quadratic in their number, in size and in
    // time: a list from outside passes kMaxOutsideSweepRects, and a longer
    // list that is not in band order even once sorted is refused (false,
    // the region empty).
    bool SetRectsRgn(const Rectlist& l, size_t sweepLimit = SIZE_MAX);
    // At most some two million boxes come of that many.
    static constexpr size_t kMaxOutsideSweepRects = 1024;
    // Takes l as the boxes and extents as their bounding box, unchecked: l
    // must already be in band order (GetRegionData(out, true, true, 0)).
    void SetExtentsAndOrderedRects(const Rect& extents, const Rectlist& l);

    ZRegion Record() { return &mRegion; }

private:
    ZRegion record() const { return const_cast<REGION*>(&mRegion); }
    // Storage for count boxes; false (logged when allocation failed) when
    // there is none.
    bool Reserve(size_t count);

    REGION mRegion;
};

// Coordinates that Reset clamps to +-MaxPtTypeValue.
extern const int32_t MaxPtTypeValue;

std::ostream& operator<<(std::ostream& os, const Region& r);

}  // namespace hx
