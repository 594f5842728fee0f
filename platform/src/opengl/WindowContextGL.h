#pragma once

#include <cstdint>

#include "OpenGL.h"

// The OpenGL of a viewer window's context: the functions the window context
// and its textures call, taken from Mesa through eglGetProcAddress. They go
// through this table because OpenGL.h defines some of the same names as the
// stand-in of the full-screen front-buffer read; the table always holds
// Mesa's. Each call acts on the calling thread's current context.
// Threads: the table is filled once under a lock and read-only afterwards.

using GLuint = uint32_t;
using GLfloat = float;
using GLdouble = double;
using GLbitfield = uint32_t;

constexpr GLenum GL_TEXTURE_2D = 0x0DE1;
constexpr GLenum GL_PROJECTION = 0x1701;
constexpr GLenum GL_MODELVIEW = 0x1700;
constexpr GLenum GL_QUADS = 0x0007;
constexpr GLenum GL_RGBA = 0x1908;
constexpr GLenum GL_UNSIGNED_BYTE = 0x1401;
constexpr GLenum GL_UNPACK_SWAP_BYTES = 0x0CF0;
constexpr GLenum GL_UNPACK_ROW_LENGTH = 0x0CF2;
constexpr GLenum GL_UNPACK_SKIP_ROWS = 0x0CF3;
constexpr GLenum GL_UNPACK_SKIP_PIXELS = 0x0CF4;
constexpr GLenum GL_UNPACK_ALIGNMENT = 0x0CF5;
constexpr GLenum GL_TEXTURE_MAG_FILTER = 0x2800;
constexpr GLenum GL_TEXTURE_MIN_FILTER = 0x2801;
constexpr GLenum GL_TEXTURE_WRAP_S = 0x2802;
constexpr GLenum GL_TEXTURE_WRAP_T = 0x2803;
constexpr GLenum GL_LINEAR = 0x2601;
constexpr GLenum GL_CLAMP_TO_EDGE = 0x812F;
constexpr GLbitfield GL_COLOR_BUFFER_BIT = 0x4000;
constexpr GLenum GL_FRAMEBUFFER = 0x8D40;
constexpr GLenum GL_RENDERBUFFER = 0x8D41;
constexpr GLenum GL_COLOR_ATTACHMENT0 = 0x8CE0;
constexpr GLenum GL_RGBA8 = 0x8058;

struct WindowContextGL {
    void (*GenTextures)(GLsizei, GLuint*) = nullptr;
    void (*DeleteTextures)(GLsizei, const GLuint*) = nullptr;
    void (*BindTexture)(GLenum, GLuint) = nullptr;
    void (*PixelStorei)(GLenum, GLint) = nullptr;
    void (*TexParameteri)(GLenum, GLenum, GLint) = nullptr;
    void (*TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*) = nullptr;
    void (*TexSubImage2D)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*) = nullptr;
    void (*MatrixMode)(GLenum) = nullptr;
    void (*LoadIdentity)() = nullptr;
    void (*Ortho)(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble) = nullptr;
    void (*Enable)(GLenum) = nullptr;
    void (*ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
    void (*Clear)(GLbitfield) = nullptr;
    void (*Color4f)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
    void (*Begin)(GLenum) = nullptr;
    void (*End)() = nullptr;
    void (*TexCoord2f)(GLfloat, GLfloat) = nullptr;
    void (*Vertex2i)(GLint, GLint) = nullptr;
    void (*Vertex3f)(GLfloat, GLfloat, GLfloat) = nullptr;
    void (*Viewport)(GLint, GLint, GLsizei, GLsizei) = nullptr;
    void (*ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) = nullptr;
    void (*Finish)() = nullptr;
    // The off-screen buffer of a window context without a display surface.
    void (*GenFramebuffers)(GLsizei, GLuint*) = nullptr;
    void (*DeleteFramebuffers)(GLsizei, const GLuint*) = nullptr;
    void (*BindFramebuffer)(GLenum, GLuint) = nullptr;
    void (*GenRenderbuffers)(GLsizei, GLuint*) = nullptr;
    void (*DeleteRenderbuffers)(GLsizei, const GLuint*) = nullptr;
    void (*BindRenderbuffer)(GLenum, GLuint) = nullptr;
    void (*RenderbufferStorage)(GLenum, GLenum, GLsizei, GLsizei) = nullptr;
    void (*FramebufferRenderbuffer)(GLenum, GLenum, GLenum, GLuint) = nullptr;
    // Every entry was found.
    bool mComplete = false;
};

// The process's table, filled on first use; mComplete tells whether Mesa
// gave every function. A caller may replace entries of the table it gets
// (tests count calls so), and restores them.
WindowContextGL& GetWindowContextGL();
