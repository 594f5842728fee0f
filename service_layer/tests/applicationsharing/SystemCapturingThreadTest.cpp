#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "capture/CapturerTestSupport.h"

namespace {

using hx::Point;
using hx::Rect;
using hx::Region;
using hx::windows::TopLevelWindowInfo;

// A hang is a failure: the whole program stops after the bound.
void JoinWithin(std::future<void>& done, std::thread& thread, const char* what)
{
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not end within 60 s\n", what);
        std::abort();
    }
    thread.join();
}

using SystemCapturingThreadTest = capture_test::CapturerTest;

// The main thread draws and notifies while the capture thread runs its
// cycles: once both are done, the window's content is the screen.
TEST_F(SystemCapturingThreadTest, ContentFollowsTheScreenDrawnOnTheMainThread)
{
    capture_test::FillRandom(1, 1440, 900, 36);
    Start();
    mCapturing->RegisterCapturingRegion(1, Region());
    hx::smart_ptr::Ptr<hx::Bitmap> content = mCapturing->GetWindowRegionContent(Region(), 1, 0, true);
    ASSERT_TRUE(content);

    std::atomic<bool> drawing{true};
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread mainThread([&] {
        std::mt19937 rng(3609);
        std::uniform_int_distribution<int> x(0, 1400);
        std::uniform_int_distribution<int> y(0, 870);
        for (uint32_t i = 0; i < 300; ++i) {
            const int left = x(rng);
            const int top = y(rng);
            platform::FillDisplayRect(1, left, top, 37, 23, 0x00010203u * (i + 1));
            platform::PostScreenRefresh({CGRectMake(left, top, 37, 23)});
            platform::EventQueue::Main().RunUntilIdle();
        }
        drawing = false;
        finished.set_value();
    });
    while (drawing) {
        Cycle(1);
    }
    JoinWithin(done, mainThread, "drawing");
    Cycle(1);

    // The top byte is no colour: grabs leave it clear.
    std::vector<uint32_t> screen = capture_test::DisplayPixels(1, 1440, 900);
    for (uint32_t& p : screen) {
        p &= 0x00FFFFFFu;
    }
    EXPECT_EQ(capture_test::FirstDifference(*content, screen), "");
}

// Window events raised on another thread reach the tree and, through the
// exposed-region event, the observer, while the capture thread holds the
// observer's lock and asks the tree: neither waits for the other for good.
TEST_F(SystemCapturingThreadTest, WindowEventsOnAnotherThreadDoNotBlockCapture)
{
    mList = std::make_unique<capture_test::TestWindowList>();
    mList->Put(1, 1, Point(0, 0), Rect(0, 0, 1440, 900));
    mList->Put(2, 5, Point(100, 100), Rect(0, 0, 200, 150));
    mList->Put(3, 6, Point(200, 150), Rect(0, 0, 300, 100));
    Start();
    mCapturing->RegisterCapturingRegion(1, Region());
    mCapturing->GetWindowRegionContent(Region(), 1, 0, true);

    std::atomic<bool> raising{true};
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread events([&] {
        for (int i = 0; i < 400; ++i) {
            const unsigned int id = 2 + static_cast<unsigned int>(i % 2);
            mList->Raise(TopLevelWindowInfo::WindowDestroyed, id);
            mList->Raise(TopLevelWindowInfo::WindowCreated, id);
            mList->Raise(TopLevelWindowInfo::WindowMoved | TopLevelWindowInfo::WindowZOrderChanged, id);
        }
        raising = false;
        finished.set_value();
    });
    int cycles = 0;
    while (raising) {
        Cycle(1);
        ++cycles;
    }
    JoinWithin(done, events, "raising window events");
    EXPECT_GT(cycles, 0);
    // Window 1 is fetched whole after the tree settled; its pixels are the screen's.
    mCapturing->ResetChangedWindowRegion(Region(Rect(0, 0, 1440, 900)), 1);
    mList->Raise(TopLevelWindowInfo::WindowDestroyed, 2);
    mList->Raise(TopLevelWindowInfo::WindowDestroyed, 3);
    Region exposed;
    EXPECT_TRUE(mCapturing->GetChangedWindowRegion(exposed, 1));
    EXPECT_TRUE(exposed.Equals(Region(Rect(96, 96, 336, 288)).Union(Region(Rect(192, 144, 528, 288)))));
}

}  // namespace
