#include "ScreenGrabber.h"

#include "capture/mac_osx/ScreenGrabberImpl_macosx.h"

namespace service_layer {

ScreenGrabber::ScreenGrabber() : mImpl(std::make_unique<ScreenGrabberImpl>()) {}

ScreenGrabber::~ScreenGrabber() = default;

hx::ErrorID ScreenGrabber::GrabFromScreen(hx::Bitmap& bitmap, unsigned int flags)
{
    return mImpl->GrabFromScreen(bitmap, flags);
}

hx::ErrorID ScreenGrabber::GrabFromScreen(hx::Bitmap& bitmap, const hx::Point& dest, const hx::Rect& source,
                                          unsigned int flags)
{
    return mImpl->GrabFromScreen(bitmap, dest, source, flags);
}

hx::ErrorID ScreenGrabber::GrabFromScreen(hx::Bitmap& bitmap, const hx::Region& region, unsigned int flags)
{
    return mImpl->GrabFromScreen(bitmap, region, flags);
}

hx::ErrorID ScreenGrabber::GrabFromWindow(hx::Bitmap& bitmap, const hx::Point& dest, unsigned int windowId,
                                          const hx::Point& source, const hx::Region& region)
{
    return mImpl->GrabFromWindow(bitmap, dest, windowId, source, region);
}

ScreenView ScreenGrabber::ViewScreen(const hx::Rect& source)
{
    return mImpl->ViewScreen(source);
}

unsigned int ScreenGrabber::Capabilities() const
{
    return 6;
}

}  // namespace service_layer
