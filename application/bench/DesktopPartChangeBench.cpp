// The desktop provider's announcement of a changed region on a 1920 x 1080
// picture: 100 scattered rectangles, turned into the cheapest rectangle
// list, clamped and announced one by one to a receiver that adds up their
// areas, against pixman listing the same region's rectangles and the same
// clamping and adding loop.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "BenchRatio.h"
#include "Delegate.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "configuration/MapPropertyStore.h"
#include "graphic/Bitmap.h"
#include "graphic/Rectlist.h"
#include "graphic/Region.h"
#include "remote_control/InputControlServer.h"
#include "threading/mac_osx/MessageLoop_macosx.h"
#include "time/LayerTimer.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRects = 100;

class BenchTicks : public hx::LayerTimer::TickSource {
public:
    uint64_t Now() override { return 1000000; }
};

std::vector<hx::Rect> ChangedRects()
{
    std::mt19937 rng(58);
    std::uniform_int_distribution<int> x(-20, kWidth);
    std::uniform_int_distribution<int> y(-20, kHeight);
    std::uniform_int_distribution<int> size(8, 120);
    std::vector<hx::Rect> rects;
    for (int i = 0; i < kRects; ++i) {
        const int left = x(rng);
        const int top = y(rng);
        const int width = size(rng);
        const int height = size(rng);
        rects.emplace_back(left, top, left + width, top + height);
    }
    return rects;
}

struct AreaSum : hx::delegate::comfort::CallBack {
    ~AreaSum() { disconnect_all(); }
    void OnPart(varno::Handle, hx::Rect rect, void* address, hx::smart_ptr::Ptr<hx::Bitmap>)
    {
        area += rect.Area();
        benchmark::DoNotOptimize(address);
        ++parts;
    }
    int64_t area = 0;
    int64_t parts = 0;
};

void BM_ProviderPartChange(benchmark::State& state)
{
    BenchTicks ticks;
    hx::LayerTimer timer(16, ticks);
    hx::MessageLoop loop;
    loop.AssignCurrentThread2();
    {
        hx::configuration::MapPropertyStore settings;
        al::ServiceProviderForDesktopTransfer provider(nullptr, nullptr, varno::Handle(), settings);
        provider.BitmapReallocSignalHandler(
            hx::smart_ptr::Ptr<hx::Bitmap>(new hx::Bitmap(kWidth, kHeight, false, 0)));
        AreaSum sum;
        provider.mBitmapPartChangedEvent.connect(&sum, &AreaSum::OnPart);
        hx::smart_ptr::Ptr<hx::Region> region(new hx::Region());
        for (const hx::Rect& r : ChangedRects()) {
            region->AddRect(r);
        }
        for (auto _ : state) {
            provider.BitmapPartChangeSignalHandler(region);
        }
        state.counters["parts"] = static_cast<double>(sum.parts) / static_cast<double>(state.iterations());
        sum.disconnect_all();
    }
    service::remote_control::InputControlServer::LocalDestroy();
    loop.EndForAssignedThread();
}

void BM_PixmanListAndClamp(benchmark::State& state)
{
    pixman_region32_t region;
    pixman_region32_init(&region);
    for (const hx::Rect& r : ChangedRects()) {
        pixman_region32_union_rect(&region, &region, r.left, r.top, static_cast<unsigned>(r.right - r.left),
                                   static_cast<unsigned>(r.bottom - r.top));
    }
    std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
    AreaSum sum;
    int64_t parts = 0;
    for (auto _ : state) {
        int count = 0;
        const pixman_box32_t* boxes = pixman_region32_rectangles(&region, &count);
        for (int i = 0; i < count; ++i) {
            const int32_t left = std::clamp(boxes[i].x1, 0, kWidth);
            const int32_t top = std::clamp(boxes[i].y1, 0, kHeight);
            const hx::Rect clamped(left, top, std::clamp(boxes[i].x2, left, kWidth),
                                   std::clamp(boxes[i].y2, top, kHeight));
            sum.OnPart(varno::Handle(), clamped, pixels.data() + static_cast<size_t>(top) * kWidth + left, nullptr);
        }
        parts += count;
    }
    state.counters["parts"] = static_cast<double>(parts) / static_cast<double>(state.iterations());
    pixman_region32_fini(&region);
}

// The rectangle list alone, the part of the provider's time that the
// region's merging takes.
void BM_MinimizeRectCosts(benchmark::State& state)
{
    hx::Region region;
    for (const hx::Rect& r : ChangedRects()) {
        region.AddRect(r);
    }
    for (auto _ : state) {
        hx::Rectlist list;
        region.MinimizeRectCosts(1, 100, list);
        benchmark::DoNotOptimize(list.data());
    }
}

BENCHMARK(BM_ProviderPartChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanListAndClamp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MinimizeRectCosts)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"BM_ProviderPartChange", "BM_PixmanListAndClamp"}});
}
