#pragma once

#include <cstdint>
#include <map>

#include "carbon/CarbonEvents.h"
#include "Singleton.h"

namespace gl {

class Window;

// Receives the Carbon window, mouse and keyboard events of every viewer
// window and calls the owning window's handler. Made on first use under the
// static object lock and kept for the rest of the process.
// Threads: main thread only (registration, removal and dispatch); the map
// has no lock of its own.
class WindowEventsDispatcher : public hx::ISingleton<WindowEventsDispatcher> {
public:
    WindowEventsDispatcher() = default;

    // Installs the handlers on the window's event target and maps its
    // window reference to it.
    void AddWindow(Window* window);
    void DelWindow(Window* window);
    // One window or mouse event; true when a handler consumed it.
    bool WindowEvent(platform::EventRef event);
    // One keyboard event for window.
    bool WindowKeyboardEvent(platform::EventRef event, Window* window);

    // Windows registered now.
    size_t WindowCount() const { return mWindows.size(); }

private:
    Window* Lookup(platform::EventRef event, platform::EventParamName name) const;
    bool MouseEvent(platform::EventRef event, Window& window);

    std::map<uintptr_t, Window*> mWindows;
};

platform::OSStatus WindowEventCallback(platform::EventHandlerCallRef call, platform::EventRef event, void* dispatcher);
platform::OSStatus WindowKeyboardEventCallback(platform::EventHandlerCallRef call, platform::EventRef event,
                                               void* window);

}  // namespace gl
