#pragma once

// A small X client of the test's own: a window at the top left of the
// screen (400 x 300, or the size given) that has the input focus and records
// the pointer and key events it receives, keys as the client's own Xlib
// translates them.
// One thread: the test's.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <ostream>
#include <string>
#include <vector>

namespace platform::test {

struct RecordedEvent {
    enum Kind { Motion, ButtonDown, ButtonUp, KeyDown, KeyUp };
    Kind kind;
    int x = 0;  // root coordinates of a motion
    int y = 0;
    unsigned button = 0;
    unsigned long keysym = 0;  // what XLookupString gives for the key
    bool operator==(const RecordedEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const RecordedEvent& e)
{
    static const char* const kNames[] = {"motion", "button-down", "button-up", "key-down", "key-up"};
    return os << kNames[e.kind] << "(" << e.x << "," << e.y << " button " << e.button << " keysym 0x" << std::hex
              << e.keysym << std::dec << ")";
}

class XEventRecorder {
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 300;

    explicit XEventRecorder(const std::string& displayName, int width = kWidth, int height = kHeight)
        : mDisplay(XOpenDisplay(displayName.c_str()))
    {
        if (!mDisplay) {
            return;
        }
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                                PointerMotionMask | StructureNotifyMask;
        mWindow = XCreateWindow(mDisplay, DefaultRootWindow(mDisplay), 0, 0, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(mDisplay, mWindow);
        XEvent event;
        do {
            XWindowEvent(mDisplay, mWindow, StructureNotifyMask, &event);
        } while (event.type != MapNotify);
        XSetInputFocus(mDisplay, mWindow, RevertToPointerRoot, CurrentTime);
        XSync(mDisplay, True);
    }
    ~XEventRecorder()
    {
        if (mDisplay) {
            XCloseDisplay(mDisplay);
        }
    }
    XEventRecorder(const XEventRecorder&) = delete;
    XEventRecorder& operator=(const XEventRecorder&) = delete;

    bool Ready() const { return mDisplay && mWindow; }
    ::Display* Connection() const { return mDisplay; }

    // The events that reached the window since the last call: everything
    // the server made before this call's round trip.
    std::vector<RecordedEvent> Take()
    {
        std::vector<RecordedEvent> events;
        ForEachEvent([&](XEvent& event) { Note(event, events); });
        return events;
    }
    // The same as Xlib has them, each in turn as it is read, the keymap's
    // change notices taken in: a key is looked up with the map as it was
    // when the event came.
    template <class Look>
    void ForEachEvent(Look look)
    {
        XSync(mDisplay, False);
        while (XPending(mDisplay) > 0) {
            XEvent event;
            XNextEvent(mDisplay, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
            } else {
                look(event);
            }
        }
    }

    // Only the key presses, as keysyms.
    std::vector<unsigned long> TakeTypedKeysyms()
    {
        std::vector<unsigned long> typed;
        for (const RecordedEvent& e : Take()) {
            if (e.kind == RecordedEvent::KeyDown) {
                typed.push_back(e.keysym);
            }
        }
        return typed;
    }

    // Whether any key is down on the server.
    bool AnyKeyDown() { return !KeysDown().empty(); }
    // The key codes down on the server.
    std::vector<int> KeysDown()
    {
        char keys[32] = {};
        XQueryKeymap(mDisplay, keys);
        std::vector<int> down;
        for (int code = 0; code < 256; ++code) {
            if (keys[code / 8] & (1 << (code % 8))) {
                down.push_back(code);
            }
        }
        return down;
    }

private:
    void Note(XEvent& event, std::vector<RecordedEvent>& events)
    {
        switch (event.type) {
        case MotionNotify:
            events.push_back({RecordedEvent::Motion, event.xmotion.x_root, event.xmotion.y_root});
            break;
        case ButtonPress:
        case ButtonRelease:
            events.push_back({event.type == ButtonPress ? RecordedEvent::ButtonDown : RecordedEvent::ButtonUp, 0, 0,
                              event.xbutton.button});
            break;
        case KeyPress:
        case KeyRelease: {
            char text[16];
            KeySym keysym = NoSymbol;
            XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
            events.push_back(
                {event.type == KeyPress ? RecordedEvent::KeyDown : RecordedEvent::KeyUp, 0, 0, 0, keysym});
            break;
        }
        default:
            break;
        }
    }

    ::Display* mDisplay = nullptr;
    Window mWindow = 0;
};

}  // namespace platform::test
