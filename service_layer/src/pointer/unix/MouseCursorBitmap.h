#pragma once

#include <string>

#include "Singleton.h"
#include "SmartPtr.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "remote_control/InputEvents.h"

namespace service_layer {

// The process-wide pointer picture that the viewer draws for a partner's
// pointer: one standard bitmap from "assets/StandardMouseCursor.bmp" for
// every shape, its tip at the top-left pixel. The bitmap's top byte is
// transparency (0 opaque), as BitBltAlpha blends it. Created on first use
// under the static object lock; read-only afterwards, so any thread.
class MouseCursorBitmap : public hx::ISingleton<MouseCursorBitmap> {
public:
    static constexpr const char* kCursorAsset = "assets/StandardMouseCursor.bmp";
    static constexpr int kFallbackSide = 32;

    // Becomes the singleton when there is none, then loads the standard
    // picture.
    MouseCursorBitmap();
    // The same with the picture from path (a picture that may be missing).
    explicit MouseCursorBitmap(const std::string& path);
    ~MouseCursorBitmap() override = default;

    // Loads the picture; a missing or unreadable one is logged and replaced
    // by a blank (fully transparent) kFallbackSide square.
    void Init();

    hx::smart_ptr::Ptr<hx::Bitmap> GetCursor(const InputEvents::MOUSE_SHAPE_NAME& shape) const;
    // The hot spot within the cursor bitmap.
    hx::Point GetOffset(const InputEvents::MOUSE_SHAPE_NAME& shape) const;
    // Width and height of the cursor bitmap.
    hx::Point GetSize(const InputEvents::MOUSE_SHAPE_NAME& shape) const;
    // (x, y, x + cursor width, y + cursor height).
    hx::Rect CalcMouseRect(const hx::Point& position, const InputEvents::MOUSE_SHAPE_NAME& shape) const;

private:
    std::string mPath;
    hx::smart_ptr::Ptr<hx::Bitmap> mCursor;
};

}  // namespace service_layer
