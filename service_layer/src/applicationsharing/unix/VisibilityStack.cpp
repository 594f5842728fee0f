#include "VisibilityStack.h"

#include <cstdint>

#include "graphic/Int32.h"

namespace service_layer {

namespace {

using StackLock = hx::threading::BasicLock<>;

hx::Region AreaOf(const hx::Region& region, const hx::Point& pos)
{
    hx::Region area(region);
    area.OffsetRgn(pos);
    return area;
}

// With the wrap-around that positions move with: the smallest position
// negates to itself and still takes an area back to window coordinates.
hx::Point Negated(const hx::Point& p)
{
    return hx::Point(hx::Wrap32(-int64_t{p.x}), hx::Wrap32(-int64_t{p.y}));
}

}  // namespace

VisibilityStack::VisibilityStack(const hx::Region& screen) : mScreen(screen) {}

VisibilityStack::Element* VisibilityStack::Find(unsigned int id)
{
    const auto it = mIndex.find(id);
    return it == mIndex.end() ? nullptr : &*it->second;
}

const VisibilityStack::Element* VisibilityStack::Find(unsigned int id) const
{
    const auto it = mIndex.find(id);
    return it == mIndex.end() ? nullptr : &*it->second;
}

void VisibilityStack::Add(unsigned int id, int z, const hx::Point& pos, const hx::Region& region)
{
    StackLock lock(*this);
    Del(id);
    Element& entry = mEntries.emplace_back();
    entry.mId = id;
    entry.mZ = z;
    entry.mPos = pos;
    entry.mRegion = region;
    entry.mArea = AreaOf(region, pos);
    entry.mAdded = ++mAdditions;
    mIndex[id] = std::prev(mEntries.end());
    mOrderChanged = true;
}

bool VisibilityStack::Del(unsigned int id)
{
    StackLock lock(*this);
    const auto it = mIndex.find(id);
    if (it == mIndex.end()) {
        return false;
    }
    mEntries.erase(it->second);
    mIndex.erase(it);
    mOrderChanged = true;
    return true;
}

template <class Change>
bool VisibilityStack::Modify(unsigned int id, Change&& change)
{
    StackLock lock(*this);
    Element* entry = Find(id);
    if (!entry) {
        return false;
    }
    change(*entry);
    return true;
}

bool VisibilityStack::ChangeZ(unsigned int id, int z)
{
    return Modify(id, [&](Element& entry) {
        entry.mZ = z;
        mOrderChanged = true;
        mFullRecompute = true;
    });
}

bool VisibilityStack::ChangePos(unsigned int id, const hx::Point& pos)
{
    return Modify(id, [&](Element& entry) { Place(entry, pos, entry.mRegion); });
}

bool VisibilityStack::ChangeRegion(unsigned int id, const hx::Region& region)
{
    return Modify(id, [&](Element& entry) { Place(entry, entry.mPos, region); });
}

void VisibilityStack::Place(Element& entry, const hx::Point& pos, const hx::Region& region)
{
    // region may be the entry's own.
    entry.mArea = AreaOf(region, pos);
    entry.mPos = pos;
    if (&region != &entry.mRegion) {
        entry.mRegion = region;
    }
    // Only this entry and those behind it need new regions.
    entry.mValid = false;
    mPartialRecompute = true;
}

bool VisibilityStack::Has(unsigned int id) const
{
    StackLock lock(*this);
    return Find(id) != nullptr;
}

void VisibilityStack::SetScreen(const hx::Region& screen)
{
    StackLock lock(*this);
    mScreen = screen;
    mFullRecompute = true;
}

void VisibilityStack::Clear()
{
    StackLock lock(*this);
    mIndex.clear();
    mEntries.clear();
}

void VisibilityStack::Check()
{
    StackLock lock(*this);
    if (!mOrderChanged && !mFullRecompute && !mPartialRecompute) {
        return;
    }
    // The marks wait for the first entry.
    if (mEntries.empty()) {
        return;
    }
    SortAndRecompute();
    mPartialRecompute = false;
    mFullRecompute = false;
    mOrderChanged = false;
}

void VisibilityStack::SortAndRecompute()
{
    if (mOrderChanged) {
        // Of equal z values the one added first lies in front, whatever
        // restacking came between: the list's order alone would keep the
        // one last placed in front of it.
        mEntries.sort(OrderPred());
        mFullRecompute = true;
    }
    // Entries in front of the first invalid one keep their regions unless
    // everything is recomputed.
    bool passOver = !mFullRecompute;
    hx::Region uncovered(mScreen);
    for (Element& entry : mEntries) {
        if (passOver && entry.mValid) {
            uncovered = entry.mUnoccluded;
        } else {
            entry.mUnoccluded = uncovered;
            entry.mValid = true;
            passOver = false;
        }
        uncovered.AssignSubtract(entry.mArea);
    }
}

template <class Answer>
bool VisibilityStack::Ask(unsigned int id, Answer&& answer)
{
    StackLock lock(*this);
    Check();
    const Element* entry = Find(id);
    if (!entry) {
        return false;
    }
    answer(*entry);
    return true;
}

void VisibilityStack::PutVisibility(hx::Region& out, unsigned int id, bool local)
{
    const bool known = Ask(id, [&](const Element& entry) {
        out = entry.mUnoccluded;
        out.AssignIntersect(entry.mArea);
        if (local) {
            out.OffsetRgn(Negated(entry.mPos));
        }
    });
    if (!known) {
        out.Clear();
    }
}

bool VisibilityStack::IsVisible(unsigned int id)
{
    bool visible = false;
    Ask(id, [&](const Element& entry) {
        const hx::BOX* boxes = entry.mArea.Boxes();
        for (int i = 0; i < entry.mArea.NumRects() && !visible; ++i) {
            const hx::Rect box(boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2);
            visible = entry.mUnoccluded.RectInRegion(box) != hx::RectangleOut;
        }
    });
    return visible;
}

void VisibilityStack::ProjectGlobalToLocal(hx::Region& out, const hx::Region& global, unsigned int id,
                                           bool visibleOnly)
{
    Ask(id, [&](const Element& entry) {
        // In place: out may be global itself, and its storage serves again.
        out = global;
        out.AssignIntersect(entry.mArea);
        if (visibleOnly) {
            out.AssignIntersect(entry.mUnoccluded);
            out.OffsetRgn(Negated(entry.mPos));
        } else {
            out.AssignIntersect(mScreen);
        }
    });
}

void VisibilityStack::ProjectLocalToGlobal(hx::Region& out, const hx::Region& local, unsigned int id,
                                           bool visibleOnly)
{
    Ask(id, [&](const Element& entry) {
        hx::Region result(entry.mArea);
        if (visibleOnly) {
            result.AssignIntersect(entry.mUnoccluded);
            result.AssignIntersect(AreaOf(local, entry.mPos));
        }
        result.AssignIntersect(mScreen);
        out = result;
    });
}

VisibilityStack::BehindList VisibilityStack::Behind(unsigned int id)
{
    StackLock lock(*this);
    BehindList result;
    // After Check the list runs front to back and holds no removed entry.
    Check();
    const auto it = mIndex.find(id);
    if (it == mIndex.end()) {
        return result;
    }
    hx::Region covering(it->second->mArea);
    for (auto behind = std::next(it->second); behind != mEntries.end() && !covering.IsEmpty(); ++behind) {
        hx::Region covered = covering.Intersect(behind->mArea);
        covering.AssignSubtract(behind->mArea);
        if (!covered.IsEmpty()) {
            covered.OffsetRgn(Negated(behind->mPos));
            result.emplace_back(behind->mId, covered);
        }
    }
    return result;
}

}  // namespace service_layer
