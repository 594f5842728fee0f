#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CGError.h"
#include "corefoundation/CFString.h"
#include "CGGeometry.h"

struct CGContext;

namespace platform {

// The window server's private interface as the system uses it: connections
// and the processes behind them, windows with their title, bounds in global
// coordinates, stacking order, owning connection and picture. Titles are
// UTF-16 strings as the server keeps them; a picture is width x height
// pixels of 4 bytes red, green, blue, alpha, rows from the top. Any thread;
// one lock guards the windows and connections.
using CGSConnectionID = int32_t;
using CGSWindowID = uint32_t;

using ::CGError;
using ::kCGErrorIllegalArgument;
using ::kCGErrorInvalidConnection;
using ::kCGErrorSuccess;

enum CFStringEncoding : uint32_t { kCFStringEncodingASCII = 0x0600 };

inline const std::string kCGSWindowTitle = "kCGSWindowTitle";

// This process's connection.
CGSConnectionID CGSDefaultConnection();
// value is null when the window has no such property.
CGError CGSGetWindowProperty(CGSConnectionID cid, CGSWindowID wid, const std::string& key, CFStringRef& value);
// Copies the string with a terminating NUL; false when it does not fit into
// size bytes or has a character that the encoding cannot express.
bool CFStringGetCString(const CFStringRef& string, char* buffer, size_t size, CFStringEncoding encoding);

// A window's rectangle in global coordinates; the two calls answer alike.
CGError CGSGetScreenRectForWindow(CGSConnectionID cid, CGSWindowID wid, CGRect* rect);
CGError CGSGetWindowBounds(CGSConnectionID cid, CGSWindowID wid, CGRect* rect);
// The frontmost window whose bounds hold the point, the point in its own
// coordinates and its owning connection; with none found an error and
// window 0 of connection 0. The three numbers select the kind of search and
// are not looked at.
CGError CGSFindWindowByGeometry(CGSConnectionID cid, int32_t, int32_t, int32_t, const CGPoint* point,
                                CGPoint* windowPoint, CGSWindowID* wid, CGSConnectionID* windowConnection);
// The process behind a connection.
CGError CGSConnectionGetPID(CGSConnectionID cid, pid_t* pid, CGSConnectionID ownerCid);
// The connection that owns the window.
CGError CGSGetWindowOwner(CGSConnectionID cid, CGSWindowID wid, CGSConnectionID* owner);
// The windows on the screen (shown ones), frontmost first, of the target
// connection or, for target 0, of all: how many, and up to count of them
// into list with how many were written.
CGError CGSGetOnScreenWindowCount(CGSConnectionID cid, CGSConnectionID target, int32_t* count);
CGError CGSGetOnScreenWindowList(CGSConnectionID cid, CGSConnectionID target, int32_t count, CGSWindowID* list,
                                 int32_t* outCount);

// Called on the thread that dispatches the main event queue after windows
// appeared, went, moved, changed size, order or title, or were shown or
// hidden; one call may stand for several changes.
using CGSWindowListCallback = void (*)(void* user);
CGError CGSRegisterWindowListCallback(CGSWindowListCallback callback, void* user);
// Once this returns the callback is not running on another thread.
void CGSUnregisterWindowListCallback(CGSWindowListCallback callback, void* user);
// Copies the window's picture into rect of the bitmap context (origin at the
// context's bottom-left corner, as CoreGraphics counts), clipped to the
// context and to the picture; pixels are copied as they are, 4 bytes each.
CGError CGContextCopyWindowCaptureContentsToRect(::CGContext* port, CGRect rect, CGSConnectionID cid, CGSWindowID wid,
                                                 int32_t flags);

// Test hooks. A hook for a window that does not exist creates it: no title,
// empty bounds, order 0, owned by this process's connection, no picture.
void SetWindow(CGSWindowID wid, std::optional<std::u16string> title);
void SetWindowBounds(CGSWindowID wid, const CGRect& bounds);
// A higher order lies further in front; of equal orders the lower number.
void SetWindowOrder(CGSWindowID wid, int32_t order);
void SetWindowOwner(CGSWindowID wid, CGSConnectionID owner);
// False, nothing changed, when the pixels are not width x height or a side
// is negative or above 16384.
bool SetWindowPicture(CGSWindowID wid, int width, int height, std::vector<uint32_t> pixels);
// Another process's connection (the default connection is this process's).
void SetConnectionProcess(CGSConnectionID cid, pid_t pid);
// A hidden window is on no on-screen list and under no point; windows are
// shown when made.
void SetWindowShown(CGSWindowID wid, bool shown);
void RemoveWindow(CGSWindowID wid);
// The callbacks of the window list are called, once for any number of
// announcements made before the notice runs; the hooks above change the
// windows without a word, as a batch of changes is announced once.
void AnnounceWindowChanges();
// Forgets all windows and other connections, the counts, the window-list
// callbacks and an announcement not yet delivered.
void ResetWindowServer();
// How many property queries the server answered.
uint32_t WindowPropertyQueries();
// How many searches by geometry and picture copies it made.
uint32_t WindowGeometryQueries();
uint32_t WindowCaptures();

}  // namespace platform
