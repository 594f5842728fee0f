#pragma once

#include <cstdint>
#include <ostream>

#include "TavikRand.h"

namespace hx {

// One 32-bit pixel: blue in bits 0-7, green 8-15, red 16-23 and a top byte
// that, where it is used, is transparency (0 opaque, 255 fully transparent).
struct RGBQUAD {
    uint32_t value = 0;

    constexpr RGBQUAD() = default;
    constexpr RGBQUAD(uint32_t v) : value(v) {}

    static constexpr RGBQUAD Make(uint8_t red, uint8_t green, uint8_t blue, uint8_t top = 0)
    {
        return RGBQUAD(uint32_t{blue} | uint32_t{green} << 8 | uint32_t{red} << 16 | uint32_t{top} << 24);
    }
    constexpr uint8_t Blue() const { return static_cast<uint8_t>(value); }
    constexpr uint8_t Green() const { return static_cast<uint8_t>(value >> 8); }
    constexpr uint8_t Red() const { return static_cast<uint8_t>(value >> 16); }
    constexpr uint8_t Top() const { return static_cast<uint8_t>(value >> 24); }

    friend constexpr bool operator==(const RGBQUAD&, const RGBQUAD&) = default;

    // A random colour with top byte 0, never white. Any thread.
    void SetRandomColor();

    // Swaps red and blue of count pixels in place.
    static void FlipBGRAToRGBAArea(unsigned int* pixels, int count);
    // Squared distance of the colour channels, each first weighted by its
    // pixel's opacity; fully transparent pixels count as black.
    static uint32_t RgbSquareDistance(unsigned int a, unsigned int b);
    // RgbSquareDistance plus three times the squared difference of the
    // opacity weights.
    static int32_t ArgbSquareDistance(unsigned int a, unsigned int b);
    // out's colour channels become f / 1024 times the channel differences of
    // a and b; out's top byte stays.
    static void InterimValue(RGBQUAD& out, const RGBQUAD& a, const RGBQUAD& b, int f);

    // Seeded with 185 at start-up; SetRandomColor draws from it under a lock.
    static tavik_rand randGen;
};

static_assert(sizeof(RGBQUAD) == 4);

// "red: R, green: G, blue: B"; the top byte is not printed.
std::ostream& operator<<(std::ostream& os, const RGBQUAD& c);

}  // namespace hx
