#include "WindowEventsDispatcher.h"

#include <array>

#include "carbon/CarbonWindows.h"
#include "FullLog.h"
#include "coregraphics/InputSink.h"
#include "Window.h"
#include "remote_control/InputEvents.h"

namespace gl {

namespace {

using platform::EventTypeSpec;

constexpr std::array<EventTypeSpec, 8> kWindowEvents{{
    {platform::kEventClassWindow, platform::kEventWindowClose},
    {platform::kEventClassWindow, platform::kEventWindowBoundsChanging},
    {platform::kEventClassWindow, platform::kEventWindowDrawContent},
    {platform::kEventClassMouse, platform::kEventMouseUp},
    {platform::kEventClassMouse, platform::kEventMouseDown},
    {platform::kEventClassMouse, platform::kEventMouseDragged},
    {platform::kEventClassMouse, platform::kEventMouseWheelMoved},
    {platform::kEventClassMouse, platform::kEventMouseMoved},
}};

constexpr std::array<EventTypeSpec, 3> kKeyboardEvents{{
    {platform::kEventClassKeyboard, platform::kEventRawKeyDown},
    {platform::kEventClassKeyboard, platform::kEventRawKeyUp},
    {platform::kEventClassKeyboard, platform::kEventRawKeyRepeat},
}};

// The platform's buttons 1, 2 (secondary) and 3 (middle) as the remote
// buttons 1, 3 and 2.
int ButtonFlags(uint16_t button, bool down)
{
    namespace InputEvents = service_layer::InputEvents;
    switch (button) {
    case 1:
        return down ? InputEvents::rfbButton1MaskDown : InputEvents::rfbButton1MaskUp;
    case 2:
        return down ? InputEvents::rfbButton3MaskDown : InputEvents::rfbButton3MaskUp;
    case 3:
        return down ? InputEvents::rfbButton2MaskDown : InputEvents::rfbButton2MaskUp;
    default:
        return 0;
    }
}

template <class T>
bool Read(platform::EventRef event, platform::EventParamName name, platform::EventParamType type, T& value)
{
    return platform::GetEventParameter(event, name, type, nullptr, sizeof(value), nullptr, &value) == platform::noErr;
}

void LogUnknown()
{
    hx::FullLog(hx::LogError) << "Unknown Event inside WindowEventDispatcher";
}

}  // namespace

void WindowEventsDispatcher::AddWindow(Window* window)
{
    const platform::EventTargetRef target = platform::GetWindowEventTarget(window->GetWindowRef());
    platform::InstallEventHandler(target, &WindowEventCallback, kWindowEvents.size(), kWindowEvents.data(), this,
                                  nullptr);
    platform::InstallEventHandler(target, &WindowKeyboardEventCallback, kKeyboardEvents.size(),
                                  kKeyboardEvents.data(), window, nullptr);
    mWindows[reinterpret_cast<uintptr_t>(window->GetWindowRef())] = window;
}

void WindowEventsDispatcher::DelWindow(Window* window)
{
    mWindows.erase(reinterpret_cast<uintptr_t>(window->GetWindowRef()));
}

Window* WindowEventsDispatcher::Lookup(platform::EventRef event, platform::EventParamName name) const
{
    platform::WindowRef ref = nullptr;
    if (!Read(event, name, platform::typeWindowRef, ref)) {
        return nullptr;
    }
    auto it = mWindows.find(reinterpret_cast<uintptr_t>(ref));
    if (it == mWindows.end()) {
        hx::FullLog(hx::LogError) << "could not retrieve Window for a Window Event (Result " << 0 << ")";
        return nullptr;
    }
    return it->second;
}

bool WindowEventsDispatcher::WindowEvent(platform::EventRef event)
{
    const uint32_t eventClass = platform::GetEventClass(event);
    const uint32_t kind = platform::GetEventKind(event);
    if (eventClass == platform::kEventClassWindow) {
        Window* window = Lookup(event, platform::kEventParamDirectObject);
        if (!window) {
            return false;
        }
        switch (kind) {
        case platform::kEventWindowClose:
            return window->OnClose();
        case platform::kEventWindowBoundsChanging:
            return window->OnResize();
        case platform::kEventWindowDrawContent:
            return window->OnDrawContent();
        default:
            break;
        }
    } else if (eventClass == platform::kEventClassMouse) {
        Window* window = Lookup(event, platform::kEventParamWindowRef);
        if (!window) {
            return false;
        }
        return MouseEvent(event, *window);
    }
    LogUnknown();
    return false;
}

bool WindowEventsDispatcher::MouseEvent(platform::EventRef event, Window& window)
{
    platform::Point location{0, 0};
    uint16_t button = 0;
    platform::Rect content{};
    Read(event, platform::kEventParamMouseLocation, platform::typeQDPoint, location);
    platform::GetWindowBounds(window.GetWindowRef(), platform::kWindowContentRgn, &content);
    Read(event, platform::kEventParamMouseButton, platform::typeMouseButton, button);
    const hx::Point point(location.h - content.left, location.v - content.top);
    switch (platform::GetEventKind(event)) {
    case platform::kEventMouseUp:
        return window.OnMouseButtonChange(point, ButtonFlags(button, false));
    case platform::kEventMouseDown:
        return window.OnMouseButtonChange(point, ButtonFlags(button, true));
    case platform::kEventMouseDragged:
        return window.OnMouseDrag(point);
    case platform::kEventMouseWheelMoved: {
        uint16_t axis = 0;
        int32_t delta = 0;
        Read(event, platform::kEventParamMouseWheelAxis, platform::typeMouseWheelAxis, axis);
        Read(event, platform::kEventParamMouseWheelDelta, platform::typeSInt32, delta);
        return window.OnMouseWheel(axis, delta, point);
    }
    case platform::kEventMouseMoved:
        return window.OnMouseMoved(point);
    default:
        LogUnknown();
        return false;
    }
}

bool WindowEventsDispatcher::WindowKeyboardEvent(platform::EventRef event, Window* window)
{
    uint32_t modifiers = platform::GetCurrentKeyModifiers();
    uint32_t key = 0;
    Read(event, platform::kEventParamKeyCode, platform::typeUInt32, key);
    Read(event, platform::kEventParamKeyModifiers, platform::typeUInt32, modifiers);
    switch (platform::GetEventKind(event)) {
    case platform::kEventRawKeyDown:
        return window->OnKeyDown(key, modifiers);
    case platform::kEventRawKeyUp:
        return window->OnKeyUp(key, modifiers);
    case platform::kEventRawKeyRepeat:
        return window->OnKeyRepeat(key, modifiers);
    default:
        hx::FullLog(hx::LogError) << "Unkown Event inside WindowEventDispatcher/Keyboard";
        return false;
    }
}

platform::OSStatus WindowEventCallback(platform::EventHandlerCallRef call, platform::EventRef event, void* dispatcher)
{
    if (static_cast<WindowEventsDispatcher*>(dispatcher)->WindowEvent(event)) {
        return platform::noErr;
    }
    return platform::CallNextEventHandler(call, event);
}

platform::OSStatus WindowKeyboardEventCallback(platform::EventHandlerCallRef call, platform::EventRef event,
                                               void* window)
{
    if (WindowEventsDispatcher::GetDynamicSingletonPtr()->WindowKeyboardEvent(event, static_cast<Window*>(window))) {
        return platform::noErr;
    }
    return platform::CallNextEventHandler(call, event);
}

}  // namespace gl
