#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "graphic/Region.h"

namespace hx::test {

inline std::vector<Rect> BoxesOf(const Region& r)
{
    std::vector<Rect> out;
    for (int i = 0; i < r.NumRects(); ++i) {
        const BOX& b = r.Boxes()[i];
        out.emplace_back(b.x1, b.y1, b.x2, b.y2);
    }
    return out;
}

inline Region RegionOf(std::initializer_list<Rect> rects)
{
    Region r;
    for (const Rect& rect : rects) {
        r.AddRect(rect);
    }
    return r;
}

// The invariants that make the representation unique: band order, bands
// that neither overlap nor could be merged, boxes that neither touch nor are
// empty, and extents that bound the boxes exactly.
inline ::testing::AssertionResult IsCanonical(const Region& r)
{
    const BOX* b = r.Boxes();
    const int n = r.NumRects();
    const Rect extents = r.GetRgnBox();
    if (n == 0) {
        return extents == Rect() ? ::testing::AssertionSuccess()
                                 : ::testing::AssertionFailure() << "empty region with extents";
    }
    Rect bound(b[0].x1, b[0].y1, b[0].x2, b[0].y2);
    int prevBandStart = -1;
    int bandStart = 0;
    for (int i = 0; i < n; ++i) {
        if (b[i].x1 >= b[i].x2 || b[i].y1 >= b[i].y2) {
            return ::testing::AssertionFailure() << "empty box " << i;
        }
        bound = bound.BoundingBox(Rect(b[i].x1, b[i].y1, b[i].x2, b[i].y2));
        if (i == bandStart) {
            continue;
        }
        if (b[i].y1 == b[bandStart].y1) {
            if (b[i].y2 != b[bandStart].y2 || b[i].x1 <= b[i - 1].x2) {
                return ::testing::AssertionFailure() << "bad box " << i << " in band";
            }
            continue;
        }
        // box i starts a new band
        if (b[i].y1 < b[bandStart].y2) {
            return ::testing::AssertionFailure() << "overlapping bands at " << i;
        }
        prevBandStart = bandStart;
        bandStart = i;
        int end = i;
        while (end < n && b[end].y1 == b[i].y1) {
            ++end;
        }
        if (b[i].y1 == b[prevBandStart].y2 && end - i == i - prevBandStart) {
            bool same = true;
            for (int k = 0; k < end - i; ++k) {
                same = same && b[prevBandStart + k].x1 == b[i + k].x1 && b[prevBandStart + k].x2 == b[i + k].x2;
            }
            if (same) {
                return ::testing::AssertionFailure() << "uncoalesced bands at " << i;
            }
        }
    }
    if (bound != extents) {
        return ::testing::AssertionFailure() << "extents " << extents << " but boxes bound " << bound;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace hx::test
