// The screen of the shared X display behind the display stand-ins: one
// display per XRandR monitor (the primary one first), images of the root
// window through MIT-SHM with XGetImage where shared memory is refused,
// and the root window's damage as refresh notices.
// Threads: the back-end calls on the pump thread; images on any thread
// through the connection lock. mLock guards the layout and the segments.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "coregraphics/CoreGraphics.h"
#include "coregraphics/DisplayImages.h"
#include "coregraphics/Displays.h"
#include "MonitorLayout.h"
#include "coregraphics/ScreenUpdates.h"
#include "SharedDisplayX11.h"

namespace platform::x11shared {

namespace {

// Images in flight at once through shared memory; a grab beyond them
// takes the XGetImage road.
constexpr size_t kMaxSegments = 3;

// A block of shared memory the server writes images into. An image made
// from it holds it (inUse) until the image goes; only then is it written
// again.
struct Segment {
    XShmSegmentInfo info{};
    size_t bytes = 0;
    bool attached = false;
    bool inUse = false;  // guarded by the screen's lock

    ~Segment()
    {
        if (info.shmaddr && info.shmaddr != reinterpret_cast<char*>(-1)) {
            shmdt(info.shmaddr);
        }
    }
};

class Screen final : public BackEnd {
public:
    void Attach(Display* display) override;
    void Handle(Display* display, XEvent& event) override;
    void Detach(Display* display, bool gone) override;
    void Stopped() override;

    void RootOrigin(int& x, int& y)
    {
        std::lock_guard<std::mutex> guard(mLock);
        x = mMonitors.empty() ? 0 : mMonitors.front().rootX;
        y = mMonitors.empty() ? 0 : mMonitors.front().rootY;
    }
    // Called with the connection locked (WithDisplay).
    CGImageRef Image(Display* display, CGDirectDisplayID id, int64_t left, int64_t top, int64_t right,
                     int64_t bottom);

private:
    std::vector<MonitorDisplay> ReadMonitors(Display* display) const;
    void ApplyMonitors(std::vector<MonitorDisplay> monitors, bool announce);
    void PostDamage(Display* display);
    bool UsableFormat(Display* display) const;
    std::shared_ptr<Segment> FreeSegment(Display* display, size_t bytes);
    CGImageRef ShmImage(Display* display, const std::shared_ptr<Segment>& segment, int x, int y, int width,
                        int height);
    CGImageRef PlainImage(Display* display, int x, int y, int width, int height);

    std::mutex mLock;
    std::vector<MonitorDisplay> mMonitors;
    std::vector<std::shared_ptr<Segment>> mSegments;
    std::vector<VirtualDisplay> mVirtualDisplays;  // put back by Detach
    bool mSavedVirtual = false;

    // The pump's and the image calls' own, under the connection lock.
    Window mRoot = 0;
    bool mShm = false;
    bool mFormatOk = false;
    bool mFormatReported = false;
    bool mRandr = false;
    int mRandrEvent = 0;
    int mDamageEvent = 0;
    Damage mDamage = 0;
    XserverRegion mDamaged = 0;
};

Screen& TheScreen()
{
    static Screen& screen = *new Screen;
    return screen;
}

CGImageRef ImageFromSharedDisplay(CGDirectDisplayID id, int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    CGImageRef image = nullptr;
    WithDisplay([&](Display* display) { image = TheScreen().Image(display, id, left, top, right, bottom); });
    return image;
}

void Screen::Attach(Display* display)
{
    mRoot = DefaultRootWindow(display);
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    mShm = XShmQueryExtension(display) == True;
    mFormatOk = UsableFormat(display);
    mFormatReported = false;
    mRandr = XRRQueryExtension(display, &mRandrEvent, &errorBase) == True &&
             XRRQueryVersion(display, &major, &minor) != 0 && (major > 1 || (major == 1 && minor >= 5));
    if (mRandr) {
        XRRSelectInput(display, mRoot, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    // Damage regions are XFixes regions.
    if (XDamageQueryExtension(display, &mDamageEvent, &errorBase) == True &&
        XFixesQueryExtension(display, &eventBase, &errorBase) == True) {
        mDamage = XDamageCreate(display, mRoot, XDamageReportNonEmpty);
        mDamaged = XFixesCreateRegion(display, nullptr, 0);
    } else {
        std::fprintf(stderr, "X11: the shared display has no DAMAGE extension; changes are found by comparing\n");
    }
    bool announce = false;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mSavedVirtual) {
            mVirtualDisplays = Displays();
            mSavedVirtual = true;
        } else {
            // answers again after it went: the layout may be another
            announce = true;
        }
    }
    ApplyMonitors(ReadMonitors(display), announce);
    SetDisplayImageSource(&ImageFromSharedDisplay);
}

void Screen::Handle(Display* display, XEvent& event)
{
    if (mDamage && event.type == mDamageEvent + XDamageNotify) {
        PostDamage(display);
        return;
    }
    if (mRandr && (event.type == mRandrEvent + RRScreenChangeNotify || event.type == mRandrEvent + RRNotify)) {
        XRRUpdateConfiguration(&event);
        ApplyMonitors(ReadMonitors(display), true);
    }
}

void Screen::Detach(Display* display, bool gone)
{
    std::vector<std::shared_ptr<Segment>> segments;
    {
        std::lock_guard<std::mutex> guard(mLock);
        segments = std::exchange(mSegments, {});
    }
    if (!gone) {
        for (const std::shared_ptr<Segment>& segment : segments) {
            if (segment->attached) {
                XShmDetach(display, &segment->info);
            }
        }
        if (mDamage) {
            XDamageDestroy(display, mDamage);
        }
        if (mDamaged) {
            XFixesDestroyRegion(display, mDamaged);
        }
        XSync(display, False);
    }
    mDamage = 0;
    mDamaged = 0;
}

void Screen::Stopped()
{
    SetDisplayImageSource(nullptr);
    std::vector<VirtualDisplay> virtualDisplays;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mMonitors.clear();
        virtualDisplays = std::exchange(mVirtualDisplays, {});
        mSavedVirtual = false;
    }
    if (!virtualDisplays.empty()) {
        SetDisplays(virtualDisplays);
    }
}

std::vector<MonitorDisplay> Screen::ReadMonitors(Display* display) const
{
    std::vector<ScreenMonitor> monitors;
    int count = 0;
    XRRMonitorInfo* info = mRandr ? XRRGetMonitors(display, mRoot, True, &count) : nullptr;
    for (int i = 0; info && i < count; ++i) {
        const XRRMonitorInfo& m = info[i];
        monitors.push_back(
            ScreenMonitor{static_cast<uint32_t>(m.name), m.primary == True, m.x, m.y, m.width, m.height});
    }
    if (info) {
        XRRFreeMonitors(info);
    }
    const int screen = DefaultScreen(display);
    return DisplaysOfMonitors(monitors, DisplayWidth(display, screen), DisplayHeight(display, screen));
}

void Screen::ApplyMonitors(std::vector<MonitorDisplay> monitors, bool announce)
{
    std::vector<VirtualDisplay> displays;
    for (const MonitorDisplay& m : monitors) {
        displays.push_back(m.display);
    }
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (monitors == mMonitors) {
            return;
        }
        mMonitors = std::move(monitors);
    }
    if (announce) {
        ReconfigureDisplays(displays);
    } else {
        SetDisplays(displays);
    }
}

// The damage so far becomes refresh rectangles in global coordinates; the
// next change raises a new notice.
void Screen::PostDamage(Display* display)
{
    XDamageSubtract(display, mDamage, None, mDamaged);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(display, mDamaged, &count);
    int originX = 0;
    int originY = 0;
    RootOrigin(originX, originY);
    std::vector<CGRect> refresh;
    refresh.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; rects && i < count; ++i) {
        refresh.push_back(CGRect{CGPoint{static_cast<CGFloat>(rects[i].x - originX), static_cast<CGFloat>(rects[i].y - originY)},
                                 CGSize{static_cast<CGFloat>(rects[i].width), static_cast<CGFloat>(rects[i].height)}});
    }
    if (rects) {
        XFree(rects);
    }
    MergeScreenRefresh(refresh);
}

// 32-bit little-endian pixels with red, green and blue in the low three
// bytes: the layout the stand-in's images have.
bool Screen::UsableFormat(Display* display) const
{
    const int screen = DefaultScreen(display);
    const Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    if (ImageByteOrder(display) != LSBFirst || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
        visual->blue_mask != 0xFF || (depth != 24 && depth != 32)) {
        return false;
    }
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    bool found = false;
    for (int i = 0; formats && i < count; ++i) {
        found = found || (formats[i].depth == depth && formats[i].bits_per_pixel == 32);
    }
    if (formats) {
        XFree(formats);
    }
    return found;
}

CGImageRef Screen::Image(Display* display, CGDirectDisplayID id, int64_t left, int64_t top, int64_t right,
                         int64_t bottom)
{
    if (!mFormatOk) {
        if (!mFormatReported) {
            std::fprintf(stderr, "X11: the shared display's pixels are not 24-bit colour in 32-bit words; no image\n");
            mFormatReported = true;
        }
        return nullptr;
    }
    MonitorDisplay monitor;
    {
        std::lock_guard<std::mutex> guard(mLock);
        const auto found = std::find_if(mMonitors.begin(), mMonitors.end(),
                                        [id](const MonitorDisplay& m) { return m.display.id == id; });
        if (found == mMonitors.end()) {
            return nullptr;
        }
        monitor = *found;
    }
    right = std::min<int64_t>(right, static_cast<int64_t>(monitor.display.bounds.size.width));
    bottom = std::min<int64_t>(bottom, static_cast<int64_t>(monitor.display.bounds.size.height));
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    if (left >= right || top >= bottom) {
        return nullptr;
    }
    const int x = monitor.rootX + static_cast<int>(left);
    const int y = monitor.rootY + static_cast<int>(top);
    const int width = static_cast<int>(right - left);
    const int height = static_cast<int>(bottom - top);
    if (mShm) {
        const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
        if (std::shared_ptr<Segment> segment = FreeSegment(display, bytes)) {
            return ShmImage(display, segment, x, y, width, height);
        }
    }
    return PlainImage(display, x, y, width, height);
}

// A segment no image holds, of at least bytes, made when there is room
// (in place of a smaller one no image holds: the screen grew); null when
// shared memory is refused or all are held.
std::shared_ptr<Segment> Screen::FreeSegment(Display* display, size_t bytes)
{
    std::shared_ptr<Segment> smaller;
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (const std::shared_ptr<Segment>& segment : mSegments) {
            if (!segment->inUse && segment->bytes >= bytes) {
                segment->inUse = true;
                return segment;
            }
        }
        if (mSegments.size() >= kMaxSegments) {
            const auto unused = std::find_if(mSegments.begin(), mSegments.end(),
                                             [](const std::shared_ptr<Segment>& segment) { return !segment->inUse; });
            if (unused == mSegments.end()) {
                return nullptr;
            }
            smaller = *unused;
            mSegments.erase(unused);
        }
    }
    if (smaller && smaller->attached) {
        XShmDetach(display, &smaller->info);
    }
    // Room for the whole screen, so that one segment serves every grab.
    const int screen = DefaultScreen(display);
    const size_t whole = static_cast<size_t>(DisplayWidth(display, screen)) *
                         static_cast<size_t>(DisplayHeight(display, screen)) * 4;
    auto segment = std::make_shared<Segment>();
    segment->bytes = std::max(bytes, whole);
    segment->info.shmid = shmget(IPC_PRIVATE, segment->bytes, IPC_CREAT | 0600);
    if (segment->info.shmid < 0) {
        mShm = false;
        return nullptr;
    }
    segment->info.shmaddr = static_cast<char*>(shmat(segment->info.shmid, nullptr, 0));
    segment->info.readOnly = False;
    int refused = 0;
    if (segment->info.shmaddr != reinterpret_cast<char*>(-1)) {
        ErrorTrap trap(display);
        XShmAttach(display, &segment->info);
        refused = trap.Code();
    }
    // Gone from the system once both sides let go of it.
    shmctl(segment->info.shmid, IPC_RMID, nullptr);
    if (segment->info.shmaddr == reinterpret_cast<char*>(-1) || refused != 0) {
        // A server on another machine cannot reach our memory.
        mShm = false;
        return nullptr;
    }
    segment->attached = true;
    segment->inUse = true;
    std::lock_guard<std::mutex> guard(mLock);
    mSegments.push_back(segment);
    return segment;
}

CGImageRef Screen::ShmImage(Display* display, const std::shared_ptr<Segment>& segment, int x, int y, int width,
                            int height)
{
    const int screen = DefaultScreen(display);
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen),
                                    static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap,
                                    segment->info.shmaddr, &segment->info, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height));
    const auto release = [this, &segment] {
        std::lock_guard<std::mutex> guard(mLock);
        segment->inUse = false;
    };
    if (!image) {
        release();
        return nullptr;
    }
    const bool read = XShmGetImage(display, mRoot, image, x, y, AllPlanes) == True && image->bits_per_pixel == 32 &&
                      image->bytes_per_line % 4 == 0 && image->bytes_per_line >= width * 4;
    const size_t stride = read ? static_cast<size_t>(image->bytes_per_line / 4) : 0;
    image->data = nullptr;  // the segment's
    XDestroyImage(image);
    if (!read) {
        release();
        return nullptr;
    }
    auto* pixels = reinterpret_cast<uint32_t*>(segment->info.shmaddr);
    // The image holds the segment; its last reference frees it for reuse.
    std::shared_ptr<Segment> hold(segment.get(), [this, segment](Segment*) {
        std::lock_guard<std::mutex> guard(mLock);
        segment->inUse = false;
    });
    std::shared_ptr<uint32_t[]> owner(hold, pixels);
    return CreateImageClearingTopBytes(static_cast<size_t>(width), static_cast<size_t>(height), std::move(owner), pixels,
                                       stride);
}

CGImageRef Screen::PlainImage(Display* display, int x, int y, int width, int height)
{
    XImage* image = XGetImage(display, mRoot, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (!image) {
        return nullptr;
    }
    if (image->bits_per_pixel != 32 || image->bytes_per_line % 4 != 0 || image->bytes_per_line < width * 4 ||
        !image->data) {
        XDestroyImage(image);
        return nullptr;
    }
    auto* pixels = reinterpret_cast<uint32_t*>(image->data);
    const auto stride = static_cast<size_t>(image->bytes_per_line / 4);
    std::shared_ptr<XImage> hold(image, [](XImage* held) { XDestroyImage(held); });
    std::shared_ptr<uint32_t[]> owner(hold, pixels);
    return CreateImageClearingTopBytes(static_cast<size_t>(width), static_cast<size_t>(height), std::move(owner), pixels,
                                       stride);
}

}  // namespace

void MainDisplayRootOrigin(int& x, int& y)
{
    TheScreen().RootOrigin(x, y);
}

BackEnd& ScreenBackEnd()
{
    return TheScreen();
}

}  // namespace platform::x11shared
