#pragma once

// A window context whose view is Mesa's software renderer: a surfaceless
// EGL context drawing into a framebuffer object of the bitmap's size, read
// back through the window context's GL table. Used by the tests and the
// benchmark.

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "opengl/AGL.h"
#include "opengl/WindowContextGL.h"
#include "viewer/WindowContext.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"

namespace service_layer::test {

// A view whose context is a surfaceless EGL context drawing into a
// framebuffer object; repaints only note their regions.
class MesaWindowContext : public WindowContext {
public:
    MesaWindowContext(hx::smart_ptr::Ptr<hx::Bitmap>& bitmap, const hx::threading::Lockable* lock)
        : WindowContext(bitmap, lock)
    {
        mDisplay = platform::SurfacelessEGLDisplay();
        if (mDisplay == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API)) {
            return;
        }
        mContext = eglCreateContext(mDisplay, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
        mGenFramebuffers = reinterpret_cast<decltype(mGenFramebuffers)>(eglGetProcAddress("glGenFramebuffers"));
        mBindFramebuffer = reinterpret_cast<decltype(mBindFramebuffer)>(eglGetProcAddress("glBindFramebuffer"));
        mFramebufferTexture2D =
            reinterpret_cast<decltype(mFramebufferTexture2D)>(eglGetProcAddress("glFramebufferTexture2D"));
        mDeleteFramebuffers =
            reinterpret_cast<decltype(mDeleteFramebuffers)>(eglGetProcAddress("glDeleteFramebuffers"));
        mReady = mContext != EGL_NO_CONTEXT && mGenFramebuffers && mBindFramebuffer && mFramebufferTexture2D &&
                 mDeleteFramebuffers && GetWindowContextGL().mComplete;
    }
    ~MesaWindowContext() override
    {
        if (mContext == EGL_NO_CONTEXT) {
            return;
        }
        if (MakeCurrent() == hx::NoError) {
            mTexture.reset();
            const WindowContextGL& gl = GetWindowContextGL();
            if (mFramebuffer) {
                mDeleteFramebuffers(1, &mFramebuffer);
                gl.DeleteTextures(1, &mTarget);
            }
        }
        eglMakeCurrent(mDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(mDisplay, mContext);
    }

    bool Ready() const { return mReady; }

    bool PaintMouse(varno::Handle, InputEvents::MODIFIERS, hx::Point, unsigned char, bool) override { return false; }
    void Repaint(hx::smart_ptr::Ptr<hx::Region> region) override { mRepaints.push_back(*region); }
    hx::ErrorID MakeCurrent() override
    {
        if (!mReady || mRefuse || !eglMakeCurrent(mDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, mContext)) {
            return hx::sl_GeneralException;
        }
        const WindowContextGL& gl = GetWindowContextGL();
        const int width = mBitmap ? mBitmap->Width() : 0;
        const int height = mBitmap ? mBitmap->Height() : 0;
        if (!mFramebuffer && width > 0 && height > 0) {
            gl.GenTextures(1, &mTarget);
            gl.BindTexture(GL_TEXTURE_2D, mTarget);
            gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            mGenFramebuffers(1, &mFramebuffer);
            mBindFramebuffer(kFramebuffer, mFramebuffer);
            mFramebufferTexture2D(kFramebuffer, kColourAttachment0, GL_TEXTURE_2D, mTarget, 0);
            gl.Viewport(0, 0, width, height);
        }
        return hx::NoError;
    }
    void SwapBuffers() override { GetWindowContextGL().Finish(); }

    // The framebuffer from the top row down.
    std::vector<uint32_t> ReadBack(int width, int height)
    {
        std::vector<uint32_t> upward(static_cast<size_t>(width) * height);
        GetWindowContextGL().PixelStorei(GL_PACK_ALIGNMENT, 4);
        GetWindowContextGL().ReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, upward.data());
        std::vector<uint32_t> rows(upward.size());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                rows[static_cast<size_t>(y) * width + x] = upward[static_cast<size_t>(height - 1 - y) * width + x];
            }
        }
        return rows;
    }

    std::vector<hx::Region> mRepaints;
    bool mRefuse = false;

private:
    static constexpr GLenum kFramebuffer = 0x8D40;
    static constexpr GLenum kColourAttachment0 = 0x8CE0;

    EGLDisplay mDisplay = EGL_NO_DISPLAY;
    EGLContext mContext = EGL_NO_CONTEXT;
    bool mReady = false;
    GLuint mTarget = 0;
    GLuint mFramebuffer = 0;
    void (*mGenFramebuffers)(GLsizei, GLuint*) = nullptr;
    void (*mBindFramebuffer)(GLenum, GLuint) = nullptr;
    void (*mFramebufferTexture2D)(GLenum, GLenum, GLenum, GLuint, GLint) = nullptr;
    void (*mDeleteFramebuffers)(GLsizei, const GLuint*) = nullptr;
};

}  // namespace service_layer::test
