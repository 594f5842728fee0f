#include "opengl/OpenGL.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "opengl/AGL.h"
#include "coregraphics/Displays.h"

namespace {

constexpr int kPictureWidth = 37;
constexpr int kPictureHeight = 23;
constexpr unsigned char kUnwritten = 0xA5;

// One glReadPixels of the picture with a pack state.
struct PackCase {
    const char* name;
    GLint alignment;
    GLint rowLength;
    GLint skipRows;
    GLint skipPixels;
    GLint x, y;
    GLsizei width, height;
};

const PackCase kPackCases[] = {
    {"whole picture", 4, 0, 0, 0, 0, 0, kPictureWidth, kPictureHeight},
    {"inner rectangle", 4, 0, 0, 0, 5, 3, 11, 7},
    {"longer rows", 4, kPictureWidth + 9, 0, 0, 2, 1, 20, 10},
    {"skipped rows and pixels", 4, 40, 3, 5, 1, 2, 15, 9},
    {"alignment 8, odd width", 8, 0, 0, 0, 0, 0, 7, 5},
    {"alignment 8, odd row length", 8, 13, 1, 2, 4, 4, 9, 6},
    {"alignment 1", 1, 0, 0, 0, 3, 3, 5, 5},
    {"beyond the right and top edges", 4, 30, 0, 0, 30, 15, 20, 20},
    {"beyond the left and bottom edges", 4, 30, 0, 0, -6, -4, 20, 12},
    {"outside", 4, 0, 0, 0, 100, 100, 4, 4},
};

size_t BufferSize(const PackCase& c)
{
    const size_t row = static_cast<size_t>(c.rowLength > 0 ? c.rowLength : c.width) * 4 + 8;
    return row * static_cast<size_t>(c.height + c.skipRows + 1) + static_cast<size_t>(c.skipPixels) * 4;
}

// One read with the case's pack state through either implementation's
// glPixelStorei, glReadPixels and glGetError.
template <class Store, class ReadPixels, class GetError>
std::vector<unsigned char> ReadWithPackState(const PackCase& c, Store store, ReadPixels readPixels, GetError getError)
{
    std::vector<unsigned char> buffer(BufferSize(c), kUnwritten);
    store(GL_PACK_ALIGNMENT, c.alignment);
    store(GL_PACK_ROW_LENGTH, c.rowLength);
    store(GL_PACK_SKIP_ROWS, c.skipRows);
    store(GL_PACK_SKIP_PIXELS, c.skipPixels);
    readPixels(c.x, c.y, c.width, c.height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, buffer.data());
    EXPECT_EQ(getError(), GL_NO_ERROR);
    return buffer;
}

// Mesa's software renderer without a window: the picture in a texture of a
// framebuffer object, read back as glReadPixels reads a colour buffer.
class MesaReader {
public:
    MesaReader()
    {
        mDisplay = platform::SurfacelessEGLDisplay();
        if (mDisplay == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API)) {
            return;
        }
        mContext = eglCreateContext(mDisplay, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
        if (mContext == EGL_NO_CONTEXT || !eglMakeCurrent(mDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, mContext)) {
            return;
        }
        mReady = Load(mGenTextures, "glGenTextures") && Load(mBindTexture, "glBindTexture") &&
                 Load(mTexImage2D, "glTexImage2D") && Load(mGenFramebuffers, "glGenFramebuffers") &&
                 Load(mBindFramebuffer, "glBindFramebuffer") && Load(mFramebufferTexture2D, "glFramebufferTexture2D") &&
                 Load(mReadBuffer, "glReadBuffer") && Load(mPixelStorei, "glPixelStorei") &&
                 Load(mReadPixels, "glReadPixels") && Load(mGetError, "glGetError") &&
                 Load(mDeleteTextures, "glDeleteTextures") && Load(mDeleteFramebuffers, "glDeleteFramebuffers");
    }
    ~MesaReader()
    {
        if (mContext != EGL_NO_CONTEXT) {
            if (mTexture) {
                mDeleteFramebuffers(1, &mFramebuffer);
                mDeleteTextures(1, &mTexture);
            }
            eglMakeCurrent(mDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(mDisplay, mContext);
        }
        // The display stays initialised for the next reader: terminating it
        // would unload the driver, and with it the only pointer to a block
        // that llvmpipe's start-up keeps on some processors, which
        // LeakSanitizer then reports as lost.
    }
    MesaReader(const MesaReader&) = delete;
    MesaReader& operator=(const MesaReader&) = delete;

    bool Ready() const { return mReady; }

    // rows: the picture from the top, as a display holds it.
    bool SetPicture(const std::vector<uint32_t>& rows, int width, int height)
    {
        std::vector<uint32_t> upward(rows.size());
        for (int j = 0; j < height; ++j) {
            std::copy_n(rows.begin() + static_cast<ptrdiff_t>((height - 1 - j) * width), width,
                        upward.begin() + static_cast<ptrdiff_t>(j * width));
        }
        mGenTextures(1, &mTexture);
        mBindTexture(kTexture2D, mTexture);
        mTexImage2D(kTexture2D, 0, static_cast<GLint>(kRgb8), width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    upward.data());
        mGenFramebuffers(1, &mFramebuffer);
        mBindFramebuffer(kFramebuffer, mFramebuffer);
        mFramebufferTexture2D(kFramebuffer, kColourAttachment0, kTexture2D, mTexture, 0);
        mReadBuffer(kColourAttachment0);
        return mGetError() == GL_NO_ERROR;
    }

    std::vector<unsigned char> Read(const PackCase& c)
    {
        return ReadWithPackState(c, mPixelStorei, mReadPixels, mGetError);
    }

private:
    static constexpr GLenum kTexture2D = 0x0DE1;
    static constexpr GLenum kRgb8 = 0x8051;
    static constexpr GLenum kFramebuffer = 0x8D40;
    static constexpr GLenum kColourAttachment0 = 0x8CE0;

    template <class Function>
    bool Load(Function& function, const char* name)
    {
        function = reinterpret_cast<Function>(eglGetProcAddress(name));
        return function != nullptr;
    }

    EGLDisplay mDisplay = EGL_NO_DISPLAY;
    EGLContext mContext = EGL_NO_CONTEXT;
    bool mReady = false;
    uint32_t mTexture = 0;
    uint32_t mFramebuffer = 0;
    void (*mGenTextures)(GLsizei, uint32_t*) = nullptr;
    void (*mBindTexture)(GLenum, uint32_t) = nullptr;
    void (*mTexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*) = nullptr;
    void (*mGenFramebuffers)(GLsizei, uint32_t*) = nullptr;
    void (*mBindFramebuffer)(GLenum, uint32_t) = nullptr;
    void (*mFramebufferTexture2D)(GLenum, GLenum, GLenum, uint32_t, GLint) = nullptr;
    void (*mReadBuffer)(GLenum) = nullptr;
    void (*mPixelStorei)(GLenum, GLint) = nullptr;
    void (*mReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) = nullptr;
    GLenum (*mGetError)() = nullptr;
    void (*mDeleteTextures)(GLsizei, const uint32_t*) = nullptr;
    void (*mDeleteFramebuffers)(GLsizei, const uint32_t*) = nullptr;
};

// The stand-in: the picture on the main display, read through a
// full-screen context.
class StandInReader {
public:
    explicit StandInReader(const std::vector<uint32_t>& rows)
    {
        platform::ResetOpenGL();
        EXPECT_TRUE(platform::SetDisplays({{1, CGRectMake(0, 0, kPictureWidth, kPictureHeight)}}));
        platform::WriteDisplayPixels(1, 0, 0, kPictureWidth, kPictureHeight, rows.data(), kPictureWidth);
        const CGLPixelFormatAttribute attributes[] = {
            kCGLPFAFullScreen, kCGLPFADisplayMask,
            static_cast<CGLPixelFormatAttribute>(CGDisplayIDToOpenGLDisplayMask(CGMainDisplayID())), 0};
        CGLPixelFormatObj format = nullptr;
        GLint formats = 0;
        EXPECT_EQ(CGLChoosePixelFormat(attributes, &format, &formats), kCGLNoError);
        EXPECT_EQ(CGLCreateContext(format, nullptr, &mContext), kCGLNoError);
        CGLDestroyPixelFormat(format);
        EXPECT_EQ(CGLSetCurrentContext(mContext), kCGLNoError);
        EXPECT_EQ(CGLSetFullScreen(mContext), kCGLNoError);
        glReadBuffer(GL_FRONT);
    }
    ~StandInReader()
    {
        CGLDestroyContext(mContext);
        platform::ResetDisplays();
    }
    StandInReader(const StandInReader&) = delete;
    StandInReader& operator=(const StandInReader&) = delete;

    std::vector<unsigned char> Read(const PackCase& c)
    {
        return ReadWithPackState(c, &glPixelStorei, &glReadPixels, &glGetError);
    }

private:
    CGLContextObj mContext = nullptr;
};

TEST(OpenGLTest, FrontBufferReadsAgreeWithMesaForEveryPackState)
{
    std::mt19937 rng(104);
    std::vector<uint32_t> picture(static_cast<size_t>(kPictureWidth * kPictureHeight));
    for (uint32_t& p : picture) {
        p = static_cast<uint32_t>(rng());
    }
    MesaReader mesa;
    if (!mesa.Ready()) {
        GTEST_SKIP() << "no surfaceless Mesa";
    }
    ASSERT_TRUE(mesa.SetPicture(picture, kPictureWidth, kPictureHeight));
    StandInReader standIn(picture);
    for (const PackCase& c : kPackCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(standIn.Read(c), mesa.Read(c));
    }
}

TEST(OpenGLTest, ReadsNeedACurrentAttachedContextAndTheModelledFormat)
{
    platform::ResetOpenGL();
    ASSERT_TRUE(platform::SetDisplays({{1, CGRectMake(0, 0, 8, 8)}}));
    uint32_t pixel = 0;
    CGLSetCurrentContext(nullptr);
    glReadPixels(0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixel);
    EXPECT_EQ(platform::ReadPixelsCallCount(), 0u) << "no context";

    const CGLPixelFormatAttribute attributes[] = {kCGLPFAFullScreen, kCGLPFADisplayMask, 1, 0};
    CGLPixelFormatObj format = nullptr;
    GLint formats = 0;
    ASSERT_EQ(CGLChoosePixelFormat(attributes, &format, &formats), kCGLNoError);
    ASSERT_EQ(formats, 1);
    CGLContextObj context = nullptr;
    ASSERT_EQ(CGLCreateContext(format, nullptr, &context), kCGLNoError);
    CGLDestroyPixelFormat(format);
    CGLSetCurrentContext(context);
    glReadPixels(0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixel);
    EXPECT_EQ(glGetError(), GL_INVALID_FRAMEBUFFER_OPERATION) << "not attached to the screen";
    CGLSetFullScreen(context);
    glReadPixels(0, 0, 1, 1, 0x1908 /* GL_RGBA */, GL_UNSIGNED_INT_8_8_8_8_REV, &pixel);
    EXPECT_EQ(glGetError(), GL_INVALID_ENUM);
    glReadPixels(0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixel);
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
    EXPECT_EQ(platform::ReadPixelsCallCount(), 1u);
    EXPECT_EQ(pixel, 0xFF000000u) << "a black screen without alpha";
    EXPECT_EQ(CGLDestroyContext(context), kCGLNoError);
    EXPECT_EQ(CGLGetCurrentContext(), nullptr);
    EXPECT_EQ(platform::LiveCGLContexts(), 0);
    platform::ResetDisplays();
}

TEST(OpenGLTest, FullScreenFormatsFollowTheTestHooks)
{
    platform::ResetOpenGL();
    ASSERT_TRUE(platform::SetDisplays({{1, CGRectMake(0, 0, 8, 8)}}));
    const CGLPixelFormatAttribute attributes[] = {kCGLPFAFullScreen, kCGLPFADisplayMask, 1, 0};
    CGLPixelFormatObj format = nullptr;
    GLint formats = 0;
    platform::SetFullScreenOpenGLAvailable(false);
    EXPECT_EQ(CGLChoosePixelFormat(attributes, &format, &formats), kCGLNoError);
    EXPECT_EQ(format, nullptr);
    platform::SetFullScreenOpenGLAvailable(true);
    const CGLPixelFormatAttribute otherDisplay[] = {kCGLPFAFullScreen, kCGLPFADisplayMask, 2, 0};
    EXPECT_EQ(CGLChoosePixelFormat(otherDisplay, &format, &formats), kCGLNoError);
    EXPECT_EQ(format, nullptr) << "no such display";
    ASSERT_EQ(CGLChoosePixelFormat(attributes, &format, &formats), kCGLNoError);
    platform::SetOpenGLContextCreationFails(true);
    CGLContextObj context = nullptr;
    EXPECT_NE(CGLCreateContext(format, nullptr, &context), kCGLNoError);
    EXPECT_EQ(context, nullptr);
    CGLDestroyPixelFormat(format);
    EXPECT_EQ(platform::LivePixelFormats(), 0);
    platform::ResetOpenGL();
    platform::ResetDisplays();
}

// The renderer's environment is set on the starting thread, before any
// other reads it: the start reads its environment at once (its HOME, its
// options) and must not race a later setenv.
TEST(OpenGLTest, TheRendererEnvironmentIsSetOnTheStartingThread)
{
    ASSERT_EQ(::unsetenv("LIBGL_ALWAYS_SOFTWARE"), 0);
    ASSERT_EQ(::unsetenv("LP_NUM_THREADS"), 0);
    platform::SetWindowGLEnvironment();
    const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    const char* threads = std::getenv("LP_NUM_THREADS");
    EXPECT_STREQ(software ? software : "", "1");
    EXPECT_STREQ(threads ? threads : "", "0");
}

}  // namespace
