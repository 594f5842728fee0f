// One capture pass of the local capturer with typing-sized updates (20
// rectangles of 8 x 16 pixels) on a full-HD screen, from the window
// server's notice to the fetched window content, against a pixman union of
// the same rectangles plus a memcpy of their pixels. Argument 0 types the
// rectangles as one line of characters, 1 scatters them over a text area.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "BenchRatio.h"
#include "capture/DisplayDescription.h"
#include "coregraphics/Displays.h"
#include "capture/ScreenChangeEvents.h"
#include "applicationsharing/SystemCapturing.h"
#include "capture/TopLevelWindowInfoList.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kPixels = size_t{kWidth} * kHeight;
constexpr int kCharWidth = 8;
constexpr int kCharHeight = 16;
constexpr int kChars = 20;

// The colour bytes of random words.
std::vector<uint32_t> ScreenPixels()
{
    std::vector<uint32_t> pixels(kPixels);
    std::generate(pixels.begin(), pixels.end(), [rng = std::mt19937(1080)]() mutable {
        return static_cast<uint32_t>(rng()) & 0x00FFFFFFu;
    });
    return pixels;
}

std::vector<CGRect> Characters(int64_t layout)
{
    std::vector<CGRect> rects;
    std::mt19937 rng(20);
    for (int i = 0; i < kChars; ++i) {
        int x = 400 + i * kCharWidth;
        int y = 500;
        if (layout == 1) {
            // A text area of 800 x 400 pixels.
            x = 400 + static_cast<int>(rng() % 100) * kCharWidth;
            y = 300 + static_cast<int>(rng() % 25) * kCharHeight;
        }
        rects.push_back(CGRectMake(x, y, kCharWidth, kCharHeight));
    }
    return rects;
}

void CapturePass(benchmark::State& state)
{
    platform::SetDisplays({{1, CGRectMake(0, 0, kWidth, kHeight)}});
    service_layer::DisplayDescription::ReleaseSingleton();
    hx::windows::TopLevelWindowInfoList::Delete();
    const std::vector<uint32_t> pixels = ScreenPixels();
    platform::WriteDisplayPixels(1, 0, 0, kWidth, kHeight, pixels.data(), kWidth);

    std::unique_ptr<service_layer::SystemCapturing> capturing(service_layer::SystemCapturing::Create());
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread(new hx::threading::ThreadInfo());
    capturing->Init(hx::windows::TopLevelWindowInfoList::GetDynamicSingleton(), thread);
    capturing->RegisterCapturingRegion(1, hx::Region());
    capturing->GetWindowRegionContent(hx::Region(), 1, 0, true);
    hx::ScreenChangeEvents* events = hx::ScreenChangeEvents::GetDynamicSingletonPtr();
    const std::vector<CGRect> rects = Characters(state.range(0));
    hx::Region changed;
    for (auto _ : state) {
        // What the window server's refresh callback hands over on the main thread.
        hx::ScreenUpdateCallback(static_cast<unsigned int>(rects.size()), rects.data(), events);
        capturing->TriggerCapturing();
        capturing->GetChangedWindowRegion(changed, 1);
        benchmark::DoNotOptimize(capturing->GetWindowRegionContent(changed, 1, 0, true).get());
    }
}

void PixmanUnionAndMemcpy(benchmark::State& state)
{
    const std::vector<uint32_t> screen = ScreenPixels();
    std::vector<uint32_t> bitmap(kPixels);
    const std::vector<CGRect> rects = Characters(state.range(0));
    for (auto _ : state) {
        pixman_region32_t region;
        pixman_region32_init(&region);
        for (const CGRect& r : rects) {
            pixman_region32_union_rect(&region, &region, static_cast<int>(r.origin.x), static_cast<int>(r.origin.y),
                                       kCharWidth, kCharHeight);
        }
        int count = 0;
        const pixman_box32_t* boxes = pixman_region32_rectangles(&region, &count);
        for (int i = 0; i < count; ++i) {
            for (int y = boxes[i].y1; y < boxes[i].y2; ++y) {
                const size_t at = size_t(y) * kWidth + size_t(boxes[i].x1);
                std::memcpy(bitmap.data() + at, screen.data() + at, size_t(boxes[i].x2 - boxes[i].x1) * 4);
            }
        }
        pixman_region32_fini(&region);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(CapturePass)->Arg(0)->Arg(1);
BENCHMARK(PixmanUnionAndMemcpy)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"CapturePass", "PixmanUnionAndMemcpy"}});
}
