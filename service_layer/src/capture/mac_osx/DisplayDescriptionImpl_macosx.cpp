#include "DisplayDescriptionImpl_macosx.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "coregraphics/Displays.h"
#include "FullLog.h"

namespace service_layer {

namespace {

constexpr uint32_t kMaxActiveDisplays = 32;

hx::Rect MainDisplayBounds()
{
    return hx::Rect(CGDisplayBounds(CGMainDisplayID()));
}

// The active displays in the system's order; the main display alone when the
// system cannot list them.
std::vector<hx::Rect> ReadDisplays()
{
    CGDirectDisplayID ids[kMaxActiveDisplays];
    CGDisplayCount count = 0;
    const CGError error = CGGetActiveDisplayList(kMaxActiveDisplays, ids, &count);
    if (error != kCGErrorSuccess) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "CGGetActiveDisplayList returned error " << error;
        return {MainDisplayBounds()};
    }
    if (count == 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "CGGetActiveDisplayList returned 0 displays";
        return {MainDisplayBounds()};
    }
    std::vector<hx::Rect> displays;
    for (CGDisplayCount i = 0; i < std::min(count, kMaxActiveDisplays); ++i) {
        displays.emplace_back(CGDisplayBounds(ids[i]));
    }
    return displays;
}

// Empty rectangles are equal whatever their coordinates.
bool SameDisplay(const hx::Rect& a, const hx::Rect& b)
{
    return (a.IsEmpty() && b.IsEmpty()) || a == b;
}

bool SameDisplays(const std::vector<hx::Rect>& a, const std::vector<hx::Rect>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameDisplay);
}

}  // namespace

DisplayDescriptionImpl::DisplayDescriptionImpl()
{
    UpdateMonitors();
    const CGError error = CGDisplayRegisterReconfigurationCallback(&DisplayReconfigurationCallBack, this);
    if (error != kCGErrorSuccess) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "CGDisplayRegisterReconfigurationCallback returned error " << error;
        return;
    }
    mRegistered = true;
}

DisplayDescriptionImpl::~DisplayDescriptionImpl()
{
    if (mRegistered) {
        CGDisplayRemoveReconfigurationCallback(&DisplayReconfigurationCallBack, this);
    }
}

void DisplayDescriptionImpl::UpdateMonitors()
{
    hx::threading::BasicLock<> guard(mLock);
    std::vector<hx::Rect> displays = ReadDisplays();
    if (SameDisplays(displays, mDisplays)) {
        return;
    }
    mDisplays = std::move(displays);
    hx::Region all;
    GetVirtualDisplayRgn(all);
    const hx::Rect box = all.GetRgnBox();
    // Displays placed far apart may span more than an int.
    const auto span = [](int32_t from, int32_t to) {
        return static_cast<uint32_t>(std::min<int64_t>(int64_t{to} - from, INT32_MAX));
    };
    mVirtualSize.store(uint64_t(span(box.left, box.right)) << 32 | span(box.top, box.bottom),
                       std::memory_order_release);
    mMonitorSettingsChanged();
}

hx::Rect DisplayDescriptionImpl::GetDisplay(unsigned int i) const
{
    hx::threading::BasicLock<> guard(mLock);
    return i < mDisplays.size() ? mDisplays[i] : hx::Rect();
}

unsigned int DisplayDescriptionImpl::GetNumberDisplays() const
{
    hx::threading::BasicLock<> guard(mLock);
    return static_cast<unsigned int>(mDisplays.size());
}

hx::Point DisplayDescriptionImpl::GetVirtualOrigin() const
{
    hx::threading::BasicLock<> guard(mLock);
    // A display of no size has no place: the list keeps whichever place it
    // was first read with.
    std::optional<hx::Point> origin;
    for (const hx::Rect& display : mDisplays) {
        if (display.IsEmpty()) {
            continue;
        }
        if (!origin) {
            origin = display.TopLeft();
        }
        origin->x = std::min(origin->x, display.left);
        origin->y = std::min(origin->y, display.top);
    }
    return origin.value_or(hx::Point());
}

void DisplayDescriptionImpl::GetVirtualDisplayRgn(hx::Region& region) const
{
    hx::threading::BasicLock<> guard(mLock);
    region.Clear();
    for (const hx::Rect& display : mDisplays) {
        region.AddRect(display);
    }
}

hx::Point DisplayDescriptionImpl::GetVirtualDisplaySize() const
{
    const uint64_t size = mVirtualSize.load(std::memory_order_acquire);
    return hx::Point(static_cast<int32_t>(size >> 32), static_cast<int32_t>(size & 0xFFFFFFFF));
}

std::vector<hx::Rect> DisplayDescriptionImpl::GetDisplays() const
{
    hx::threading::BasicLock<> guard(mLock);
    return mDisplays;
}

void DisplayReconfigurationCallBack(unsigned int, unsigned int, void* user)
{
    static_cast<DisplayDescriptionImpl*>(user)->UpdateMonitors();
}

}  // namespace service_layer
