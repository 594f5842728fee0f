// The paint tick beside other threads: one that holds the domain lock makes
// the tick wait for the next timer tick; on the running layer timer the tick
// paints while a delivery thread changes the tree and a third one moves the
// pointer and pauses and resumes painting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "PaintingTestSupport.h"
#include "time/SteppedLayerTimer.h"
#include "ThreadTestSupport.h"
#include "configuration/MapPropertyStore.h"
#include "time/LayerTimer.h"

namespace service_layer::test {
namespace {

TEST(ManagerPaintingThreadTest, ABusyDomainLockSkipsOneTimerTick)
{
    hx::test::SteppedLayerTimer timer;
    timer.Step(1);
    hx::configuration::MapPropertyStore settings;
    PaintManager manager(settings, sl::SerialDomain::kNoRateLimit);
    ShowDesktop(manager, "desk", MakePaintNode(&manager, hx::Rect(0, 0, 64, 64), 0x000000FFu));
    timer.Step(3);
    const int32_t before = manager.mPaintCounter.value();
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    // The lock is recursive: only another thread keeps the tick out.
    std::thread holder([&] {
        hx::threading::BasicLock guard(manager.GetDomainLock());
        held = true;
        hx::test::WaitUntil([&] { return release.load(); });
    });
    const bool wasHeld = hx::test::WaitUntil([&] { return held.load(); });
    timer.Step(3);
    const int32_t whileHeld = manager.mPaintCounter.value();
    release = true;
    holder.join();
    ASSERT_TRUE(wasHeld);
    EXPECT_EQ(whileHeld, before);
    timer.Step(1);
    EXPECT_EQ(manager.mPaintCounter.value(), before + 1);
}

TEST(ManagerPaintingThreadTest, TheTickPaintsWhileCallsAndPointerArriveOnOtherThreads)
{
    constexpr int kWindows = 12;
    constexpr int32_t kTicks = 6;
    hx::configuration::MapPropertyStore settings;
    settings.SetPropertyAsInt("ShowRemoteMouse", 1, true);
    // Left behind should a thread hang: the threads still use it.
    auto* manager = new PaintManager(settings, sl::SerialDomain::kNoRateLimit);
    const PaintNodePtr root = MakePaintNode(manager, hx::Rect(0, 0, 320, 240), 0x00202020u);
    std::vector<PaintNodePtr> windows;
    for (int i = 0; i < kWindows; ++i) {
        windows.push_back(MakePaintNode(manager, hx::Rect(i * 20, i * 10, i * 20 + 60, i * 10 + 50),
                                        0x00010101u * static_cast<uint32_t>(i * 20)));
        AddPaintChild(*root, windows.back());
    }
    ShowDesktop(*manager, "desk", root);
    const int32_t start = manager->mPaintCounter.value();
    // Both run until the tick has run kTicks times beside them.
    auto painting = [manager, start] { return manager->mPaintCounter.value() < start + kTicks; };
    const bool ended = hx::test::RunBounded({
        [manager, windows, painting] {
            std::mt19937 rng(7);
            while (painting()) {
                {
                    hx::threading::BasicLock guard(manager->GetDomainLock());
                    PaintNode& window = *windows[rng() % kWindows];
                    hx::Point to(static_cast<int32_t>(rng() % 300), static_cast<int32_t>(rng() % 220));
                    window.HandleRpcMove(to);
                    unsigned int colour = rng() & 0x00FFFFFFu;
                    window.HandleRpcSetFillColor(colour);
                }
                // A tick that finds the lock busy skips: on a loaded machine
                // a thread that retakes it at once could starve every tick.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        },
        [manager, painting] {
            std::mt19937 rng(11);
            for (int i = 0; painting(); ++i) {
                manager->OnPaintMouse(varno::Handle(), InputEvents::rfbNone,
                                      hx::Point(static_cast<int32_t>(rng() % 32768),
                                                static_cast<int32_t>(rng() % 32768)),
                                      static_cast<unsigned char>(rng() % 16), true);
                manager->PausePaint(i % 64 == 0);
            }
            manager->PausePaint(false);
        },
    });
    ASSERT_TRUE(ended) << "a thread did not return within the bound";
    const hx::smart_ptr::Ptr<hx::Bitmap> bitmap = manager->GetBitmap();
    EXPECT_EQ(bitmap->Width(), 320);
    EXPECT_EQ(bitmap->Height(), 240);
    delete manager;
    hx::LayerTimer::ReleaseSingleton();
}

}  // namespace
}  // namespace service_layer::test
