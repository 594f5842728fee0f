#pragma once

#include <cstdint>
#include <ostream>

#include "capture/DisplayDescription.h"
#include "SmartPtr.h"
#include "SystemCapturing.h"
#include "TextHelpers.h"
#include "capture/TopLevelWindowInfo.h"
#include "applicationsharing/EmfTile.h"
#include "applicationsharing/ExportInterface.h"
#include "applicationsharing/WindowContentInterface.h"
#include "applicationsharing/WindowNodeInterface.h"
#include "graphic/ColorFilter.h"
#include "graphic/Emf.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "replication/SerialRemoteCallBase.h"
#include "unix/BasicService.h"

namespace sl {
class SerialDomain;
}

namespace service_layer {

// The sending side of a window node: it follows one local top-level window,
// decides from the votes of three sources what the replicas show of it
// (content, shape or nothing) and whether its pixels are grabbed
// (tracking), and tells the capturer which part of the window is visible.
// Every change is applied to the node through the store's own handler, the
// one replicas run, then sent to all sinks of the domain; a node without an
// object id sends nothing, its state travels when it is added.
//
// No lock of its own: every operation runs under the window manager's
// domain lock, on the thread of its caller (the layer-timer thread for
// window events and the geometry pass, the capture thread for its pass).
// The collector's counters are atomic.
template <class Parent>
class WindowNodeCapturing : public Parent {
    using Self = WindowNodeCapturing;

public:
    using typename Parent::ContentPtr;
    using typename Parent::NodePtr;
    using typename Parent::NodeType;
    using TypeStore = typename Parent::TypeStore;
    using SHOW_STATE = WindowNodeInterface::SHOW_STATE;
    using WindowInfo = hx::windows::TopLevelWindowInfo;
    using WindowInfoPtr = hx::smart_ptr::Ptr<WindowInfo>;

    // Who votes; single bits, so that sets of sources are bit sets.
    enum PROPERTY_SOURCE : uint32_t {
        SOURCE_WINDOW = 1,
        SOURCE_CONTENT = 2,
        SOURCE_INTERFACE = 4,
    };

    // One boolean decided by votes: true when no source votes off and at
    // least one votes on.
    struct PropertyVote {
        uint32_t mOffSources = 0;
        uint32_t mOnSources = 0;

        bool IsOn() const { return mOffSources == 0 && mOnSources != 0; }
        void Vote(bool on, uint32_t source)
        {
            if (on) {
                mOffSources &= ~source;
                mOnSources |= source;
            } else {
                mOnSources &= ~source;
                mOffSources |= source;
            }
        }
    };

    class CaptureWindowInfoImpl : public CaptureWindowInfo {
    public:
        uint32_t GetSystemWindowHandle() const override { return mSystemWindowHandle; }
        bool IsDesktop() const override { return mIsDesktop; }
        bool IsTransparent() const override { return mIsTransparent; }

        uint32_t mSystemWindowHandle = 0;
        bool mIsDesktop = false;
        bool mIsTransparent = false;
    };

    // The transparency of a window at 255 shows nothing of it.
    static constexpr uint8_t kInvisibleTransparency = 255;

    explicit WindowNodeCapturing(sl::SerialDomain* domain) : Parent(domain) {}

    // A node that goes while its window is registered takes the
    // registration with it, so that the capturer does not go on grabbing a
    // window nobody sends.
    ~WindowNodeCapturing() override
    {
        if (mSystemCapturing && mTracking.IsOn()) {
            mSystemCapturing->ResetCapturingRegion(Handle());
        }
    }

    // A node of the store's final class bound to info.
    static NodePtr CreateWindowNode(WindowInfo& info, sl::SerialDomain* domain)
    {
        NodePtr node(new NodeType(domain));
        node->InitWindowNode(info);
        return node;
    }

    void InitWindowNode(WindowInfo& info)
    {
        const hx::Point virtualOrigin = DisplayDescription::GetDynamicSingletonPtr()->GetVirtualOrigin();
        mWindowInfo = &info;
        mCaptureWindowInfo.mSystemWindowHandle = info.GetSystemWindowHandle();
        ReadWindowFlags(info);
        RequestShowState(SOURCE_INTERFACE, WindowNodeInterface::HIDDEN);
        RequestShowState(SOURCE_WINDOW, WindowNodeInterface::SHOW_CONTENT);
        TrackContent(true, SOURCE_WINDOW);
        auto& p = this->mWindowProperties;
        p.mColorFilter = TransparencyFilter(info.GetTransparency());
        const uint32_t type = info.GetType();
        p.mSystemWindowType = typename Parent::WindowType{(type & WindowInfo::IS_DESKTOP)    ? WindowInfo::IS_DESKTOP
                                                          : (type & WindowInfo::IS_TASKBAR) ? WindowInfo::IS_TASKBAR
                                                                                            : 0u};
        p.mZLevel = info.GetZValue();
        p.mRegion = info.GetWindowRegion();
        const hx::Point& position = info.GetWindowPos();
        p.mPosition = hx::Point(position.x - virtualOrigin.x, position.y - virtualOrigin.y);
        info.SetSyntheticColor(mShapeFillColor & 0x00FFFFFFu);
        p.mFillColor = info.GetSyntheticColor();
        this->CapHide();
    }

    // Follows the window behind info: transparency, position, region and
    // whether it can be seen. Creation, removal and z order are the
    // manager's.
    void OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowChange change, const WindowInfoPtr& info)
    {
        if (!info) {
            return;
        }
        if (change & WindowInfo::WindowAlphaChanged) {
            MarkLayout();
            if (mFollowTransparency.IsOn()) {
                SetColorFilter(TransparencyFilter(info->GetTransparency()));
            }
        }
        // The displays' box, without building their region for every event.
        const DisplayDescription& displays = *DisplayDescription::GetDynamicSingletonPtr();
        const hx::Point origin = displays.GetVirtualOrigin();
        const hx::Point size = displays.GetVirtualDisplaySize();
        const hx::Rect displayBox(origin.x, origin.y, origin.x + size.x, origin.y + size.y);
        if (mFollowGeometry.IsOn()) {
            FollowGeometry(change, *info, displayBox.TopLeft());
        }
        if (IsShown(*info, displayBox)) {
            RequestShowState(SOURCE_WINDOW, WindowNodeInterface::SHOW_CONTENT);
            TrackContent(true, SOURCE_WINDOW);
        } else {
            TrackContent(false, SOURCE_WINDOW);
        }
        ReadWindowFlags(*info);
    }

    // Records source's tracking vote; when tracking starts or stops the
    // capturer learns it, a started one gets a content to fill, a stopped
    // one forgets its pending changes but keeps its picture.
    void TrackContent(bool track, PROPERTY_SOURCE source)
    {
        const bool was = mTracking.IsOn();
        mTracking.Vote(track, source);
        const bool now = mTracking.IsOn();
        if (was == now) {
            return;
        }
        if (mSystemCapturing) {
            if (now) {
                mSystemCapturing->RegisterCapturingRegion(Handle(), mCaptureRegion);
            } else {
                mSystemCapturing->ResetCapturingRegion(Handle());
            }
        }
        if (now && !this->mWindowProperties.mContent) {
            SetContent(ContentPtr(new typename TypeStore::BmpContentType(this->mDomain)));
        }
        if (!now) {
            mChangedRegion.Clear();
        }
    }

    // Derives the show state from the requests and sends it when it
    // changed, the matching fill colour first.
    bool SynchronizeShowState()
    {
        const SHOW_STATE state = VotedShowState();
        auto& p = this->mWindowProperties;
        if (state == p.mShowState) {
            return false;
        }
        if (state != WindowNodeInterface::HIDDEN) {
            const uint32_t fill = state == WindowNodeInterface::SHOW_SHAPE ? mShapeFillColor : mContentFillColor;
            if (fill != p.mFillColor) {
                unsigned int color = fill;
                Top().HandleRpcSetFillColor(color);
                this->mRpcSetFillColor.Update(sl::kEveryReceiver, color);
            }
        }
        unsigned char value = static_cast<unsigned char>(state);
        Top().HandleRpcSetShowState(value);
        this->mRpcSetShowState.Update(sl::kEveryReceiver, value);
        MarkLayout();
        return true;
    }

    // source asks for state: its bit is set in that request set and
    // cleared in the other two.
    void RequestShowState(PROPERTY_SOURCE source, SHOW_STATE state)
    {
        mHideRequests &= ~source;
        mShapeRequests &= ~source;
        mContentRequests &= ~source;
        RequestSet(state) |= source;
        SynchronizeShowState();
    }

    // Children first; the content goes without a word to the replicas and
    // the node starts again from its metafile or from captured pixels.
    void ResetContent()
    {
        for (const NodePtr& child : this->mChildren) {
            child->ResetContent();
        }
        hx::smart_ptr::Ptr<hx::Emf> metafile = mMetafile;
        WindowContentInterface::ScheduleForLazyDelete(std::move(this->mWindowProperties.mContent));
        this->mWindowProperties.mContent = nullptr;
        mMetafile = nullptr;
        RequestShowState(SOURCE_CONTENT, WindowNodeInterface::HIDDEN);
        if (metafile) {
            this->CapSetEmfContent(metafile, this->mWindowProperties.mFillColor);
            TrackContent(false, SOURCE_WINDOW);
        } else {
            RequestShowState(SOURCE_CONTENT, WindowNodeInterface::SHOW_CONTENT);
            TrackContent(true, SOURCE_WINDOW);
        }
    }

    void CapHide() override
    {
        RequestShowState(SOURCE_INTERFACE, WindowNodeInterface::HIDDEN);
        TrackContent(false, SOURCE_INTERFACE);
    }
    void CapShowShape() override
    {
        RequestShowState(SOURCE_INTERFACE, WindowNodeInterface::SHOW_SHAPE);
        TrackContent(false, SOURCE_INTERFACE);
    }
    // A node that shows a metafile is never tracked.
    void CapShowContent(bool track) override
    {
        RequestShowState(SOURCE_INTERFACE, WindowNodeInterface::SHOW_CONTENT);
        TrackContent(track && !mMetafile, SOURCE_INTERFACE);
        if (mTracking.IsOn()) {
            RequestShowState(SOURCE_CONTENT, WindowNodeInterface::SHOW_CONTENT);
        }
    }
    // The node shows the metafile as one tile over its region's box instead
    // of captured pixels; a null metafile only takes the content away. The
    // metafile already held changes nothing, whatever the colour.
    void CapSetEmfContent(hx::smart_ptr::Ptr<hx::Emf>& metafile, unsigned int fillColor) override
    {
        if (metafile == mMetafile) {
            return;
        }
        mMetafile = metafile;
        auto& p = this->mWindowProperties;
        if (!metafile) {
            if (p.mContent) {
                this->mRpcClearContent.Update(sl::kEveryReceiver);
                Top().HandleRpcClearContent();
                MarkLayout();
            }
            return;
        }
        auto* content = new typename TypeStore::EmfContentType(this->mDomain);
        ContentPtr held(content);
        const hx::Rect box = p.mRegion.GetRgnBox();
        EmfTile tile;
        tile.mPlacement.topLeft.Set(hx::RelativeCorner::Left, -200, box.left, hx::RelativeCorner::Top, -100, box.top);
        tile.mPlacement.bottomRight.Set(hx::RelativeCorner::Left, 200, box.right, hx::RelativeCorner::Top, 100,
                                        box.bottom);
        tile.mAttribute = 0;
        tile.mFlag = true;
        tile.mEmf = metafile;
        content->mEmfTiles[0] = tile;
        TrackContent(false, SOURCE_INTERFACE);
        if (fillColor != p.mFillColor) {
            unsigned int color = fillColor;
            Top().HandleRpcSetFillColor(color);
            this->mRpcSetFillColor.Update(sl::kEveryReceiver, color);
        }
        SetContent(held);
        RequestShowState(SOURCE_CONTENT, WindowNodeInterface::SHOW_CONTENT);
    }

    // The second argument is not used: the node re-sends its current
    // transparency combined with the new capture filter.
    void CapSetColorFilter(const hx::ColorFilter& filter, unsigned int) override
    {
        mCaptureColorFilter = filter;
        SetColorFilter(TransparencyFilter(this->Transparency()));
    }

    const CaptureWindowInfo* CapGetWindowInfoPtr() const override { return &mCaptureWindowInfo; }
    WindowInfoPtr GetTopLevelWindowInfo() const override { return mWindowInfo; }

    // The senders: each applies the change through the node's own handler,
    // sends the call and marks the layout.
    void Move(const hx::Point& position)
    {
        hx::Point moved = position;
        Top().HandleRpcMove(moved);
        this->mRpcMove.Update(sl::kEveryReceiver, moved);
        MarkLayout();
    }

    void SetRegion(const hx::Region& region)
    {
        hx::Region placed = region;
        Top().HandleRpcSetRegion(placed);
        this->mRpcSetRegion.Update(sl::kEveryReceiver, placed);
        MarkLayout();
    }

    bool ChangeChildOrder(NodeType* child, int zLevel)
    {
        if (!child || child->mWindowProperties.mZLevel == zLevel) {
            return false;
        }
        unsigned int id = child->mWindowProperties.mNodeId;
        int z = zLevel;
        Top().HandleRpcSetZOrder(id, z);
        this->mRpcSetZOrder.Update(sl::kEveryReceiver, id, z);
        MarkLayout();
        return true;
    }

    void AddChild(NodePtr& child)
    {
        if (!child) {
            return;
        }
        Top().HandleRpcAddChild(child);
        child->ConnectCapturingEvents(mCaptureExport, mSystemCapturing);
        this->mRpcAddChild.Update(sl::kEveryReceiver, child);
        MarkLayout();
    }

    // The capture filter is folded into every filter the node sends.
    void SetColorFilter(const hx::ColorFilter& filter)
    {
        hx::ColorFilter combined = filter;
        combined.AssignCombination(mCaptureColorFilter);
        Top().HandleRpcSetColorFilter(combined);
        this->mRpcSetColorFilter.Update(sl::kEveryReceiver, combined);
        MarkLayout();
    }

    // An old content is cleared on the replicas before the local clear.
    void SetContent(ContentPtr content)
    {
        if (this->mWindowProperties.mContent) {
            this->mRpcClearContent.Update(sl::kEveryReceiver);
            Top().HandleRpcClearContent();
            MarkLayout();
        }
        Top().HandleRpcSetContent(content);
        this->mRpcSetContent.Update(sl::kEveryReceiver, this->mWindowProperties.mContent);
        MarkLayout();
    }

    // The geometry pass of the subtree: what is visible of each window,
    // relative to its node's origin, after every window above it (and its
    // own children) has been taken away; registered with the capturer only
    // when it changed or the capturer lacks it.
    void UpdateCapturingRegion(const hx::Point& parentOrigin, const hx::Region& parentRegion, hx::Region& covered,
                               const hx::Region& desktopRegion, unsigned int backgroundColor,
                               const hx::ColorFilter& filter, bool visible)
    {
        const auto& p = this->mWindowProperties;
        const hx::Point oldOrigin = Offset(mCaptureExport.mOrigin, p.mPosition);
        const hx::Point origin = Offset(parentOrigin, p.mPosition);
        const bool childVisible = p.mShowState != WindowNodeInterface::HIDDEN && visible;
        for (auto child = this->mChildren.rbegin(); child != this->mChildren.rend(); ++child) {
            (*child)->UpdateCapturingRegion(origin, p.mRegion, covered, desktopRegion, p.mFillColor, filter,
                                            childVisible);
        }
        const bool recordVisible = mCaptureExport.UpdateVisibleWindowRegion(
            parentOrigin, parentRegion, covered, desktopRegion, backgroundColor, filter, visible);
        hx::Region& absolute = mAbsoluteScratch;
        absolute.CopyFrom(p.mRegion);
        absolute.OffsetRgn(origin);
        hx::Region& region = mVisibleScratch;
        region.CopyFrom(absolute);
        region.AssignSubtract(covered);
        // A node that lies wholly under what covers it adds nothing to that.
        const bool underCovered = region.IsEmpty();
        region.AssignIntersect(desktopRegion);
        bool changed = origin != oldOrigin;
        if (!region.Equals(mCaptureRegion, origin)) {
            region.OffsetRgn(hx::Point(-origin.x, -origin.y));
            mCaptureRegion.Swap(region);
            changed = true;
        }
        if (!underCovered && CoversBelow(recordVisible)) {
            covered.AssignUnion(absolute);
        }
        Register(changed);
    }

    // The subtree's capture records report into managerRecord's collector
    // and its windows are registered with capturer (none: with nobody).
    void ConnectCapturingEvents(ExportInterface& managerRecord, SystemCapturing* capturer)
    {
        mCaptureExport.ConnectEvents(managerRecord);
        if (capturer != mSystemCapturing) {
            if (mSystemCapturing) {
                mSystemCapturing->ResetCapturingRegion(Handle());
            }
            if (capturer && mTracking.IsOn()) {
                capturer->RegisterCapturingRegion(Handle(), mCaptureRegion);
            }
            mSystemCapturing = capturer;
        }
        for (const NodePtr& child : this->mChildren) {
            child->ConnectCapturingEvents(managerRecord, capturer);
        }
    }

    // The node of the subtree bound to handle, the top-most first, depth
    // first; null when none is.
    NodeType* FindApplicationWindow(unsigned int handle)
    {
        if (Handle() == handle) {
            return &Top();
        }
        for (auto child = this->mChildren.rbegin(); child != this->mChildren.rend(); ++child) {
            if (NodeType* found = (*child)->FindApplicationWindow(handle)) {
                return found;
            }
        }
        return nullptr;
    }

    std::ostream& Print(std::ostream& os) const override
    {
        Parent::Print(os);
        os << std::endl << hx::tab << "<-- capturing specific stuff --> " << std::endl << hx::inct;
        os << hx::tab << "window handle: 0x" << std::hex << Handle() << std::dec << std::endl;
        os << hx::tab << "abs offset: " << mCaptureExport.mOrigin << std::endl;
        os << hx::tab << "Paint Region Bounding-Rect: " << mCaptureExport.mClipRegion.GetRgnBox() << std::endl;
        os << hx::tab << "Covered Region Bounding-Rect: " << mCaptureExport.mCoveredRegion.GetRgnBox() << std::endl;
        os << hx::tab << "Sent Content-Data in Bytes: " << mSentContentBytes << std::endl;
        return os << hx::dect << std::endl;
    }

    bool IsTracking() const { return mTracking.IsOn(); }

    // The members, in the order the layer declares them.
    CaptureWindowInfoImpl mCaptureWindowInfo;
    bool mAllowsSingleWindowCapturing = false;
    uint32_t mContentFillColor = 0xFF000000u;
    uint32_t mShapeFillColor = 0xFFFFFFFFu;
    WindowInfoPtr mWindowInfo;
    uint32_t mHideRequests = 0;
    uint32_t mShapeRequests = 0;
    uint32_t mContentRequests = 0;
    PropertyVote mFollowTransparency{0, SOURCE_WINDOW};
    PropertyVote mFollowGeometry{0, SOURCE_WINDOW};
    PropertyVote mTracking;
    hx::ColorFilter mCaptureColorFilter;
    hx::smart_ptr::Ptr<hx::Emf> mMetafile;
    // Fed by the capture thread under the domain lock.
    uint64_t mSentContentBytes = 0;
    uint64_t mSentContentArea = 0;
    ExportInterface mCaptureExport;
    // Not owned: the capturing manager's, which disconnects its trees
    // before the capturer goes.
    SystemCapturing* mSystemCapturing = nullptr;
    hx::Region mCaptureRegion;
    hx::Region mChangedRegion;

private:
    // Storage of the geometry pass, kept from pass to pass.
    hx::Region mAbsoluteScratch;
    hx::Region mVisibleScratch;

    NodeType& Top() { return static_cast<NodeType&>(*this); }
    uint32_t Handle() const { return mCaptureWindowInfo.mSystemWindowHandle; }

    static hx::Point Offset(const hx::Point& a, const hx::Point& b) { return hx::Point(a.x + b.x, a.y + b.y); }

    // Offsets 0, 0, 0 and alpha transparency, factors 1.0; the offset flag
    // stays only for a transparency other than 0.
    static hx::ColorFilter TransparencyFilter(uint8_t transparency)
    {
        hx::ColorFilter filter;
        filter.offset[3] = transparency;
        filter.hasOffset = true;
        filter.CheckOffsetFilter();
        return filter;
    }

    void ReadWindowFlags(const WindowInfo& info)
    {
        const uint32_t type = info.GetType();
        mCaptureWindowInfo.mIsDesktop = (type & WindowInfo::IS_DESKTOP) != 0;
        mCaptureWindowInfo.mIsTransparent = (type & WindowInfo::IS_TRANSPARENT) != 0;
        mAllowsSingleWindowCapturing = info.AllowsSingleWindowCapturing();
        mContentFillColor = info.GetBackgroundColor();
        mShapeFillColor = info.GetSyntheticColor();
    }

    void FollowGeometry(hx::windows::TopLevelWindowInfo::WindowChange change, const WindowInfo& info,
                        const hx::Point& displayOrigin)
    {
        const auto& p = this->mWindowProperties;
        if (change & WindowInfo::WindowMoved) {
            const hx::Point& at = info.GetWindowPos();
            const hx::Point position(at.x - displayOrigin.x, at.y - displayOrigin.y);
            if (position != p.mPosition) {
                Move(position);
            }
        }
        if ((change & WindowInfo::WindowRegionChanged) && !info.GetWindowRegion().Equals(p.mRegion)) {
            SetRegion(info.GetWindowRegion());
        }
    }

    // Visible to the window server, not fully transparent, and on a display.
    bool IsShown(const WindowInfo& info, const hx::Rect& displayBox) const
    {
        if (!hx::basic_service::IsWindowVisible(info.GetSystemWindowHandle()) ||
            this->Transparency() == kInvisibleTransparency) {
            return false;
        }
        const hx::Rect box = info.GetWindowRegion().GetRgnBox().Translate(info.GetWindowPos());
        return std::max(box.left, displayBox.left) < std::min(box.right, displayBox.right) &&
               std::max(box.top, displayBox.top) < std::min(box.bottom, displayBox.bottom);
    }

    uint32_t& RequestSet(SHOW_STATE state)
    {
        switch (state) {
        case WindowNodeInterface::SHOW_CONTENT:
            return mContentRequests;
        case WindowNodeInterface::SHOW_SHAPE:
            return mShapeRequests;
        default:
            return mHideRequests;
        }
    }

    // A source dissents when it asks to hide or show the shape and not
    // for the content; the interface and the content decide between hiding
    // and the shape.
    SHOW_STATE VotedShowState() const
    {
        const uint32_t dissenting = (mHideRequests | mShapeRequests) & ~mContentRequests;
        if (dissenting == 0) {
            return WindowNodeInterface::SHOW_CONTENT;
        }
        if ((mShapeRequests & (SOURCE_CONTENT | SOURCE_INTERFACE)) == 0 || (mHideRequests & SOURCE_INTERFACE) != 0) {
            return WindowNodeInterface::HIDDEN;
        }
        return WindowNodeInterface::SHOW_SHAPE;
    }

    // Opaque, shown, and not a see-through window of its own.
    bool CoversBelow(bool recordVisible) const
    {
        return !mCaptureWindowInfo.mIsTransparent && recordVisible &&
               this->mWindowProperties.mShowState != WindowNodeInterface::HIDDEN &&
               (!mAllowsSingleWindowCapturing || this->Transparency() == 0);
    }

    void Register(bool changed)
    {
        if (!mSystemCapturing || Handle() == 0) {
            return;
        }
        if (mTracking.IsOn()) {
            if (changed || !mSystemCapturing->HasCapturingRegion(Handle())) {
                mSystemCapturing->RegisterCapturingRegion(Handle(), mCaptureRegion);
            }
        } else if (mSystemCapturing->HasCapturingRegion(Handle())) {
            mSystemCapturing->ResetCapturingRegion(Handle());
        }
    }

    void MarkLayout() const
    {
        if (mCaptureExport.mVisible && mCaptureExport.mChangeCollector) {
            ++mCaptureExport.mChangeCollector->mLayoutChanges;
        }
    }
};

}  // namespace service_layer
