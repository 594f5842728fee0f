// The upload of a 256 x 256 change of a 1920 x 1080 bitmap by the window
// context's textures (only the tiles the change meets), against one
// glTexSubImage2D of the whole bitmap into a texture of its size, each
// finished with glFinish, on Mesa's software renderer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "../tests/applicationsharing/MesaWindowContext.h"
#include "BenchRatio.h"
#include "viewer/GLBitmapTex.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

hx::smart_ptr::Ptr<hx::Bitmap> Screen()
{
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap(new hx::Bitmap(kWidth, kHeight, false, 0x00336699u));
    return bitmap;
}

void Ours(benchmark::State& state)
{
    hx::threading::Lockable lock;
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap = Screen();
    service_layer::test::MesaWindowContext context(bitmap, &lock);
    if (!context.Ready() || context.InitOpenGlView() != hx::NoError) {
        state.SkipWithError("no surfaceless Mesa");
        return;
    }
    // Inside the bitmap, across four tiles, as a change on a screen lies.
    const hx::Region change(hx::Rect(700, 300, 956, 556));
    for (auto _ : state) {
        context.mTexture->Update(change);
        GetWindowContextGL().Finish();
    }
}

void Full(benchmark::State& state)
{
    hx::threading::Lockable lock;
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap = Screen();
    service_layer::test::MesaWindowContext context(bitmap, &lock);
    if (!context.Ready() || context.MakeCurrent() != hx::NoError) {
        state.SkipWithError("no surfaceless Mesa");
        return;
    }
    const WindowContextGL& gl = GetWindowContextGL();
    GLuint texture = 0;
    gl.GenTextures(1, &texture);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    for (auto _ : state) {
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                         bitmap->Pixels());
        gl.Finish();
    }
    gl.DeleteTextures(1, &texture);
}

BENCHMARK(Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(Full)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"Ours", "Full"}});
}
