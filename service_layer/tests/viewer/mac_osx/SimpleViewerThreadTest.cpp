// The simple viewer under load: two producers invalidate regions of its
// view model while frames are drawn on the pool, and the viewer is closed
// and deleted at once after CloseAndDelete.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "opengl/AGL.h"
#include "ThreadTestSupport.h"
#include "viewer/ViewerPictures.h"
#include "viewer/ViewerTestSupport.h"
#include "viewer/mac_osx/SimpleViewer.h"
#include "threading/ThreadPool.h"

namespace viewer_test {
namespace {

// Each invalidation paints a whole frame on the producer's thread under the
// model's lock. Producers that spin starve the frames and the close of that
// lock on a slow machine; a few invalidations per frame, handed out in
// turns, still cross every frame and the close.
class Turns {
public:
    void Next()
    {
        std::lock_guard<std::mutex> guard(mLock);
        ++mTurn;
        mChanged.notify_all();
    }

    void Stop()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStopped = true;
        mChanged.notify_all();
    }

    // Waits for a turn after *seen; false once stopped, or when no turn came
    // within the bound.
    bool WaitAfter(int* seen)
    {
        std::unique_lock<std::mutex> guard(mLock);
        const auto bound = std::chrono::milliseconds(hx::test::kBoundMs);
        if (!mChanged.wait_for(guard, bound, [&] { return mStopped || mTurn != *seen; })) {
            mTimedOut = true;
            return false;
        }
        *seen = mTurn;
        return !mStopped;
    }

    bool TimedOut()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mTimedOut;
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    int mTurn = 0;
    bool mStopped = false;
    bool mTimedOut = false;
};

constexpr int kInvalidationsPerTurn = 2;
constexpr int kFrames = 10;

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
        Turns turns;
        std::array<std::atomic<int>, 2> invalidations{};
        std::vector<std::thread> producers;
        for (int i = 0; i < 2; ++i) {
            producers.emplace_back([&, i] {
                hx::smart_ptr::Ptr<hx::Region> region(new hx::Region(hx::Rect(i * 16, 0, i * 16 + 16, 16)));
                int seen = 0;
                while (turns.WaitAfter(&seen)) {
                    for (int k = 0; k < kInvalidationsPerTurn; ++k) {
                        model->InvalidBitmapRegion(region);
                        invalidations[i].fetch_add(1);
                    }
                }
            });
        }
        for (int frame = 0; frame < kFrames; ++frame) {
            turns.Next();
            viewer->OnDrawContent();
            EXPECT_TRUE(viewer->WaitForFrames(static_cast<int>(hx::test::kBoundMs)));
        }
        // Frames requested just before the close must not outlive the viewer.
        turns.Next();
        viewer->OnDrawContent();
        viewer->OnDrawContent();
        EXPECT_EQ(viewer->CloseAndDelete(), 0);
        viewer.reset();
        turns.Stop();
        for (std::thread& producer : producers) {
            producer.join();
        }
        EXPECT_FALSE(turns.TimedOut());
        for (const std::atomic<int>& count : invalidations) {
            EXPECT_GE(count.load(), kInvalidationsPerTurn);
        }
    }
    loop.EndForAssignedThread();
}

}  // namespace
}  // namespace viewer_test
