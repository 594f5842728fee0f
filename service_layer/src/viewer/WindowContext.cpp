#include "WindowContext.h"

#include "opengl/WindowContextGL.h"

namespace service_layer {

namespace {

float WidthOf(const hx::Rect& r) { return static_cast<float>(r.right - r.left); }
float HeightOf(const hx::Rect& r) { return static_cast<float>(r.bottom - r.top); }

void Map(WindowContext::FloatRect& out, const WindowContext::FloatRect& in, float sx, float sy, float ox, float oy)
{
    out.left = sx * in.left - ox;
    out.right = sx * in.right - ox;
    out.top = sy * in.top - oy;
    out.bottom = sy * in.bottom - oy;
}

}  // namespace

WindowContext::WindowContext(hx::smart_ptr::Ptr<hx::Bitmap>& bitmap, const hx::threading::Lockable* lock)
    : mBitmap(bitmap), mLock(lock)
{
}

WindowContext::~WindowContext() = default;

void WindowContext::Client2Doc(FloatRect& out, const WindowContext& context, const FloatRect& in)
{
    const hx::Rect& d = context.mDocRect;
    const hx::Rect& c = context.mDisplayRect;
    if (c.IsEmpty() || d.IsEmpty()) {
        out = FloatRect();
        return;
    }
    const float sx = WidthOf(d) / WidthOf(c);
    const float sy = HeightOf(d) / HeightOf(c);
    Map(out, in, sx, sy, static_cast<float>(c.left) * sx - static_cast<float>(d.left),
        static_cast<float>(c.top) * sy - static_cast<float>(d.top));
}

void WindowContext::Doc2Client(FloatRect& out, const WindowContext& context, const FloatRect& in)
{
    const hx::Rect& d = context.mDocRect;
    const hx::Rect& c = context.mDisplayRect;
    if (d.IsEmpty()) {
        out = FloatRect();
        return;
    }
    const float cw = c.IsEmpty() ? 0.0f : WidthOf(c);
    const float ch = c.IsEmpty() ? 0.0f : HeightOf(c);
    const float sx = cw / WidthOf(d);
    const float sy = ch / HeightOf(d);
    Map(out, in, sx, sy, static_cast<float>(d.left) * sx - static_cast<float>(c.left),
        static_cast<float>(d.top) * sy - static_cast<float>(c.top));
}

void WindowContext::SetDoc2DisplayMapping(const hx::Rect& doc, const hx::Rect& display, const std::pair<int, int>& pair)
{
    hx::threading::BasicLock guard(mLock);
    mDisplayRect = display;
    mDocRect = doc;
    mMappingPair = pair;
}

void WindowContext::SetBitmap(hx::smart_ptr::Ptr<hx::Bitmap> bitmap)
{
    hx::smart_ptr::Ptr<hx::Region> whole(new hx::Region());
    {
        hx::threading::BasicLock guard(mLock);
        mBitmap = bitmap;
        mTextureOutdated = true;
        if (mBitmap) {
            whole->Reset(mBitmap->Bounds());
        }
    }
    Repaint(whole);
}

hx::ErrorID WindowContext::InitOpenGlView()
{
    if (MakeCurrent() != hx::NoError) {
        return hx::sl_GeneralException;
    }
    const WindowContextGL& gl = GetWindowContextGL();
    if (!gl.mComplete) {
        return hx::sl_GeneralException;
    }
    hx::threading::BasicLock guard(mLock);
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    // A bitmap without area has no projection to divide by.
    if (mBitmap && !mBitmap->IsEmpty()) {
        gl.Ortho(0, mBitmap->Width(), mBitmap->Height(), 0, -1, 1);
    }
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    gl.Enable(GL_TEXTURE_2D);
    gl.ClearColor(0, 0, 0, 0);
    UpdateOpenGlView();
    return hx::NoError;
}

hx::ErrorID WindowContext::UpdateOpenGlView()
{
    if (const hx::ErrorID error = MakeCurrent(); error != hx::NoError) {
        return error;
    }
    hx::threading::BasicLock guard(mLock);
    mTexture.reset();
    mTexture = std::make_unique<GLBitmapTex>(mBitmap, kTextureSide, kTextureSide);
    return hx::NoError;
}

hx::ErrorID WindowContext::UpdateOpenGlContent(const hx::Region& region)
{
    if (const hx::ErrorID error = MakeCurrent(); error != hx::NoError) {
        return error;
    }
    const WindowContextGL& gl = GetWindowContextGL();
    if (mTextureOutdated) {
        UpdateOpenGlView();
        mTextureOutdated = false;
    } else if (mTexture) {
        mTexture->Update(region);
    }
    if (!mTexture || !gl.mComplete) {
        return hx::NoError;
    }
    gl.Enable(GL_TEXTURE_2D);
    gl.Color4f(1, 1, 1, 1);
    mTexture->Draw();
    SwapBuffers();
    return hx::NoError;
}

hx::ErrorID WindowContext::RefreshOpenGlView(const hx::Region&) { return MakeCurrent(); }

}  // namespace service_layer
