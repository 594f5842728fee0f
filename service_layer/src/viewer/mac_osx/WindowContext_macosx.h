#pragma once

#include "Delegate.h"
#include "Lockable.h"
#include "viewer/WindowContext.h"
#include "graphic/Rect.h"
#include "GLWindowAPI.h"

namespace service_layer {

// The viewer's drawing context on the Mac: draws the bitmap into an OpenGL
// window, scaled by one factor in both directions so that it fills the
// window's width or height from the top-left corner, and turns window
// points into bitmap points and back.
// Threads: ConnectView and DisconnectView on the main thread, Repaint and
// OnResize on any thread, each taking the context's lock (the view model's,
// mLock), the view lock and the CGL context's lock in that order; a caller
// of OnResize that holds the view lock already holds mLock. mLock guards
// the view and the textures; mProjectionLock (taken last, alone) guards the
// rectangles and scale factors, which the main thread reads to project
// input.
class WindowContext_macosx : public WindowContext, public hx::delegate::comfort::CallBack {
public:
    WindowContext_macosx(hx::smart_ptr::Ptr<hx::Bitmap>& bitmap, const hx::threading::Lockable* lock);
    ~WindowContext_macosx() override;

    void ConnectView(GLWindowAPI* view);
    void DisconnectView();
    // The whole bitmap.
    void Repaint();
    void OnResize(int width, int height);
    void OnChangedBitmapDimension();
    hx::Point2<float> ProjectToLocal(const hx::Point2<float>& p) const;
    hx::Point2<float> ProjectToGlobal(const hx::Point2<float>& p) const;

    // Logs that it cannot and paints nothing.
    bool PaintMouse(varno::Handle participant, InputEvents::MODIFIERS modifiers, hx::Point position,
                    unsigned char shape, bool flag) override;
    // Uploads and draws the whole bitmap, whatever the region.
    void Repaint(hx::smart_ptr::Ptr<hx::Region> region) override;
    // sl_GeneralException without a view.
    hx::ErrorID MakeCurrent() override;
    // The view swaps in Repaint.
    void SwapBuffers() override;

    // The view's size in bitmap pixels that the last projection shows.
    struct Projection {
        float viewWidth = 0;
        float viewHeight = 0;
        float scaleX = 1;
        float scaleY = 1;
        uint64_t count = 0;  // projections set so far
    };
    Projection GetProjection() const;
    hx::Rect GetDisplayRect() const;
    hx::Rect GetDocRect() const;

private:
    void DisconnectLocked();

    GLWindowAPI* mView = nullptr;
    hx::threading::Lockable mProjectionLock;
    Projection mProjection;
};

}  // namespace service_layer
