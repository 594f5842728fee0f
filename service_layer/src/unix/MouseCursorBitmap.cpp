#include "unix/MouseCursorBitmap.h"

#include <cstdint>

#include "graphic/Int32.h"

namespace service_layer {

// The asset stores opacity in its top byte; inverted on load it becomes
// transparency. A failed load leaves an empty bitmap, which draws nothing.
MouseCursorBitmap::MouseCursorBitmap() : mCursor(new hx::Bitmap(kCursorAsset, 1, 1, true)) {}

hx::smart_ptr::Ptr<hx::Bitmap> MouseCursorBitmap::GetCursor(const InputEvents::MOUSE_SHAPE_NAME&) const
{
    return mCursor;
}

hx::Point MouseCursorBitmap::GetOffset(const InputEvents::MOUSE_SHAPE_NAME&) const { return hx::Point(0, 0); }

hx::Rect MouseCursorBitmap::CalcMouseRect(const hx::Point& position, const InputEvents::MOUSE_SHAPE_NAME&) const
{
    return hx::Rect(position.x, position.y, hx::Wrap32(int64_t{position.x} + mCursor->Width()),
                    hx::Wrap32(int64_t{position.y} + mCursor->Height()));
}

}  // namespace service_layer
