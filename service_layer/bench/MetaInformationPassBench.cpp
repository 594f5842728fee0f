// The capturing manager's meta-information pass over a 1920 x 1080 desktop
// of 200 windows after one of them moved, against a straightforward pixman
// loop that computes the same capture regions (each window less the windows
// above it, within the desktop, compared with the last pass's). The pass is
// called directly, on a layer timer that never ticks by itself.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../tests/applicationsharing/CapturingTestSupport.h"
#include "BenchRatio.h"
#include "configuration/MapPropertyStore.h"
#include "time/LayerTimer.h"

namespace {

using service_layer::test::CaptureManager;
using service_layer::test::ManagedNode;
using service_layer::test::ManagedNodePtr;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kWindows = 200;

struct Scene {
    Scene()
    {
        std::mt19937 rng(41);
        for (int i = 0; i < kWindows; ++i) {
            const int32_t left = static_cast<int32_t>(rng() % (kWidth - 300));
            const int32_t top = static_cast<int32_t>(rng() % (kHeight - 200));
            boxes.emplace_back(left, top, left + 80 + static_cast<int32_t>(rng() % 400),
                               top + 60 + static_cast<int32_t>(rng() % 300));
        }
    }
    // Where window `which` goes on move `step`: to and fro by 8 pixels.
    static hx::Point MovedTo(const hx::Rect& box, uint64_t step)
    {
        return hx::Point(box.left + ((step & 1) ? 8 : 0), box.top);
    }

    std::vector<hx::Rect> boxes;
};

// Keeps which windows are registered, nothing else.
class RegistrationsOnly : public service_layer::test::RecordingCapturer {
public:
    void RegisterCapturingRegion(unsigned int id, const hx::Region&) override { mRegistered.at(id) = true; }
    void ResetCapturingRegion(unsigned int id) override { mRegistered.at(id) = false; }
    bool HasCapturingRegion(unsigned int id) const override { return mRegistered.at(id); }

    std::vector<bool> mRegistered = std::vector<bool>(kWindows + 1, false);
};

class IdleTicks : public hx::LayerTimer::TickSource {
public:
    uint64_t Now() override { return 1'000'000; }
};

void Ours(benchmark::State& state)
{
    IdleTicks ticks;
    hx::LayerTimer timer(16, ticks);
    hx::configuration::MapPropertyStore settings;
    {
        CaptureManager manager(settings, sl::SerialDomain::kNoRateLimit);
        manager.mSystemCapturing = std::make_unique<RegistrationsOnly>();
        manager.ActivateVisualGrabbing(true, nullptr);
        const Scene scene;
        std::vector<ManagedNodePtr> windows;
        {
            hx::threading::BasicLock guard(manager.GetDomainLock());
            ManagedNodePtr root(new ManagedNode(&manager));
            hx::Region desktop(hx::Rect(0, 0, kWidth, kHeight));
            root->HandleRpcSetRegion(desktop);
            unsigned char shown = service_layer::WindowNodeInterface::SHOW_CONTENT;
            root->HandleRpcSetShowState(shown);
            manager.AddDesktop("desk", root, 0, hx::RGBQUAD());
            manager.SelectDesktop("desk");
            for (int i = 0; i < kWindows; ++i) {
                const hx::Rect& box = scene.boxes[static_cast<size_t>(i)];
                ManagedNodePtr window(new ManagedNode(&manager));
                window->mCaptureWindowInfo.mSystemWindowHandle = static_cast<uint32_t>(i + 1);
                window->mWindowProperties.mZLevel = i;
                hx::Point at = box.TopLeft();
                window->HandleRpcMove(at);
                hx::Region region(hx::Rect(0, 0, box.Width(), box.Height()));
                window->HandleRpcSetRegion(region);
                window->HandleRpcSetShowState(shown);
                window->TrackContent(true, ManagedNode::SOURCE_WINDOW);
                root->AddChild(window);
                windows.push_back(window);
            }
        }
        manager.OnCapturingMetaInformation();
        uint64_t step = 0;
        ManagedNode& moving = *windows[kWindows / 2];
        const hx::Rect& box = scene.boxes[kWindows / 2];
        for (auto _ : state) {
            {
                hx::threading::BasicLock guard(manager.GetDomainLock());
                moving.Move(Scene::MovedTo(box, ++step));
            }
            manager.OnCapturingMetaInformation();
            benchmark::DoNotOptimize(moving.mCaptureRegion.NumRects());
        }
        hx::threading::BasicLock guard(manager.GetDomainLock());
        windows.clear();
    }
    hx::LayerTimer::ReleaseSingleton();
}

void Pixman(benchmark::State& state)
{
    Scene scene;
    std::vector<pixman_region32_t> last(kWindows);
    for (pixman_region32_t& r : last) {
        pixman_region32_init(&r);
    }
    pixman_region32_t desktop;
    pixman_region32_init_rect(&desktop, 0, 0, kWidth, kHeight);
    const hx::Rect moved = scene.boxes[kWindows / 2];
    uint64_t step = 0;
    int registrations = 0;
    for (auto _ : state) {
        const hx::Point to = Scene::MovedTo(moved, ++step);
        scene.boxes[kWindows / 2] = hx::Rect(to.x, to.y, to.x + moved.Width(), to.y + moved.Height());
        pixman_region32_t covered;
        pixman_region32_init(&covered);
        for (int i = kWindows - 1; i >= 0; --i) {
            const hx::Rect& b = scene.boxes[static_cast<size_t>(i)];
            pixman_region32_t region;
            pixman_region32_init_rect(&region, b.left, b.top, static_cast<unsigned>(b.Width()),
                                      static_cast<unsigned>(b.Height()));
            pixman_region32_t visible;
            pixman_region32_init(&visible);
            pixman_region32_subtract(&visible, &region, &covered);
            pixman_region32_intersect(&visible, &visible, &desktop);
            pixman_region32_translate(&visible, -b.left, -b.top);
            if (!pixman_region32_equal(&visible, &last[static_cast<size_t>(i)])) {
                pixman_region32_copy(&last[static_cast<size_t>(i)], &visible);
                ++registrations;
            }
            pixman_region32_union(&covered, &covered, &region);
            pixman_region32_fini(&visible);
            pixman_region32_fini(&region);
        }
        pixman_region32_fini(&covered);
        benchmark::DoNotOptimize(registrations);
    }
    for (pixman_region32_t& r : last) {
        pixman_region32_fini(&r);
    }
    pixman_region32_fini(&desktop);
}

BENCHMARK(Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(Pixman)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"Ours", "Pixman"}});
}
