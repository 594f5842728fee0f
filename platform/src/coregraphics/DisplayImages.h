#pragma once

#include <cstdint>

#include "CGGeometry.h"
#include "CoreGraphics.h"
#include "Displays.h"

// Images of a display's framebuffer, as the window server makes them: the
// pixels at the moment of the call, one word 0xXXRRGGBB each, shown from
// the framebuffer's memory, which later writes leave alone.
// Any thread.

// The whole display; null for a display that does not exist.
CGImageRef CGDisplayCreateImage(CGDirectDisplayID display);
// The part of rect inside the display, rect in the display's own
// coordinates (origin at its top-left corner), edges rounded outwards; null
// when nothing of it lies inside or the display does not exist.
// Both are null while platform::SetDisplayImagesFail(true) holds.
CGImageRef CGDisplayCreateImageForRect(CGDirectDisplayID display, CGRect rect);

namespace platform {

// For a back end over a real screen: where the images above come from
// instead of the framebuffers, with the rectangle (left, top, right,
// bottom) in the display's own coordinates, cut to nothing below 0; null
// when there is no image. Null restores the framebuffers.
using DisplayImageSource = CGImageRef (*)(CGDirectDisplayID display, int64_t left, int64_t top, int64_t right,
                                          int64_t bottom);
void SetDisplayImageSource(DisplayImageSource source);

}  // namespace platform
