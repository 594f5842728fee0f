#include "coregraphics/DemoScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "coregraphics/Displays.h"
#include "runloop/EventQueue.h"
#include "coregraphics/InputSink.h"
#include "coregraphics/ScreenUpdates.h"

namespace {

using platform::DemoScene;
using platform::DemoSceneKind;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

uint32_t At(const std::vector<uint32_t>& pixels, int x, int y)
{
    return pixels[static_cast<size_t>(y) * kWidth + x];
}

bool Inside(const CGRect& rect, int x, int y)
{
    return x >= rect.origin.x && x < rect.origin.x + rect.size.width && y >= rect.origin.y &&
           y < rect.origin.y + rect.size.height;
}

TEST(DemoSceneTest, PatternIsPureBlocksAndOnlyItsSquareChangesEachSecond)
{
    std::vector<uint32_t> first;
    std::vector<uint32_t> later;
    std::vector<uint32_t> next;
    DemoScene::Paint(DemoSceneKind::Pattern, 0, CGPoint{}, kWidth, kHeight, first);
    DemoScene::Paint(DemoSceneKind::Pattern, 900, CGPoint{300, 300}, kWidth, kHeight, later);
    DemoScene::Paint(DemoSceneKind::Pattern, 1000, CGPoint{}, kWidth, kHeight, next);
    const CGRect square = DemoScene::PatternSquare(kWidth, kHeight);
    EXPECT_EQ(square.size.width, DemoScene::kSquare);
    EXPECT_EQ(static_cast<int>(square.origin.x) % DemoScene::kBlock, 0);

    std::set<uint32_t> colours;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (!Inside(square, x, y)) {
                colours.insert(At(first, x, y));
                ASSERT_EQ(At(first, x, y), At(first, x / 8 * 8, y / 8 * 8)) << "blocks are whole at " << x << "," << y;
            }
        }
    }
    EXPECT_EQ(colours, (std::set<uint32_t>{0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF}));
    EXPECT_FALSE(DemoScene::Changed(first, later, kWidth, kHeight)) << "still within a second, pointer or not";
    const auto changed = DemoScene::Changed(first, next, kWidth, kHeight);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->origin.x, square.origin.x);
    EXPECT_EQ(changed->origin.y, square.origin.y);
    EXPECT_EQ(changed->size.width, square.size.width);
    EXPECT_EQ(changed->size.height, square.size.height);
    EXPECT_NE(At(first, static_cast<int>(square.origin.x), static_cast<int>(square.origin.y)),
              At(next, static_cast<int>(square.origin.x), static_cast<int>(square.origin.y)));
}

TEST(DemoSceneTest, MovingSceneShowsThePointerTheSquareAndTheSeconds)
{
    std::vector<uint32_t> start;
    std::vector<uint32_t> later;
    DemoScene::Paint(DemoSceneKind::Moving, 0, CGPoint{200, 100}, kWidth, kHeight, start);
    DemoScene::Paint(DemoSceneKind::Moving, 2500, CGPoint{640, 50}, kWidth, kHeight, later);
    const uint32_t background = At(start, 600, 5);
    const uint32_t cross = At(start, 200, 100);
    EXPECT_NE(cross, background);
    EXPECT_EQ(At(start, 210, 100), cross);
    EXPECT_EQ(At(start, 200, 90), cross);
    EXPECT_EQ(At(later, 200, 100), background) << "the cross follows the pointer";
    EXPECT_EQ(At(later, 640, 50), cross);

    const int middle = (kHeight - DemoScene::kSquare) / 2 + 10;
    EXPECT_NE(At(start, 10, middle), background);
    EXPECT_EQ(At(later, 10, middle), background);
    EXPECT_NE(At(later, 500 + 10, middle), background) << "200 pixels a second";

    const uint32_t bar = At(start, 0, kHeight - 1);
    EXPECT_EQ(At(start, kWidth / 60 + 5, kHeight - 1), background);
    EXPECT_EQ(At(later, 3 * kWidth / 60 - 1, kHeight - 1), bar);
    EXPECT_EQ(At(later, 3 * kWidth / 60 + 1, kHeight - 1), background);
}

TEST(DemoSceneTest, CrossAtTheEdgeIsClipped)
{
    std::vector<uint32_t> pixels;
    DemoScene::Paint(DemoSceneKind::Moving, 0, CGPoint{-5, 90000}, kWidth, kHeight, pixels);
    EXPECT_EQ(pixels.size(), size_t{kWidth} * kHeight);
}

void CountRefresh(CGRectCount count, const CGRect*, void* user)
{
    *static_cast<int*>(user) += static_cast<int>(count);
}

TEST(DemoScreenTest, PaintsTheDisplayAndPostsItsRefreshUntilStopped)
{
    platform::ResetDisplays();
    platform::ResetInputSink();
    platform::EventQueue::Main().Reset();
    platform::ResetScreenUpdates();
    ASSERT_TRUE(platform::SetDisplays({{1, CGRectMake(0, 0, 256, 128)}}));
    int refreshed = 0;
    ASSERT_EQ(CGRegisterScreenRefreshCallback(&CountRefresh, &refreshed), kCGErrorSuccess);
    platform::DemoScreen screen;
    EXPECT_FALSE(screen.Start(DemoSceneKind::Pattern, 9)) << "no such display";
    ASSERT_TRUE(screen.Start(DemoSceneKind::Pattern, 1));
    EXPECT_FALSE(screen.Start(DemoSceneKind::Pattern, 1)) << "one scene at a time";
    uint32_t pixel = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (refreshed == 0 && std::chrono::steady_clock::now() < deadline) {
        platform::EventQueue::Main().RunUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    screen.Stop();
    EXPECT_GT(refreshed, 0);
    ASSERT_TRUE(platform::ReadDisplayPixels(1, 0, 0, 1, 1, &pixel, 1));
    EXPECT_EQ(pixel, 0x00FF0000u);
    CGUnregisterScreenRefreshCallback(&CountRefresh, &refreshed);
    platform::EventQueue::Main().Reset();
    platform::ResetScreenUpdates();
    platform::ResetDisplays();
}

}  // namespace
