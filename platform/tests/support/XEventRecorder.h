#pragma once

// A small X client of the test's own: a window at the top left of the
// screen that has the input focus and records the pointer and key events it
// receives, keys as the client's own Xlib translates them.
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

    explicit XEventRecorder(const std::string& displayName) : mDisplay(XOpenDisplay(displayName.c_str()))
    {
        if (!mDisplay) {
            return;
        }
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                                PointerMotionMask | StructureNotifyMask;
        mWindow = XCreateWindow(mDisplay, DefaultRootWindow(mDisplay), 0, 0, kWidth, kHeight, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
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
        XSync(mDisplay, False);
        while (XPending(mDisplay) > 0) {
            XEvent event;
            XNextEvent(mDisplay, &event);
            Note(event, events);
        }
        return events;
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
    bool AnyKeyDown()
    {
        char keys[32] = {};
        XQueryKeymap(mDisplay, keys);
        for (char byte : keys) {
            if (byte != 0) {
                return true;
            }
        }
        return false;
    }

private:
    void Note(XEvent& event, std::vector<RecordedEvent>& events)
    {
        switch (event.type) {
        case MappingNotify:
            XRefreshKeyboardMapping(&event.xmapping);
            break;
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
