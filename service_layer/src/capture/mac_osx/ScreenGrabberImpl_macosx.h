#pragma once

#include <cstdint>

#include "coregraphics/CoreGraphics.h"
#include "coregraphics/DisplayImages.h"
#include "ErrorID.h"
#include "opengl/OpenGL.h"
#include "capture/ScreenGrabber.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"

namespace service_layer {

// Reads the main display, or one window, into bitmaps. The back end is
// chosen once: the window server's display images where the system has
// them, else a full-screen OpenGL context whose front buffer is read.
// Every grab writes pixels as blue, green, red and a top byte of 0, only
// inside the bitmap; screen coordinates are global, the main display's
// top-left corner being (0, 0), and only the main display is read.
// Threads: no lock of its own; one thread at a time (any thread: each
// OpenGL read makes the context current first). The OpenGL reads and the
// window copy hold the bitmap's lock.
class ScreenGrabberImpl {
public:
    using DisplayImageFunction = CGImageRef (*)(CGDirectDisplayID);
    using DisplayRectImageFunction = CGImageRef (*)(CGDirectDisplayID, CGRect);
    using BitmapContextFunction = CGContextRef (*)(void*, size_t, size_t, size_t, size_t, CGColorSpaceRef,
                                                   CGBitmapInfo, CGBitmapContextReleaseDataCallback, void*);

    // Looks the display-image functions up, says which it found and sets
    // the back end up.
    ScreenGrabberImpl();
    ~ScreenGrabberImpl();
    ScreenGrabberImpl(const ScreenGrabberImpl&) = delete;
    ScreenGrabberImpl& operator=(const ScreenGrabberImpl&) = delete;

    void Init();
    // Makes the context current and full-screen on the calling thread and
    // packs rows of rowLength pixels; nothing for the display images.
    void InitPixelReading(int rowLength);

    hx::ErrorID GrabFromScreen(hx::Bitmap& bitmap, unsigned int flags);
    hx::ErrorID GrabFromScreen(hx::Bitmap& bitmap, const hx::Point& dest, const hx::Rect& source, unsigned int flags);
    hx::ErrorID GrabFromScreen(hx::Bitmap& bitmap, const hx::Region& region, unsigned int flags);
    hx::ErrorID GrabFromWindow(hx::Bitmap& bitmap, const hx::Point& dest, unsigned int windowId,
                               const hx::Point& source, const hx::Region& region);
    // With the display images: the part of source on the main display, when
    // the image's pixels have the layout of a grab's; otherwise empty.
    ScreenView ViewScreen(const hx::Rect& source);

    // Reverses the order of the rows inside rect, which must lie inside the
    // bitmap (nothing happens otherwise).
    static void FlipY(hx::Bitmap& bitmap, const hx::Rect& rect);
    // Draws the image with its top-left pixel at point, cut to the bitmap.
    void InsertCgImageIntoBitmap(CGImage* image, const hx::Point& point, hx::Bitmap& bitmap);

    bool IsInitialised() const { return mInitialised; }
    bool HasScreenImages() const { return mScreenImagesAvailable; }

private:
    hx::ErrorID GrabWithScreenImages(hx::Bitmap& bitmap, const hx::Point& dest, const hx::Rect& source);
    hx::ErrorID GrabWithOpenGL(hx::Bitmap& bitmap, const hx::Point& dest, const hx::Rect& source);
    hx::ErrorID NoImage();

    CGLContextObj mContext = nullptr;
    bool mInitialised = false;
    DisplayImageFunction mCreateDisplayImage = nullptr;
    DisplayRectImageFunction mCreateDisplayRectImage = nullptr;
    BitmapContextFunction mCreateBitmapContext = nullptr;
    bool mScreenImagesAvailable = false;
    // The last display image asked for was not made: the next failure is
    // not logged.
    bool mImageFailed = false;
    // Made once: every context of the screen-image path draws in it.
    CGColorSpaceRef mColorSpace = nullptr;
};

}  // namespace service_layer
