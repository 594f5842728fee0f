// The Mac window context under load: producers repaint from two threads
// while the main thread connects and disconnects the view and a pool
// thread resizes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "opengl/AGL.h"
#include "ViewerPictures.h"
#include "ViewerTestSupport.h"
#include "viewer/mac_osx/WindowContext_macosx.h"

namespace viewer_test {
namespace {

using service_layer::WindowContext_macosx;

class WindowContextMacThreadTest : public ViewerTest {};

TEST_F(WindowContextMacThreadTest, RepaintsConnectsAndResizesDoNotCross)
{
    if (!platform::WindowGLAvailable()) {
        GTEST_SKIP() << "Mesa gives no OpenGL here";
    }
    RecordingWindow window;
    ASSERT_EQ(window.Create("viewer"), hx::NoError);
    hx::threading::Lockable lock;
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap = BlockPattern(128, 96);
    auto context = std::make_unique<WindowContext_macosx>(bitmap, &lock);

    std::atomic<bool> stop{false};
    std::atomic<int> repaints{0};
    std::atomic<int> resizes{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                context->Repaint();
                repaints.fetch_add(1);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; !stop.load(); ++i) {
            context->OnResize(i % 2 ? 640 : 320, i % 2 ? 480 : 200);
            context->ProjectToLocal(hx::Point2<float>(10, 10));
            resizes.fetch_add(1);
        }
    });
    for (int i = 0; i < 20; ++i) {
        context->ConnectView(&window);
        // A producer repaints into the connected view at least once.
        const uint64_t frames = platform::WindowFrameCount(window.GetWindowRef());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (platform::WindowFrameCount(window.GetWindowRef()) == frames && std::chrono::steady_clock::now() < end) {
            std::this_thread::yield();
        }
        context->DisconnectView();
    }
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_GT(repaints.load(), 0);
    EXPECT_GT(resizes.load(), 0);
    EXPECT_GE(platform::WindowFrameCount(window.GetWindowRef()), 20u);
    EXPECT_EQ(context->mTexture, nullptr);
}

}  // namespace
}  // namespace viewer_test
