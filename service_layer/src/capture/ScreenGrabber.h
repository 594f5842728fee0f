#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ErrorID.h"
#include "SmartPtr.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"

namespace service_layer {

class ScreenGrabberImpl;

// Screen pixels shown where they lie, without copying them: the pixels of
// Bounds (screen coordinates) as they were when the view was made, rows
// Stride pixels apart, the colour in the lower three bytes of each word and
// the top byte undefined. Empty when nothing could be shown.
class ScreenView {
public:
    // Keeps the pixels alive; released through its function.
    using Keeper = std::unique_ptr<const void, void (*)(const void*)>;

    ScreenView() = default;
    ScreenView(const hx::Rect& bounds, const uint32_t* first, size_t stride, Keeper keeper)
        : mBounds(bounds), mFirst(first), mStride(stride), mKeeper(std::move(keeper))
    {
    }

    bool IsEmpty() const { return mFirst == nullptr; }
    const hx::Rect& Bounds() const { return mBounds; }
    // Screen pixel (x, y), which lies inside Bounds.
    const uint32_t* At(int64_t x, int64_t y) const
    {
        return mFirst + static_cast<size_t>(y - mBounds.top) * mStride + static_cast<size_t>(x - mBounds.left);
    }
    size_t Stride() const { return mStride; }

private:
    hx::Rect mBounds;
    const uint32_t* mFirst = nullptr;
    size_t mStride = 0;
    Keeper mKeeper{nullptr, nullptr};
};

// Copies pixels of the main display, or of one window, into bitmaps: one
// word per pixel, rows from the top, bytes blue, green, red and 0. Screen
// coordinates are global, the main display's top-left corner being (0, 0).
// Results: 0, or sl_GeneralException when the grabber could not be set up,
// the system made no image of the display or a window could not be read;
// the bitmap is left as it was then. The flags words are carried, not read.
// Threads: no lock of its own; its user calls it from one thread at a time.
class ScreenGrabber : public virtual hx::smart_ptr::Obj {
public:
    // Chooses the back end once (see ScreenGrabberImpl).
    ScreenGrabber();
    ~ScreenGrabber() override;
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    // The whole main display to (0, 0).
    hx::ErrorID GrabFromScreen(hx::Bitmap& bitmap, unsigned int flags);
    // The screen rectangle source with its top-left corner to dest; what lies
    // off the main display or would land outside the bitmap is left out, the
    // rest keeps its place.
    hx::ErrorID GrabFromScreen(hx::Bitmap& bitmap, const hx::Point& dest, const hx::Rect& source, unsigned int flags);
    // The bounding box of region to the same place.
    hx::ErrorID GrabFromScreen(hx::Bitmap& bitmap, const hx::Region& region, unsigned int flags);
    // The picture of the window that the window server numbers windowId,
    // from source in the picture to dest, as far as region's bounding box
    // reaches.
    hx::ErrorID GrabFromWindow(hx::Bitmap& bitmap, const hx::Point& dest, unsigned int windowId,
                               const hx::Point& source, const hx::Region& region);
    // The part of the screen rectangle source on the main display, shown
    // without copying; empty where the back end can only copy (OpenGL).
    ScreenView ViewScreen(const hx::Rect& source);
    // Always 6.
    unsigned int Capabilities() const;

private:
    std::unique_ptr<ScreenGrabberImpl> mImpl;
};

}  // namespace service_layer
