#include "InterestingWindowObserver.h"

#include <algorithm>

#include "capture/TopLevelWindowInfoList.h"
#include "graphic/Int32.h"
#include "graphic/Rectlist.h"
#include "time/Time.h"

namespace service_layer {

namespace {

using ObserverLock = hx::threading::BasicLock<>;
using hx::windows::TopLevelWindowInfo;

}  // namespace

InterestingWindowObserver::InterestingWindowObserver() : mClock(&hx::time::time_ms) {}

InterestingWindowObserver::~InterestingWindowObserver()
{
    // No event may reach the entries while they go.
    disconnect_all();
}

void InterestingWindowObserver::Init(WindowTree* tree, ScreenGrabberCache* cache,
                                     hx::windows::TopLevelWindowInfoList* list)
{
    ObserverLock lock(mLock);
    mWindowTree = tree;
    mGrabberCache = cache;
    if (!mInitialised) {
        mList = list ? list : hx::windows::TopLevelWindowInfoList::GetDynamicSingleton(mKeptList);
        mList->GetWindowEvent().connect(this, &InterestingWindowObserver::OnWindowEvent);
    }
    mInitialised = true;
}

void InterestingWindowObserver::SetClock(Clock clock)
{
    ObserverLock lock(mLock);
    mClock = clock ? clock : &hx::time::time_ms;
}

void InterestingWindowObserver::Add(const unsigned int& id)
{
    ObserverLock lock(mLock);
    if (mWindows.count(id)) {
        return;
    }
    hx::windows::TopLevelWindowInfoList* list =
        mList ? mList : hx::windows::TopLevelWindowInfoList::GetDynamicSingleton();
    hx::smart_ptr::Ptr<TopLevelWindowInfo> window = list->GetWindow(id);
    if (!window) {
        return;
    }
    WindowData& data = mWindows[id];
    data.mWindow = window;
    // Nothing of the window has been fetched yet: all of it is new to the
    // window manager, which fetches only windows that report changes.
    data.mChangedRegion = window->GetWindowRegion();
}

void InterestingWindowObserver::Remove(const unsigned int& id)
{
    ObserverLock lock(mLock);
    mWindows.erase(id);
}

void InterestingWindowObserver::Clear()
{
    ObserverLock lock(mLock);
    mWindows.clear();
}

bool InterestingWindowObserver::Has(unsigned int id) const
{
    ObserverLock lock(mLock);
    return mWindows.count(id) != 0;
}

void InterestingWindowObserver::PutObserved(std::list<unsigned int>& ids) const
{
    ObserverLock lock(mLock);
    for (const auto& entry : mWindows) {
        ids.push_back(entry.first);
    }
}

void InterestingWindowObserver::OnScreenUpdate(const hx::Region& update)
{
    ObserverLock lock(mLock);
    if (!mWindowTree) {
        return;
    }
    for (auto entry = mWindows.begin(); entry != mWindows.end(); ++entry) {
        if (entry->second.mMoving) {
            continue;
        }
        mPart.Clear();
        mWindowTree->Screen2Window(mPart, update, entry->first, true);
        if (!mPart.IsEmpty()) {
            entry->second.mChangedRegion.AssignUnion(mPart);
        }
    }
}

void InterestingWindowObserver::OnWindowUpdate(const unsigned int& id, const hx::Region& region)
{
    ObserverLock lock(mLock);
    const auto entry = mWindows.find(id);
    if (entry != mWindows.end()) {
        OnWindowUpdate(entry, region);
    }
}

void InterestingWindowObserver::OnWindowUpdate(iterator entry, const hx::Region& region)
{
    if (!entry->second.mMoving) {
        entry->second.mChangedRegion.AssignUnion(region);
    }
}

void InterestingWindowObserver::OnWindowEvent(TopLevelWindowInfo::WindowChange change,
                                              hx::smart_ptr::Ptr<TopLevelWindowInfo> window)
{
    if (!window) {
        return;
    }
    ObserverLock lock(mLock);
    const auto entry = mWindows.find(window->GetSystemWindowHandle());
    if (entry == mWindows.end()) {
        return;
    }
    if (change & TopLevelWindowInfo::WindowRegionChanged) {
        // Its content is read anew at its new size, and all of it is new to
        // the viewers: the screen's change may have been reported while the
        // window was smaller (a screen that grows), and none may follow.
        entry->second.mResized = true;
        const hx::Rect box = window->GetWindowRegion().GetRgnBox();
        entry->second.mChangedRegion.AssignUnion(hx::Region(hx::Rect(0, 0, box.Width(), box.Height())));
        return;
    }
    if (change & TopLevelWindowInfo::WindowMoved) {
        entry->second.mMoving = true;
        entry->second.mLastMoveTime = mClock();
    }
    if (change & TopLevelWindowInfo::WindowDestroyed) {
        mWindows.erase(entry);
    }
}

bool InterestingWindowObserver::HasRested(iterator entry)
{
    WindowData& data = entry->second;
    if (!data.mMoving) {
        return true;
    }
    // Unsigned: a clock that went back counts as long at rest.
    if (mClock() - data.mLastMoveTime <= mMoveQuietMs) {
        return false;
    }
    data.mMoving = false;
    if (mWindowTree) {
        mWindowTree->PutVisibility(data.mChangedRegion, entry->first, true);
    }
    return true;
}

bool InterestingWindowObserver::GetChangedWindowRegion(hx::Region& out, const unsigned int& id)
{
    ObserverLock lock(mLock);
    const auto entry = mWindows.find(id);
    if (entry == mWindows.end()) {
        return false;
    }
    if (!HasRested(entry)) {
        out.Clear();
        return true;
    }
    // In place, so that asking again does not widen further.
    entry->second.mChangedRegion.AssignScale(hx::Point(1, 1), hx::Point(kGrid, kGrid), false, hx::Point(1, 1));
    out = entry->second.mChangedRegion;
    return true;
}

void InterestingWindowObserver::ResetChangedWindowRegion(const hx::Region& region, unsigned int id)
{
    ObserverLock lock(mLock);
    const auto entry = mWindows.find(id);
    if (entry != mWindows.end()) {
        entry->second.mChangedRegion.AssignSubtract(region);
    }
}

hx::smart_ptr::Ptr<hx::Bitmap> InterestingWindowObserver::GetWindowRegionContent(const hx::Region&,
                                                                                const unsigned int& id,
                                                                                unsigned int maxAgeMs,
                                                                                bool resetChanged)
{
    ObserverLock lock(mLock);
    const auto entry = mWindows.find(id);
    if (entry == mWindows.end()) {
        return hx::smart_ptr::Ptr<hx::Bitmap>();
    }
    if (!HasRested(entry)) {
        return entry->second.mContent;
    }
    GrabWindow(entry, maxAgeMs);
    if (resetChanged) {
        entry->second.mChangedRegion.Clear();
    }
    return entry->second.mContent;
}

hx::smart_ptr::Ptr<hx::Bitmap> InterestingWindowObserver::NewContent(const WindowData& data)
{
    // Black, so that pixels no grab reached compare alike every time; no
    // side beyond the largest screen, which is all a grab can fill.
    const hx::Rect box = data.mWindow->GetWindowRegion().GetRgnBox();
    const auto side = [](int64_t length) { return static_cast<int>(std::clamp<int64_t>(length, 0, kMaxSide)); };
    return hx::smart_ptr::Ptr<hx::Bitmap>(new hx::Bitmap(side(box.Width()), side(box.Height()), false, 0));
}

void InterestingWindowObserver::GrabWindow(iterator entry, unsigned int maxAgeMs)
{
    WindowData& data = entry->second;
    if (!mWindowTree || !mGrabberCache) {
        return;
    }
    if (!mWindowTree->IsVisible(entry->first)) {
        if (!data.mContent) {
            data.mContent = NewContent(data);
            data.mSync.Reset();
        }
        data.mContent->SetClipping(hx::Region());
        return;
    }
    if (data.mResized || !data.mContent) {
        data.mContent = NewContent(data);
        data.mSync.Reset();
        data.mResized = false;
        data.mChangedRegion = data.mWindow->GetWindowRegion();
    }
    // The cache works in screen coordinates: the changed region goes onto
    // the screen and comes back to the window's origin in the bitmap. Box by
    // box, not as Grab would take a region: that brings every tile under its
    // bounding box up to date, and the box of scattered changes holds many
    // tiles that nobody asked for. What the cache finds changed is in the
    // changed region already.
    // With the wrap-around that positions move with: the smallest position
    // negates to itself and still takes the screen back to the window.
    const hx::Point pos = data.mWindow->GetWindowPos();
    const hx::Point back(hx::Wrap32(-int64_t{pos.x}), hx::Wrap32(-int64_t{pos.y}));
    mGrabberCache->GrabBoxes(data.mChangedRegion, pos, back, *data.mContent, maxAgeMs, data.mSync);
    data.mContent->SetClipping(data.mChangedRegion);
}

bool InterestingWindowObserver::CopyContent(const hx::smart_ptr::Ptr<hx::Bitmap>& content, const hx::Rect& rect,
                                            hx::Bitmap& target, SystemCapturing::ContentCopy& copy)
{
    ObserverLock lock(mLock);
    if (!content || !mGrabberCache) {
        return false;
    }
    const auto entry = std::find_if(mWindows.begin(), mWindows.end(),
                                    [&](const auto& window) { return window.second.mContent == content; });
    if (entry == mWindows.end()) {
        return false;
    }
    if (copy.mContent != content) {
        copy.Reset();
        copy.mContent = content;
    }
    mGrabberCache->MirrorRect(*content, entry->second.mSync, rect, target, copy.mSync);
    return true;
}

void InterestingWindowObserver::BackCheck()
{
    ObserverLock lock(mLock);
    if (!mWindowTree || !mGrabberCache) {
        return;
    }
    for (auto entry = mWindows.begin(); entry != mWindows.end(); ++entry) {
        const WindowData& data = entry->second;
        if (data.mContent && !data.mResized && !data.mMoving) {
            BackCheckWindow(entry);
        }
    }
}

void InterestingWindowObserver::BackCheckWindow(iterator entry)
{
    WindowData& data = entry->second;
    hx::Region unchanged;
    mWindowTree->PutVisibility(unchanged, entry->first, true);
    unchanged.AssignSubtract(data.mChangedRegion);
    if (unchanged.IsEmpty()) {
        return;
    }
    hx::Rectlist rects;
    unchanged.GetRegionData(rects, true, true, 0);
    const hx::Point pos = data.mWindow->GetWindowPos();
    hx::threading::BasicLock<> cacheLock(*mGrabberCache);
    const hx::Point tile = mGrabberCache->GetTileSize();
    // Pieces of at most one tile from each rectangle's own corner, the
    // right and bottom strips included. A row of pieces that matches as a
    // whole is passed in one comparison, which is what nearly every row does.
    for (const hx::Rect& r : rects) {
        for (int64_t y = r.top; y < r.bottom; y += tile.y) {
            const int bottom = static_cast<int>(std::min<int64_t>(y + tile.y, r.bottom));
            if (mGrabberCache->ValidateArea(*data.mContent, hx::Rect(r.left, static_cast<int>(y), r.right, bottom), pos,
                                            &data.mSync)) {
                continue;
            }
            for (int64_t x = r.left; x < r.right; x += tile.x) {
                const hx::Rect piece(static_cast<int>(x), static_cast<int>(y),
                                     static_cast<int>(std::min<int64_t>(x + tile.x, r.right)), bottom);
                if (!mGrabberCache->ValidateArea(*data.mContent, piece, pos, &data.mSync)) {
                    data.mChangedRegion.AddRect(piece);
                }
            }
        }
    }
}

}  // namespace service_layer
