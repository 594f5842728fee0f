// A full 1920 x 1080 root window of a shared X display (an Xvfb of the
// benchmark's own showing a picture of many colours): the display stand-in's
// image of it (shared memory, top bytes cleared) and the screen grabber's
// whole-screen grab into a bitmap, against a bare XShmGetImage of the same
// display in the same run.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "BenchRatio.h"
#include "coregraphics/CoreGraphics.h"
#include "capture/DisplayDescription.h"
#include "coregraphics/DisplayImages.h"
#include "coregraphics/Displays.h"
#include "capture/ScreenGrabber.h"
#include "x11/SharedDisplay.h"
#include "graphic/Bitmap.h"
#include "support/OwnXvfb.h"

// Xlib's macros (None, Bool, Status...) after the project's headers
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The display every benchmark reads, started once.
platform::test::OwnXvfb& Server()
{
    static platform::test::OwnXvfb* server = [] {
        auto* made = new platform::test::OwnXvfb(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
        const std::string picture = platform::test::OwnXvfb::TempDir() + "/grab_bench.xwd";
        made->Run("convert -seed 3 -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                  " plasma:fractal -depth 8 xwd:" + picture);
        made->Spawn({"xwud", "-in", picture, "-geometry", "+0+0"});
        made->Run("xdotool search --sync --onlyvisible --name xwud");
        std::remove(picture.c_str());
        return made;
    }();
    return *server;
}

bool Shared(benchmark::State& state)
{
    if (Server().Display().empty()) {
        state.SkipWithError("Xvfb did not start");
        return false;
    }
    if (platform::SharedDisplay() == platform::SharedDisplayStatus::NotShared &&
        !platform::ShareDisplay(Server().Display())) {
        state.SkipWithError("the display cannot be shared");
        return false;
    }
    service_layer::DisplayDescription::ReleaseSingleton();
    return true;
}

// The bare read, and with clear = true also one pass that clears the top
// bytes as the back end must: where the back end's time goes.
void ShmGetImage(benchmark::State& state, bool clear)
{
    if (Server().Display().empty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    Display* display = XOpenDisplay(Server().Display().c_str());
    if (!display) {
        state.SkipWithError("the display does not open");
        return;
    }
    const int screen = DefaultScreen(display);
    XShmSegmentInfo info{};
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                    nullptr, &info, kWidth, kHeight);
    info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    info.readOnly = False;
    XShmAttach(display, &info);
    XSync(display, False);
    shmctl(info.shmid, IPC_RMID, nullptr);
    for (auto _ : state) {
        XShmGetImage(display, DefaultRootWindow(display), image, 0, 0, AllPlanes);
        if (clear) {
            for (int y = 0; y < kHeight; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
                for (int x = 0; x < kWidth; ++x) {
                    row[x] &= 0x00FFFFFFu;
                }
            }
        }
        benchmark::DoNotOptimize(image->data);
    }
    XShmDetach(display, &info);
    XSync(display, False);
    image->data = nullptr;
    XDestroyImage(image);
    shmdt(info.shmaddr);
    XCloseDisplay(display);
}

void DisplayImage(benchmark::State& state)
{
    if (!Shared(state)) {
        return;
    }
    for (auto _ : state) {
        CGImageRef image = CGDisplayCreateImage(CGMainDisplayID());
        if (!image) {
            state.SkipWithError("no image");
            return;
        }
        benchmark::DoNotOptimize(image);
        CGImageRelease(image);
    }
}

void GrabberWholeScreen(benchmark::State& state)
{
    if (!Shared(state)) {
        return;
    }
    hx::smart_ptr::Ptr<service_layer::ScreenGrabber> grabber(new service_layer::ScreenGrabber());
    hx::Bitmap bitmap(kWidth, kHeight, false, 0);
    for (auto _ : state) {
        if (grabber->GrabFromScreen(bitmap, 0) != hx::NoError) {
            state.SkipWithError("the grab failed");
            return;
        }
        benchmark::DoNotOptimize(bitmap.Pixels());
    }
}

void BareShmGetImage(benchmark::State& state)
{
    ShmGetImage(state, false);
}

void BareShmGetImageCleared(benchmark::State& state)
{
    ShmGetImage(state, true);
}

BENCHMARK(BareShmGetImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareShmGetImageCleared)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DisplayImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GrabberWholeScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    const int result = hx::bench::RunWithRatios(
        argc, argv, {{"DisplayImage", "BareShmGetImage"},
                     {"BareShmGetImageCleared", "BareShmGetImage"},
                     {"GrabberWholeScreen", "BareShmGetImage"}});
    platform::StopSharingDisplay();
    return result;
}
