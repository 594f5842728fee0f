#pragma once

#include <memory>
#include <utility>

#include "ErrorID.h"
#include "Lockable.h"
#include "SmartPtr.h"
#include "GLBitmapTex.h"
#include "graphic/BaseRect.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "reflection/Handle.h"
#include "remote_control/InputEvents.h"

namespace service_layer {

// The drawing context of a viewer window: the shown bitmap, the mapping
// between its shown part (the document) and the view's client area (the
// display), and the OpenGL textures that mirror the bitmap. The platform's
// subclass ties it to a window: it makes the view's context current, swaps
// its buffers and repaints, and deletes the textures, with the context
// current, when it leaves its window.
// Threads: mLock (the view model's recursive lock, not owned) guards the
// bitmap reference, the mapping and the textures. The OpenGL calls run on
// the thread whose context MakeCurrent makes current; UpdateOpenGlContent
// runs with the caller holding mLock and the context's lock.
class WindowContext {
public:
    using FloatRect = hx::BASERECT<float>;
    // The side of the textures the view is mirrored in.
    static constexpr int kTextureSide = 256;

    WindowContext(hx::smart_ptr::Ptr<hx::Bitmap>& bitmap, const hx::threading::Lockable* lock);
    virtual ~WindowContext();
    WindowContext(const WindowContext&) = delete;
    WindowContext& operator=(const WindowContext&) = delete;

    // True when it painted the partner's pointer.
    virtual bool PaintMouse(varno::Handle participant, InputEvents::MODIFIERS modifiers, hx::Point position,
                            unsigned char shape, bool flag) = 0;
    virtual void Repaint(hx::smart_ptr::Ptr<hx::Region> region) = 0;
    // Shows bitmap (or the same one with new dimensions) and repaints it
    // whole; the repaint runs after mLock is released.
    virtual void SetBitmap(hx::smart_ptr::Ptr<hx::Bitmap> bitmap);
    // Makes the view's OpenGL context current; 0 on success.
    virtual hx::ErrorID MakeCurrent() = 0;
    virtual void SwapBuffers() = 0;

    // Display to document coordinates, and back.
    static void Client2Doc(FloatRect& out, const WindowContext& context, const FloatRect& in);
    static void Doc2Client(FloatRect& out, const WindowContext& context, const FloatRect& in);

    void SetDoc2DisplayMapping(const hx::Rect& doc, const hx::Rect& display, const std::pair<int, int>& pair);

    // sl_GeneralException when the context cannot be made current.
    hx::ErrorID InitOpenGlView();
    // Rebuilds the textures from the whole bitmap.
    hx::ErrorID UpdateOpenGlView();
    // Uploads the tiles that meet region and draws the view.
    hx::ErrorID UpdateOpenGlContent(const hx::Region& region);
    hx::ErrorID RefreshOpenGlView(const hx::Region& region);

    std::pair<int, int> mMappingPair{0, 0};
    hx::Rect mDocRect;
    hx::Rect mDisplayRect;
    std::unique_ptr<GLBitmapTex> mTexture;
    bool mTextureOutdated = false;
    hx::smart_ptr::Ptr<hx::Bitmap> mBitmap;
    const hx::threading::Lockable* mLock;
};

}  // namespace service_layer
