#include "WindowContext_macosx.h"

#include "FullLog.h"
#include "opengl/OpenGL.h"
#include "opengl/WindowContextGL.h"

namespace service_layer {

namespace {

// Holds the calling thread's current context locked for a scope.
class CGLBracket {
public:
    explicit CGLBracket(GLWindowAPI& view)
    {
        view.GainGLContext();
        CGLLockContext(CGLGetCurrentContext());
    }
    ~CGLBracket() { CGLUnlockContext(CGLGetCurrentContext()); }
    CGLBracket(const CGLBracket&) = delete;
    CGLBracket& operator=(const CGLBracket&) = delete;
};

hx::smart_ptr::Ptr<hx::Region> WholeRegion(const hx::smart_ptr::Ptr<hx::Bitmap>& bitmap)
{
    hx::smart_ptr::Ptr<hx::Region> whole(new hx::Region());
    if (bitmap) {
        whole->Reset(hx::Rect(0, 0, bitmap->Width(), bitmap->Height()));
    }
    return whole;
}

}  // namespace

WindowContext_macosx::WindowContext_macosx(hx::smart_ptr::Ptr<hx::Bitmap>& bitmap,
                                           const hx::threading::Lockable* lock)
    : WindowContext(bitmap, lock)
{
}

WindowContext_macosx::~WindowContext_macosx()
{
    disconnect_all();
    hx::threading::BasicLock guard(WindowContext::mLock);
    DisconnectLocked();
}

void WindowContext_macosx::ConnectView(GLWindowAPI* view)
{
    // The model's lock first, as every repaint takes it: a producer's
    // repaint while the window is being set up waits instead of crossing.
    hx::threading::BasicLock guard(WindowContext::mLock);
    mView = view;
    if (!mView) {
        return;
    }
    hx::threading::BasicLock viewGuard(*mView);
    CGLBracket bracket(*mView);
    InitOpenGlView();
}

void WindowContext_macosx::DisconnectView()
{
    hx::threading::BasicLock guard(WindowContext::mLock);
    DisconnectLocked();
}

void WindowContext_macosx::DisconnectLocked()
{
    if (!mView) {
        return;
    }
    // No repaint meets the textures going, and GL runs in the bracket only.
    hx::threading::BasicLock viewGuard(*mView);
    if (mTexture) {
        CGLBracket bracket(*mView);
        mTexture.reset();
    }
    mView = nullptr;
}

void WindowContext_macosx::Repaint()
{
    hx::smart_ptr::Ptr<hx::Region> whole;
    {
        hx::threading::BasicLock guard(WindowContext::mLock);
        whole = WholeRegion(mBitmap);
    }
    Repaint(whole);
}

void WindowContext_macosx::Repaint(hx::smart_ptr::Ptr<hx::Region>)
{
    hx::threading::BasicLock guard(WindowContext::mLock);
    if (!mView) {
        return;
    }
    hx::threading::BasicLock viewGuard(*mView);
    CGLBracket bracket(*mView);
    const WindowContextGL& gl = GetWindowContextGL();
    if (gl.mComplete) {
        gl.Clear(GL_COLOR_BUFFER_BIT);
    }
    UpdateOpenGlContent(*WholeRegion(mBitmap));
    mView->SwapBuffers();
}

void WindowContext_macosx::OnResize(int width, int height)
{
    hx::threading::BasicLock guard(WindowContext::mLock);
    const bool hasArea = mBitmap && mBitmap->Width() > 0 && mBitmap->Height() > 0;
    const int bw = hasArea ? mBitmap->Width() : 0;
    const int bh = hasArea ? mBitmap->Height() : 0;
    {
        hx::threading::BasicLock projectionGuard(mProjectionLock);
        mDisplayRect = hx::Rect(0, 0, width, height);
        mDocRect = hx::Rect(0, 0, bw, bh);
    }
    // Without area on either side there is no ratio: the last projection
    // and scale factors stay.
    if (!mView || !hasArea || width <= 0 || height <= 0) {
        return;
    }
    const float a = static_cast<float>(width) / static_cast<float>(height);
    const float b = static_cast<float>(bw) / static_cast<float>(bh);
    // bh * (b / a) is bw * height / width: taken in that form the view
    // keeps whole sizes whole, so window points land on whole pixels.
    float viewWidth = 0;
    float viewHeight = 0;
    if (b > a) {
        viewWidth = static_cast<float>(bw);
        viewHeight = static_cast<float>(static_cast<double>(bw) * height / width);
    } else {
        viewWidth = static_cast<float>(static_cast<double>(bh) * width / height);
        viewHeight = static_cast<float>(bh);
    }
    hx::threading::BasicLock viewGuard(*mView);
    CGLBracket bracket(*mView);
    const WindowContextGL& gl = GetWindowContextGL();
    if (gl.mComplete) {
        gl.MatrixMode(GL_PROJECTION);
        gl.LoadIdentity();
        gl.Ortho(0, viewWidth, viewHeight, 0, -1, 1);
        gl.MatrixMode(GL_MODELVIEW);
    }
    hx::threading::BasicLock projectionGuard(mProjectionLock);
    mProjection.viewWidth = viewWidth;
    mProjection.viewHeight = viewHeight;
    mProjection.scaleX = viewWidth / static_cast<float>(width);
    mProjection.scaleY = viewHeight / static_cast<float>(height);
    ++mProjection.count;
}

void WindowContext_macosx::OnChangedBitmapDimension()
{
    const hx::Rect display = GetDisplayRect();
    OnResize(static_cast<int>(display.Width()), static_cast<int>(display.Height()));
}

hx::Point2<float> WindowContext_macosx::ProjectToLocal(const hx::Point2<float>& p) const
{
    hx::threading::BasicLock guard(mProjectionLock);
    return hx::Point2<float>(p.x * mProjection.scaleX, p.y * mProjection.scaleY);
}

hx::Point2<float> WindowContext_macosx::ProjectToGlobal(const hx::Point2<float>& p) const
{
    hx::threading::BasicLock guard(mProjectionLock);
    return hx::Point2<float>(p.x / mProjection.scaleX, p.y / mProjection.scaleY);
}

bool WindowContext_macosx::PaintMouse(varno::Handle, InputEvents::MODIFIERS, hx::Point, unsigned char, bool)
{
    hx::FullLog(hx::LogError) << "WindowContext_macosx::PaintMouse () not implemented yet";
    return false;
}

hx::ErrorID WindowContext_macosx::MakeCurrent()
{
    hx::threading::BasicLock guard(WindowContext::mLock);
    if (!mView) {
        return hx::sl_GeneralException;
    }
    mView->GainGLContext();
    return hx::NoError;
}

void WindowContext_macosx::SwapBuffers() {}

WindowContext_macosx::Projection WindowContext_macosx::GetProjection() const
{
    hx::threading::BasicLock guard(mProjectionLock);
    return mProjection;
}

hx::Rect WindowContext_macosx::GetDisplayRect() const
{
    hx::threading::BasicLock guard(mProjectionLock);
    return mDisplayRect;
}

hx::Rect WindowContext_macosx::GetDocRect() const
{
    hx::threading::BasicLock guard(mProjectionLock);
    return mDocRect;
}

}  // namespace service_layer
