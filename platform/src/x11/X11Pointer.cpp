// The pointer of the shared X display behind the input stand-in's pointer
// reading (XQueryPointer) and the system cursor (the XFixes cursor image,
// read again at each cursor notice).
// Threads: the back-end calls on the pump thread; the pointer source on
// any thread through the connection lock.

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "coregraphics/InputSink.h"
#include "SharedDisplayX11.h"
#include "SystemCursor.h"

namespace platform::x11shared {

namespace {

class Pointer final : public BackEnd {
public:
    void Attach(Display* display) override;
    void Handle(Display* display, XEvent& event) override;
    void Detach(Display*, bool) override {}
    void Stopped() override;

private:
    void ShowCursor(Display* display);

    bool mFixes = false;
    int mFixesEvent = 0;
};

Pointer& ThePointer()
{
    static Pointer& pointer = *new Pointer;
    return pointer;
}

bool PointerOfSharedDisplay(CGPoint* position)
{
    bool read = false;
    WithDisplay([&](Display* display) {
        Window root = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        int x = 0;
        int y = 0;
        unsigned int mask = 0;
        // false also while the pointer is on another screen of the display
        if (XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask) == True) {
            int originX = 0;
            int originY = 0;
            MainDisplayRootOrigin(originX, originY);
            *position = CGPoint{static_cast<CGFloat>(rootX - originX), static_cast<CGFloat>(rootY - originY)};
            read = true;
        }
    });
    return read;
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
    SetPointerSource(&PointerOfSharedDisplay);
}

void Pointer::Handle(Display* display, XEvent& event)
{
    if (mFixes && event.type == mFixesEvent + XFixesCursorNotify) {
        ShowCursor(display);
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

}  // namespace platform::x11shared
