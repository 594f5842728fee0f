#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The pointer's picture as the window server shows it now (AppKit's
// current system cursor): width x height pixels 0xAARRGGBB, rows from the
// top, the hot spot inside it, and the name its maker gave it ("" for an
// unnamed one). The window server announces each new picture; the
// callbacks run on the thread that dispatches the main event queue.
// Any thread; one lock guards the cursor.

namespace platform {

struct SystemCursor {
    // Another number for every picture shown since the process started.
    uint64_t serial = 0;
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    std::string name;
    std::vector<uint32_t> pixels;

    // No pixel of it can be seen: the pointer is hidden.
    bool Invisible() const;
};

// The arrow of 16 x 16 until another is shown.
SystemCursor CurrentSystemCursor();

using SystemCursorCallback = void (*)(void* user);
void AddSystemCursorCallback(SystemCursorCallback callback, void* user);
// Once this returns the callback is not running on another thread.
void RemoveSystemCursorCallback(SystemCursorCallback callback, void* user);

// Test hooks, and the back end over a real screen: the cursor shown from
// now on (its serial becomes the next number), announced by a notice on
// the main queue. False, nothing changed, when the pixels are not width x
// height, a side is not between 0 and 256 or the hot spot lies outside.
bool ShowSystemCursor(SystemCursor cursor);
// The arrow again, announced as any other cursor.
void ShowArrowCursor();
// The arrow again, no callbacks, no notice waiting.
void ResetSystemCursor();

}  // namespace platform
