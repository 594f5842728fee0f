#pragma once

#include <cstdint>

#include "carbon/CarbonWindows.h"
#include "OpenGL.h"

// AGL over EGL on Mesa: the OpenGL contexts of the viewer's windows. Each
// context is a surfaceless EGL context that draws into an off-screen buffer
// of its window's content size; aglSwapBuffers copies the buffer out as the
// window's last frame, which the window shows on the display when it is on
// one. An AGL context is a CGL context (OpenGL.h): the calling thread has
// one current context of either kind. EGL refuses a context current on two
// threads, so aglSetCurrentContext only records the calling thread's
// context; CGLLockContext makes it current in Mesa and CGLUnlockContext
// releases it again. The GL calls go through the table of Mesa's functions
// (WindowContextGL.h); only EGL is linked.
// Threads: any thread; a context's lock is recursive.

using AGLContext = CGLContextObj;
using AGLDrawable = platform::CGrafPtr;
struct AGLPixelFormatObject;
using AGLPixelFormat = AGLPixelFormatObject*;
using GLboolean = uint8_t;

constexpr GLint AGL_NONE = 0;
constexpr GLint AGL_RGBA = 4;
constexpr GLint AGL_DOUBLEBUFFER = 5;
constexpr GLint AGL_DEPTH_SIZE = 12;

// A format for the attribute list (RGBA, double buffer, a depth size with
// its value, ended by AGL_NONE); null for another attribute or when Mesa
// gives no OpenGL.
AGLPixelFormat aglChoosePixelFormat(const void* devices, GLint deviceCount, const GLint* attribs);
void aglDestroyPixelFormat(AGLPixelFormat format);
// Contexts share nothing: share is not looked at. Null without a format or
// when EGL makes no context.
AGLContext aglCreateContext(AGLPixelFormat format, AGLContext share);
// Draws into the window of the port from now on (null: none).
GLboolean aglSetDrawable(AGLContext context, AGLDrawable drawable);
// Records the context as the calling thread's current one (null: none).
GLboolean aglSetCurrentContext(AGLContext context);
// The buffer follows the window's size from the next lock on.
GLboolean aglUpdateContext(AGLContext context);
// The frame drawn so far becomes the window's last frame.
void aglSwapBuffers(AGLContext context);
GLboolean aglDestroyContext(AGLContext context);

namespace platform {

struct WindowGLContext;

// For OpenGL.cpp.
CGLContextObj NewWindowCGLContext(WindowGLContext* window);
// The window context of ctx, null for a full-screen or unknown one.
WindowGLContext* WindowGLContextOf(CGLContextObj ctx);
void DeleteWindowCGLContext(CGLContextObj ctx);
void LockWindowGLContext(WindowGLContext& context);
void UnlockWindowGLContext(WindowGLContext& context);

// The process's surfaceless EGL display on Mesa's software renderer, set up
// once and kept (terminating it would unload the driver); EGL_NO_DISPLAY
// (null) when there is none. For the stand-ins and the tests that draw
// with Mesa.
void* SurfacelessEGLDisplay();

// Sets the environment the renderer reads, on the starting thread before
// others run: setenv beside another thread's getenv corrupts the
// environment. Mesa itself is set up when the first window context asks
// for it, so a client that never shows a viewer never maps the renderer.
void SetWindowGLEnvironment();

// Test hooks.
int64_t LiveAGLContexts();
// Whether Mesa gives window contexts here.
bool WindowGLAvailable();

}  // namespace platform
