#pragma once

#include <cstdint>

#include "coregraphics/Displays.h"

// CGL and the part of OpenGL that reads a display's front buffer: pixel
// formats for the full screen of the displays an OpenGL display mask names,
// contexts made from them, and glReadPixels of the front buffer of the
// display a context is attached to, honouring the pack state that
// glPixelStorei sets. The front buffer is the display's framebuffer
// without an alpha channel: rows counted from the bottom, as OpenGL counts,
// alpha read as 1. Contexts are single-buffered: the front buffer is the
// one to read.
// Threads: each thread has its own current context; the GL calls act on the
// calling thread's context and do nothing without one. A context is used
// by one thread at a time; the live contexts are kept under a lock.

using GLenum = uint32_t;
using GLint = int32_t;
using GLsizei = int32_t;
using GLvoid = void;

constexpr GLenum GL_NO_ERROR = 0;
constexpr GLenum GL_INVALID_ENUM = 0x0500;
constexpr GLenum GL_INVALID_VALUE = 0x0501;
constexpr GLenum GL_INVALID_OPERATION = 0x0502;
constexpr GLenum GL_INVALID_FRAMEBUFFER_OPERATION = 0x0506;
constexpr GLenum GL_FRONT = 0x0404;
constexpr GLenum GL_BACK = 0x0405;
constexpr GLenum GL_PACK_ROW_LENGTH = 0x0D02;
constexpr GLenum GL_PACK_SKIP_ROWS = 0x0D03;
constexpr GLenum GL_PACK_SKIP_PIXELS = 0x0D04;
constexpr GLenum GL_PACK_ALIGNMENT = 0x0D05;
constexpr GLenum GL_BGRA = 0x80E1;
constexpr GLenum GL_UNSIGNED_INT_8_8_8_8_REV = 0x8367;

using CGLError = int32_t;
constexpr CGLError kCGLNoError = 0;
constexpr CGLError kCGLBadAttribute = 10000;
constexpr CGLError kCGLBadPixelFormat = 10002;
constexpr CGLError kCGLBadContext = 10004;
constexpr CGLError kCGLBadDisplay = 10006;
constexpr CGLError kCGLBadMatch = 10009;
constexpr CGLError kCGLBadAlloc = 10016;
constexpr CGLError kCGLBadAddress = 10019;

using CGLPixelFormatAttribute = int32_t;
constexpr CGLPixelFormatAttribute kCGLPFAFullScreen = 54;
constexpr CGLPixelFormatAttribute kCGLPFADisplayMask = 84;

struct CGLPixelFormatObject;
using CGLPixelFormatObj = CGLPixelFormatObject*;
struct CGLContextObject;
using CGLContextObj = CGLContextObject*;
using CGOpenGLDisplayMask = uint32_t;

// Bit i stands for the i-th active display (the main display is bit 0); 0
// for a display that does not exist.
CGOpenGLDisplayMask CGDisplayIDToOpenGLDisplayMask(CGDirectDisplayID display);

// attribs: kCGLPFAFullScreen, kCGLPFADisplayMask followed by a mask, ended
// by 0. No pixel format (null, count 0) when no active display is in the
// mask or a test made full-screen formats unavailable; kCGLBadAttribute,
// and none, for an attribute this stand-in does not know.
CGLError CGLChoosePixelFormat(const CGLPixelFormatAttribute* attribs, CGLPixelFormatObj* pix, GLint* npix);
CGLError CGLDestroyPixelFormat(CGLPixelFormatObj pix);
// Contexts share nothing: share is not looked at.
CGLError CGLCreateContext(CGLPixelFormatObj pix, CGLContextObj share, CGLContextObj* ctx);
// Also ends it being the calling thread's current context. kCGLBadContext
// for a window's context.
CGLError CGLDestroyContext(CGLContextObj ctx);
CGLError CGLSetCurrentContext(CGLContextObj ctx);
// The calling thread's current context: a viewer window's (AGL.h) or a
// full-screen one; null for none.
CGLContextObj CGLGetCurrentContext();
// A full-screen context needs no lock: these only check it. A window's
// context is locked (recursively) and made current in Mesa on the calling
// thread until the matching unlock; every GL call of the viewer runs
// inside that bracket.
CGLError CGLLockContext(CGLContextObj ctx);
CGLError CGLUnlockContext(CGLContextObj ctx);
// Attaches the context to the display of its full-screen pixel format.
CGLError CGLSetFullScreen(CGLContextObj ctx);

void glReadBuffer(GLenum mode);
void glFinish();
// GL_PACK_ALIGNMENT (1, 2, 4 or 8), GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS and
// GL_PACK_SKIP_PIXELS (not negative); other names are not modelled.
void glPixelStorei(GLenum pname, GLint param);
// Only the format GL_BGRA with type GL_UNSIGNED_INT_8_8_8_8_REV is modelled
// (GL_INVALID_ENUM otherwise). Window coordinates: (0, 0) is the bottom-left
// pixel of the display; pixels outside it are not written.
void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, GLvoid* pixels);
// The first error since the last call, which clears it.
GLenum glGetError();

namespace platform {

struct ReadPixelsCall {
    GLint x;
    GLint y;
    GLsizei width;
    GLsizei height;
};

// Test hooks.
void SetFullScreenOpenGLAvailable(bool available);
void SetOpenGLContextCreationFails(bool fails);
int64_t LivePixelFormats();
int64_t LiveCGLContexts();
// The glReadPixels calls that read (valid arguments, an attached context).
uint32_t ReadPixelsCallCount();
ReadPixelsCall LastReadPixelsCall();
// Formats available, creation works, no calls counted. Contexts still
// alive stay so.
void ResetOpenGL();

}  // namespace platform
