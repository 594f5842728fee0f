#include "MonitorLayout.h"

#include <algorithm>
#include <set>

namespace platform {

namespace {

constexpr int kMaxSide = 16384;

bool Usable(int side)
{
    return side >= 1 && side <= kMaxSide;
}

}  // namespace

std::vector<MonitorDisplay> DisplaysOfMonitors(const std::vector<ScreenMonitor>& monitors, int screenWidth,
                                               int screenHeight)
{
    std::vector<MonitorDisplay> displays;
    std::set<uint32_t> names;
    for (const ScreenMonitor& m : monitors) {
        if (m.name == 0 || !Usable(m.width) || !Usable(m.height) || !names.insert(m.name).second) {
            continue;
        }
        const MonitorDisplay display{VirtualDisplay{m.name, CGRect{CGPoint{0, 0}, CGSize{static_cast<CGFloat>(m.width),
                                                                                        static_cast<CGFloat>(m.height)}}},
                                     m.x, m.y};
        if (m.primary) {
            displays.insert(displays.begin(), display);
        } else {
            displays.push_back(display);
        }
    }
    if (displays.empty()) {
        const auto width = static_cast<CGFloat>(std::clamp(screenWidth, 0, kMaxSide));
        const auto height = static_cast<CGFloat>(std::clamp(screenHeight, 0, kMaxSide));
        displays.push_back(MonitorDisplay{VirtualDisplay{kWholeScreenDisplay, CGRect{CGPoint{0, 0}, CGSize{width, height}}},
                                          0, 0});
        return displays;
    }
    const int64_t originX = displays.front().rootX;
    const int64_t originY = displays.front().rootY;
    for (MonitorDisplay& d : displays) {
        d.display.bounds.origin =
            CGPoint{static_cast<CGFloat>(d.rootX - originX), static_cast<CGFloat>(d.rootY - originY)};
    }
    return displays;
}

// Most servers leave the byte clear, so a row is only written where it is
// not.
void ClearTopBytes(uint32_t* pixels, size_t stride, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        uint32_t* row = pixels + static_cast<size_t>(y) * stride;
        uint32_t any = 0;
        for (int x = 0; x < width; ++x) {
            any |= row[x];
        }
        if ((any & 0xFF000000u) == 0) {
            continue;
        }
        for (int x = 0; x < width; ++x) {
            row[x] &= 0x00FFFFFFu;
        }
    }
}

}  // namespace platform
