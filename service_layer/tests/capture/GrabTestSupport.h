#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "coregraphics/Displays.h"
#include "system/SystemSymbols.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"

namespace capture_test {

// The injected clock of the caches under test, in milliseconds.
inline std::atomic<uint64_t> gTestNow{0};

inline uint64_t TestNow()
{
    return gTestNow.load();
}

enum class BackEnd { ScreenImages, OpenGL };

inline const char* Name(BackEnd backEnd)
{
    return backEnd == BackEnd::ScreenImages ? "screen images" : "OpenGL";
}

// Grabbers made from now on use this back end: without the display-rect
// image function they fall back to OpenGL.
inline void UseBackEnd(BackEnd backEnd)
{
    platform::SetSystemSymbolMissing("CGDisplayCreateImageForRect", backEnd == BackEnd::OpenGL);
}

// A word no grab writes: its top byte is not 0. Bitmaps keep it only when
// their top byte is transparency.
constexpr uint32_t kUntouched = 0xA5C3E1F7u;

// The display's pixels, rows from the top.
inline std::vector<uint32_t> DisplayPixels(CGDirectDisplayID display, int width, int height)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    platform::ReadDisplayPixels(display, 0, 0, width, height, pixels.data(), static_cast<size_t>(width));
    return pixels;
}

// Random words, top bytes included, over the whole display. The words of
// the last seed and size are kept: fixtures fill the screen anew for every
// test, and making them is most of a test's time under the sanitizers.
inline void FillRandom(CGDirectDisplayID display, int width, int height, uint32_t seed)
{
    struct Made {
        uint32_t seed = 0;
        size_t count = 0;
        std::vector<uint32_t> pixels;
    };
    static std::mutex lock;
    static Made made;
    const std::lock_guard<std::mutex> guard(lock);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (made.pixels.empty() || made.seed != seed || made.count != count) {
        std::mt19937 rng(seed);
        made.pixels.resize(count);
        for (uint32_t& p : made.pixels) {
            p = static_cast<uint32_t>(rng());
        }
        made.seed = seed;
        made.count = count;
    }
    platform::WriteDisplayPixels(display, 0, 0, width, height, made.pixels.data(), static_cast<size_t>(width));
}

inline uint32_t PixelAt(const hx::Bitmap& bitmap, int x, int y)
{
    return bitmap.Pixels()[static_cast<size_t>(y) * static_cast<size_t>(bitmap.Width()) + static_cast<size_t>(x)];
}

// The first pixel where the bitmap differs from expected, as text; empty
// when none does.
inline std::string FirstDifference(const hx::Bitmap& bitmap, const std::vector<uint32_t>& expected)
{
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            const uint32_t want = expected[static_cast<size_t>(y) * static_cast<size_t>(bitmap.Width()) + static_cast<size_t>(x)];
            if (PixelAt(bitmap, x, y) != want) {
                char text[96];
                std::snprintf(text, sizeof text, "(%d, %d): 0x%08x instead of 0x%08x", x, y, PixelAt(bitmap, x, y), want);
                return text;
            }
        }
    }
    return std::string();
}

}  // namespace capture_test
