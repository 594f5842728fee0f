#include "MouseCursorBitmap.h"

#include <cstdint>

#include "ErrorID.h"
#include "FullLog.h"
#include "graphic/Int32.h"

namespace service_layer {

MouseCursorBitmap::MouseCursorBitmap() : MouseCursorBitmap(kCursorAsset) {}

MouseCursorBitmap::MouseCursorBitmap(const std::string& path) : mPath(path)
{
    Init();
    // Published only once the picture is there.
    RegisterSingleton();
}

void MouseCursorBitmap::Init()
{
    hx::smart_ptr::Ptr<hx::Bitmap> cursor(new hx::Bitmap(0, 0, false));
    // The file stores opacity in its top byte; inverted on load it becomes
    // the transparency that the blend reads.
    if (cursor->LoadBMPFile(mPath, 1, 1, true) == hx::NoError) {
        cursor->m_hasTransparencyChannel = true;
    } else {
        hx::FullLog(hx::LogError) << HX_LOG_POS << " Loading " << mPath << " failed; using empty Bitmap";
        // Blank: every pixel fully transparent, so the pointer draws nothing.
        cursor = new hx::Bitmap(kFallbackSide, kFallbackSide, true, 0xFF000000u);
    }
    mCursor = cursor;
}

hx::smart_ptr::Ptr<hx::Bitmap> MouseCursorBitmap::GetCursor(const InputEvents::MOUSE_SHAPE_NAME&) const
{
    return mCursor;
}

hx::Point MouseCursorBitmap::GetOffset(const InputEvents::MOUSE_SHAPE_NAME&) const { return hx::Point(0, 0); }

hx::Point MouseCursorBitmap::GetSize(const InputEvents::MOUSE_SHAPE_NAME&) const
{
    return hx::Point(mCursor->Width(), mCursor->Height());
}

hx::Rect MouseCursorBitmap::CalcMouseRect(const hx::Point& position, const InputEvents::MOUSE_SHAPE_NAME&) const
{
    return hx::Rect(position.x, position.y, hx::Wrap32(int64_t{position.x} + mCursor->Width()),
                    hx::Wrap32(int64_t{position.y} + mCursor->Height()));
}

}  // namespace service_layer
