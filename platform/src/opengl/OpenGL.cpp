#include "OpenGL.h"

#include "AGL.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

struct CGLPixelFormatObject {
    CGDirectDisplayID display = 0;
    bool fullScreen = false;
};

struct CGLContextObject {
    // Set for the context of a viewer window (AGL.h).
    platform::WindowGLContext* window = nullptr;
    CGDirectDisplayID display = 0;
    bool fullScreen = false;
    bool attached = false;
    GLenum error = GL_NO_ERROR;
    GLint packAlignment = 4;
    GLint packRowLength = 0;
    GLint packSkipRows = 0;
    GLint packSkipPixels = 0;
};

namespace platform {

namespace {

struct OpenGLState {
    std::mutex lock;
    std::set<CGLContextObj> contexts;
    bool fullScreenAvailable = true;
    bool creationFails = false;
    uint32_t readCalls = 0;
    ReadPixelsCall lastRead{};
};

OpenGLState& TheOpenGLState()
{
    static OpenGLState state;
    return state;
}

std::atomic<int64_t> gLivePixelFormats{0};
thread_local CGLContextObj tCurrentContext = nullptr;

// The calling thread's context while it lives; null otherwise.
CGLContextObj Current()
{
    if (!tCurrentContext) {
        return nullptr;
    }
    OpenGLState& state = TheOpenGLState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.contexts.count(tCurrentContext)) {
        tCurrentContext = nullptr;
    }
    return tCurrentContext;
}

void SetError(CGLContextObj context, GLenum error)
{
    if (context->error == GL_NO_ERROR) {
        context->error = error;
    }
}

CGDirectDisplayID FirstDisplayIn(CGOpenGLDisplayMask mask)
{
    const std::vector<VirtualDisplay> displays = Displays();
    for (size_t i = 0; i < displays.size() && i < 32; ++i) {
        if (mask & (1u << i)) {
            return displays[i].id;
        }
    }
    return 0;
}

// Where row j of a w-pixel read lands, in bytes from the caller's pointer.
struct PackLayout {
    size_t first;
    size_t stride;
};

PackLayout Layout(const CGLContextObject& context, GLsizei width)
{
    const size_t rowPixels = static_cast<size_t>(context.packRowLength > 0 ? context.packRowLength : width);
    const auto alignment = static_cast<size_t>(context.packAlignment);
    const size_t stride = (rowPixels * 4 + alignment - 1) / alignment * alignment;
    return PackLayout{static_cast<size_t>(context.packSkipPixels) * 4 + static_cast<size_t>(context.packSkipRows) * stride,
                      stride};
}

void RecordRead(GLint x, GLint y, GLsizei width, GLsizei height)
{
    OpenGLState& state = TheOpenGLState();
    std::lock_guard<std::mutex> guard(state.lock);
    ++state.readCalls;
    state.lastRead = ReadPixelsCall{x, y, width, height};
}

// Copies the part of the window rectangle inside the display: window row
// y + j (counted from the bottom) goes to pack row j.
void ReadFrontBuffer(const CGLContextObject& context, GLint x, GLint y, GLsizei width, GLsizei height,
                     unsigned char* pixels)
{
    const CGRect bounds = CGDisplayBounds(context.display);
    const auto displayWidth = static_cast<int64_t>(bounds.size.width);
    const auto displayHeight = static_cast<int64_t>(bounds.size.height);
    const int64_t fromX = std::max<int64_t>(x, 0);
    const int64_t toX = std::min<int64_t>(int64_t{x} + width, displayWidth);
    const int64_t fromY = std::max<int64_t>(y, 0);
    const int64_t toY = std::min<int64_t>(int64_t{y} + height, displayHeight);
    if (fromX >= toX || fromY >= toY) {
        return;
    }
    const auto columns = static_cast<size_t>(toX - fromX);
    // One snapshot of the display rows, top-down: window row toY - 1 first.
    // A display that shrank meanwhile leaves the rest black.
    const DisplayPixelsView view =
        ViewDisplayPixels(context.display, fromX, displayHeight - toY, toX, displayHeight - fromY);
    const PackLayout layout = Layout(context, width);
    for (int64_t row = fromY; row < toY; ++row) {
        const int64_t viewRow = toY - 1 - row;
        unsigned char* dst = pixels + layout.first + static_cast<size_t>(row - y) * layout.stride +
                             static_cast<size_t>(fromX - x) * 4;
        size_t i = 0;
        if (viewRow < view.height) {
            const uint32_t* src = view.first + static_cast<size_t>(viewRow) * view.stride;
            const auto shown = static_cast<size_t>(view.width);
            // Eight words at a time through a block, so that the loop is
            // vectorised whatever the alignment of the caller's rows.
            for (; i + 8 <= shown; i += 8) {
                uint32_t block[8];
                for (size_t k = 0; k < 8; ++k) {
                    block[k] = src[i + k] | 0xFF000000u;
                }
                std::memcpy(dst + i * 4, block, sizeof block);
            }
            for (; i < shown; ++i) {
                const uint32_t word = src[i] | 0xFF000000u;
                std::memcpy(dst + i * 4, &word, 4);
            }
        }
        for (; i < columns; ++i) {
            const uint32_t word = 0xFF000000u;
            std::memcpy(dst + i * 4, &word, 4);
        }
    }
}

}  // namespace

void SetFullScreenOpenGLAvailable(bool available)
{
    OpenGLState& state = TheOpenGLState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.fullScreenAvailable = available;
}

void SetOpenGLContextCreationFails(bool fails)
{
    OpenGLState& state = TheOpenGLState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.creationFails = fails;
}

int64_t LivePixelFormats()
{
    return gLivePixelFormats.load();
}

int64_t LiveCGLContexts()
{
    OpenGLState& state = TheOpenGLState();
    std::lock_guard<std::mutex> guard(state.lock);
    return static_cast<int64_t>(state.contexts.size());
}

uint32_t ReadPixelsCallCount()
{
    OpenGLState& state = TheOpenGLState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.readCalls;
}

ReadPixelsCall LastReadPixelsCall()
{
    OpenGLState& state = TheOpenGLState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.lastRead;
}

CGLContextObj NewWindowCGLContext(WindowGLContext* window)
{
    OpenGLState& state = TheOpenGLState();
    std::lock_guard<std::mutex> guard(state.lock);
    auto* context = new CGLContextObject;
    context->window = window;
    state.contexts.insert(context);
    return context;
}

WindowGLContext* WindowGLContextOf(CGLContextObj ctx)
{
    OpenGLState& state = TheOpenGLState();
    std::lock_guard<std::mutex> guard(state.lock);
    return ctx && state.contexts.count(ctx) ? ctx->window : nullptr;
}

void DeleteWindowCGLContext(CGLContextObj ctx)
{
    {
        OpenGLState& state = TheOpenGLState();
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.contexts.erase(ctx)) {
            return;
        }
    }
    if (tCurrentContext == ctx) {
        tCurrentContext = nullptr;
    }
    delete ctx;
}

void ResetOpenGL()
{
    OpenGLState& state = TheOpenGLState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.fullScreenAvailable = true;
    state.creationFails = false;
    state.readCalls = 0;
    state.lastRead = ReadPixelsCall{};
}

}  // namespace platform

CGOpenGLDisplayMask CGDisplayIDToOpenGLDisplayMask(CGDirectDisplayID display)
{
    const std::vector<platform::VirtualDisplay> displays = platform::Displays();
    for (size_t i = 0; i < displays.size() && i < 32; ++i) {
        if (displays[i].id == display) {
            return 1u << i;
        }
    }
    return 0;
}

CGLError CGLChoosePixelFormat(const CGLPixelFormatAttribute* attribs, CGLPixelFormatObj* pix, GLint* npix)
{
    if (!attribs || !pix || !npix) {
        return kCGLBadAddress;
    }
    *pix = nullptr;
    *npix = 0;
    bool fullScreen = false;
    CGOpenGLDisplayMask mask = 0;
    for (const CGLPixelFormatAttribute* a = attribs; *a != 0; ++a) {
        if (*a == kCGLPFAFullScreen) {
            fullScreen = true;
        } else if (*a == kCGLPFADisplayMask && a[1] != 0) {
            mask = static_cast<CGOpenGLDisplayMask>(*++a);
        } else {
            return kCGLBadAttribute;
        }
    }
    {
        platform::OpenGLState& state = platform::TheOpenGLState();
        std::lock_guard<std::mutex> guard(state.lock);
        if (fullScreen && !state.fullScreenAvailable) {
            return kCGLNoError;
        }
    }
    // Without a mask every display may be used; the first one is taken.
    const CGDirectDisplayID display = platform::FirstDisplayIn(mask ? mask : ~0u);
    if (display == 0) {
        return kCGLNoError;
    }
    *pix = new CGLPixelFormatObject{display, fullScreen};
    *npix = 1;
    ++platform::gLivePixelFormats;
    return kCGLNoError;
}

CGLError CGLDestroyPixelFormat(CGLPixelFormatObj pix)
{
    if (!pix) {
        return kCGLBadPixelFormat;
    }
    delete pix;
    --platform::gLivePixelFormats;
    return kCGLNoError;
}

CGLError CGLCreateContext(CGLPixelFormatObj pix, CGLContextObj, CGLContextObj* ctx)
{
    if (!ctx) {
        return kCGLBadAddress;
    }
    *ctx = nullptr;
    if (!pix) {
        return kCGLBadPixelFormat;
    }
    platform::OpenGLState& state = platform::TheOpenGLState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.creationFails) {
        return kCGLBadAlloc;
    }
    auto* context = new CGLContextObject;
    context->display = pix->display;
    context->fullScreen = pix->fullScreen;
    state.contexts.insert(context);
    *ctx = context;
    return kCGLNoError;
}

CGLError CGLDestroyContext(CGLContextObj ctx)
{
    platform::OpenGLState& state = platform::TheOpenGLState();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        // A window's context goes with aglDestroyContext.
        if (!ctx || ctx->window || !state.contexts.erase(ctx)) {
            return kCGLBadContext;
        }
    }
    if (platform::tCurrentContext == ctx) {
        platform::tCurrentContext = nullptr;
    }
    delete ctx;
    return kCGLNoError;
}

CGLError CGLSetCurrentContext(CGLContextObj ctx)
{
    if (ctx) {
        platform::OpenGLState& state = platform::TheOpenGLState();
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.contexts.count(ctx)) {
            return kCGLBadContext;
        }
    }
    platform::tCurrentContext = ctx;
    return kCGLNoError;
}

CGLContextObj CGLGetCurrentContext()
{
    return platform::Current();
}

CGLError CGLLockContext(CGLContextObj ctx)
{
    if (platform::WindowGLContext* window = platform::WindowGLContextOf(ctx)) {
        platform::LockWindowGLContext(*window);
        return kCGLNoError;
    }
    return ctx ? kCGLNoError : kCGLBadContext;
}

CGLError CGLUnlockContext(CGLContextObj ctx)
{
    if (platform::WindowGLContext* window = platform::WindowGLContextOf(ctx)) {
        platform::UnlockWindowGLContext(*window);
        return kCGLNoError;
    }
    return ctx ? kCGLNoError : kCGLBadContext;
}

CGLError CGLSetFullScreen(CGLContextObj ctx)
{
    {
        platform::OpenGLState& state = platform::TheOpenGLState();
        std::lock_guard<std::mutex> guard(state.lock);
        if (!ctx || !state.contexts.count(ctx)) {
            return kCGLBadContext;
        }
    }
    if (!ctx->fullScreen) {
        return kCGLBadMatch;
    }
    if (CGDisplayIDToOpenGLDisplayMask(ctx->display) == 0) {
        return kCGLBadDisplay;
    }
    ctx->attached = true;
    return kCGLNoError;
}

void glReadBuffer(GLenum mode)
{
    CGLContextObj context = platform::Current();
    if (!context) {
        return;
    }
    if (mode == GL_BACK) {
        platform::SetError(context, GL_INVALID_OPERATION);
    } else if (mode != GL_FRONT) {
        platform::SetError(context, GL_INVALID_ENUM);
    }
}

void glFinish() {}

void glPixelStorei(GLenum pname, GLint param)
{
    CGLContextObj context = platform::Current();
    if (!context) {
        return;
    }
    GLint* target = nullptr;
    switch (pname) {
    case GL_PACK_ALIGNMENT:
        if (param != 1 && param != 2 && param != 4 && param != 8) {
            platform::SetError(context, GL_INVALID_VALUE);
            return;
        }
        context->packAlignment = param;
        return;
    case GL_PACK_ROW_LENGTH:
        target = &context->packRowLength;
        break;
    case GL_PACK_SKIP_ROWS:
        target = &context->packSkipRows;
        break;
    case GL_PACK_SKIP_PIXELS:
        target = &context->packSkipPixels;
        break;
    default:
        platform::SetError(context, GL_INVALID_ENUM);
        return;
    }
    if (param < 0) {
        platform::SetError(context, GL_INVALID_VALUE);
        return;
    }
    *target = param;
}

void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, GLvoid* pixels)
{
    CGLContextObj context = platform::Current();
    if (!context) {
        return;
    }
    if (format != GL_BGRA || type != GL_UNSIGNED_INT_8_8_8_8_REV) {
        platform::SetError(context, GL_INVALID_ENUM);
        return;
    }
    if (width < 0 || height < 0) {
        platform::SetError(context, GL_INVALID_VALUE);
        return;
    }
    if (!context->attached) {
        platform::SetError(context, GL_INVALID_FRAMEBUFFER_OPERATION);
        return;
    }
    platform::RecordRead(x, y, width, height);
    if (pixels) {
        platform::ReadFrontBuffer(*context, x, y, width, height, static_cast<unsigned char*>(pixels));
    }
}

GLenum glGetError()
{
    CGLContextObj context = platform::Current();
    if (!context) {
        return GL_NO_ERROR;
    }
    const GLenum error = context->error;
    context->error = GL_NO_ERROR;
    return error;
}
