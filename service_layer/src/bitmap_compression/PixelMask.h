#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "graphic/Region.h"

namespace service_layer {

// The pixels of a W x H tile as a bit set: pixel n = W x row + column is bit
// n % 32 of word n / 32. A plain value.
template <int W, int H>
class PixelMask {
public:
    static constexpr int kPixels = W * H;
    static constexpr int kWords = kPixels / 32;
    static_assert(kPixels % 32 == 0, "whole words of pixels");

    // The shared full mask, recognised by its address. Constant: nothing
    // writes it.
    static const PixelMask g_allSet;

    static constexpr PixelMask AllSet()
    {
        PixelMask mask;
        std::fill(std::begin(mask.mBits), std::end(mask.mBits), ~uint32_t{0});
        return mask;
    }

    // Sets exactly the pixels of the region (clipped to the tile); returns
    // their number.
    int AddMask(const hx::Region& region);

    int count() const
    {
        int n = 0;
        for (uint32_t word : mBits) {
            n += std::popcount(word);
        }
        return n;
    }
    bool IsFull() const { return this == &g_allSet || count() == kPixels; }
    bool IsEmpty() const
    {
        return std::all_of(std::begin(mBits), std::end(mBits), [](uint32_t word) { return word == 0; });
    }
    bool Test(int n) const { return (mBits[n >> 5] >> (n & 31)) & 1u; }
    void Set(int n) { mBits[n >> 5] |= 1u << (n & 31); }

    uint32_t mBits[kWords] = {};
};

template <int W, int H>
constinit const PixelMask<W, H> PixelMask<W, H>::g_allSet = PixelMask<W, H>::AllSet();

template <int W, int H>
int PixelMask<W, H>::AddMask(const hx::Region& region)
{
    const hx::BOX* boxes = region.Boxes();
    const int n = region.NumRects();
    if (n == 1 && boxes[0].x1 == 0 && boxes[0].y1 == 0 && boxes[0].x2 == W && boxes[0].y2 == H) {
        *this = AllSet();
        return kPixels;
    }
    *this = PixelMask();
    int pixels = 0;
    for (int i = 0; i < n; ++i) {
        const int left = std::max<int>(boxes[i].x1, 0);
        const int right = std::min<int>(boxes[i].x2, W);
        const int top = std::max<int>(boxes[i].y1, 0);
        const int bottom = std::min<int>(boxes[i].y2, H);
        for (int row = top; row < bottom; ++row) {
            for (int column = left; column < right; ++column) {
                Set(W * row + column);
            }
        }
        if (left < right && top < bottom) {
            pixels += (right - left) * (bottom - top);
        }
    }
    return pixels;
}

}  // namespace service_layer
