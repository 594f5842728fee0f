#pragma once

#include "Lockable.h"

namespace service_layer {

// An OpenGL window as a drawing context sees it. Its lock is the view lock:
// callers hold it, and lock the window's CGL context inside it, around
// every use of the window's GL context, from any thread.
class GLWindowAPI : public hx::threading::Lockable {
public:
    virtual ~GLWindowAPI() = default;

    virtual void SwapBuffers() = 0;
    // Makes the window's context the calling thread's current one.
    virtual void GainGLContext() = 0;
    virtual void ReleaseGLContext() {}
};

}  // namespace service_layer
