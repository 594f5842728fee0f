// The paint tick's repaint of a 1920 x 1080 desktop with 20 opaque shape
// windows, against pixman filling the same rectangles (root first, then the
// windows in z order) under the same clip. Argument 0 repaints the whole
// desktop, 1 one 64 x 64 change. The tick is called directly under the
// domain lock, on a layer timer that never ticks by itself.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../tests/applicationsharing/PaintingTestSupport.h"
#include "BenchRatio.h"
#include "configuration/MapPropertyStore.h"
#include "time/LayerTimer.h"

namespace {

using service_layer::test::PaintManager;
using service_layer::test::PaintNodePtr;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kWindows = 20;

struct Scene {
    Scene()
    {
        std::mt19937 rng(99);
        boxes.emplace_back(0, 0, kWidth, kHeight);
        colours.push_back(0x00203040u);
        for (int i = 0; i < kWindows; ++i) {
            const int32_t left = static_cast<int32_t>(rng() % (kWidth - 400));
            const int32_t top = static_cast<int32_t>(rng() % (kHeight - 300));
            boxes.emplace_back(left, top, left + 100 + static_cast<int32_t>(rng() % 300),
                               top + 80 + static_cast<int32_t>(rng() % 220));
            colours.push_back(rng() & 0x00FFFFFFu);
        }
    }
    // The area the change argument repaints.
    static hx::Rect Changed(int64_t argument)
    {
        return argument == 0 ? hx::Rect(0, 0, kWidth, kHeight) : hx::Rect(640, 320, 704, 384);
    }

    std::vector<hx::Rect> boxes;
    std::vector<uint32_t> colours;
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
        PaintManager manager(settings, sl::SerialDomain::kNoRateLimit);
        const Scene scene;
        const PaintNodePtr root =
            service_layer::test::MakePaintNode(&manager, scene.boxes[0], scene.colours[0]);
        for (size_t i = 1; i < scene.boxes.size(); ++i) {
            service_layer::test::AddPaintChild(
                *root, service_layer::test::MakePaintNode(&manager, scene.boxes[i], scene.colours[i]));
        }
        service_layer::test::ShowDesktop(manager, "desk", root);
        const hx::Rect changed = Scene::Changed(state.range(0));
        const uint64_t now = 0;
        hx::threading::BasicLock guard(manager.GetDomainLock());
        PaintManager::LayerTimerCallback(&manager, now);
        for (auto _ : state) {
            manager.mCollector.AddInvalidRect(changed);
            PaintManager::LayerTimerCallback(&manager, now);
            benchmark::DoNotOptimize(manager.mBitmap->Pixels());
        }
    }
    hx::LayerTimer::ReleaseSingleton();
}

void Pixman(benchmark::State& state)
{
    const Scene scene;
    std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
    pixman_image_t* image = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, pixels.data(), kWidth * 4);
    const hx::Rect changed = Scene::Changed(state.range(0));
    pixman_region32_t clip;
    pixman_region32_init_rect(&clip, changed.left, changed.top, static_cast<unsigned>(changed.Width()),
                              static_cast<unsigned>(changed.Height()));
    pixman_image_set_clip_region32(image, &clip);
    for (auto _ : state) {
        for (size_t i = 0; i < scene.boxes.size(); ++i) {
            const uint32_t c = scene.colours[i];
            const pixman_color_t colour = {static_cast<uint16_t>(((c >> 16) & 0xFF) * 0x101),
                                           static_cast<uint16_t>(((c >> 8) & 0xFF) * 0x101),
                                           static_cast<uint16_t>((c & 0xFF) * 0x101), 0xFFFF};
            const hx::Rect& r = scene.boxes[i];
            const pixman_box32_t box = {r.left, r.top, r.right, r.bottom};
            pixman_image_fill_boxes(PIXMAN_OP_SRC, image, &colour, 1, &box);
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    pixman_region32_fini(&clip);
    pixman_image_unref(image);
}

BENCHMARK(Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(Pixman)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"Ours", "Pixman"}});
}
