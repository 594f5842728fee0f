// Window tracking and the desktop update of the capturing manager:
// OnWindowEvent with a move in a desktop of 200 windows, against a map
// lookup and a depth-first search of a plain tree of vectors that moves the
// found node; and GetUpdatedDesktop with nothing changed, against the same
// region work in pixman (the displays in view, their box, the region moved
// to (0, 0) and compared with the root's) and the name compare.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../tests/applicationsharing/CapturingTestSupport.h"
#include "../tests/capture/WindowListTestSupport.h"
#include "BenchRatio.h"
#include "coregraphics/Displays.h"
#include "configuration/MapPropertyStore.h"
#include "time/LayerTimer.h"

namespace {

using service_layer::test::CaptureManager;
using WindowChange = hx::windows::TopLevelWindowInfo::WindowChange;

constexpr int kWindows = 200;
constexpr unsigned int kMoving = kWindows / 2;

class IdleTicks : public hx::LayerTimer::TickSource {
public:
    uint64_t Now() override { return 1'000'000; }
};

// A manager over a list of 200 windows, fed to it at construction, on a
// layer timer that never ticks by itself.
struct Tracked {
    Tracked() : timer(16, ticks)
    {
        platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{1920, 1080}}}});
        for (unsigned int i = 1; i <= kWindows; ++i) {
            windows.push_back(list.Put(i, static_cast<int32_t>(i), hx::Point(static_cast<int32_t>(i * 7 % 1500), 40),
                                       hx::Rect(0, 0, 300, 200)));
        }
        manager = new CaptureManager(settings, sl::SerialDomain::kNoRateLimit);
        manager->mSystemCapturing = std::make_unique<service_layer::test::RecordingCapturer>();
    }
    ~Tracked()
    {
        manager = nullptr;
        hx::LayerTimer::ReleaseSingleton();
    }

    IdleTicks ticks;
    hx::LayerTimer timer;
    capture_test::TestWindowList list;
    std::vector<hx::smart_ptr::Ptr<capture_test::TestWindow>> windows;
    hx::configuration::MapPropertyStore settings;
    hx::smart_ptr::Ptr<CaptureManager> manager;
};

void OnWindowEventOurs(benchmark::State& state)
{
    Tracked tracked;
    const hx::smart_ptr::Ptr<capture_test::TestWindow>& window = tracked.windows[kMoving - 1];
    const hx::Point at = window->GetWindowPos();
    const hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> info(window);
    uint64_t step = 0;
    for (auto _ : state) {
        window->SetWindowPosition(hx::Point(at.x + ((++step & 1) ? 8 : 0), at.y));
        tracked.manager->OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowMoved, info);
    }
    benchmark::DoNotOptimize(tracked.manager->mWindowEventCount.load());
}

// The anchor's tree: each node its handle, position and children.
struct PlainNode {
    uint32_t handle = 0;
    hx::Point position;
    std::vector<PlainNode> children;
};

PlainNode* FindPlain(PlainNode& node, uint32_t handle)
{
    if (node.handle == handle) {
        return &node;
    }
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
        if (PlainNode* found = FindPlain(*child, handle)) {
            return found;
        }
    }
    return nullptr;
}

void OnWindowEventAnchor(benchmark::State& state)
{
    std::map<std::string, PlainNode> desktops;
    PlainNode& root = desktops["Workspace1"];
    for (unsigned int i = 1; i <= kWindows; ++i) {
        root.children.push_back(PlainNode{i, hx::Point(static_cast<int32_t>(i * 7 % 1500), 40), {}});
    }
    const std::string name = "Workspace1";
    uint64_t step = 0;
    for (auto _ : state) {
        auto desktop = desktops.find(name);
        PlainNode* found = nullptr;
        for (auto child = desktop->second.children.rbegin(); child != desktop->second.children.rend(); ++child) {
            if ((found = FindPlain(*child, kMoving)) != nullptr) {
                break;
            }
        }
        found->position = hx::Point(found->position.x + ((++step & 1) ? 8 : -8), found->position.y);
        benchmark::DoNotOptimize(found);
    }
}

void GetUpdatedDesktopOurs(benchmark::State& state)
{
    Tracked tracked;
    CaptureManager& manager = *tracked.manager;
    manager.mGrabbingState = CaptureManager::GRABBING_ACTIVE;
    hx::threading::BasicLock guard(manager.GetDomainLock());
    manager.GetUpdatedDesktop();
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager.GetUpdatedDesktop().get());
    }
}

void GetUpdatedDesktopPixman(benchmark::State& state)
{
    platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{1920, 1080}}}});
    pixman_region32_t visible;
    pixman_region32_init_rect(&visible, -16000, -16000, 32000, 32000);
    pixman_region32_t root;
    pixman_region32_init_rect(&root, 0, 0, 1920, 1080);
    const std::string active = "Workspace1";
    std::string current = "Workspace1";
    for (auto _ : state) {
        pixman_region32_t screen;
        pixman_region32_init(&screen);
        for (const platform::VirtualDisplay& display : platform::Displays()) {
            pixman_region32_union_rect(&screen, &screen, static_cast<int>(display.bounds.origin.x),
                                       static_cast<int>(display.bounds.origin.y),
                                       static_cast<unsigned>(display.bounds.size.width),
                                       static_cast<unsigned>(display.bounds.size.height));
        }
        pixman_region32_intersect(&screen, &screen, &visible);
        const pixman_box32_t* box = pixman_region32_extents(&screen);
        pixman_region32_t desktop;
        pixman_region32_init(&desktop);
        pixman_region32_copy(&desktop, &screen);
        pixman_region32_translate(&desktop, -box->x1, -box->y1);
        benchmark::DoNotOptimize(current == active && pixman_region32_equal(&desktop, &root));
        pixman_region32_fini(&desktop);
        pixman_region32_fini(&screen);
    }
    pixman_region32_fini(&root);
    pixman_region32_fini(&visible);
}

BENCHMARK(OnWindowEventOurs)->Unit(benchmark::kNanosecond);
BENCHMARK(OnWindowEventAnchor)->Unit(benchmark::kNanosecond);
BENCHMARK(GetUpdatedDesktopOurs)->Unit(benchmark::kNanosecond);
BENCHMARK(GetUpdatedDesktopPixman)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"OnWindowEventOurs", "OnWindowEventAnchor"},
                                     {"GetUpdatedDesktopOurs", "GetUpdatedDesktopPixman"}});
}
