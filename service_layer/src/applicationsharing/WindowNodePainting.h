#pragma once

#include <algorithm>
#include <cstdint>

#include "applicationsharing/ExportInterface.h"
#include "applicationsharing/WindowContentInterface.h"
#include "applicationsharing/WindowNodeInterface.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Int32.h"
#include "graphic/RGBQUAD.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"

namespace sl {
class SerialDomain;
}

namespace service_layer {

// The painting layer of a window node: it keeps the painting window
// manager's picture of the tree up to date. Every handler applies its change
// through the layer below and reports the node's bounding boxes that the
// change made invalid to the manager's change collector; the changes the
// region pass depends on also mark the layout. The region pass tells every
// node and content where it lies and what covers it, the paint pass draws
// the tree into the paint bitmap within the bitmap's clip.
//
// Everything runs under the window manager's domain lock: the handlers on
// the thread that delivers the domain's packages (or the capturing side's),
// the passes inside the manager's paint tick and desktop handlers, with the
// paint bitmap locked by the caller. The collector takes its own lock.
template <class Parent>
class WindowNodePainting : public Parent {
public:
    using typename Parent::ChildList;
    using typename Parent::ContentPtr;
    using typename Parent::NodePtr;

    explicit WindowNodePainting(sl::SerialDomain* domain) : Parent(domain) {}
    ~WindowNodePainting() override = default;

    // The subtree and its contents report into managerRecord's collector.
    void ConnectPaintingEvents(ExportInterface& managerRecord)
    {
        mPaintExport.ConnectEvents(managerRecord);
        for (const NodePtr& child : this->mChildren) {
            if (child) {
                child->ConnectPaintingEvents(managerRecord);
            }
        }
        if (const ContentPtr& content = this->mWindowProperties.mContent) {
            content->ConnectPaintingEvents(managerRecord);
        }
    }

    // The region pass of the subtree, from the highest z order down; covered
    // (absolute) is read and extended by what the subtree hides. The node
    // it is called on is the top of the pass, a desktop's root: nothing is
    // drawn outside it.
    void UpdatePaintingRegion(const hx::Point& parentOrigin, const hx::Region& parentRegion, hx::Region& covered,
                              const hx::Region& desktopRegion, unsigned int backgroundColor,
                              const hx::ColorFilter& parentFilter, bool visible)
    {
        UpdatePaintingRegion(parentOrigin, parentRegion, covered, desktopRegion, backgroundColor, parentFilter,
                             visible, nullptr, false);
    }

    // The same for a node below the top, within bound when there is one:
    // an absolute rectangle inside the region of every ancestor below the
    // top. A node is drawn only inside its ancestors, so what it covers is
    // cut to bound; its children's bound is what it covers itself.
    void UpdatePaintingRegion(const hx::Point& parentOrigin, const hx::Region& parentRegion, hx::Region& covered,
                              const hx::Region& desktopRegion, unsigned int backgroundColor,
                              const hx::ColorFilter& parentFilter, bool visible, const hx::Rect* bound,
                              bool belowTop)
    {
        const auto& p = this->mWindowProperties;
        const bool hidden = p.mShowState == WindowNodeInterface::HIDDEN;
        const bool wasVisible = mPaintExport.mVisible && !hidden;
        hx::ColorFilter filter = p.mColorFilter;
        filter.AssignCombination(parentFilter);
        const hx::Point origin = Origin(parentOrigin);
        const hx::Rect inside = CoveredRect(origin, parentOrigin, parentRegion, bound);
        for (auto child = this->mChildren.rbegin(); child != this->mChildren.rend(); ++child) {
            if (*child) {
                (*child)->UpdatePaintingRegion(origin, p.mRegion, covered, desktopRegion, p.mFillColor, filter,
                                               visible && !hidden, belowTop ? &inside : nullptr, true);
            }
        }
        mPaintExport.UpdateVisibleWindowRegion(parentOrigin, parentRegion, covered, desktopRegion, backgroundColor,
                                               filter, visible);
        const bool shown = mPaintExport.mVisible && !hidden;
        if (p.mContent) {
            const hx::Rect largest = p.mRegion.GetLargestIncludedRect().Translate(origin);
            const bool within = !bound || Within(largest, *bound) == largest;
            UpdateContentRegion(origin, covered, desktopRegion, filter, shown, within ? nullptr : bound);
        } else if (shown && this->Transparency() == 0) {
            covered.AddRect(inside);
        }
        if (shown && !wasVisible) {
            mPaintExport.AddVisibleInvalidRelativeRect(BoundingBox());
        }
    }

    // Draws the subtree within the bitmap's current clip; the clip stack is
    // as before afterwards. The clip entries it pushes keep the origin at
    // (0, 0), so that every clip the node and its content read is absolute.
    void Paint(hx::Bitmap& bitmap)
    {
        const auto& p = this->mWindowProperties;
        if (!mPaintExport.mVisible || p.mShowState == WindowNodeInterface::HIDDEN || bitmap.mProperties.empty()) {
            return;
        }
        const hx::Point origin = Origin(mPaintExport.mOrigin);
        // Most nodes lie outside a small repaint: the boxes tell at once,
        // and the subtree lies within the node's region.
        const hx::Rect clipBox = bitmap.GetClipping().GetRgnBox().Translate(bitmap.GetOrigin());
        if (p.mRegion.GetRgnBox().Translate(origin).Intersection(clipBox).IsEmpty()) {
            return;
        }
        hx::Region absolute(p.mRegion);
        absolute.OffsetRgn(origin);
        // Cut to the clip first: the clip is usually far smaller than what
        // covers the node.
        hx::Region clip(absolute);
        clip.AssignIntersect(CurrentClip(bitmap));
        clip.AssignSubtract(mPaintExport.mCoveredRegion);
        if (!clip.IsEmpty()) {
            PushClip(bitmap, clip);
            if (p.mShowState != WindowNodeInterface::SHOW_CONTENT || !p.mContent) {
                FillBox(bitmap, p.mRegion.GetRgnBox().Translate(origin));
            } else {
                p.mContent->Paint(bitmap);
            }
            bitmap.mProperties.pop_back();
        }
        if (this->mChildren.empty()) {
            return;
        }
        const hx::Region current = CurrentClip(bitmap);
        if (current.IsEmpty()) {
            return;
        }
        absolute.AssignIntersect(current);
        if (absolute.IsEmpty()) {
            return;
        }
        PushClip(bitmap, absolute);
        for (const NodePtr& child : this->mChildren) {
            if (child) {
                child->Paint(bitmap);
            }
        }
        bitmap.mProperties.pop_back();
    }

    void HandleRpcMove(hx::Point& position)
    {
        ReportBox();
        Parent::HandleRpcMove(position);
        ReportBox();
        MarkLayout();
    }
    void HandleRpcSetRegion(hx::Region& region)
    {
        ReportBox();
        Parent::HandleRpcSetRegion(region);
        ReportBox();
        MarkLayout();
    }
    // A content paints around its picture with its node's fill colour,
    // which it learns in the region pass: with a content the layout is
    // marked too.
    void HandleRpcSetFillColor(unsigned int& color)
    {
        Parent::HandleRpcSetFillColor(color);
        mPaintExport.AddVisibleInvalidRelativeRect(BoundingBox());
        if (this->mWindowProperties.mContent) {
            MarkLayout();
        }
    }
    void HandleRpcSetShowState(unsigned char& state)
    {
        Parent::HandleRpcSetShowState(state);
        ReportBox();
        MarkLayout();
    }
    // Contents paint through the filters of their window and its ancestors,
    // combined in the region pass: a new filter over a content or children
    // marks the layout too, and reports the whole box, the part its
    // children cover included.
    void HandleRpcSetColorFilter(hx::ColorFilter& filter)
    {
        const bool wasOpaque = this->Transparency() == 0;
        const bool same = filter.Equals(this->mWindowProperties.mColorFilter);
        Parent::HandleRpcSetColorFilter(filter);
        const bool passesOn = !same && (this->mWindowProperties.mContent || !this->mChildren.empty());
        if (passesOn) {
            ReportBox();
        } else if (!same) {
            mPaintExport.AddVisibleInvalidRelativeRect(BoundingBox());
        }
        if (passesOn || wasOpaque != (this->Transparency() == 0)) {
            MarkLayout();
        }
    }
    void HandleRpcSetZOrder(unsigned int& id, int& zLevel)
    {
        Parent::HandleRpcSetZOrder(id, zLevel);
        ReportBox();
        MarkLayout();
    }
    // An empty reference is no child: nothing changes.
    void HandleRpcAddChild(NodePtr& child)
    {
        if (!child) {
            return;
        }
        Parent::HandleRpcAddChild(child);
        child->ConnectPaintingEvents(mPaintExport);
        mPaintExport.AddRelativeInvalidRect(ChildBox(*child));
        MarkLayout();
    }
    // A list with an empty reference is refused whole.
    void HandleRpcAddChilds(ChildList& children)
    {
        if (children.empty() ||
            std::any_of(children.begin(), children.end(), [](const NodePtr& c) { return !c; })) {
            return;
        }
        for (const NodePtr& child : children) {
            child->ConnectPaintingEvents(mPaintExport);
        }
        Parent::HandleRpcAddChilds(children);
        ReportBox();
        MarkLayout();
    }
    void HandleRpcRemoveChild(unsigned int& id)
    {
        const auto child = std::find_if(this->mChildren.begin(), this->mChildren.end(), [id](const NodePtr& c) {
            return c && c->mWindowProperties.mNodeId == id;
        });
        if (child == this->mChildren.end()) {
            return;
        }
        mPaintExport.AddRelativeInvalidRect(ChildBox(**child));
        MarkLayout();
        Parent::HandleRpcRemoveChild(id);
    }
    void HandleRpcClearChilds()
    {
        ReportBox();
        MarkLayout();
        Parent::HandleRpcClearChilds();
    }
    void HandleRpcSetContent(ContentPtr& content)
    {
        Parent::HandleRpcSetContent(content);
        if (content) {
            content->ConnectPaintingEvents(mPaintExport);
        }
        ReportBox();
        MarkLayout();
    }
    void HandleRpcClearContent()
    {
        Parent::HandleRpcClearContent();
        ReportBox();
        MarkLayout();
    }

    // The node's area in its parent's coordinates: its region's bounding
    // box moved by its position.
    hx::Rect BoundingBox() const
    {
        return this->mWindowProperties.mRegion.GetRgnBox().Translate(this->mWindowProperties.mPosition);
    }

    ExportInterface mPaintExport;

private:
    hx::Point Origin(const hx::Point& parentOrigin) const
    {
        const hx::Point& position = this->mWindowProperties.mPosition;
        return hx::Point(hx::Wrap32(int64_t{position.x} + parentOrigin.x),
                         hx::Wrap32(int64_t{position.y} + parentOrigin.y));
    }

    void ReportBox() const { mPaintExport.AddRelativeInvalidRect(BoundingBox()); }

    // A child's box as this node's record reports it: the child lies
    // relative to this node's origin, the record relative to its parent's.
    hx::Rect ChildBox(const WindowNodePainting& child) const
    {
        return child.BoundingBox().Translate(this->mWindowProperties.mPosition);
    }

    void MarkLayout() const
    {
        if (mPaintExport.mVisible && mPaintExport.mChangeCollector) {
            ++mPaintExport.mChangeCollector->mLayoutChanges;
        }
    }

    // A rectangle cut to bound, never inside out.
    static hx::Rect Within(const hx::Rect& rect, const hx::Rect& bound)
    {
        hx::Rect r = rect.Intersection(bound);
        r.right = std::max(r.right, r.left);
        r.bottom = std::max(r.bottom, r.top);
        return r;
    }

    // What an opaque node without content hides: its largest inner
    // rectangle within its parent's largest one and within bound.
    hx::Rect CoveredRect(const hx::Point& origin, const hx::Point& parentOrigin, const hx::Region& parentRegion,
                         const hx::Rect* bound) const
    {
        const hx::Rect own = this->mWindowProperties.mRegion.GetLargestIncludedRect().Translate(origin);
        const hx::Rect r = Within(own, parentRegion.GetLargestIncludedRect().Translate(parentOrigin));
        return bound ? Within(r, *bound) : r;
    }

    // The content's region pass. A content covers its opaque area in full;
    // where the node reaches out of bound, only what it covers inside bound
    // is kept.
    void UpdateContentRegion(const hx::Point& origin, hx::Region& covered, const hx::Region& desktopRegion,
                             const hx::ColorFilter& filter, bool shown, const hx::Rect* bound) const
    {
        const auto& p = this->mWindowProperties;
        if (!bound) {
            p.mContent->UpdatePaintingRegion(origin, p.mRegion, covered, desktopRegion, p.mFillColor, filter, shown);
            return;
        }
        hx::Region added(covered);
        p.mContent->UpdatePaintingRegion(origin, p.mRegion, added, desktopRegion, p.mFillColor, filter, shown);
        added.AssignSubtract(covered);
        added.AssignIntersect(hx::Region(*bound));
        covered.AssignUnion(added);
    }

    // The bitmap's current clip in absolute pixels.
    static hx::Region CurrentClip(const hx::Bitmap& bitmap)
    {
        hx::Region clip(bitmap.GetClipping());
        clip.OffsetRgn(bitmap.GetOrigin());
        return clip;
    }

    static void PushClip(hx::Bitmap& bitmap, const hx::Region& clip)
    {
        bitmap.mProperties.push_back(bitmap.mProperties.back());
        bitmap.SetOrigin(hx::Point(0, 0));
        bitmap.SetClipping(clip);
    }

    // A transparent node blends its fill colour in, an opaque one fills
    // with it, its top byte cleared.
    void FillBox(hx::Bitmap& bitmap, const hx::Rect& box) const
    {
        const uint32_t color = this->mWindowProperties.mFillColor;
        const uint8_t transparency = this->Transparency();
        if (transparency != 0) {
            bitmap.FillTransparentRect(box, transparency, color);
        } else {
            bitmap.FillRect(box, hx::RGBQUAD(color & 0x00FFFFFFu));
        }
    }
};

}  // namespace service_layer
