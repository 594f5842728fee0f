#include "ScreenUpdates.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "runloop/CallbackList.h"
#include "runloop/MainQueueNotices.h"

namespace platform {

namespace {

CallbackList<CGScreenRefreshCallback>& RefreshCallbacks()
{
    static CallbackList<CGScreenRefreshCallback> callbacks;
    return callbacks;
}

CallbackList<CGScreenUpdateMoveCallback>& MoveCallbacks()
{
    static CallbackList<CGScreenUpdateMoveCallback> callbacks;
    return callbacks;
}

std::atomic<CGError> gRegistrationError{kCGErrorSuccess};

// The rectangles of the merged notice not yet run; posted tells whether
// it is on the queue.
struct MergedRefresh {
    std::mutex lock;
    std::vector<CGRect> rects;
    bool posted = false;
};

MergedRefresh& TheMergedRefresh()
{
    static MergedRefresh merged;
    return merged;
}

CGRect Bounds(const std::vector<CGRect>& rects)
{
    CGFloat left = rects.front().origin.x;
    CGFloat top = rects.front().origin.y;
    CGFloat right = left + rects.front().size.width;
    CGFloat bottom = top + rects.front().size.height;
    for (const CGRect& r : rects) {
        left = std::min(left, r.origin.x);
        top = std::min(top, r.origin.y);
        right = std::max(right, r.origin.x + r.size.width);
        bottom = std::max(bottom, r.origin.y + r.size.height);
    }
    return CGRect{CGPoint{left, top}, CGSize{right - left, bottom - top}};
}

void DeliverRefresh(const std::vector<CGRect>& rects)
{
    RefreshCallbacks().Deliver([&](CGScreenRefreshCallback callback, void* user) {
        callback(static_cast<CGRectCount>(rects.size()), rects.data(), user);
    });
}

}  // namespace

void PostScreenRefresh(std::vector<CGRect> rects)
{
    PostNotice(NoticeKind::ScreenRefresh, [rects = std::move(rects)] { DeliverRefresh(rects); });
}

void MergeScreenRefresh(const std::vector<CGRect>& rects)
{
    if (rects.empty()) {
        return;
    }
    MergedRefresh& merged = TheMergedRefresh();
    std::lock_guard<std::mutex> guard(merged.lock);
    merged.rects.insert(merged.rects.end(), rects.begin(), rects.end());
    if (merged.rects.size() > kMaxMergedRefreshRects) {
        merged.rects = {Bounds(merged.rects)};
    }
    if (merged.posted) {
        return;
    }
    merged.posted = true;
    PostNotice(NoticeKind::ScreenRefresh, [] {
        std::vector<CGRect> taken;
        {
            MergedRefresh& pending = TheMergedRefresh();
            std::lock_guard<std::mutex> guard(pending.lock);
            taken = std::exchange(pending.rects, {});
            pending.posted = false;
        }
        if (!taken.empty()) {
            DeliverRefresh(taken);
        }
    });
}

void PostScreenMove(CGScreenUpdateMoveDelta delta, std::vector<CGRect> rects)
{
    PostNotice(NoticeKind::ScreenMove, [delta, rects = std::move(rects)] {
        MoveCallbacks().Deliver(
            [&](CGScreenUpdateMoveCallback callback, void* user) { callback(delta, rects.size(), rects.data(), user); });
    });
}

size_t ScreenRefreshCallbacks()
{
    return RefreshCallbacks().Size();
}

size_t ScreenMoveCallbacks()
{
    return MoveCallbacks().Size();
}

uint32_t ScreenUpdateRegistrations()
{
    return RefreshCallbacks().Registrations() + MoveCallbacks().Registrations();
}

void SetScreenUpdateRegistrationError(CGError error)
{
    gRegistrationError = error;
}

void ResetScreenUpdates()
{
    gRegistrationError = kCGErrorSuccess;
    {
        MergedRefresh& merged = TheMergedRefresh();
        std::lock_guard<std::mutex> guard(merged.lock);
        DropNotices(NoticeKind::ScreenRefresh);
        merged.rects.clear();
        merged.posted = false;
    }
    DropNotices(NoticeKind::ScreenMove);
    RefreshCallbacks().Clear();
    MoveCallbacks().Clear();
}

}  // namespace platform

CGError CGRegisterScreenRefreshCallback(CGScreenRefreshCallback callback, void* userParameter)
{
    if (!callback) {
        return kCGErrorIllegalArgument;
    }
    if (const CGError refused = platform::gRegistrationError.load(); refused != kCGErrorSuccess) {
        return refused;
    }
    platform::RefreshCallbacks().Add(callback, userParameter);
    return kCGErrorSuccess;
}

void CGUnregisterScreenRefreshCallback(CGScreenRefreshCallback callback, void* userParameter)
{
    platform::RefreshCallbacks().Remove(callback, userParameter);
}

CGError CGScreenRegisterMoveCallback(CGScreenUpdateMoveCallback callback, void* userParameter)
{
    if (!callback) {
        return kCGErrorIllegalArgument;
    }
    if (const CGError refused = platform::gRegistrationError.load(); refused != kCGErrorSuccess) {
        return refused;
    }
    platform::MoveCallbacks().Add(callback, userParameter);
    return kCGErrorSuccess;
}

void CGScreenUnregisterMoveCallback(CGScreenUpdateMoveCallback callback, void* userParameter)
{
    platform::MoveCallbacks().Remove(callback, userParameter);
}
