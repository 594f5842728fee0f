// The Mac window context's Repaint of a 1920 x 1080 bitmap in a viewer
// window of that size (40 tiles uploaded and drawn, cleared and swapped),
// against one glTexSubImage2D of the whole bitmap into one texture, one
// quad, the same clear and the same swap in the same off-screen context.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "opengl/AGL.h"
#include "BenchRatio.h"
#include "carbon/CarbonWindows.h"
#include "opengl/WindowContextGL.h"
#include "viewer/mac_osx/GLWindow.h"
#include "viewer/mac_osx/WindowContext_macosx.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

hx::smart_ptr::Ptr<hx::Bitmap> Screen()
{
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap(new hx::Bitmap(kWidth, kHeight, false, 0));
    for (int i = 0; i < kWidth * kHeight; ++i) {
        bitmap->Pixels()[i] = static_cast<uint32_t>(i) * 2654435761u >> 8;
    }
    return bitmap;
}

// A viewer window of the bitmap's size without a display.
bool MakeWindow(gl::GLWindow& window)
{
    platform::UseWindowDisplay("");
    if (!platform::WindowGLAvailable() || window.Create("bench") != hx::NoError) {
        return false;
    }
    window.Resize(kWidth, kHeight);
    window.UpdateGLContext();
    return true;
}

void Ours(benchmark::State& state)
{
    gl::GLWindow window;
    if (!MakeWindow(window)) {
        state.SkipWithError("no surfaceless Mesa");
        return;
    }
    hx::threading::Lockable lock;
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap = Screen();
    service_layer::WindowContext_macosx context(bitmap, &lock);
    context.ConnectView(&window);
    context.OnResize(kWidth, kHeight);
    for (auto _ : state) {
        context.Repaint();
    }
    context.DisconnectView();
}

void OneTexture(benchmark::State& state)
{
    gl::GLWindow window;
    if (!MakeWindow(window)) {
        state.SkipWithError("no surfaceless Mesa");
        return;
    }
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap = Screen();
    const WindowContextGL& gl = GetWindowContextGL();
    window.GainGLContext();
    CGLLockContext(CGLGetCurrentContext());
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    gl.Ortho(0, kWidth, kHeight, 0, -1, 1);
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    gl.Enable(GL_TEXTURE_2D);
    GLuint texture = 0;
    gl.GenTextures(1, &texture);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    CGLUnlockContext(CGLGetCurrentContext());
    for (auto _ : state) {
        window.GainGLContext();
        CGLLockContext(CGLGetCurrentContext());
        gl.Clear(GL_COLOR_BUFFER_BIT);
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                         bitmap->Pixels());
        gl.Color4f(1, 1, 1, 1);
        gl.Begin(GL_QUADS);
        gl.TexCoord2f(0, 0);
        gl.Vertex2i(0, 0);
        gl.TexCoord2f(1, 0);
        gl.Vertex2i(kWidth, 0);
        gl.TexCoord2f(1, 1);
        gl.Vertex2i(kWidth, kHeight);
        gl.TexCoord2f(0, 1);
        gl.Vertex2i(0, kHeight);
        gl.End();
        window.SwapBuffers();
        CGLUnlockContext(CGLGetCurrentContext());
    }
    CGLLockContext(CGLGetCurrentContext());
    gl.DeleteTextures(1, &texture);
    CGLUnlockContext(CGLGetCurrentContext());
}

BENCHMARK(Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(OneTexture)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"Ours", "OneTexture"}});
}
