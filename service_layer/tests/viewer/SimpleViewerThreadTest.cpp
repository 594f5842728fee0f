// The simple viewer under load: two producers invalidate regions of its
// view model while frames are drawn on the pool, and the viewer is closed
// and deleted at once after CloseAndDelete.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "AGL.h"
#include "ViewerPictures.h"
#include "ViewerTestSupport.h"
#include "mac_osx/SimpleViewer.h"
#include "threading/ThreadPool.h"

namespace viewer_test {
namespace {

class SimpleViewerThreadTest : public ViewerTest {
protected:
    void TearDown() override
    {
        hx::threading::ThreadPool::ReleaseSingleton();
        ViewerTest::TearDown();
    }
};

TEST_F(SimpleViewerThreadTest, ProducersFramesAndTheCloseDoNotCross)
{
    if (!platform::WindowGLAvailable()) {
        GTEST_SKIP() << "Mesa gives no OpenGL here";
    }
    hx::MessageLoop loop;
    loop.AssignCurrentThread2();
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap = BlockPattern(256, 192);
    hx::smart_ptr::Ptr<service_layer::BitmapViewProperties> model(new service_layer::BitmapViewProperties(bitmap));
    for (int round = 0; round < 3; ++round) {
        auto viewer = std::make_unique<gl::SimpleViewer>(model.get());
        ASSERT_EQ(viewer->Create("viewer", 0, 0, 0, false, 0, false, hx::Rect()), hx::NoError);
        std::atomic<bool> stop{false};
        std::atomic<int> invalidations{0};
        std::vector<std::thread> producers;
        for (int i = 0; i < 2; ++i) {
            producers.emplace_back([&, i] {
                hx::smart_ptr::Ptr<hx::Region> region(new hx::Region(hx::Rect(i * 16, 0, i * 16 + 16, 16)));
                while (!stop.load()) {
                    model->InvalidBitmapRegion(region);
                    invalidations.fetch_add(1);
                }
            });
        }
        for (int frame = 0; frame < 10; ++frame) {
            viewer->OnDrawContent();
            viewer->WaitForFrames(5000);
        }
        // Frames requested just before the close must not outlive the viewer.
        viewer->OnDrawContent();
        viewer->OnDrawContent();
        EXPECT_EQ(viewer->CloseAndDelete(), 0);
        viewer.reset();
        stop = true;
        for (std::thread& producer : producers) {
            producer.join();
        }
        EXPECT_GT(invalidations.load(), 0);
    }
    loop.EndForAssignedThread();
}

}  // namespace
}  // namespace viewer_test
