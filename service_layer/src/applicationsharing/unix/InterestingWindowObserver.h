#pragma once

#include <cstdint>
#include <list>
#include <map>

#include "Delegate.h"
#include "Lockable.h"
#include "applicationsharing/ScreenGrabberCache.h"
#include "SmartPtr.h"
#include "applicationsharing/SystemCapturing.h"
#include "capture/TopLevelWindowInfo.h"
#include "capture/TopLevelWindowInfoList.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "WindowTree.h"

namespace service_layer {

// For every window the capturer was asked to capture: the part of it that
// changed since it was last fetched (window coordinates) and a bitmap of its
// content. Screen updates reach the windows through the window tree; a
// window that moved holds its changes back until it has rested for
// mMoveQuietMs and is then fetched whole; contents come from the grabber
// cache; a periodic back check compares the bitmaps with the cache's copy.
// Threads: the capture thread, the threads that register windows, the
// thread that raises window events and the one that applies them to the
// tree. The recursive lock mLock guards the map and every entry; under it
// the observer takes the tree's or the cache's lock, never the other way.
class InterestingWindowObserver : public hx::delegate::comfort::CallBack {
public:
    struct WindowData {
        // Made by the first grab; its clipping is the region grabbed last.
        hx::smart_ptr::Ptr<hx::Bitmap> mContent;
        hx::Region mChangedRegion;
        // The next grab makes a new bitmap and grabs the whole window.
        bool mResized = false;
        hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> mWindow;
        bool mMoving = false;
        uint64_t mLastMoveTime = 0;
        // Which tiles of the cache's copy mContent holds; starts afresh with
        // every new bitmap.
        ScreenGrabberCache::CopySync mSync;
    };
    using WindowMap = std::map<unsigned int, WindowData>;
    using iterator = WindowMap::iterator;
    // Milliseconds on a monotonic clock.
    using Clock = uint64_t (*)();

    // Reported changed regions are widened to this grid.
    static constexpr int kGrid = 48;
    // The largest side of a content bitmap, that of the largest screen.
    static constexpr int64_t kMaxSide = 16384;

    InterestingWindowObserver();
    ~InterestingWindowObserver();
    InterestingWindowObserver(const InterestingWindowObserver&) = delete;
    InterestingWindowObserver& operator=(const InterestingWindowObserver&) = delete;

    // tree, cache and list must outlive the observer. Follows the events of
    // list (the process-wide list when none is given, which the observer
    // keeps) from then on.
    void Init(WindowTree* tree, ScreenGrabberCache* cache, hx::windows::TopLevelWindowInfoList* list = nullptr);
    // Registers a window the window list knows, once, with the whole window
    // changed.
    void Add(const unsigned int& id);
    void Remove(const unsigned int& id);
    void Clear();
    bool Has(unsigned int id) const;
    // Appends the registered identifiers in ascending order.
    void PutObserved(std::list<unsigned int>& ids) const;

    // update in screen coordinates: each resting window takes its visible part.
    void OnScreenUpdate(const hx::Region& update);
    void OnWindowUpdate(const unsigned int& id, const hx::Region& region);
    // The caller holds the lock.
    void OnWindowUpdate(iterator entry, const hx::Region& region);
    // Slot of the window list's event.
    void OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowChange change,
                       hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> window);

    // False for an unregistered id. A window still moving reports an empty
    // region; otherwise the changed region, widened to the grid in place.
    bool GetChangedWindowRegion(hx::Region& out, const unsigned int& id);
    void ResetChangedWindowRegion(const hx::Region& region, unsigned int id);
    // Grabs the window's changed region into its bitmap (not while it is
    // moving) and returns the bitmap; null for an unregistered id. region is
    // not used: the window's own changed region is grabbed.
    hx::smart_ptr::Ptr<hx::Bitmap> GetWindowRegionContent(const hx::Region& region, const unsigned int& id,
                                                          unsigned int maxAgeMs, bool resetChanged);
    // The caller holds the lock.
    void GrabWindow(iterator entry, unsigned int maxAgeMs);
    // Copies rect of content, the bitmap of a registered window, into target
    // at the same place, skipping the tiles that copy says target holds of
    // it; false, copying nothing, for another bitmap.
    bool CopyContent(const hx::smart_ptr::Ptr<hx::Bitmap>& content, const hx::Rect& rect, hx::Bitmap& target,
                     SystemCapturing::ContentCopy& copy);
    // Adds to each resting window's changed region the tile-sized pieces of
    // its visible part whose pixels differ from the cache's copy. Only the
    // tiles the copy read anew since the bitmap took or matched them can
    // differ, and only they are read.
    void BackCheck();

    // The clock of the move rule (hx::time::time_ms unless a test gives its
    // own; null restores it).
    void SetClock(Clock clock);

private:
    // The lock is held. Clears the move mark of a window that has rested
    // long enough and makes its whole visible part changed; false while it
    // is still moving.
    bool HasRested(iterator entry);
    // The lock is held. A new black bitmap of the window's bounding box.
    static hx::smart_ptr::Ptr<hx::Bitmap> NewContent(const WindowData& data);
    void BackCheckWindow(iterator entry);

    mutable hx::threading::Lockable mLock;
    bool mInitialised = false;
    uint32_t mMoveQuietMs = 100;
    WindowMap mWindows;
    WindowTree* mWindowTree = nullptr;
    ScreenGrabberCache* mGrabberCache = nullptr;
    hx::windows::TopLevelWindowInfoList* mList = nullptr;
    hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfoList> mKeptList;  // the process's list, when mList is it
    Clock mClock;
    // A window's part of an update, under mLock, kept so that its storage
    // serves every pass.
    hx::Region mPart;
};

}  // namespace service_layer
