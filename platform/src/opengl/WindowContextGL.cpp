#include "WindowContextGL.h"

#include <EGL/egl.h>

#include <mutex>

namespace {

template <class Function>
bool Load(Function& function, const char* name)
{
    function = reinterpret_cast<Function>(eglGetProcAddress(name));
    return function != nullptr;
}

bool Fill(WindowContextGL& gl)
{
    bool all = true;
    all &= Load(gl.GenTextures, "glGenTextures");
    all &= Load(gl.DeleteTextures, "glDeleteTextures");
    all &= Load(gl.BindTexture, "glBindTexture");
    all &= Load(gl.PixelStorei, "glPixelStorei");
    all &= Load(gl.TexParameteri, "glTexParameteri");
    all &= Load(gl.TexImage2D, "glTexImage2D");
    all &= Load(gl.TexSubImage2D, "glTexSubImage2D");
    all &= Load(gl.MatrixMode, "glMatrixMode");
    all &= Load(gl.LoadIdentity, "glLoadIdentity");
    all &= Load(gl.Ortho, "glOrtho");
    all &= Load(gl.Enable, "glEnable");
    all &= Load(gl.ClearColor, "glClearColor");
    all &= Load(gl.Clear, "glClear");
    all &= Load(gl.Color4f, "glColor4f");
    all &= Load(gl.Begin, "glBegin");
    all &= Load(gl.End, "glEnd");
    all &= Load(gl.TexCoord2f, "glTexCoord2f");
    all &= Load(gl.Vertex2i, "glVertex2i");
    all &= Load(gl.Vertex3f, "glVertex3f");
    all &= Load(gl.Viewport, "glViewport");
    all &= Load(gl.ReadPixels, "glReadPixels");
    all &= Load(gl.Finish, "glFinish");
    all &= Load(gl.GenFramebuffers, "glGenFramebuffers");
    all &= Load(gl.DeleteFramebuffers, "glDeleteFramebuffers");
    all &= Load(gl.BindFramebuffer, "glBindFramebuffer");
    all &= Load(gl.GenRenderbuffers, "glGenRenderbuffers");
    all &= Load(gl.DeleteRenderbuffers, "glDeleteRenderbuffers");
    all &= Load(gl.BindRenderbuffer, "glBindRenderbuffer");
    all &= Load(gl.RenderbufferStorage, "glRenderbufferStorage");
    all &= Load(gl.FramebufferRenderbuffer, "glFramebufferRenderbuffer");
    return all;
}

}  // namespace

WindowContextGL& GetWindowContextGL()
{
    static WindowContextGL table;
    static std::once_flag filled;
    std::call_once(filled, [] { table.mComplete = Fill(table); });
    return table;
}
