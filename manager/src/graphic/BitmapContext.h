#pragma once

namespace hx {

class Bitmap;

// The platform drawing context over a bitmap's pixel buffer. Created and
// destroyed by its bitmap, under the bitmap's control.
class BitmapContext {
public:
    virtual ~BitmapContext() = default;

    // The platform's context over bitmap's pixels, owned by the caller.
    static BitmapContext* CreateBitmapContext(Bitmap* bitmap);
    // False: the bitmap allocates and releases its pixel buffer itself.
    static bool IsContextManagingPixelBuffer() { return false; }
};

}  // namespace hx
