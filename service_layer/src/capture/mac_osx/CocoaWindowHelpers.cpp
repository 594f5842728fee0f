#include "CocoaWindowHelpers.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "appkit/AppKitImages.h"
#include "appkit/Application.h"
#include "coregraphics/WindowServer.h"
#include "graphic/BitmapFileHeader.h"
#include "graphic/Int32.h"
#include "time/Time.h"

namespace service_layer {

namespace {

using platform::NSBitmapImageRep;
using platform::NSGraphicsContext;

std::atomic<bool> gCocoaInitialized{false};
std::once_flag gCocoaSetUp;
// Microseconds of the mouse-event clock; 0 when there is no deadline.
std::atomic<int64_t> gMouseEventDeadline{0};
std::atomic<MonotonicClock> gMouseEventClock{&hx::time::time_qs};

struct DrainPool {
    void operator()(platform::NSAutoreleasePool* pool) const { platform::NSAutoreleasePoolDrain(pool); }
};

// The pools of the framework's set-ups; they live as long as the process.
std::vector<std::unique_ptr<platform::NSAutoreleasePool, DrainPool>>& CocoaPools()
{
    static std::vector<std::unique_ptr<platform::NSAutoreleasePool, DrainPool>> pools;
    return pools;
}

void EnsureCocoa()
{
    if (!gCocoaInitialized.load(std::memory_order_acquire)) {
        std::call_once(gCocoaSetUp, InitializeCocoa);
    }
}

uint32_t ExchangeRedBlue(uint32_t p)
{
    return (p & 0xFF00FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
}

void CopyRowExchanging(const uint32_t* __restrict src, uint32_t* __restrict dst, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        dst[i] = ExchangeRedBlue(src[i]);
    }
}

// Where a copy starts in both images and how many columns and rows it has,
// computed wide.
struct CopyArea {
    int64_t srcX, srcY, dstX, dstY, columns, rows;

    bool IsEmpty() const { return columns <= 0 || rows <= 0; }
};

// The part of a copy that lies inside both images.
CopyArea ClipCopy(int64_t srcWidth, int64_t srcHeight, int64_t sx, int64_t sy, int64_t dstWidth, int64_t dstHeight,
                  int64_t dx, int64_t dy, int64_t width, int64_t height)
{
    if (sx < 0) {
        width += sx;
        dx -= sx;
        sx = 0;
    }
    if (sy < 0) {
        height += sy;
        dy -= sy;
        sy = 0;
    }
    if (dx < 0) {
        width += dx;
        sx -= dx;
        dx = 0;
    }
    if (dy < 0) {
        height += dy;
        sy -= dy;
        dy = 0;
    }
    return CopyArea{sx, sy, dx, dy, std::min({srcWidth - sx, width, dstWidth - dx}),
                    std::min({srcHeight - sy, height, dstHeight - dy})};
}

void CopyRows(const unsigned int* src, unsigned int* dst, int64_t srcStride, int64_t dstStride, const CopyArea& a)
{
    const uint32_t* from = src + a.srcY * srcStride + a.srcX;
    uint32_t* to = dst + a.dstY * dstStride + a.dstX;
    for (int64_t row = 0; row < a.rows; ++row, from += srcStride, to += dstStride) {
        CopyRowExchanging(from, to, static_cast<size_t>(a.columns));
    }
}

// The size of a window picture, when one can be made.
bool PictureSize(const CGRect& bounds, int& width, int& height)
{
    width = hx::TruncateToInt32(bounds.size.width);
    height = hx::TruncateToInt32(bounds.size.height);
    return width >= 1 && height >= 1 && width <= hx::kMaxDimension && height <= hx::kMaxDimension;
}

// The window's picture drawn into the context; false when the window
// server has none to give, as for a window that went since its bounds were
// read.
bool CopyWindowPicture(NSGraphicsContext* context, int width, int height, platform::CGSConnectionID cid,
                       uint32_t windowId)
{
    return context && platform::CGContextCopyWindowCaptureContentsToRect(
                          context->graphicsPort(),
                          CGRectMake(0, 0, static_cast<CGFloat>(width), static_cast<CGFloat>(height)), cid,
                          windowId, 0) == kCGErrorSuccess;
}

// The window's picture in an image of the window's size; null when none
// can be made.
std::shared_ptr<NSBitmapImageRep> WindowPicture(const CGRect& bounds, platform::CGSConnectionID cid,
                                                uint32_t windowId)
{
    int width = 0;
    int height = 0;
    if (!PictureSize(bounds, width, height)) {
        return nullptr;
    }
    const std::shared_ptr<NSBitmapImageRep> rep = NSBitmapImageRep::Create(
        width, height, 8, 4, true, false, platform::NSDeviceRGBColorSpace, width * 4, 32);
    if (!rep) {
        return nullptr;
    }
    const std::shared_ptr<NSGraphicsContext> context = NSGraphicsContext::graphicsContextWithBitmapImageRep(rep);
    NSGraphicsContext::saveGraphicsState();
    const bool copied = CopyWindowPicture(context.get(), width, height, cid, windowId);
    NSGraphicsContext::restoreGraphicsState();
    return copied ? rep : nullptr;
}

const unsigned int* Pixels(const std::shared_ptr<NSBitmapImageRep>& rep)
{
    return reinterpret_cast<const unsigned int*>(rep->bitmapData());
}

int64_t MouseEventNow()
{
    return static_cast<int64_t>(gMouseEventClock.load()());
}

}  // namespace

void InitializeCocoa()
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    platform::NSApplicationLoad();
    CocoaPools().emplace_back(platform::NSAutoreleasePoolCreate());
    gCocoaInitialized.store(true, std::memory_order_release);
}

void CopyPixelData(const unsigned int* src, unsigned int* dst, int srcWidth, int srcHeight, int srcX, int srcY,
                   int dstWidth, int dstHeight, int dstX, int dstY, int width, int height)
{
    const CopyArea area = ClipCopy(srcWidth, srcHeight, srcX, srcY, dstWidth, dstHeight, dstX, dstY, width, height);
    if (!src || !dst || area.IsEmpty()) {
        return;
    }
    CopyRows(src, dst, srcWidth, dstWidth, area);
}

void CopyPixelDataUnchecked(const unsigned int* src, unsigned int* dst, int srcWidth, int, int srcX, int srcY,
                            int dstWidth, int, int dstX, int dstY, int width, int height)
{
    CopyRows(src, dst, srcWidth, dstWidth, CopyArea{srcX, srcY, dstX, dstY, width, height});
}

int GetWindowSize(uint32_t windowId, int* width, int* height)
{
    EnsureCocoa();
    CGRect rect;
    if (platform::CGSGetScreenRectForWindow(platform::NSAppContextID(), windowId, &rect) != kCGErrorSuccess) {
        return 1;
    }
    *width = hx::TruncateToInt32(rect.size.width);
    *height = hx::TruncateToInt32(rect.size.height);
    return 0;
}

int GrabWindowContentUnfiltered(uint32_t windowId, unsigned int* dst, int dstSize, int* width, int* height)
{
    EnsureCocoa();
    const platform::CGSConnectionID cid = platform::NSAppContextID();
    CGRect rect;
    if (platform::CGSGetScreenRectForWindow(cid, windowId, &rect) != kCGErrorSuccess) {
        return 1;
    }
    if (!dst || static_cast<double>(rect.size.width) * rect.size.height * 4 > dstSize) {
        return 2;
    }
    const std::shared_ptr<NSBitmapImageRep> rep = WindowPicture(rect, cid, windowId);
    if (!rep) {
        return 5;
    }
    *width = rep->pixelsWide();
    *height = rep->pixelsHigh();
    std::memcpy(dst, rep->bitmapData(), static_cast<size_t>(*width) * static_cast<size_t>(*height) * 4);
    return 0;
}

int GrabWindowContentTo(uint32_t windowId, int* dst, int dstX, int dstY, int dstWidth, int dstHeight)
{
    EnsureCocoa();
    const platform::CGSConnectionID cid = platform::NSAppContextID();
    CGRect bounds;
    // Without a destination nothing would be copied: no success.
    if (platform::CGSGetWindowBounds(cid, windowId, &bounds) != kCGErrorSuccess || !dst) {
        return 1;
    }
    int w = 0;
    int h = 0;
    if (!PictureSize(bounds, w, h)) {
        return 5;
    }
    // A picture placed wholly outside the image would copy nothing either.
    if (ClipCopy(w, h, 0, 0, dstWidth, dstHeight, dstX, dstY, w, h).IsEmpty()) {
        return 1;
    }
    platform::NSImage image(CGSize{static_cast<CGFloat>(w), static_cast<CGFloat>(h)});
    image.lockFocus();
    const bool copied = CopyWindowPicture(NSGraphicsContext::currentContext(), w, h, cid, windowId);
    image.unlockFocus();
    if (!copied) {
        return 5;
    }
    const std::shared_ptr<NSBitmapImageRep> rep = NSBitmapImageRep::imageRepWithData(image.TIFFRepresentation());
    if (!rep || rep->bitsPerPixel() != 32) {
        return 2;
    }
    CopyPixelData(Pixels(rep), reinterpret_cast<unsigned int*>(dst), w, h, 0, 0, dstWidth, dstHeight, dstX, dstY, w,
                  h);
    return 0;
}

int GrabWindowContentToEx(uint32_t windowId, int* dst, int dstWidth, int dstHeight, int dstX, int dstY, int srcX,
                          int srcY, int width, int height)
{
    EnsureCocoa();
    const platform::CGSConnectionID cid = platform::NSAppContextID();
    CGRect bounds;
    if (platform::CGSGetWindowBounds(cid, windowId, &bounds) != kCGErrorSuccess) {
        return 1;
    }
    const int windowWidth = hx::TruncateToInt32(bounds.size.width);
    const int windowHeight = hx::TruncateToInt32(bounds.size.height);
    if (width == -1 && height == -1) {
        width = windowWidth;
        height = windowHeight;
    }
    const CopyArea area =
        ClipCopy(windowWidth, windowHeight, srcX, srcY, dstWidth, dstHeight, dstX, dstY, width, height);
    if (!dst || area.IsEmpty()) {
        return 1;
    }
    const std::shared_ptr<NSBitmapImageRep> rep = WindowPicture(bounds, cid, windowId);
    if (!rep) {
        return 5;
    }
    if (rep->bitsPerPixel() != 32) {
        return 3;
    }
    CopyRows(Pixels(rep), reinterpret_cast<unsigned int*>(dst), rep->pixelsWide(), dstWidth, area);
    return 0;
}

bool MaybeOwnWindow(CGPoint point)
{
    EnsureCocoa();
    if (platform::NSAppIsActive() && platform::NSAppHasMainMenu() && platform::NSAppMenuBarHeight() > point.y) {
        return true;
    }
    CGPoint windowPoint{};
    platform::CGSWindowID windowId = 0;
    platform::CGSConnectionID windowConnection = 0;
    platform::CGSFindWindowByGeometry(platform::CGSDefaultConnection(), 0, 1, 0, &point, &windowPoint, &windowId,
                                      &windowConnection);
    pid_t pid = 0;
    platform::CGSConnectionGetPID(windowConnection, &pid, windowConnection);
    return pid == getpid();
}

void SetIgnoreMouseEvents(double seconds)
{
    // Bounded so that the microseconds fit whatever the caller passes.
    const double bounded = std::isnan(seconds) ? 0.0 : std::clamp(seconds, -1e9, 1e9);
    gMouseEventDeadline.store(MouseEventNow() + std::llround(bounded * 1e6));
}

bool GetIgnoreMouseEvents()
{
    int64_t deadline = gMouseEventDeadline.load();
    if (deadline == 0) {
        return false;
    }
    if (MouseEventNow() < deadline) {
        return true;
    }
    // A deadline set meanwhile stays.
    gMouseEventDeadline.compare_exchange_strong(deadline, 0);
    return false;
}

void SetMouseEventClock(MonotonicClock clock)
{
    gMouseEventClock.store(clock ? clock : &hx::time::time_qs);
}

}  // namespace service_layer
