#pragma once

#include <string>

#include "opengl/AGL.h"
#include "GLWindowAPI.h"
#include "Window.h"

namespace gl {

// A viewer window with an OpenGL context (RGBA, double-buffered, 24-bit
// depth) drawing into it, for a view context to draw through.
// Threads: as gl::Window; SwapBuffers, GainGLContext and UpdateGLContext
// from any thread, the caller holding the view lock and the CGL context's
// lock around them.
class GLWindow : public Window, public service_layer::GLWindowAPI {
public:
    GLWindow() = default;
    ~GLWindow() override;

    // The window, then its context, made current on the calling thread.
    // The context's failures are not looked at.
    hx::ErrorID Create(const std::string& title) override;
    // Lets the context follow the window's new size; false.
    bool OnResize() override;
    void SwapBuffers() override;
    void GainGLContext() override;
    void UpdateGLContext();

    AGLContext GetAGLContext() const { return mContext; }

protected:
    AGLContext mContext = nullptr;
};

}  // namespace gl
