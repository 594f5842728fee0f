#include "AGL.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "WindowContextGL.h"

struct AGLPixelFormatObject {};

namespace platform {

struct WindowGLContext {
    std::recursive_mutex lock;
    // Guarded by lock.
    int depth = 0;
    EGLContext egl = EGL_NO_CONTEXT;
    uint64_t window = 0;
    GLuint framebuffer = 0;
    GLuint colour = 0;
    int width = 0;
    int height = 0;
    CGLContextObj cgl = nullptr;
};

namespace {

std::atomic<int64_t> gLiveAGLContexts{0};

// Mesa's software renderer, one thread per context, unless the
// environment asks for other.
void SetRendererEnvironment()
{
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("LP_NUM_THREADS", "0", 0);
}

EGLDisplay SurfacelessDisplay()
{
    static EGLDisplay display = EGL_NO_DISPLAY;
    static std::once_flag once;
    std::call_once(once, [] {
        SetRendererEnvironment();
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay) {
            return;
        }
        EGLDisplay candidate = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0;
        EGLint minor = 0;
        if (candidate != EGL_NO_DISPLAY && eglInitialize(candidate, &major, &minor)) {
            display = candidate;
        }
    });
    return display;
}

bool KnownAttributes(const GLint* attribs)
{
    if (!attribs) {
        return true;
    }
    for (const GLint* a = attribs; *a != AGL_NONE; ++a) {
        if (*a == AGL_DEPTH_SIZE) {
            ++a;
            if (*a == AGL_NONE) {
                return false;
            }
        } else if (*a != AGL_RGBA && *a != AGL_DOUBLEBUFFER) {
            return false;
        }
    }
    return true;
}

// Gives the buffer the window's content size; the context is current.
void FitBuffer(WindowGLContext& context)
{
    int width = context.width;
    int height = context.height;
    if (context.window) {
        WindowContentSize(context.window, &width, &height);
    }
    if (context.framebuffer && width == context.width && height == context.height) {
        return;
    }
    const WindowContextGL& gl = GetWindowContextGL();
    if (!context.framebuffer) {
        gl.GenFramebuffers(1, &context.framebuffer);
        gl.GenRenderbuffers(1, &context.colour);
    }
    context.width = width;
    context.height = height;
    gl.BindRenderbuffer(GL_RENDERBUFFER, context.colour);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, std::max(width, 1), std::max(height, 1));
    gl.BindFramebuffer(GL_FRAMEBUFFER, context.framebuffer);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, context.colour);
    gl.Viewport(0, 0, width, height);
}

std::vector<uint32_t> ReadFrame(const WindowContextGL& gl, int width, int height)
{
    std::vector<uint32_t> upward(static_cast<size_t>(width) * height);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.ReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, upward.data());
    std::vector<uint32_t> rows(upward.size());
    for (int y = 0; y < height; ++y) {
        const uint32_t* from = upward.data() + static_cast<size_t>(height - 1 - y) * width;
        std::copy(from, from + width, rows.data() + static_cast<size_t>(y) * width);
    }
    return rows;
}

}  // namespace

void LockWindowGLContext(WindowGLContext& context)
{
    context.lock.lock();
    if (++context.depth == 1) {
        eglBindAPI(EGL_OPENGL_API);
        eglMakeCurrent(SurfacelessDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, context.egl);
        FitBuffer(context);
    }
}

void UnlockWindowGLContext(WindowGLContext& context)
{
    if (context.depth > 0 && --context.depth == 0) {
        eglMakeCurrent(SurfacelessDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    context.lock.unlock();
}

void* SurfacelessEGLDisplay() { return SurfacelessDisplay(); }

int64_t LiveAGLContexts() { return gLiveAGLContexts.load(); }

bool WindowGLAvailable() { return SurfacelessDisplay() != EGL_NO_DISPLAY && GetWindowContextGL().mComplete; }

void SetWindowGLEnvironment() { SetRendererEnvironment(); }

}  // namespace platform

AGLPixelFormat aglChoosePixelFormat(const void*, GLint, const GLint* attribs)
{
    if (!platform::KnownAttributes(attribs) || !platform::WindowGLAvailable()) {
        return nullptr;
    }
    return new AGLPixelFormatObject;
}

void aglDestroyPixelFormat(AGLPixelFormat format) { delete format; }

AGLContext aglCreateContext(AGLPixelFormat format, AGLContext)
{
    if (!format) {
        return nullptr;
    }
    eglBindAPI(EGL_OPENGL_API);
    const EGLContext egl =
        eglCreateContext(platform::SurfacelessDisplay(), EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
    if (egl == EGL_NO_CONTEXT) {
        return nullptr;
    }
    auto* context = new platform::WindowGLContext;
    context->egl = egl;
    context->cgl = platform::NewWindowCGLContext(context);
    ++platform::gLiveAGLContexts;
    return context->cgl;
}

GLboolean aglSetDrawable(AGLContext ctx, AGLDrawable drawable)
{
    platform::WindowGLContext* context = platform::WindowGLContextOf(ctx);
    if (!context) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> guard(context->lock);
    context->window = platform::WindowNumberOfPort(drawable);
    return 1;
}

GLboolean aglSetCurrentContext(AGLContext ctx)
{
    return CGLSetCurrentContext(ctx) == kCGLNoError ? 1 : 0;
}

GLboolean aglUpdateContext(AGLContext ctx)
{
    // The size is looked at whenever the context is locked.
    return platform::WindowGLContextOf(ctx) ? 1 : 0;
}

void aglSwapBuffers(AGLContext ctx)
{
    platform::WindowGLContext* context = platform::WindowGLContextOf(ctx);
    if (!context) {
        return;
    }
    platform::LockWindowGLContext(*context);
    const WindowContextGL& gl = GetWindowContextGL();
    gl.Finish();
    if (context->window && context->width > 0 && context->height > 0) {
        platform::PresentWindowFrame(context->window, platform::ReadFrame(gl, context->width, context->height),
                                     context->width, context->height);
    }
    platform::UnlockWindowGLContext(*context);
}

GLboolean aglDestroyContext(AGLContext ctx)
{
    platform::WindowGLContext* context = platform::WindowGLContextOf(ctx);
    if (!context) {
        return 0;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(context->lock);
        const EGLDisplay display = platform::SurfacelessDisplay();
        if (context->framebuffer && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context->egl)) {
            const WindowContextGL& gl = GetWindowContextGL();
            gl.DeleteFramebuffers(1, &context->framebuffer);
            gl.DeleteRenderbuffers(1, &context->colour);
        }
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context->egl);
    }
    platform::DeleteWindowCGLContext(ctx);
    delete context;
    --platform::gLiveAGLContexts;
    return 1;
}
