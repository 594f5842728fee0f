#include "SystemCapturingImpl.h"

#include <algorithm>
#include <list>

#include "viewer/BitmapViewProperties.h"
#include "capture/DisplayDescription.h"
#include "capture/ScreenChangeEvents.h"
#include "unix/UserDesktop.h"

namespace service_layer {

namespace {

using CapturerLock = hx::threading::BasicLock<>;

// The part of region within box, in 64 bits: the sum of a large region's
// boxes does not fit 32.
uint64_t AreaWithin(const hx::Region& region, const hx::Rect& box)
{
    uint64_t sum = 0;
    for (int i = 0; i < region.NumRects(); ++i) {
        const hx::BOX& b = region.Boxes()[i];
        const int64_t width = std::min<int64_t>(b.x2, box.right) - std::max<int64_t>(b.x1, box.left);
        const int64_t height = std::min<int64_t>(b.y2, box.bottom) - std::max<int64_t>(b.y1, box.top);
        if (width > 0 && height > 0) {
            sum += static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
        }
    }
    return sum;
}

}  // namespace

SystemCapturingImpl::SystemCapturingImpl()
{
    hx::Region screen;
    DisplayDescription::GetDynamicSingletonPtr()->GetVirtualDisplayRgn(screen);
    mVirtualScreenBox = screen.GetRgnBox();
}

SystemCapturingImpl::~SystemCapturingImpl()
{
    // No slot may run while the parts go.
    disconnect_all();
    if (mInitialised) {
        if (mEventGenerator) {
            mEventGenerator->Stop();
            mEventGenerator.reset();
        }
        mObserver.reset();
        mWindowTree.reset();
        mGrabberCache.reset();
    }
}

void SystemCapturingImpl::UseScreenChangeEvents(bool use)
{
    CapturerLock lock(*this);
    if (!mInitialised) {
        mUseScreenChangeEvents = use;
    }
}

void SystemCapturingImpl::Init(hx::windows::TopLevelWindowInfoList* list,
                               hx::smart_ptr::Ptr<hx::threading::ThreadInfo>&)
{
    CapturerLock lock(*this);
    if (mInitialised) {
        return;
    }
    mGrabberCache = std::make_unique<ScreenGrabberCache>();
    // Without the window server's notices no update would ever come: the
    // screen is polled instead.
    if (mUseScreenChangeEvents && !hx::ScreenChangeEvents::GetDynamicSingletonPtr()->Enable()) {
        mUseScreenChangeEvents = false;
    }
    if (!mUseScreenChangeEvents) {
        mEventGenerator = std::make_unique<ScreenUpdateEventGenerator>(mGrabberCache.get());
    }
    mWindowTree = std::make_unique<WindowTree>();
    mObserver = std::make_unique<InterestingWindowObserver>();
    mGrabberCache->Init();
    mWindowTree->Init(list);
    std::string desktop;
    mWindowTree->SetCurrentDesktop(hx::UserDesktop::GetCurrentDesktopName(desktop));
    mObserver->Init(mWindowTree.get(), mGrabberCache.get(), list);
    if (!mUseScreenChangeEvents) {
        mEventGenerator->GetScreenUpdateEvent().connect(mObserver.get(), &InterestingWindowObserver::OnScreenUpdate);
        mEventGenerator->GetDesktopChangedEvent().connect(mWindowTree.get(), &WindowTree::SetCurrentDesktop);
    }
    // A part of the screen that a vanished window leaves is new to the
    // windows behind it.
    mWindowTree->mExposedRegionEvent.connect(mObserver.get(), &InterestingWindowObserver::OnScreenUpdate);
    if (mEventGenerator) {
        mEventGenerator->Start();
    }
    // a screen that grows or shrinks is read at its new size
    DisplayDescription::GetDynamicSingletonPtr()->GetMonitorSettingsChangedEvent().connect(
        this, &SystemCapturingImpl::OnMonitorSettingsChanged);
    mAnnounces = mUseScreenChangeEvents;
    mInitialised = true;
}

void SystemCapturingImpl::FollowLayout()
{
    mGrabberCache->OnChangedScreenSize();
    mWindowTree->Init();
    hx::Region screen;
    DisplayDescription::GetDynamicSingletonPtr()->GetVirtualDisplayRgn(screen);
    mVirtualScreenBox = screen.GetRgnBox();
    mObserver->OnScreenUpdate(screen);
}

bool SystemCapturingImpl::AnnouncesChanges() const
{
    return mAnnounces.load();
}

void SystemCapturingImpl::TakeUpdates()
{
    hx::ScreenChangeEvents::GetDynamicSingletonPtr()->TakeCombinedUpdates(mUpdates, true);
    mObserver->OnScreenUpdate(mUpdates);
    mGrabberCache->InjectUpdate(mUpdates);
    // A large update that follows another holds the windows back for one
    // pass at most: the next reports what accumulated, whatever its size, so
    // that a screen that changes in every pass still reaches the viewers
    // every other pass. The first large update after smaller ones is
    // fetched at once, as nothing says that more follow.
    if (mLargeUpdateCheck) {
        const bool large = IsLargeUpdate(mUpdates, mVirtualScreenBox);
        mLargeUpdate = !mLargeUpdate.load() && large && mLastUpdateLarge;
        mLastUpdateLarge = large;
    }
}

bool SystemCapturingImpl::IsLargeUpdate(const hx::Region& updates, const hx::Rect& screenBox)
{
    if (screenBox.IsEmpty()) {
        return !updates.IsEmpty();
    }
    // Updates beside the box, on a display added since it was taken, do not
    // cover it: counted, they would hold every window back for good.
    const uint64_t half = (static_cast<uint64_t>(screenBox.Width()) * static_cast<uint64_t>(screenBox.Height())) >> 1;
    return AreaWithin(updates, screenBox) > half;
}

void SystemCapturingImpl::TriggerCapturing()
{
    if (!mInitialised) {
        return;
    }
    if (mLayoutChanged.exchange(false)) {
        FollowLayout();
    }
    if (mUseScreenChangeEvents) {
        TakeUpdates();
    } else {
        mUpdates.Clear();
        mEventGenerator->Refresh();
    }
    if (mBackCheckInterval >= 0 && ++mBackCheckCounter >= static_cast<uint32_t>(mBackCheckInterval)) {
        mBackCheckCounter = 0;
        mObserver->BackCheck();
    }
    // Without a view no lock is needed: the flag is set under the lock and
    // read again under it before the debug members are used.
    if (!mDebugScreenOn) {
        return;
    }
    CapturerLock lock(*this);
    if (mDebugScreenOn) {
        DrawDebugScreen(mUpdates);
    }
}

void SystemCapturingImpl::DrawDebugScreen(const hx::Region& updates)
{
    if (mUseScreenChangeEvents) {
        OnScreenUpdateEventDebug(updates);
    }
    hx::Bitmap& bitmap = *mDebugBitmap;
    const hx::Rect whole(0, 0, std::max(bitmap.Width(), 0), std::max(bitmap.Height(), 0));
    hx::Region fresh;
    mGrabberCache->Grab(hx::Region(whole), fresh, hx::Point(0, 0), bitmap, 1000);
    std::list<unsigned int> ids;
    mObserver->PutObserved(ids);
    for (unsigned int id : ids) {
        hx::Region visible;
        mWindowTree->PutVisibility(visible, id, false);
        bitmap.FillTransparentRegion(visible, 100, 0xFF0000);
    }
    bitmap.FillTransparentRegion(mDebugRegion, 100, 0x0000FF);
    mDebugRegion.Clear();
    mDebugView->InvalidBitmap();
}

void SystemCapturingImpl::OnScreenUpdateEventDebug(const hx::Region& update)
{
    CapturerLock lock(*this);
    mDebugRegion.AssignUnion(update);
}

void SystemCapturingImpl::SetDebugScreenProperties(int, BitmapViewProperties* view)
{
    CapturerLock lock(*this);
    mDebugScreenOn = view != nullptr;
    if (mEventGenerator) {
        // Connected once, however often a view is attached.
        mEventGenerator->GetScreenUpdateEvent().disconnect(this, &SystemCapturingImpl::OnScreenUpdateEventDebug);
    }
    if (!view) {
        mDebugBitmap = nullptr;
        mDebugView = nullptr;
        return;
    }
    if (!mDebugBitmap) {
        const hx::Rect main = DisplayDescription::GetDynamicSingletonPtr()->GetMainDisplay();
        const int width = main.IsEmpty() ? 0 : static_cast<int>(main.Width());
        const int height = main.IsEmpty() ? 0 : static_cast<int>(main.Height());
        mDebugBitmap = new hx::Bitmap(width, height, false, 0);
    }
    if (mEventGenerator) {
        mEventGenerator->GetScreenUpdateEvent().connect(this, &SystemCapturingImpl::OnScreenUpdateEventDebug);
    }
    view->SetBitmap(mDebugBitmap);
    mDebugView = view;
}

bool SystemCapturingImpl::GetChangedWindowRegion(hx::Region& region, unsigned int id) const
{
    if (mLargeUpdateCheck && mLargeUpdate) {
        region.Clear();
        return true;
    }
    return mObserver && mObserver->GetChangedWindowRegion(region, id);
}

hx::smart_ptr::Ptr<hx::Bitmap> SystemCapturingImpl::GetWindowRegionContent(const hx::Region& region,
                                                                          unsigned int id, unsigned int maxAgeMs,
                                                                          bool resetChanged)
{
    if (!mObserver) {
        return hx::smart_ptr::Ptr<hx::Bitmap>();
    }
    return mObserver->GetWindowRegionContent(region, id, maxAgeMs, resetChanged);
}

void SystemCapturingImpl::CopyContent(const hx::smart_ptr::Ptr<hx::Bitmap>& content, const hx::Rect& rect,
                                      hx::Bitmap& target, ContentCopy& copy)
{
    if (!mObserver || !mObserver->CopyContent(content, rect, target, copy)) {
        SystemCapturing::CopyContent(content, rect, target, copy);
    }
}

void SystemCapturingImpl::ResetChangedWindowRegion(const hx::Region& region, unsigned int id)
{
    if (mObserver) {
        mObserver->ResetChangedWindowRegion(region, id);
    }
}

void SystemCapturingImpl::RegisterCapturingRegion(unsigned int id, const hx::Region&)
{
    if (mObserver) {
        mObserver->Add(id);
    }
}

void SystemCapturingImpl::ResetCapturingRegion(unsigned int id)
{
    if (mObserver) {
        mObserver->Remove(id);
    }
}

void SystemCapturingImpl::ResetCapturingRegions()
{
    if (mObserver) {
        mObserver->Clear();
    }
}

bool SystemCapturingImpl::HasCapturingRegion(unsigned int id) const
{
    return mObserver && mObserver->Has(id);
}

std::ostream& SystemCapturingImpl::operator<<(std::ostream& os) const
{
    os << "SystemCapturingImpl_unix Debug" << std::endl;
    if (mGrabberCache) {
        os << *mGrabberCache << std::endl;
    }
    return os;
}

}  // namespace service_layer
