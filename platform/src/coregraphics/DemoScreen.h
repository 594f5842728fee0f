#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "CGGeometry.h"
#include "Displays.h"

// The stand-in's own screen content for a client without a Mac screen: a
// scene painted into one virtual display, with the refresh notices the
// window server would post, so a partner sees something move.

namespace platform {

enum class DemoSceneKind {
    // A plain background, a 64 x 64 square moving across, a bar that grows
    // with the seconds and a cross where the input sink's pointer is.
    Moving,
    // 8 x 8 blocks in four pure colours and one 64 x 64 square in the
    // middle that changes between two colours every second.
    Pattern,
};

// One frame of the scene, a pure function of the time and the pointer.
class DemoScene {
public:
    static constexpr int kSquare = 64;
    static constexpr int kBlock = 8;

    // The frame at elapsedMs since the start, rows from the top, pixels as
    // the display stores them (0x00RRGGBB).
    static void Paint(DemoSceneKind kind, uint64_t elapsedMs, CGPoint pointer, int width, int height,
                      std::vector<uint32_t>& pixels);
    // The still pattern's changing square, in display coordinates.
    static CGRect PatternSquare(int width, int height);
    // The smallest rectangle holding every pixel in which the two frames
    // differ; nothing when they are equal.
    static std::optional<CGRect> Changed(const std::vector<uint32_t>& before, const std::vector<uint32_t>& after,
                                         int width, int height);
};

// Paints the scene into a display every 100 ms on a thread of its own and
// posts a refresh of what changed; a frame that changes nothing posts
// nothing. Start and Stop on one thread (the main thread); mLock guards
// mStop.
class DemoScreen {
public:
    static constexpr uint32_t kFrameMs = 100;

    DemoScreen() = default;
    ~DemoScreen();
    DemoScreen(const DemoScreen&) = delete;
    DemoScreen& operator=(const DemoScreen&) = delete;

    // False when the display does not exist or a scene already runs.
    bool Start(DemoSceneKind kind, CGDirectDisplayID display);
    // Once this returns nothing is painted any more.
    void Stop();

private:
    void Run(DemoSceneKind kind, CGDirectDisplayID display, int width, int height);

    std::thread mThread;
    std::mutex mLock;
    std::condition_variable mWake;
    bool mStop = false;
};

}  // namespace platform
