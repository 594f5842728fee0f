#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "coregraphics/Displays.h"

// The shared display's screen back end's own logic: the displays of an X
// screen's monitors, as it announces them, and its images' pixel words.
// Pure functions; any thread.

namespace platform {

// A monitor as XRandR reports it, in root-window coordinates.
struct ScreenMonitor {
    uint32_t name = 0;  // the monitor's name atom: the display's identifier
    bool primary = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A display and the root-window point of its top-left corner.
struct MonitorDisplay {
    VirtualDisplay display;
    int rootX = 0;
    int rootY = 0;
    bool operator==(const MonitorDisplay& other) const
    {
        return display.id == other.display.id && rootX == other.rootX && rootY == other.rootY &&
               display.bounds.origin.x == other.display.bounds.origin.x &&
               display.bounds.origin.y == other.display.bounds.origin.y &&
               display.bounds.size.width == other.display.bounds.size.width &&
               display.bounds.size.height == other.display.bounds.size.height;
    }
};

inline constexpr CGDirectDisplayID kWholeScreenDisplay = 1;

// The primary monitor first (the main display), the others in their order,
// each placed in global coordinates, whose origin is the main display's
// top-left corner. Monitors without a name, named twice, or with a side not
// between 1 and 16384 are left out; with none left, the whole screen (cut
// to 16384 a side) is display kWholeScreenDisplay.
std::vector<MonitorDisplay> DisplaysOfMonitors(const std::vector<ScreenMonitor>& monitors, int screenWidth,
                                               int screenHeight);

// Clears the top byte of every pixel word of the rows (stride words apart):
// it is no colour, and the capture compares whole words.
void ClearTopBytes(uint32_t* pixels, size_t stride, int width, int height);

}  // namespace platform
