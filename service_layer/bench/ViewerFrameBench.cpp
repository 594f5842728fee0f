// The simple viewer's frame of a 1920 x 1080 bitmap, from the draw request
// to the swapped frame (the pool hop included), against the Mac window
// context's Repaint of it alone; and the view model's InvalidBitmapRegion
// with one connected slot against the context's Repaint of the region.
// Off-screen, on Mesa's software renderer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

#include "opengl/AGL.h"
#include "BenchRatio.h"
#include "viewer/BitmapViewProperties.h"
#include "carbon/CarbonWindows.h"
#include "viewer/mac_osx/SimpleViewer.h"
#include "threading/ThreadPool.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct EmptySlot : hx::delegate::comfort::CallBack {
    ~EmptySlot() { disconnect_all(); }
    void OnInvalid(hx::smart_ptr::Ptr<hx::Region>) {}
};

// A viewer of a 1920 x 1080 window over a model of that size; the calling
// thread is the main thread.
class Stage {
public:
    Stage() : mModel(new service_layer::BitmapViewProperties(kWidth, kHeight)), mViewer(mModel.get())
    {
        platform::UseWindowDisplay("");
        mLoop.AssignCurrentThread2();
        if (!platform::WindowGLAvailable() ||
            mViewer.Create("bench", 0, 0, 0, false, 0, false, hx::Rect()) != hx::NoError) {
            return;
        }
        mViewer.Resize(kWidth, kHeight);
        mViewer.OnDrawContent();
        mReady = mViewer.WaitForFrames(60000);
    }
    ~Stage()
    {
        mViewer.CloseAndDelete();
        mLoop.EndForAssignedThread();
    }

    bool Ready() const { return mReady; }
    service_layer::WindowContext_macosx& Context()
    {
        return *static_cast<service_layer::WindowContext_macosx*>(mModel->mWindowContext);
    }

    hx::MessageLoop mLoop;
    hx::smart_ptr::Ptr<service_layer::BitmapViewProperties> mModel;
    gl::SimpleViewer mViewer;
    bool mReady = false;
};

void Frame(benchmark::State& state)
{
    Stage stage;
    if (!stage.Ready()) {
        state.SkipWithError("no surfaceless Mesa");
        return;
    }
    for (auto _ : state) {
        stage.mViewer.OnDrawContent();
        stage.mViewer.WaitForFrames(60000);
    }
}

void ContextRepaint(benchmark::State& state)
{
    Stage stage;
    if (!stage.Ready()) {
        state.SkipWithError("no surfaceless Mesa");
        return;
    }
    for (auto _ : state) {
        stage.Context().Repaint();
    }
}

void InvalidRegion(benchmark::State& state)
{
    Stage stage;
    if (!stage.Ready()) {
        state.SkipWithError("no surfaceless Mesa");
        return;
    }
    EmptySlot slot;
    stage.mModel->SigInvalidRegion.connect(&slot, &EmptySlot::OnInvalid);
    hx::smart_ptr::Ptr<hx::Region> region(new hx::Region(hx::Rect(700, 300, 956, 556)));
    for (auto _ : state) {
        stage.mModel->InvalidBitmapRegion(region);
    }
}

void ContextRegionRepaint(benchmark::State& state)
{
    Stage stage;
    if (!stage.Ready()) {
        state.SkipWithError("no surfaceless Mesa");
        return;
    }
    hx::smart_ptr::Ptr<hx::Region> region(new hx::Region(hx::Rect(700, 300, 956, 556)));
    for (auto _ : state) {
        stage.Context().Repaint(region);
    }
}

BENCHMARK(Frame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ContextRepaint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(InvalidRegion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ContextRegionRepaint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    const int result = hx::bench::RunWithRatios(argc, argv, {{"Frame", "ContextRepaint"},
                                                             {"InvalidRegion", "ContextRegionRepaint"}});
    hx::threading::ThreadPool::ReleaseSingleton();
    return result;
}
