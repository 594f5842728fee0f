#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "CGError.h"
#include "CGGeometry.h"

// The display services of CoreGraphics: the active displays with their
// bounds in global coordinates (origin at the top-left corner of the main
// display, y growing downwards), the main display and the reconfiguration
// callbacks, with a framebuffer per display that tests draw into.
// Any thread. One lock guards the displays; the callbacks run without it, on
// the thread that dispatches the main event queue (see MainQueueNotices.h).

using CGDirectDisplayID = uint32_t;
using CGDisplayCount = uint32_t;
using CGDisplayChangeSummaryFlags = uint32_t;
constexpr CGDisplayChangeSummaryFlags kCGDisplayBeginConfigurationFlag = 1u << 0;
constexpr CGDisplayChangeSummaryFlags kCGDisplayMovedFlag = 1u << 1;
constexpr CGDisplayChangeSummaryFlags kCGDisplaySetMainFlag = 1u << 2;
constexpr CGDisplayChangeSummaryFlags kCGDisplaySetModeFlag = 1u << 3;
constexpr CGDisplayChangeSummaryFlags kCGDisplayAddFlag = 1u << 4;
constexpr CGDisplayChangeSummaryFlags kCGDisplayRemoveFlag = 1u << 5;

using CGDisplayReconfigurationCallBack = void (*)(CGDirectDisplayID display, CGDisplayChangeSummaryFlags flags,
                                                  void* userInfo);

// The identifiers of up to maxDisplays active displays, the main display
// first, and their number; with no array only the number of all of them.
CGError CGGetActiveDisplayList(uint32_t maxDisplays, CGDirectDisplayID* activeDisplays, CGDisplayCount* displayCount);
CGDirectDisplayID CGMainDisplayID();
// A zero rectangle for a display that does not exist.
CGRect CGDisplayBounds(CGDirectDisplayID display);
// The callback is called on the main thread before each change of the
// displays, with kCGDisplayBeginConfigurationFlag for every display, and
// after it for every display of the new layout and every display removed,
// with what changed for it (0 when nothing did).
CGError CGDisplayRegisterReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* userInfo);
// Once this returns the callback is not running on another thread.
CGError CGDisplayRemoveReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* userInfo);

namespace platform {

struct VirtualDisplay {
    CGDirectDisplayID id;
    CGRect bounds;
};

// Test hooks.
// The displays in the system's order, the first being the main display. Each
// has a framebuffer of its size; a display that keeps its identifier and
// size keeps its pixels, new ones start black (0). False, and nothing
// changes, for no display, an identifier given twice, a fractional or
// negative size or a side above 16384 pixels.
bool SetDisplays(const std::vector<VirtualDisplay>& displays);
// The same change as the system makes it: a notice on the main event queue
// that calls the callbacks with the begin flag, changes the displays and
// calls them again with what changed. False for what SetDisplays refuses;
// nothing is posted then.
bool ReconfigureDisplays(const std::vector<VirtualDisplay>& displays);
std::vector<VirtualDisplay> Displays();
// What CGGetActiveDisplayList answers: an error, or no display at all while
// the main display stays.
void SetActiveDisplayListError(CGError error);
void SetActiveDisplayListEmpty(bool empty);
// What registering a reconfiguration callback answers.
void SetReconfigurationRegistrationError(CGError error);
// Whether the display images (DisplayImages.h) are refused, as the window
// server refuses them for a display that sleeps: no image at all.
void SetDisplayImagesFail(bool fail);
bool DisplayImagesFail();
size_t ReconfigurationCallbacks();
uint32_t ReconfigurationRegistrations();
uint32_t ActiveDisplayListQueries();

// Framebuffers: 32-bit pixels, rows from the top, each pixel a little-endian
// word 0xXXRRGGBB (bytes blue, green, red and an unused one). Rectangles are
// in the display's own coordinates and clipped to it; pixel (i, j) of the
// caller's array (stride in pixels) stands for display pixel (x + i, y + j),
// and array pixels outside the display are not touched. False for a display
// that does not exist.
bool FillDisplayRect(CGDirectDisplayID display, int x, int y, int width, int height, uint32_t pixel);
bool WriteDisplayPixels(CGDirectDisplayID display, int x, int y, int width, int height, const uint32_t* pixels,
                        size_t stride);
bool ReadDisplayPixels(CGDirectDisplayID display, int x, int y, int width, int height, uint32_t* pixels,
                       size_t stride);
// The same, and the array pixels outside the display become 0, so the whole
// width x height array is written (also for a display that does not exist).
bool ReadDisplayPixelsOrBlack(CGDirectDisplayID display, int x, int y, int width, int height, uint32_t* pixels,
                              size_t stride);

// The pixels of a display as they are at the moment of the call, without
// copying them (as the window server maps screen memory). A view never
// changes: the first write after a view was handed out goes to a new
// framebuffer.
struct DisplayPixelsView {
    std::shared_ptr<const uint32_t[]> owner;
    // Display pixel (left, top); rows stride words apart.
    const uint32_t* first = nullptr;
    size_t stride = 0;
    int64_t left = 0;
    int64_t top = 0;
    int64_t width = 0;
    int64_t height = 0;
};
// The part of (left, top, right, bottom), in the display's own coordinates,
// that lies inside the display; empty (no owner) when nothing does or the
// display does not exist.
DisplayPixelsView ViewDisplayPixels(CGDirectDisplayID display, int64_t left, int64_t top, int64_t right,
                                    int64_t bottom);

// One black display 1 at (0, 0, 1440, 900); no callbacks, no faults, no
// counts, no pending reconfiguration notices.
void ResetDisplays();

}  // namespace platform
