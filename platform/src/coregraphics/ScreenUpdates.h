#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CGError.h"
#include "CGGeometry.h"

// The screen-update notifications of CoreGraphics: which rectangles of the
// screen the window server redrew and which it moved, in global display
// coordinates. The callbacks run on the thread that dispatches the main event
// queue, one notice per dispatched event (see MainQueueNotices.h). Any thread
// registers and unregisters.

using CGRectCount = uint32_t;

// How far the moved rectangles went, in pixels.
struct CGScreenUpdateMoveDelta {
    int32_t dX;
    int32_t dY;
};

using CGScreenRefreshCallback = void (*)(CGRectCount count, const CGRect* rects, void* userParameter);
using CGScreenUpdateMoveCallback = void (*)(CGScreenUpdateMoveDelta delta, size_t count, const CGRect* rects,
                                            void* userParameter);

// A pair registered twice is called twice. Unregistering removes one
// registration of the pair; once it returns the callback is not running on
// another thread.
CGError CGRegisterScreenRefreshCallback(CGScreenRefreshCallback callback, void* userParameter);
void CGUnregisterScreenRefreshCallback(CGScreenRefreshCallback callback, void* userParameter);
CGError CGScreenRegisterMoveCallback(CGScreenUpdateMoveCallback callback, void* userParameter);
void CGScreenUnregisterMoveCallback(CGScreenUpdateMoveCallback callback, void* userParameter);

namespace platform {

// Test hooks.
// The window server redrew (moved by delta, from their places before the
// move) the rectangles: a notice on the main event queue that calls every
// callback registered when it runs.
void PostScreenRefresh(std::vector<CGRect> rects);
void PostScreenMove(CGScreenUpdateMoveDelta delta, std::vector<CGRect> rects);
// For a back end over a real screen: the rectangles join those of the
// refresh notice it posted that has not run yet, else a new notice carries
// them; so a burst of changes costs one notice. Beyond
// kMaxMergedRefreshRects a notice's rectangles become their bounding box.
inline constexpr size_t kMaxMergedRefreshRects = 256;
void MergeScreenRefresh(const std::vector<CGRect>& rects);
size_t ScreenRefreshCallbacks();
size_t ScreenMoveCallbacks();
// Registration calls since the last reset, of both kinds.
uint32_t ScreenUpdateRegistrations();
// What registering a callback of either kind answers; other than
// kCGErrorSuccess, the callback is not registered.
void SetScreenUpdateRegistrationError(CGError error);
// No callbacks, no counts, no faults, no notices waiting.
void ResetScreenUpdates();

}  // namespace platform
