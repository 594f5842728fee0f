// The top-level windows of the shared X display behind the window-server
// stand-in: the clients a window manager lists in
// _NET_CLIENT_LIST_STACKING, else the root's children, bottom to top, each
// with its place in global coordinates, its name (_NET_WM_NAME, else
// WM_NAME), its process (_NET_WM_PID) and whether it is shown. A burst of
// structure and property events is read again once and announced once.
// Threads: the back-end calls, on the pump thread.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corefoundation/CFString.h"
#include "SharedDisplayX11.h"
#include "WindowProperties.h"
#include "coregraphics/WindowServer.h"

namespace platform::x11shared {

namespace {

// Connections of the windows' processes: this base plus the process id;
// windows without a process share the base.
constexpr CGSConnectionID kProcessConnections = 0x100000;

struct WindowState {
    std::optional<std::string> name;
    CGRect bounds{};
    int32_t order = 0;
    pid_t pid = 0;
    bool shown = false;

    bool operator==(const WindowState& other) const
    {
        return name == other.name && bounds.origin.x == other.bounds.origin.x &&
               bounds.origin.y == other.bounds.origin.y && bounds.size.width == other.bounds.size.width &&
               bounds.size.height == other.bounds.size.height && order == other.order && pid == other.pid &&
               shown == other.shown;
    }
};

class Windows final : public BackEnd {
public:
    void Attach(Display* display) override;
    void Handle(Display* display, XEvent& event) override;
    void Drained(Display* display) override;
    void Detach(Display*, bool) override {}
    void Stopped() override;

private:
    std::vector<Window> ListWindows(Display* display) const;
    std::optional<WindowState> ReadWindow(Display* display, Window window) const;
    std::optional<std::string> ReadName(Display* display, Window window) const;
    pid_t ReadPid(Display* display, Window window) const;
    void Refresh(Display* display);

    Window mRoot = 0;
    Atom mClientList = 0;
    Atom mNetName = 0;
    Atom mUtf8 = 0;
    Atom mPid = 0;
    bool mDirty = false;
    std::map<CGSWindowID, WindowState> mKnown;
};

Windows& TheWindows()
{
    static Windows& windows = *new Windows;
    return windows;
}

// A window property of 8-, 16- or 32-bit items of the type, at most bytes
// long; an empty one when the window has none of that type.
x11::WindowProperty ReadProperty(Display* display, Window window, Atom name, Atom type, long bytes)
{
    x11::WindowProperty property;
    int format = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, (bytes + 3) / 4, False, type, &property.type, &format,
                           &property.items, &after, &data) != Success) {
        return {};
    }
    if (data && (format == 8 || format == 16 || format == 32)) {
        // Xlib hands 32-bit items as longs.
        const size_t itemBytes = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
        property.format = format;
        property.bytes.assign(data, data + property.items * itemBytes);
    } else {
        property = {};
    }
    if (data) {
        XFree(data);
    }
    return property;
}

void Windows::Attach(Display* display)
{
    mRoot = DefaultRootWindow(display);
    mClientList = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    mNetName = XInternAtom(display, "_NET_WM_NAME", False);
    mUtf8 = XInternAtom(display, "UTF8_STRING", False);
    mPid = XInternAtom(display, "_NET_WM_PID", False);
    AddInputMask(display, mRoot, SubstructureNotifyMask | PropertyChangeMask);
    Refresh(display);
}

void Windows::Handle(Display*, XEvent& event)
{
    switch (event.type) {
    case CreateNotify:
    case DestroyNotify:
    case MapNotify:
    case UnmapNotify:
    case ConfigureNotify:
    case ReparentNotify:
    case CirculateNotify:
    case GravityNotify:
        mDirty = true;
        break;
    case PropertyNotify:
        if (event.xproperty.window == mRoot ? event.xproperty.atom == mClientList
                                            : (event.xproperty.atom == mNetName || event.xproperty.atom == XA_WM_NAME ||
                                               event.xproperty.atom == mPid)) {
            mDirty = true;
        }
        break;
    default:
        break;
    }
}

void Windows::Drained(Display* display)
{
    if (mDirty) {
        Refresh(display);
    }
}

void Windows::Stopped()
{
    for (const auto& entry : mKnown) {
        RemoveWindow(entry.first);
    }
    if (!mKnown.empty()) {
        AnnounceWindowChanges();
    }
    mKnown.clear();
    mDirty = false;
}

// Bottom to top: the window manager's clients, else the root's children.
std::vector<Window> Windows::ListWindows(Display* display) const
{
    std::vector<Window> windows;
    if (const auto clients =
            x11::ClientListOf(ReadProperty(display, mRoot, mClientList, XA_WINDOW, x11::kMaxListedWindows * 4),
                              XA_WINDOW)) {
        windows.assign(clients->begin(), clients->end());
        return windows;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, mRoot, &root, &parent, &children, &count) != 0 && children) {
        windows.assign(children, children + std::min<size_t>(count, x11::kMaxListedWindows));
    }
    if (children) {
        XFree(children);
    }
    return windows;
}

std::optional<std::string> Windows::ReadName(Display* display, Window window) const
{
    if (auto name = x11::NetWindowNameOf(ReadProperty(display, window, mNetName, mUtf8, x11::kMaxWindowNameBytes),
                                         mUtf8)) {
        return name;
    }
    XTextProperty text{};
    if (XGetWMName(display, window, &text) == 0 || !text.value) {
        return std::nullopt;
    }
    std::optional<std::string> name;
    char** list = nullptr;
    int count = 0;
    if (text.nitems <= static_cast<unsigned long>(x11::kMaxWindowNameBytes) &&
        Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && list && count > 0) {
        name = list[0];
    }
    if (list) {
        XFreeStringList(list);
    }
    XFree(text.value);
    return name;
}

pid_t Windows::ReadPid(Display* display, Window window) const
{
    return x11::WindowProcessOf(ReadProperty(display, window, mPid, XA_CARDINAL, 4), XA_CARDINAL);
}

std::optional<WindowState> Windows::ReadWindow(Display* display, Window window) const
{
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.c_class != InputOutput) {
        return std::nullopt;
    }
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    if (XTranslateCoordinates(display, window, mRoot, 0, 0, &rootX, &rootY, &child) == 0) {
        return std::nullopt;
    }
    int originX = 0;
    int originY = 0;
    MainDisplayRootOrigin(originX, originY);
    // What the window covers on the screen: its inside and its border.
    const int border = attributes.border_width;
    WindowState state;
    state.name = ReadName(display, window);
    state.bounds = CGRect{CGPoint{static_cast<CGFloat>(rootX - border - originX),
                                  static_cast<CGFloat>(rootY - border - originY)},
                          CGSize{static_cast<CGFloat>(attributes.width + 2 * border),
                                 static_cast<CGFloat>(attributes.height + 2 * border)}};
    state.pid = ReadPid(display, window);
    state.shown = attributes.map_state == IsViewable;
    return state;
}

void Windows::Refresh(Display* display)
{
    mDirty = false;
    std::map<CGSWindowID, WindowState> now;
    int32_t order = 0;
    for (const Window window : ListWindows(display)) {
        std::optional<WindowState> state = ReadWindow(display, window);
        if (!state) {
            continue;
        }
        const auto id = static_cast<CGSWindowID>(window);
        if (mKnown.count(id) == 0) {
            // its name may change later
            AddInputMask(display, window, PropertyChangeMask);
        }
        state->order = ++order;
        now[id] = *state;
    }
    bool changed = false;
    for (const auto& entry : mKnown) {
        if (now.count(entry.first) == 0) {
            RemoveWindow(entry.first);
            changed = true;
        }
    }
    for (const auto& [id, state] : now) {
        const auto known = mKnown.find(id);
        if (known != mKnown.end() && known->second == state) {
            continue;
        }
        changed = true;
        SetWindow(id, state.name ? std::optional<std::u16string>(*CFStringCreateWithUTF8(*state.name)) : std::nullopt);
        SetWindowBounds(id, state.bounds);
        SetWindowOrder(id, state.order);
        const CGSConnectionID owner = kProcessConnections + state.pid;
        SetConnectionProcess(owner, state.pid);
        SetWindowOwner(id, owner);
        SetWindowShown(id, state.shown);
    }
    mKnown = std::move(now);
    if (changed) {
        AnnounceWindowChanges();
    }
}

}  // namespace

BackEnd& WindowBackEnd()
{
    return TheWindows();
}

}  // namespace platform::x11shared
