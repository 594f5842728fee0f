#include "DemoScreen.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Displays.h"
#include "InputSink.h"
#include "ScreenUpdates.h"

namespace platform {

namespace {

constexpr uint32_t kBackground = 0x00203040;
constexpr uint32_t kMovingSquare = 0x00E0C020;
constexpr uint32_t kBar = 0x0040C040;
constexpr uint32_t kCross = 0x00FF4040;
constexpr int kBarHeight = 16;
constexpr int kCrossArm = 15;
// Pixels per second of the moving square.
constexpr uint64_t kSquareSpeed = 200;
// Pure colours, so the screen codec's palette tiles carry them losslessly.
constexpr uint32_t kPatternColours[] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF};
constexpr uint32_t kPatternSquareColours[] = {0x00FFFF00, 0x00FF00FF};

void Fill(std::vector<uint32_t>& pixels, int width, int height, int x, int y, int w, int h, uint32_t colour)
{
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = std::min(x + w, width);
    const int bottom = std::min(y + h, height);
    for (int row = top; row < bottom; ++row) {
        std::fill_n(pixels.begin() + static_cast<size_t>(row) * width + left, std::max(right - left, 0), colour);
    }
}

void PaintMoving(uint64_t elapsedMs, CGPoint pointer, int width, int height, std::vector<uint32_t>& pixels)
{
    Fill(pixels, width, height, 0, 0, width, height, kBackground);
    const int travel = std::max(width - DemoScene::kSquare, 1);
    const auto squareX = static_cast<int>(elapsedMs * kSquareSpeed / 1000 % static_cast<uint64_t>(travel));
    Fill(pixels, width, height, squareX, (height - DemoScene::kSquare) / 2, DemoScene::kSquare, DemoScene::kSquare,
         kMovingSquare);
    const auto seconds = static_cast<int>(elapsedMs / 1000 % 60);
    Fill(pixels, width, height, 0, height - kBarHeight, (seconds + 1) * width / 60, kBarHeight, kBar);
    const auto x = static_cast<int>(std::lround(static_cast<double>(pointer.x)));
    const auto y = static_cast<int>(std::lround(static_cast<double>(pointer.y)));
    Fill(pixels, width, height, x - kCrossArm, y - 1, 2 * kCrossArm + 1, 3, kCross);
    Fill(pixels, width, height, x - 1, y - kCrossArm, 3, 2 * kCrossArm + 1, kCross);
}

void PaintPattern(uint64_t elapsedMs, int width, int height, std::vector<uint32_t>& pixels)
{
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int block = x / DemoScene::kBlock + 2 * (y / DemoScene::kBlock);
            pixels[static_cast<size_t>(y) * width + x] = kPatternColours[block % 4];
        }
    }
    const CGRect square = DemoScene::PatternSquare(width, height);
    Fill(pixels, width, height, static_cast<int>(square.origin.x), static_cast<int>(square.origin.y),
         DemoScene::kSquare, DemoScene::kSquare, kPatternSquareColours[elapsedMs / 1000 % 2]);
}

}  // namespace

void DemoScene::Paint(DemoSceneKind kind, uint64_t elapsedMs, CGPoint pointer, int width, int height,
                      std::vector<uint32_t>& pixels)
{
    pixels.assign(static_cast<size_t>(std::max(width, 0)) * std::max(height, 0), 0);
    if (kind == DemoSceneKind::Moving) {
        PaintMoving(elapsedMs, pointer, width, height, pixels);
    } else {
        PaintPattern(elapsedMs, width, height, pixels);
    }
}

CGRect DemoScene::PatternSquare(int width, int height)
{
    // on the block grid, so the blocks around it stay whole
    const int x = (width - kSquare) / 2 / kBlock * kBlock;
    const int y = (height - kSquare) / 2 / kBlock * kBlock;
    return CGRect{{CGFloat(x), CGFloat(y)}, {CGFloat(kSquare), CGFloat(kSquare)}};
}

std::optional<CGRect> DemoScene::Changed(const std::vector<uint32_t>& before, const std::vector<uint32_t>& after,
                                         int width, int height)
{
    int left = width;
    int top = height;
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < height; ++y) {
        const size_t row = static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            if (before[row + x] != after[row + x]) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) {
        return std::nullopt;
    }
    return CGRect{{CGFloat(left), CGFloat(top)}, {CGFloat(right - left + 1), CGFloat(bottom - top + 1)}};
}

DemoScreen::~DemoScreen()
{
    Stop();
}

bool DemoScreen::Start(DemoSceneKind kind, CGDirectDisplayID display)
{
    const CGRect bounds = CGDisplayBounds(display);
    if (mThread.joinable() || bounds.size.width <= 0 || bounds.size.height <= 0) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStop = false;
    }
    mThread = std::thread(&DemoScreen::Run, this, kind, display, static_cast<int>(bounds.size.width),
                          static_cast<int>(bounds.size.height));
    return true;
}

void DemoScreen::Stop()
{
    if (!mThread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStop = true;
    }
    mWake.notify_all();
    mThread.join();
}

void DemoScreen::Run(DemoSceneKind kind, CGDirectDisplayID display, int width, int height)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint32_t> shown;
    std::vector<uint32_t> frame;
    auto next = start;
    std::unique_lock<std::mutex> lock(mLock);
    while (!mStop) {
        lock.unlock();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        DemoScene::Paint(kind, static_cast<uint64_t>(elapsed.count()), PointerPosition(), width, height, frame);
        std::optional<CGRect> changed;
        if (shown.empty()) {
            changed = CGRect{{0, 0}, {CGFloat(width), CGFloat(height)}};
        } else {
            changed = DemoScene::Changed(shown, frame, width, height);
        }
        if (changed && WriteDisplayPixels(display, 0, 0, width, height, frame.data(), static_cast<size_t>(width))) {
            const CGPoint origin = CGDisplayBounds(display).origin;
            changed->origin.x += origin.x;
            changed->origin.y += origin.y;
            PostScreenRefresh({*changed});
            shown.swap(frame);
        }
        // a slow frame starts the next period instead of piling up frames
        next = std::max(next + std::chrono::milliseconds(kFrameMs), std::chrono::steady_clock::now());
        lock.lock();
        mWake.wait_until(lock, next, [this] { return mStop; });
    }
}

}  // namespace platform
