#pragma once

#include <cstdint>
#include <string>

// The X11 side of the viewer's windows: one connection per process, plain
// top-level windows that show the frames the window stand-in hands them,
// and a pump thread that turns the connection's events into window input in
// the Mac's terms (Carbon button numbers, Mac key codes and modifier flags,
// global screen coordinates). Nothing here knows Carbon events; the window
// stand-in (CarbonWindows.cpp) does.
// Threads: any thread (Xlib is set up for threads); the sink runs on the
// pump thread.

namespace platform::x11 {

using WindowId = unsigned long;

struct Input {
    enum Kind : uint8_t {
        CloseRequested,
        Configured,
        Exposed,
        Mapped,
        ButtonDown,
        ButtonUp,
        Wheel,
        Moved,
        Dragged,
        KeyDown,
        KeyUp,
        KeyRepeat
    };
    Kind kind;
    WindowId window;
    // The pointer in global coordinates, or the window's new place.
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    uint16_t button = 0;  // 1 primary, 2 secondary, 3 middle, 4... further ones
    int32_t wheelDelta = 0;
    uint32_t keyCode = 0;
    uint32_t modifiers = 0;
};
using InputSink = void (*)(const Input& input);

// Opens the named display once and starts the pump; true when it is open.
bool Open(const std::string& displayName, InputSink sink);
bool IsOpen();
// Stops the pump and closes the connection; the windows must be gone.
void Close();

// A window whose content lies at (x, y) with the given size; 0 on failure.
WindowId CreateWindow(int x, int y, int width, int height);
void DestroyWindow(WindowId window);
void SetName(WindowId window, const std::string& utf8);
void Map(WindowId window);
void Unmap(WindowId window);
void Focus(WindowId window);
void Resize(WindowId window, int width, int height);
// Shows width x height pixels (0xAARRGGBB, rows from the top) at the window's
// top-left corner.
void Put(WindowId window, const uint32_t* pixels, int width, int height);

// The Mac key code of an X key symbol through the U.S. layout, and the Mac
// modifier flags of an X modifier state.
uint32_t MacKeyCode(unsigned long keysym);
uint32_t MacModifiers(unsigned int state);

}  // namespace platform::x11
