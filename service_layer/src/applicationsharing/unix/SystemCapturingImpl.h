#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>

#include "Delegate.h"
#include "Lockable.h"
#include "applicationsharing/ScreenGrabberCache.h"
#include "applicationsharing/ScreenUpdateEventGenerator.h"
#include "applicationsharing/SystemCapturing.h"
#include "graphic/Rect.h"
#include "InterestingWindowObserver.h"
#include "WindowTree.h"

namespace service_layer {

// The local capturer: a grabber cache, the window server's change notices
// (event mode) or a scanning event generator (scan mode), a window tree and
// an interesting window observer, to which the per-window operations go.
// Each pass follows a change of the display layout first, then hands the
// collected updates to the observer and the cache,
// runs the back check every mBackCheckInterval passes and, with a view
// attached, draws the debug screen. A pass whose updates cover more than
// half of the virtual screen box, after a pass whose updates did too, makes
// every window report a changed but empty region, so that nothing is
// fetched in that pass; the pass after it reports all that accumulated,
// whatever its own size.
// Threads: Init on the window manager's constructing thread; passes and the
// per-window questions on its capture thread; registrations on any thread.
// The recursive lock (the Lockable base) is held by Init and guards the
// debug members; the parts guard themselves. mLargeUpdate, mLayoutChanged
// and mDebugScreenOn are atomic.
class SystemCapturingImpl : public SystemCapturing,
                            public hx::threading::Lockable,
                            public hx::delegate::comfort::CallBack {
public:
    SystemCapturingImpl();
    ~SystemCapturingImpl() override;
    SystemCapturingImpl(const SystemCapturingImpl&) = delete;
    SystemCapturingImpl& operator=(const SystemCapturingImpl&) = delete;

    // Before Init only. Init polls the screen all the same when the window
    // server refuses its notices.
    void UseScreenChangeEvents(bool use);

    void Init(hx::windows::TopLevelWindowInfoList* list,
              hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread) override;
    void TriggerCapturing() override;
    // In event mode once initialised.
    bool AnnouncesChanges() const override;
    bool GetChangedWindowRegion(hx::Region& region, unsigned int id) const override;
    hx::smart_ptr::Ptr<hx::Bitmap> GetWindowRegionContent(const hx::Region& region, unsigned int id,
                                                          unsigned int maxAgeMs, bool resetChanged) override;
    void CopyContent(const hx::smart_ptr::Ptr<hx::Bitmap>& content, const hx::Rect& rect, hx::Bitmap& target,
                     ContentCopy& copy) override;
    void ResetChangedWindowRegion(const hx::Region& region, unsigned int id) override;
    // The region is not used: the window list gives the window's shape.
    void RegisterCapturingRegion(unsigned int id, const hx::Region& region) override;
    void ResetCapturingRegion(unsigned int id) override;
    void ResetCapturingRegions() override;
    bool HasCapturingRegion(unsigned int id) const override;
    int GetNumberDebugScreens() const override { return 1; }
    bool HasAccessibleMonitors() const override { return true; }
    // The screen index is not used.
    void SetDebugScreenProperties(int screen, BitmapViewProperties* view) override;
    std::ostream& operator<<(std::ostream& os) const override;

    // Slot of the debug screen: collects the updates it tints.
    void OnScreenUpdateEventDebug(const hx::Region& update);
    // Slot of the display description's change (on the thread that noticed
    // it): the next pass follows the new layout.
    void OnMonitorSettingsChanged() { mLayoutChanged = true; }

    // Whether the updates cover more than half of the screen box (what lies
    // beside it does not count); with an empty box any update does.
    static bool IsLargeUpdate(const hx::Region& updates, const hx::Rect& screenBox);

private:
    // Capture thread: the cache's copy, the window tree's screen and the
    // screen box become the new layout's, and every window's visible part
    // is read anew.
    void FollowLayout();
    // Takes the updates of one event-mode pass into mUpdates.
    void TakeUpdates();
    // With the lock held: draws the debug screen of one pass.
    void DrawDebugScreen(const hx::Region& updates);

    bool mUseScreenChangeEvents = false;
    // Set by Init; read by the capture thread.
    std::atomic<bool> mAnnounces{false};
    bool mInitialised = false;
    std::unique_ptr<ScreenGrabberCache> mGrabberCache;
    std::unique_ptr<ScreenUpdateEventGenerator> mEventGenerator;
    std::unique_ptr<WindowTree> mWindowTree;
    std::unique_ptr<InterestingWindowObserver> mObserver;
    std::atomic<bool> mDebugScreenOn{false};
    hx::smart_ptr::Ptr<hx::Bitmap> mDebugBitmap;
    BitmapViewProperties* mDebugView = nullptr;
    hx::Region mDebugRegion;
    int32_t mBackCheckInterval = 200;
    uint32_t mBackCheckCounter = 0;
    bool mLargeUpdateCheck = true;
    std::atomic<bool> mLargeUpdate{false};
    std::atomic<bool> mLayoutChanged{false};
    // Whether the last pass's updates were large.
    bool mLastUpdateLarge = false;
    // The capture thread's once Init has run.
    hx::Rect mVirtualScreenBox;
    // The updates of the current pass; the capture thread's alone, kept so
    // that its storage serves every pass.
    hx::Region mUpdates;
};

}  // namespace service_layer
