#include "ScreenUpdates.h"

#include <atomic>
#include <utility>

#include "CallbackList.h"
#include "MainQueueNotices.h"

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

}  // namespace

void PostScreenRefresh(std::vector<CGRect> rects)
{
    PostNotice(NoticeKind::ScreenRefresh, [rects = std::move(rects)] {
        RefreshCallbacks().Deliver([&](CGScreenRefreshCallback callback, void* user) {
            callback(static_cast<CGRectCount>(rects.size()), rects.data(), user);
        });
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
    DropNotices(NoticeKind::ScreenRefresh);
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
