// The monitors another X client may set on the shared display become the
// displays. Whatever they are, the layout must give one display at least,
// the main one at the origin, every side from 1 to 16384 (the whole
// screen's may be 0), and no identifier twice.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "x11/MonitorLayout.h"

namespace {

int32_t Word(const uint8_t* bytes)
{
    int32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // a monitor: name, primary byte, x, y, width, height; the screen's
    // size first
    constexpr size_t kMonitorBytes = 21;
    if (size < 8) {
        return 0;
    }
    const int32_t screenWidth = Word(data);
    const int32_t screenHeight = Word(data + 4);
    std::vector<platform::ScreenMonitor> monitors;
    for (size_t at = 8; at + kMonitorBytes <= size && monitors.size() < 64; at += kMonitorBytes) {
        const uint8_t* m = data + at;
        monitors.push_back(platform::ScreenMonitor{static_cast<uint32_t>(Word(m)), (m[4] & 1) != 0, Word(m + 5),
                                                   Word(m + 9), Word(m + 13), Word(m + 17)});
    }
    const std::vector<platform::MonitorDisplay> displays =
        platform::DisplaysOfMonitors(monitors, screenWidth, screenHeight);
    if (displays.empty() || displays.size() > monitors.size() + 1) {
        __builtin_trap();
    }
    const CGRect& main = displays.front().display.bounds;
    if (main.origin.x != 0 || main.origin.y != 0) {
        __builtin_trap();
    }
    std::set<CGDirectDisplayID> ids;
    for (const platform::MonitorDisplay& d : displays) {
        const CGSize& side = d.display.bounds.size;
        const bool whole = d.display.id == platform::kWholeScreenDisplay && displays.size() == 1;
        if (!ids.insert(d.display.id).second || side.width > 16384 || side.height > 16384 ||
            (!whole && (side.width < 1 || side.height < 1)) || side.width < 0 || side.height < 0) {
            __builtin_trap();
        }
    }
    return 0;
}
