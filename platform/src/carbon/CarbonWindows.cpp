#include "CarbonWindows.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "corefoundation/CFRecord.h"
#include "x11/X11Display.h"

namespace platform {

struct OpaqueWindowPtr {
    uint64_t number = 0;
    EventTargetRef target = EventTargetRef::application;
    Rect content{};
    std::string title;
    bool visible = false;
    x11::WindowId xid = 0;
    std::vector<uint32_t> frame;
    int frameWidth = 0;
    int frameHeight = 0;
    uint64_t frames = 0;
};

namespace {

struct Windows {
    std::mutex lock;
    std::map<WindowRef, std::unique_ptr<OpaqueWindowPtr>> windows;
    std::map<x11::WindowId, WindowRef> byXid;
    uint64_t nextNumber = 1;
    WindowRef focus = nullptr;
    ThemeCursor cursor = 0;
    OSStatus createError = noErr;
    std::optional<std::string> displayName;
    std::atomic<int64_t> cocoaWindows{0};
    WindowFrameObserver frameObserver;
};

Windows& TheWindows()
{
    static Windows& windows = *new Windows;
    return windows;
}

OpaqueWindowPtr* Find(Windows& windows, WindowRef window)
{
    auto it = windows.windows.find(window);
    return it == windows.windows.end() ? nullptr : it->second.get();
}

OpaqueWindowPtr* FindNumber(Windows& windows, uint64_t number)
{
    for (auto& [ref, window] : windows.windows) {
        if (window->number == number) {
            return window.get();
        }
    }
    return nullptr;
}

Event EventFor(WindowRef window, EventTargetRef target, uint32_t eventClass, uint32_t kind)
{
    Event event(eventClass, kind);
    event.target = target;
    const EventParamName name = eventClass == kEventClassWindow ? kEventParamDirectObject : kEventParamWindowRef;
    SetEventParameter(event, name, typeWindowRef, sizeof(window), &window);
    return event;
}

void Post(WindowRef window, uint32_t eventClass, uint32_t kind, Event (*fill)(Event, const void*), const void* data)
{
    EventTargetRef target;
    {
        Windows& windows = TheWindows();
        std::lock_guard<std::mutex> guard(windows.lock);
        OpaqueWindowPtr* record = Find(windows, window);
        if (!record) {
            return;
        }
        target = record->target;
    }
    EventQueue::Main().PostEventToQueue(fill(EventFor(window, target, eventClass, kind), data));
}

struct MouseData {
    Point location;
    uint16_t button;
    uint16_t axis;
    int32_t delta;
};

Event FillMouse(Event event, const void* data)
{
    const auto& mouse = *static_cast<const MouseData*>(data);
    SetEventParameter(event, kEventParamMouseLocation, typeQDPoint, sizeof(mouse.location), &mouse.location);
    SetEventParameter(event, kEventParamMouseButton, typeMouseButton, sizeof(mouse.button), &mouse.button);
    if (event.eventKind == kEventMouseWheelMoved) {
        SetEventParameter(event, kEventParamMouseWheelAxis, typeMouseWheelAxis, sizeof(mouse.axis), &mouse.axis);
        SetEventParameter(event, kEventParamMouseWheelDelta, typeSInt32, sizeof(mouse.delta), &mouse.delta);
    }
    return event;
}

struct KeyData {
    uint32_t code;
    uint32_t modifiers;
};

Event FillKey(Event event, const void* data)
{
    const auto& key = *static_cast<const KeyData*>(data);
    SetEventParameter(event, kEventParamKeyCode, typeUInt32, sizeof(key.code), &key.code);
    SetEventParameter(event, kEventParamKeyModifiers, typeUInt32, sizeof(key.modifiers), &key.modifiers);
    return event;
}

Event FillNothing(Event event, const void*) { return event; }

int16_t Clamp16(int value) { return static_cast<int16_t>(std::clamp(value, -32768, 32767)); }

void MoveContentTo(Rect& content, int left, int top)
{
    const int width = content.right - content.left;
    const int height = content.bottom - content.top;
    content = Rect{Clamp16(top), Clamp16(left), Clamp16(top + height), Clamp16(left + width)};
}

// The last handler of every window: a close request closes the window, a
// size change is taken as it is.
OSStatus StandardWindowHandler(EventRef event, uint64_t number)
{
    if (GetEventClass(event) != kEventClassWindow) {
        return eventNotHandledErr;
    }
    if (GetEventKind(event) == kEventWindowBoundsChanging) {
        return noErr;
    }
    if (GetEventKind(event) != kEventWindowClose) {
        return eventNotHandledErr;
    }
    WindowRef window = nullptr;
    {
        Windows& windows = TheWindows();
        std::lock_guard<std::mutex> guard(windows.lock);
        if (OpaqueWindowPtr* record = FindNumber(windows, number)) {
            window = record;
        }
    }
    if (window) {
        DisposeWindow(window);
    }
    return noErr;
}

void OnDisplayInput(const x11::Input& input)
{
    Windows& windows = TheWindows();
    WindowRef window = nullptr;
    {
        std::lock_guard<std::mutex> guard(windows.lock);
        auto it = windows.byXid.find(input.window);
        if (it == windows.byXid.end()) {
            return;
        }
        window = it->second;
        OpaqueWindowPtr& record = *window;
        switch (input.kind) {
        case x11::Input::Configured: {
            const Rect old = record.content;
            record.content = Rect{Clamp16(input.y), Clamp16(input.x), Clamp16(input.y + input.height),
                                  Clamp16(input.x + input.width)};
            if (old.right - old.left == record.content.right - record.content.left &&
                old.bottom - old.top == record.content.bottom - record.content.top) {
                return;
            }
            break;
        }
        case x11::Input::Exposed:
            if (!record.frame.empty()) {
                x11::Put(record.xid, record.frame.data(), record.frameWidth, record.frameHeight);
            }
            break;
        case x11::Input::Mapped:
            if (windows.focus == window) {
                x11::Focus(record.xid);
            }
            return;
        case x11::Input::ButtonDown:
        case x11::Input::ButtonUp:
        case x11::Input::Wheel:
        case x11::Input::Moved:
        case x11::Input::Dragged:
            // where the window is at the event: a manager that moves its
            // frame need not say so to the window
            MoveContentTo(record.content, input.x - input.windowX, input.y - input.windowY);
            break;
        default:
            break;
        }
    }
    const Point location{Clamp16(input.y), Clamp16(input.x)};
    switch (input.kind) {
    case x11::Input::CloseRequested:
        PostWindowEvent(window, kEventWindowClose);
        break;
    case x11::Input::Configured:
        PostWindowEvent(window, kEventWindowBoundsChanging);
        break;
    case x11::Input::Exposed:
        PostWindowEvent(window, kEventWindowDrawContent);
        break;
    case x11::Input::ButtonDown:
    case x11::Input::ButtonUp:
        PostMouseEvent(window, input.kind == x11::Input::ButtonDown ? kEventMouseDown : kEventMouseUp, location,
                       input.button);
        break;
    case x11::Input::Wheel:
        PostMouseEvent(window, kEventMouseWheelMoved, location, 0, kEventMouseWheelAxisY, input.wheelDelta);
        break;
    case x11::Input::Moved:
    case x11::Input::Dragged:
        PostMouseEvent(window, input.kind == x11::Input::Moved ? kEventMouseMoved : kEventMouseDragged, location, 0);
        break;
    case x11::Input::KeyDown:
        PostKeyEvent(window, kEventRawKeyDown, input.keyCode, input.modifiers);
        break;
    case x11::Input::KeyUp:
        PostKeyEvent(window, kEventRawKeyUp, input.keyCode, input.modifiers);
        break;
    case x11::Input::KeyRepeat:
        PostKeyEvent(window, kEventRawKeyRepeat, input.keyCode, input.modifiers);
        break;
    default:
        break;
    }
}

// Opens the chosen display when windows are to be on one; called with no
// window open or with the display already open.
void OpenDisplay(Windows& windows)
{
    if (!windows.displayName) {
        const char* name = std::getenv("DISPLAY");
        windows.displayName = name ? name : "";
    }
    x11::Open(*windows.displayName, &OnDisplayInput);
}

}  // namespace

OSStatus CreateNewWindow(WindowClass, WindowAttributes attributes, const Rect* contentBounds, WindowRef* outWindow)
{
    if (!outWindow) {
        return paramErr;
    }
    *outWindow = nullptr;
    Windows& windows = TheWindows();
    std::unique_lock<std::mutex> lock(windows.lock);
    if (windows.createError != noErr) {
        return windows.createError;
    }
    if (!contentBounds || contentBounds->right <= contentBounds->left || contentBounds->bottom <= contentBounds->top) {
        return paramErr;
    }
    auto record = std::make_unique<OpaqueWindowPtr>();
    record->number = windows.nextNumber++;
    record->content = *contentBounds;
    const bool standard = attributes & kWindowStandardHandlerAttribute;
    record->target = NewEventTarget(record->number, standard ? &StandardWindowHandler : nullptr);
    OpenDisplay(windows);
    if (x11::IsOpen()) {
        record->xid = x11::CreateWindow(contentBounds->left, contentBounds->top,
                                        contentBounds->right - contentBounds->left,
                                        contentBounds->bottom - contentBounds->top);
    }
    WindowRef window = record.get();
    if (record->xid) {
        windows.byXid[record->xid] = window;
    }
    windows.windows.emplace(window, std::move(record));
    *outWindow = window;
    return noErr;
}

void DisposeWindow(WindowRef window)
{
    Windows& windows = TheWindows();
    std::unique_ptr<OpaqueWindowPtr> record;
    {
        std::lock_guard<std::mutex> guard(windows.lock);
        auto it = windows.windows.find(window);
        if (it == windows.windows.end()) {
            return;
        }
        record = std::move(it->second);
        windows.windows.erase(it);
        windows.byXid.erase(record->xid);
        if (windows.focus == window) {
            windows.focus = nullptr;
        }
    }
    DisposeEventTarget(record->target);
    x11::DestroyWindow(record->xid);
}

void ShowWindow(WindowRef window)
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    if (OpaqueWindowPtr* record = Find(windows, window)) {
        record->visible = true;
        x11::Map(record->xid);
    }
}

void HideWindow(WindowRef window)
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    if (OpaqueWindowPtr* record = Find(windows, window)) {
        record->visible = false;
        x11::Unmap(record->xid);
    }
}

void SelectWindow(WindowRef window)
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    if (OpaqueWindowPtr* record = Find(windows, window)) {
        windows.focus = window;
        // A window that is not mapped yet takes the focus when it is.
        if (record->visible) {
            x11::Focus(record->xid);
        }
    }
}

OSStatus SetWindowTitleWithCFString(WindowRef window, ::CFStringRef title)
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    OpaqueWindowPtr* record = Find(windows, window);
    if (!record) {
        return errInvalidWindowRef;
    }
    record->title = title ? title->text : "";
    x11::SetName(record->xid, record->title);
    return noErr;
}

OSStatus GetWindowBounds(WindowRef window, WindowRegionCode region, Rect* bounds)
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    OpaqueWindowPtr* record = Find(windows, window);
    if (!record) {
        return errInvalidWindowRef;
    }
    if (!bounds || (region != kWindowContentRgn && region != kWindowStructureRgn)) {
        return paramErr;
    }
    *bounds = record->content;
    if (region == kWindowStructureRgn) {
        bounds->top = static_cast<int16_t>(bounds->top - kWindowTitleBarHeight);
    }
    return noErr;
}

void SizeWindow(WindowRef window, int16_t width, int16_t height, bool)
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    OpaqueWindowPtr* record = Find(windows, window);
    if (!record || width <= 0 || height <= 0) {
        return;
    }
    record->content.right = Clamp16(record->content.left + width);
    record->content.bottom = Clamp16(record->content.top + height);
    x11::Resize(record->xid, width, height);
}

CGrafPtr GetWindowPort(WindowRef window)
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    OpaqueWindowPtr* record = Find(windows, window);
    return record ? reinterpret_cast<CGrafPtr>(static_cast<uintptr_t>(record->number)) : nullptr;
}

WindowRef GetUserFocusWindow()
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    return windows.focus;
}

OSStatus SetThemeCursor(ThemeCursor cursor)
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    windows.cursor = cursor;
    return noErr;
}

EventTargetRef GetWindowEventTarget(WindowRef window)
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    OpaqueWindowPtr* record = Find(windows, window);
    return record ? record->target : EventTargetRef::application;
}

NSWindow* NSWindow::alloc()
{
    TheWindows().cocoaWindows.fetch_add(1);
    return new NSWindow;
}

NSWindow* NSWindow::initWithWindowRef(WindowRef window)
{
    mWindow = window;
    return this;
}

void NSWindow::makeKeyAndOrderFront(void*)
{
    ShowWindow(mWindow);
    SelectWindow(mWindow);
}

void NSWindow::setTitle(::CFStringRef title) { SetWindowTitleWithCFString(mWindow, title); }

void NSWindow::close()
{
    HideWindow(mWindow);
    TheWindows().cocoaWindows.fetch_sub(1);
    delete this;
}

uint64_t WindowNumberOfPort(CGrafPtr port) { return reinterpret_cast<uintptr_t>(port); }

bool WindowContentSize(uint64_t number, int* width, int* height)
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    OpaqueWindowPtr* record = FindNumber(windows, number);
    if (!record) {
        return false;
    }
    *width = record->content.right - record->content.left;
    *height = record->content.bottom - record->content.top;
    return true;
}

void PresentWindowFrame(uint64_t number, std::vector<uint32_t> pixels, int width, int height)
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    OpaqueWindowPtr* record = FindNumber(windows, number);
    if (!record) {
        return;
    }
    record->frame = std::move(pixels);
    record->frameWidth = width;
    record->frameHeight = height;
    ++record->frames;
    if (record->visible) {
        x11::Put(record->xid, record->frame.data(), width, height);
    }
    if (windows.frameObserver) {
        windows.frameObserver(record, record->frame, width, height);
    }
}

void SetWindowFrameObserver(WindowFrameObserver observer)
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    windows.frameObserver = std::move(observer);
}

void UseWindowDisplay(const std::string& displayName)
{
    Windows& windows = TheWindows();
    bool close = false;
    {
        std::lock_guard<std::mutex> guard(windows.lock);
        // the display already in use stays open: the application
        // framework's window front may be drawing on it
        close = windows.windows.empty() && x11::OpenDisplayName() != displayName;
        windows.displayName = displayName;
    }
    // The pump may be waiting for the lock: it is stopped without it.
    if (close) {
        x11::Close();
    }
}

bool WindowsOnDisplay()
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    OpenDisplay(windows);
    return x11::IsOpen();
}

unsigned long WindowXID(WindowRef window)
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    OpaqueWindowPtr* record = Find(windows, window);
    return record ? record->xid : 0;
}

void SetCreateNewWindowFails(OSStatus error)
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    windows.createError = error;
}

std::string WindowTitle(WindowRef window)
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    OpaqueWindowPtr* record = Find(windows, window);
    return record ? record->title : std::string();
}

bool WindowVisible(WindowRef window)
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    OpaqueWindowPtr* record = Find(windows, window);
    return record && record->visible;
}

ThemeCursor CurrentThemeCursor()
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    return windows.cursor;
}

size_t LiveWindows()
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    return windows.windows.size();
}

size_t LiveCocoaWindows() { return static_cast<size_t>(TheWindows().cocoaWindows.load()); }

std::vector<uint32_t> LastWindowFrame(WindowRef window, int* width, int* height)
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    OpaqueWindowPtr* record = Find(windows, window);
    *width = record ? record->frameWidth : 0;
    *height = record ? record->frameHeight : 0;
    return record ? record->frame : std::vector<uint32_t>();
}

uint64_t WindowFrameCount(WindowRef window)
{
    Windows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    OpaqueWindowPtr* record = Find(windows, window);
    return record ? record->frames : 0;
}

void PostWindowEvent(WindowRef window, uint32_t kind)
{
    Post(window, kEventClassWindow, kind, &FillNothing, nullptr);
}

void PostMouseEvent(WindowRef window, uint32_t kind, Point globalLocation, uint16_t button, uint16_t wheelAxis,
                    int32_t wheelDelta)
{
    const MouseData data{globalLocation, button, wheelAxis, wheelDelta};
    Post(window, kEventClassMouse, kind, &FillMouse, &data);
}

void PostKeyEvent(WindowRef window, uint32_t kind, uint32_t keyCode, uint32_t modifiers)
{
    const KeyData data{keyCode, modifiers};
    Post(window, kEventClassKeyboard, kind, &FillKey, &data);
}

void ResetWindows()
{
    Windows& windows = TheWindows();
    std::vector<WindowRef> open;
    {
        std::lock_guard<std::mutex> guard(windows.lock);
        for (auto& [ref, record] : windows.windows) {
            open.push_back(ref);
        }
    }
    for (WindowRef window : open) {
        DisposeWindow(window);
    }
    x11::Close();
    std::lock_guard<std::mutex> guard(windows.lock);
    windows.focus = nullptr;
    windows.cursor = 0;
    windows.createError = noErr;
    windows.displayName.reset();
    windows.frameObserver = nullptr;
}

}  // namespace platform
