#include "GLWindow.h"

#include <array>

namespace gl {

namespace {

constexpr std::array<GLint, 5> kPixelFormat{AGL_RGBA, AGL_DOUBLEBUFFER, AGL_DEPTH_SIZE, 24, AGL_NONE};

}  // namespace

GLWindow::~GLWindow()
{
    if (mContext) {
        aglDestroyContext(mContext);
    }
}

hx::ErrorID GLWindow::Create(const std::string& title)
{
    if (const hx::ErrorID error = Window::Create(title); error != hx::NoError) {
        return error;
    }
    // A window made again after Close keeps its context.
    if (!mContext) {
        AGLPixelFormat format = aglChoosePixelFormat(nullptr, 0, kPixelFormat.data());
        mContext = aglCreateContext(format, nullptr);
        aglDestroyPixelFormat(format);
    }
    aglSetDrawable(mContext, platform::GetWindowPort(mWindow));
    aglSetCurrentContext(mContext);
    return hx::NoError;
}

bool GLWindow::OnResize()
{
    aglUpdateContext(mContext);
    return false;
}

void GLWindow::SwapBuffers() { aglSwapBuffers(mContext); }

void GLWindow::GainGLContext() { aglSetCurrentContext(mContext); }

void GLWindow::UpdateGLContext() { aglUpdateContext(mContext); }

}  // namespace gl
