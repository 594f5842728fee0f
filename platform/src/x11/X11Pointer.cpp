// The pointer of the shared X display behind the input stand-in's pointer
// reading and the system cursor (the XFixes cursor image, read again at
// each cursor notice).
// A reading is asked of the display (XQueryPointer) only when the pointer
// may have moved since the last one: XInput2 announces every move of a
// device (raw motion, delivered at the root wherever the pointer is and
// whatever grabs it) and a client's warp over the root (motion at the
// root); a posted move of the process's own makes the next reading ask;
// and as a warp over a window that takes the motion itself announces
// nothing, a reading older than kRefreshMs asks again. A still pointer
// therefore costs no round trip, and no wake-up of the pump that a reply
// would bring. Without XInput2 every reading asks.
// Threads: the back-end calls on the pump thread; the pointer source on
// any thread. The reading's fields are guarded by its lock, taken under
// the connection lock and never the other way round.

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "coregraphics/InputSink.h"
#include "SharedDisplayX11.h"
#include "SystemCursor.h"

namespace platform::x11shared {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRefreshMs = std::chrono::milliseconds(1000);

// The pointer as last read, in root-window pixels.
class Reading {
public:
    // The standing reading when it is fresh; false when the display must
    // be asked.
    bool Standing(bool& onScreen, int& x, int& y)
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mKnown || !mNotices || Clock::now() - mReadAt >= kRefreshMs) {
            return false;
        }
        onScreen = mOnScreen;
        x = mX;
        y = mY;
        return true;
    }
    // Called with the connection locked, as Moved is: the display asked.
    void Ask(Display* display, bool& onScreen, int& x, int& y)
    {
        Window root = 0;
        Window child = 0;
        int windowX = 0;
        int windowY = 0;
        unsigned int mask = 0;
        uint64_t moves = 0;
        {
            std::lock_guard<std::mutex> guard(mLock);
            moves = mMoves;
        }
        // false while the pointer is on another screen of the display
        onScreen = XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY,
                                 &mask) == True;
        std::lock_guard<std::mutex> guard(mLock);
        // a move announced while the display was asked is read next time
        mKnown = moves == mMoves;
        mOnScreen = onScreen;
        mX = x;
        mY = y;
        mReadAt = Clock::now();
    }
    void Moved()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mKnown = false;
        ++mMoves;
    }
    // Whether moves are announced at all; none are until the display says so.
    void Announced(bool notices)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mNotices = notices;
        mKnown = false;
    }

private:
    std::mutex mLock;
    bool mNotices = false;
    bool mKnown = false;
    uint64_t mMoves = 0;
    bool mOnScreen = false;
    int mX = 0;
    int mY = 0;
    Clock::time_point mReadAt;
};

Reading& TheReading()
{
    static Reading& reading = *new Reading;
    return reading;
}

class Pointer final : public BackEnd {
public:
    void Attach(Display* display) override;
    void Handle(Display* display, XEvent& event) override;
    void Detach(Display*, bool) override { TheReading().Announced(false); }
    void Stopped() override;

private:
    void ShowCursor(Display* display);
    bool SelectMoves(Display* display);

    bool mFixes = false;
    int mFixesEvent = 0;
    int mInputOpcode = -1;
};

Pointer& ThePointer()
{
    static Pointer& pointer = *new Pointer;
    return pointer;
}

bool PointerOfSharedDisplay(CGPoint* position)
{
    bool onScreen = false;
    int x = 0;
    int y = 0;
    if (!TheReading().Standing(onScreen, x, y) &&
        !WithDisplay([&](Display* display) { TheReading().Ask(display, onScreen, x, y); })) {
        return false;
    }
    if (!onScreen) {
        return false;
    }
    int originX = 0;
    int originY = 0;
    MainDisplayRootOrigin(originX, originY);
    *position = CGPoint{static_cast<CGFloat>(x - originX), static_cast<CGFloat>(y - originY)};
    return true;
}

void Pointer::Attach(Display* display)
{
    int errorBase = 0;
    mFixes = XFixesQueryExtension(display, &mFixesEvent, &errorBase) == True;
    if (mFixes) {
        XFixesSelectCursorInput(display, DefaultRootWindow(display), XFixesDisplayCursorNotifyMask);
        ShowCursor(display);
    } else {
        std::fprintf(stderr, "X11: the shared display has no XFIXES extension; the pointer shows as an arrow\n");
    }
    TheReading().Announced(SelectMoves(display));
    SetPointerSource(&PointerOfSharedDisplay);
}

// XInput 2.2: raw events reach the root whatever grabs the pointer.
bool Pointer::SelectMoves(Display* display)
{
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &mInputOpcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
        mInputOpcode = -1;
        std::fprintf(stderr, "X11: the shared display has no XInput 2.2; every pointer reading asks the display\n");
        return false;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_Motion);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    return true;
}

void Pointer::Handle(Display* display, XEvent& event)
{
    if (mFixes && event.type == mFixesEvent + XFixesCursorNotify) {
        ShowCursor(display);
    } else if (event.type == GenericEvent && event.xcookie.extension == mInputOpcode &&
               (event.xcookie.evtype == XI_RawMotion || event.xcookie.evtype == XI_Motion)) {
        TheReading().Moved();
    }
}

void Pointer::Stopped()
{
    SetPointerSource(nullptr);
    ShowArrowCursor();
}

void Pointer::ShowCursor(Display* display)
{
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (!image) {
        return;
    }
    SystemCursor cursor;
    cursor.width = image->width;
    cursor.height = image->height;
    cursor.hotX = image->xhot;
    cursor.hotY = image->yhot;
    cursor.name = image->name ? image->name : "";
    // Xlib hands the 32-bit pixels as longs.
    const size_t count = static_cast<size_t>(image->width) * image->height;
    cursor.pixels.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        cursor.pixels.push_back(static_cast<uint32_t>(image->pixels[i]));
    }
    XFree(image);
    // A cursor of the sizes the stand-in refuses keeps the last one.
    ShowSystemCursor(std::move(cursor));
}

}  // namespace

BackEnd& PointerBackEnd()
{
    return ThePointer();
}

void PointerMayHaveMoved()
{
    TheReading().Moved();
}

}  // namespace platform::x11shared
