#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The X11 side of the viewer's windows and of the application framework's
// window front: one connection per process, plain top-level windows that
// show the frames the window stand-in hands them or the pictures the front
// draws, and a pump thread that turns the connection's events into window
// input in the Mac's terms (Carbon button numbers, Mac key codes and
// modifier flags, global screen coordinates). Nothing here knows Carbon
// events; the window stand-in (CarbonWindows.cpp) does.
// Threads: any thread (Xlib is set up for threads); the sinks run on the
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
    // The pointer's place inside the window, for buttons, wheel turns and
    // moves: with the global place it tells where the window is at the
    // event, whatever a window manager said of it.
    int windowX = 0;
    int windowY = 0;
    uint16_t button = 0;  // 1 primary, 2 secondary, 3 middle, 4... further ones
    int32_t wheelDelta = 0;
    uint32_t keyCode = 0;
    uint32_t modifiers = 0;
};
using InputSink = void (*)(const Input& input);

// Opens the named display once and starts the pump; a later call adds its
// sink to the open connection. Every sink sees every event and picks the
// windows it made. True when the display is open.
bool Open(const std::string& displayName, InputSink sink);
bool IsOpen();
// The name the open display was opened by; "" when none is open.
std::string OpenDisplayName();
// Stops the pump, forgets the sinks and closes the connection; the windows
// must be gone.
void Close();

// A window whose content lies at (x, y) with the given size; 0 on failure.
WindowId CreateWindow(int x, int y, int width, int height);
// A window of the application framework's front, reporting clicks, keys
// and its drawing and closing needs, not pointer moves; a borderless one
// has no frame and is placed and stacked by the program alone.
WindowId CreatePanel(int x, int y, int width, int height, bool borderless);
void DestroyWindow(WindowId window);
void SetName(WindowId window, const std::string& utf8);
void Map(WindowId window);
void Unmap(WindowId window);
void Focus(WindowId window);
void Resize(WindowId window, int width, int height);
void Move(WindowId window, int x, int y);
// Above the other windows.
void Raise(WindowId window);
// Shows width x height pixels (0xAARRGGBB, rows from the top) at the window's
// top-left corner.
void Put(WindowId window, const uint32_t* pixels, int width, int height);

// One step of a window's picture. Colours are 0xRRGGBB; text (UTF-16, the
// characters of the basic plane) is drawn in the core font with its
// baseline starting at (x, y); an image's width x height pixels are drawn
// as they are, opaque.
struct Shape {
    enum Kind : uint8_t { Fill, Frame, Text, Image };
    Kind kind = Fill;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    uint32_t color = 0;
    std::u16string text;
    std::vector<uint32_t> pixels;
    bool operator==(const Shape&) const = default;
};
// Draws the picture, its shapes in order, over the window's width x height
// pixels, replacing what it showed.
void Draw(WindowId window, int width, int height, const std::vector<Shape>& picture);

struct TextMetrics {
    int width;
    int ascent;
    int descent;
};
// The text's width and the core font's ascent and descent; without the
// display or its font those of a 6 x 13 font.
TextMetrics MeasureText(const std::u16string& text);

// The Mac modifier flags of an X modifier state: shift, caps lock, control,
// option (Alt and AltGr, which selects the third level a Mac's option
// types) and command (Super).
uint32_t MacModifiers(unsigned int state);

// The open display's keyboard map as a Mac keyboard layout reads it: each
// Mac key at a place of the keyboard (KeyPlaces.h) with the keysyms it
// types unshifted, with shift, with the third level (AltGr) and with both,
// 0 where it types nothing there; a key without a third level has none.
// The keypad's keys type their Num Lock level in every column, as a Mac's
// keypad types digits. False without a display.
struct KeyLevels {
    uint16_t macKey = 0;
    std::array<uint32_t, 4> keysyms{};
    bool operator==(const KeyLevels&) const = default;
};
bool ReadKeyLevels(std::vector<KeyLevels>& keys);
// Another value after every change of the display's keyboard map, and after
// the display opened or closed.
uint64_t KeymapGeneration();

}  // namespace platform::x11
