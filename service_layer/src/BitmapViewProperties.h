#pragma once

#include "SmartPtr.h"
#include "graphic/Bitmap.h"

namespace service_layer {

// The view model that shows a bitmap in the viewer of the Mac shell, as far
// as capture's debug screen uses it; the shell's viewer implements it.
// Threads: as the implementation says; capture calls it on its capture
// thread and on the thread that attaches the view.
class BitmapViewProperties {
public:
    virtual ~BitmapViewProperties() = default;

    // Shows bitmap from now on; the views learn of a new bitmap or size.
    virtual void SetBitmap(hx::smart_ptr::Ptr<hx::Bitmap> bitmap) = 0;
    // The whole bitmap is to be painted again.
    virtual void InvalidBitmap() = 0;
};

}  // namespace service_layer
