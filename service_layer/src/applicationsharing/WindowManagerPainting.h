#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "ErrorID.h"
#include "FullLog.h"
#include "Lockable.h"
#include "SmartPtr.h"
#include "applicationsharing/ExportInterface.h"
#include "applicationsharing/ReplicaBudget.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "configuration/PropertyStoreInterface.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Int32.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "reflection/Handle.h"
#include "remote_control/InputEvents.h"
#include "time/LayerTimer.h"
#include "pointer/unix/MouseCursorBitmap.h"

namespace service_layer {

// The painting layer of a window manager: it composes the active desktop
// into the paint bitmap. Nodes and contents report what they change into
// the layer's change collector; the paint tick on the layer timer repaints
// those areas, widened to whole 16 x 16 tiles, draws the partner's pointer
// on top and emits the repainted region. The bitmap follows the size of the
// active root (at most kMaxSide on each axis) and is replaced, never
// resized, with a signal that hands out the new one; a new size whose
// pixels the bitmap's buffer holds, and that needs most of them, takes the
// buffer over instead of a new one. A bitmap the budget refuses, or whose
// pixels cannot be had, leaves the one there is, within which every paint
// stays.
//
// Threads: the tick runs on the layer-timer thread only while it gets the
// domain lock without waiting; the handlers run under the domain lock on the
// delivering thread. The domain lock guards the bitmap reference, the timer
// id and the pointer's position and shape; the bitmap's own lock its pixels;
// the pause and pointer-drawing flags are atomic. Lock order: domain lock,
// bitmap, collector.
template <class Parent>
class WindowManagerPainting : public Parent {
    using Self = WindowManagerPainting;

public:
    using typename Parent::NodePtr;
    using Parent::ActiveRoot;
    using Parent::RootOf;
    using BitmapEvent = WindowManagerInterface::BitmapEvent;
    using RegionEvent = WindowManagerInterface::RegionEvent;

    static inline const std::string g_ShowRemoteMouseName = "ShowRemoteMouse";
    // The desktop during which the partner's pointer is not drawn.
    static inline const std::string kPauseDesktop = "QuorvelPauseDesktop";
    static constexpr int32_t kDefaultWidth = 800;
    static constexpr int32_t kDefaultHeight = 600;
    // The largest screen side: a larger root box is cut to it.
    static constexpr int64_t kMaxSide = 16384;
    // The pointer's position arrives normalised to 0..kMousePosMax.
    static constexpr int64_t kMousePosMax = 0x7FFF;
    static constexpr uint64_t kPaintIntervalUs = 50000;
    static constexpr int32_t kTile = 16;

    WindowManagerPainting(hx::configuration::PropertyStoreInterface& store, uint32_t rate)
        : Parent(store, rate), mExport(&mCollector, &mPaintCounter, 0)
    {
        store.mIntPropertyChanged.connect(this, &Self::OnIntPropertyChanged);
        int32_t show = 0;
        mShowRemoteMouse = store.GetPropertyAsInt(g_ShowRemoteMouseName, show, true) && show != 0;
        mExport.mVisible = true;
        hx::threading::BasicLock guard(this->GetDomainLock());
        mBitmapShare.Resize(uint64_t{kDefaultWidth} * kDefaultHeight);
        mBitmap = new hx::Bitmap(kDefaultWidth, kDefaultHeight, false);
    }

    // The tick is stopped while the domain lock is held, so none is running
    // once it returns. The trees are connected to a record without a
    // collector, so that none of their records points at the collector.
    ~WindowManagerPainting() override
    {
        this->disconnect_all();
        hx::threading::BasicLock guard(this->GetDomainLock());
        StopTick();
        ExportInterface none;
        for (auto& [name, desktop] : this->mDesktops) {
            if (desktop.root) {
                desktop.root->ConnectPaintingEvents(none);
            }
        }
    }

    hx::ErrorID HasPaintingAbilities() const override { return hx::NoError; }
    BitmapEvent& GetReplaceBitmapEvent() override
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        return mReplaceBitmapEvent;
    }
    RegionEvent& GetInvalidRegionEvent() override
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        return mInvalidRegionEvent;
    }
    hx::smart_ptr::Ptr<hx::Bitmap> GetBitmap() override
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        return mBitmap;
    }

    // A received package's changes are painted as soon as it is taken in,
    // not at the next tick: the tick runs once more when the timer thread
    // is free (at once when it delivered the package).
    void WriteEvent(sl::SerialDomain::Package& package) override
    {
        Parent::WriteEvent(package);
        hx::threading::BasicLock guard(this->GetDomainLock());
        if (mPaintTimer != hx::LayerTimer::INVALID_HANDLE && mCollector.mChanges.value() != 0) {
            if (hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr()) {
                timer->Prompt(mPaintTimer);
            }
        }
    }

    // Paints the active desktop into target at once and takes the collected
    // areas with it; no clip is set and nothing is emitted.
    void Paint(hx::Bitmap& target) override
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        hx::threading::BasicLock targetGuard(target);
        const NodePtr root = ActiveRoot();
        if (LayoutDue()) {
            if (root) {
                RegionPass(root, true);
            }
            ++mCollector.mChanges;
        }
        if (root) {
            root->Paint(target);
        } else {
            SetBitmapToDefault(&target);
        }
        mCollector.Clear();
    }

    // Records the partner's pointer in bitmap pixels and invalidates its old
    // and new rectangles, also while it is not drawn.
    void OnPaintMouse(varno::Handle, InputEvents::MODIFIERS, hx::Point position, unsigned char shape,
                      bool) override
    {
        const MouseCursorBitmap& cursor = *MouseCursorBitmap::GetDynamicSingletonPtr();
        hx::threading::BasicLock guard(this->GetDomainLock());
        const hx::Point at(ScaleMouse(position.x, mBitmap->Width()), ScaleMouse(position.y, mBitmap->Height()));
        const auto newShape = static_cast<InputEvents::MOUSE_SHAPE_NAME>(shape);
        if (at == mRemoteMousePos && newShape == mRemoteMouseShape) {
            return;
        }
        const bool reports = mExport.IsVisible() && mExport.IsConnected();
        if (reports) {
            mCollector.AddInvalidRect(cursor.CalcMouseRect(mRemoteMousePos, mRemoteMouseShape));
        }
        mRemoteMousePos = at;
        mRemoteMouseShape = newShape;
        if (reports) {
            mCollector.AddInvalidRect(cursor.CalcMouseRect(mRemoteMousePos, mRemoteMouseShape));
        }
    }

    void PausePaint(bool pause) override { mPaintPausing = pause; }
    bool IsPaintPausing() const override { return mPaintPausing; }

    // Fits the bitmap and the paint tick to the active desktop; changed
    // repaints the whole tree.
    void ConfigureActiveDesktop(bool changed)
    {
        const auto entry = this->mDesktops.find(this->mActiveDesktop);
        bool replaced = false;
        if (Parent::IsValidDesktop(this->mActiveDesktop) && entry != this->mDesktops.end() && entry->second.root) {
            replaced = ConfigureDesktop(entry->second, changed);
        } else {
            SetBitmapToDefault(mBitmap.get());
            mInvalidRegionEvent(hx::smart_ptr::Ptr<hx::Region>(new hx::Region(mBitmap->Bounds())));
            StopTick();
        }
        if ((changed || replaced) && mExport.IsVisible() && mExport.IsConnected()) {
            mCollector.AddInvalidRect(mBitmap->Bounds());
        }
    }

    // Under the bitmap's lock: clip to the whole bitmap and fill it with its
    // background colour.
    static void SetBitmapToDefault(hx::Bitmap* bitmap)
    {
        if (!bitmap) {
            return;
        }
        hx::threading::BasicLock guard(*bitmap);
        bitmap->SetClipping(hx::Region(bitmap->Bounds()));
        bitmap->FillRect(bitmap->Bounds(), bitmap->m_defaultColor);
    }

    // The paint tick; the layer timer runs it holding the domain lock.
    static void LayerTimerCallback(void* manager, const uint64_t&) { static_cast<Self*>(manager)->PaintTick(); }

    void OnIntPropertyChanged(hx::configuration::PropertyStoreInterface* store, const std::string& name)
    {
        if (name != g_ShowRemoteMouseName) {
            return;
        }
        int32_t show = 0;
        if (this->GetPropertyStore().GetPropertyAsInt(g_ShowRemoteMouseName, show, true)) {
            mShowRemoteMouse = show != 0;
        }
        static_cast<void>(store);
    }

    void HandleRpcSelectDesktop(std::string& name)
    {
        const std::string previous = this->mActiveDesktop;
        Parent::HandleRpcSelectDesktop(name);
        if (previous == this->mActiveDesktop) {
            return;
        }
        ConfigureActiveDesktop(true);
        if (const NodePtr old = RootOf(previous)) {
            RegionPass(old, false);
        }
        if (const NodePtr root = ActiveRoot()) {
            RegionPass(root, true);
        }
    }
    void HandleRpcAddDesktop(std::string& name, NodePtr& root, unsigned char& flag, hx::RGBQUAD& colour)
    {
        const std::string previous = this->mActiveDesktop;
        Parent::HandleRpcAddDesktop(name, root, flag, colour);
        if (!root || RootOf(name) != root) {
            return;
        }
        root->ConnectPaintingEvents(mExport);
        ConfigureActiveDesktop(previous != this->mActiveDesktop);
        if (name == this->mActiveDesktop) {
            RegionPass(root, true);
        }
    }
    void HandleRpcRemoveDesktop(std::string& name)
    {
        const std::string previous = this->mActiveDesktop;
        const NodePtr removed = RootOf(name);
        Parent::HandleRpcRemoveDesktop(name);
        if (removed && !RootOf(name)) {
            ExportInterface none;
            removed->ConnectPaintingEvents(none);
        }
        if (previous == this->mActiveDesktop) {
            return;
        }
        ConfigureActiveDesktop(true);
        if (const NodePtr root = ActiveRoot()) {
            RegionPass(root, true);
        }
    }

    // The members of the layer. The domain lock guards all but the atomic
    // flags and the collector, which locks itself.
    hx::smart_ptr::Ptr<hx::Bitmap> mBitmap;
    unsigned mPaintTimer = hx::LayerTimer::INVALID_HANDLE;
    std::atomic<bool> mPaintPausing{false};
    std::atomic<bool> mShowRemoteMouse{false};
    hx::Point mRemoteMousePos;
    InputEvents::MOUSE_SHAPE_NAME mRemoteMouseShape = InputEvents::NONE;
    BitmapEvent mReplaceBitmapEvent;
    RegionEvent mInvalidRegionEvent;
    ExportInterface::ChangeCollector mCollector;
    ExportInterface::SaveCounter mPaintCounter{0};
    ExportInterface mExport;
    // The paint bitmap's pixels in the tree's budget.
    ReplicaBudget::Share mBitmapShare{this->mReplicaBudget.MakeShare(ReplicaBudget::kPixels)};
    // The last root box whose bitmap the budget refused; refused once.
    hx::Rect mRefusedBox;

private:
    // A layout change was reported, or a metafile content goes on rendering.
    bool LayoutDue() const
    {
        return mCollector.mLayoutChanges.value() != 0 || this->mReplicaBudget.RendersDue() != 0;
    }

    // The paint bitmap for a box of this size: on the pixels of the one
    // there is when they hold it and it needs at least three quarters of
    // them (a change of a few rows or columns, or of the shape), else on
    // new pixels within the budget. Null when the budget refuses them or
    // they cannot be had, logged once per box; the bitmap stays as it is.
    hx::smart_ptr::Ptr<hx::Bitmap> MakeBitmap(const hx::Rect& box, int64_t width, int64_t height)
    {
        const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
        const uint64_t capacity = mBitmap ? mBitmap->Capacity() : 0;
        if (pixels <= capacity && pixels >= capacity - capacity / 4) {
            if (hx::smart_ptr::Ptr<hx::Bitmap> reshaped =
                    hx::Bitmap::TakePixelsOf(*mBitmap, static_cast<int>(width), static_cast<int>(height))) {
                mRefusedBox = hx::Rect();
                return reshaped;
            }
        }
        const uint64_t held = mBitmapShare.Held();
        const char* refusal = nullptr;
        hx::smart_ptr::Ptr<hx::Bitmap> made;
        if (!mBitmapShare.Resize(pixels)) {
            refusal = "the tree's pixel budget has no room for them";
        } else if (!(made = hx::Bitmap::TryCreate(static_cast<int>(width), static_cast<int>(height), false))) {
            mBitmapShare.Resize(held);
            refusal = "the memory for them cannot be had";
        }
        if (!refusal) {
            mRefusedBox = hx::Rect();
            return made;
        }
        if (box != mRefusedBox) {
            mRefusedBox = box;
            hx::FullLog(hx::LogError) << HX_LOG_POS << "paint bitmap of " << width << " x " << height
                                      << " pixels refused: " << refusal << " ("
                                      << this->mReplicaBudget.Room(ReplicaBudget::kPixels) + mBitmapShare.Held()
                                      << " pixels left for it, " << hx::sl_InsufficientRessources << ")";
        }
        return nullptr;
    }

    // Tells every record of root's tree where it lies and whether it shows.
    // The bitmap shows the root's box with its top left corner at (0, 0),
    // wherever the root lies: the root's parent origin is put where that
    // makes it so, and the root's area there is its parent's and the
    // desktop's region.
    static void RegionPass(const NodePtr& root, bool visible)
    {
        const auto& p = root->mWindowProperties;
        const hx::Rect box = p.mRegion.GetRgnBox();
        const hx::Point parentOrigin(hx::Wrap32(-int64_t{p.mPosition.x} - box.left),
                                     hx::Wrap32(-int64_t{p.mPosition.y} - box.top));
        hx::Region area(p.mRegion);
        area.OffsetRgn(hx::Point(hx::Wrap32(-int64_t{box.left}), hx::Wrap32(-int64_t{box.top})));
        hx::Region parentArea(p.mRegion);
        parentArea.OffsetRgn(p.mPosition);
        hx::Region covered;
        root->UpdatePaintingRegion(parentOrigin, parentArea, covered, area, 0, hx::ColorFilter(), visible);
    }

    // The root's box in the bitmap, from (0, 0), cut to kMaxSide on each
    // axis.
    static hx::Rect RootBox(const NodePtr& root)
    {
        const hx::Rect box = root->mWindowProperties.mRegion.GetRgnBox();
        if (box.IsEmpty()) {
            return hx::Rect();
        }
        return hx::Rect(0, 0, static_cast<int32_t>(std::min(box.Width(), kMaxSide)),
                        static_cast<int32_t>(std::min(box.Height(), kMaxSide)));
    }

    // The active desktop's part of ConfigureActiveDesktop; true when the
    // bitmap was replaced.
    template <class Desktop>
    bool ConfigureDesktop(Desktop& desktop, bool changed)
    {
        const hx::Rect box = RootBox(desktop.root);
        bool keep = mBitmap && (mBitmap->Bounds() == box || (mBitmap->IsEmpty() && box.IsEmpty()));
        if (!keep) {
            const int64_t width = box.IsEmpty() ? kDefaultWidth : box.Width();
            const int64_t height = box.IsEmpty() ? kDefaultHeight : box.Height();
            if (hx::smart_ptr::Ptr<hx::Bitmap> made = MakeBitmap(box, width, height)) {
                mBitmap = made;
            } else {
                keep = true;
            }
        }
        if (changed || !keep) {
            hx::threading::BasicLock guard(*mBitmap);
            const hx::Rect whole(0, 0, static_cast<int32_t>(box.Width()), static_cast<int32_t>(box.Height()));
            mBitmap->SetClipping(hx::Region(whole));
            desktop.root->Paint(*mBitmap);
            if (desktop.flag) {
                const hx::RGBQUAD main = mBitmap->GetMainColor(hx::Region(box)).second;
                mBitmap->m_defaultColor = hx::RGBQUAD(main.value & 0x00FFFFFFu);
            } else {
                mBitmap->m_defaultColor = desktop.colour;
            }
        }
        if (mPaintTimer == hx::LayerTimer::INVALID_HANDLE) {
            hx::LayerTimer& timer = *hx::LayerTimer::GetDynamicSingletonPtr();
            mPaintTimer = timer.SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 1, &Self::LayerTimerCallback, this,
                                         hx::LayerTimer::IntervalTicks(kPaintIntervalUs, timer.GetResolution()),
                                         this->GetDomainLock(),
                                         "service_layer::WindowManagerPainting<t_Parent>::ConfigureActiveDesktop "
                                         "(Line 372)");
        }
        if (!keep) {
            mReplaceBitmapEvent(mBitmap);
        }
        return !keep;
    }

    void StopTick()
    {
        if (mPaintTimer != hx::LayerTimer::INVALID_HANDLE) {
            if (hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr()) {
                timer->KillTimer(mPaintTimer, this->GetDomainLock());
            }
            mPaintTimer = hx::LayerTimer::INVALID_HANDLE;
        }
    }

    // Runs under the domain lock.
    void PaintTick()
    {
        if (IsPaintPausing()) {
            return;
        }
        this->mReplicaBudget.RefillRenderWork();
        NodePtr root = ActiveRoot();
        if (LayoutDue()) {
            if (root) {
                RegionPass(root, true);
            }
            ++mCollector.mChanges;
            ConfigureActiveDesktop(false);
            root = ActiveRoot();
        }
        if (root && mCollector.mChanges.value() != 0) {
            Repaint(root);
        }
        mCollector.Clear();
        ++mPaintCounter;
    }

    void Repaint(const NodePtr& root)
    {
        const hx::smart_ptr::Ptr<hx::Bitmap> bitmap = mBitmap;
        hx::smart_ptr::Ptr<hx::Region> region(new hx::Region(mCollector.GetInvalidRegion()));
        {
            hx::threading::BasicLock guard(*bitmap);
            const hx::Point snap(kTile, kTile);
            const hx::Point nop(1, 1);
            region->AssignScale(nop, snap, false, nop);
            region->AssignIntersect(hx::Region(bitmap->Bounds()));
            bitmap->SetClipping(*region);
            root->Paint(*bitmap);
            DrawPointer(*bitmap);
        }
        mInvalidRegionEvent(region);
    }

    void DrawPointer(hx::Bitmap& bitmap) const
    {
        if (!mShowRemoteMouse || this->mActiveDesktop == kPauseDesktop || mRemoteMouseShape == InputEvents::NONE) {
            return;
        }
        const MouseCursorBitmap& cursor = *MouseCursorBitmap::GetDynamicSingletonPtr();
        const hx::smart_ptr::Ptr<hx::Bitmap> picture = cursor.GetCursor(mRemoteMouseShape);
        const hx::Point offset = cursor.GetOffset(mRemoteMouseShape);
        const hx::Point at(mRemoteMousePos.x - offset.x, mRemoteMousePos.y - offset.y);
        bitmap.BitBltAlpha(at, *picture, picture->Bounds());
    }

    // A normalised coordinate, clamped to 0..kMousePosMax, in pixels of a
    // side of size pixels.
    static int32_t ScaleMouse(int32_t value, int32_t size)
    {
        const int64_t clamped = std::clamp<int64_t>(value, 0, kMousePosMax);
        return static_cast<int32_t>(clamped * size / kMousePosMax);
    }
};

}  // namespace service_layer
