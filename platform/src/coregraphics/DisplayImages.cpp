#include "DisplayImages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>

namespace {

// The display's side, or 0 when it does not exist.
struct Size {
    int64_t width;
    int64_t height;
};

Size DisplaySize(CGDirectDisplayID display)
{
    const CGRect bounds = CGDisplayBounds(display);
    return Size{static_cast<int64_t>(bounds.size.width), static_cast<int64_t>(bounds.size.height)};
}

int64_t Edge(double v, int64_t low, int64_t high)
{
    return std::isnan(v) ? low : static_cast<int64_t>(std::clamp<double>(v, static_cast<double>(low), static_cast<double>(high)));
}

std::atomic<platform::DisplayImageSource> gSource{nullptr};

// A display that shrank meanwhile gives the smaller image of what is left.
CGImageRef ImageOf(CGDirectDisplayID display, int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    if (platform::DisplayImagesFail()) {
        return nullptr;
    }
    if (const platform::DisplayImageSource source = gSource.load()) {
        return source(display, left, top, right, bottom);
    }
    platform::DisplayPixelsView view = platform::ViewDisplayPixels(display, left, top, right, bottom);
    if (!view.owner) {
        return nullptr;
    }
    return platform::CreateImage(static_cast<size_t>(view.width), static_cast<size_t>(view.height),
                                 std::move(view.owner), view.first, view.stride);
}

}  // namespace

CGImageRef CGDisplayCreateImage(CGDirectDisplayID display)
{
    const Size size = DisplaySize(display);
    return ImageOf(display, 0, 0, size.width, size.height);
}

CGImageRef CGDisplayCreateImageForRect(CGDirectDisplayID display, CGRect rect)
{
    // The view clips to the display under its own lock: the display's size
    // is not asked for separately, which would cost a second look-up.
    constexpr int64_t kFar = int64_t{1} << 40;
    const double x = rect.origin.x;
    const double y = rect.origin.y;
    return ImageOf(display, Edge(std::floor(x), 0, kFar), Edge(std::floor(y), 0, kFar),
                   Edge(std::ceil(x + rect.size.width), 0, kFar), Edge(std::ceil(y + rect.size.height), 0, kFar));
}

void platform::SetDisplayImageSource(DisplayImageSource source)
{
    gSource = source;
}
