#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "graphic/RGBQUAD.h"

namespace service_layer::bmp_processing {

namespace detail {
constexpr std::array<uint32_t, 256> MakeShiftedColorTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        for (uint32_t bit = 0; bit < 8; ++bit) {
            table[i] |= ((i >> bit) & 1u) << (4 * bit);
        }
    }
    return table;
}
}  // namespace detail

// Entry i holds bit j of i at bit 4j: the spread that interleaves the three
// channels into a cloud key. Built by the compiler; read-only.
inline constexpr std::array<uint32_t, 256> gShiftedColorTable = detail::MakeShiftedColorTable();

// Kept for the service layer's start-up, which calls it before any tile is
// analysed; the table needs no filling.
void InitializeShiftedColorTable();

// The key that sorts colours agreeing in their high bits next to each other:
// bit 4j+2 is bit j of red, 4j+1 of green, 4j of blue. The top byte takes no
// part.
constexpr uint32_t CloudKey(uint32_t colour)
{
    return gShiftedColorTable[(colour >> 16) & 0xFF] << 2 | gShiftedColorTable[(colour >> 8) & 0xFF] << 1 |
           gShiftedColorTable[colour & 0xFF];
}

// The squared distance of two colours whose top bytes are 0:
// hx::RGBQUAD::RgbSquareDistance without the opacity weights, for the
// per-pixel paths.
constexpr uint32_t OpaqueSquareDistance(uint32_t a, uint32_t b)
{
    uint32_t sum = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int32_t d = static_cast<int32_t>((a >> shift) & 0xFF) - static_cast<int32_t>((b >> shift) & 0xFF);
        sum += static_cast<uint32_t>(d * d);
    }
    return sum;
}

// The largest difference of two colours in one of red, green and blue.
constexpr uint32_t ChannelDistance(uint32_t a, uint32_t b)
{
    uint32_t most = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int32_t d = static_cast<int32_t>((a >> shift) & 0xFF) - static_cast<int32_t>((b >> shift) & 0xFF);
        most = std::max(most, static_cast<uint32_t>(d < 0 ? -d : d));
    }
    return most;
}

// Pixels whose colours lie close to one key colour: their count, channel
// sums and a sketch of the four most frequent exact colours. A copyable
// value; one thread at a time.
class PixelCloud {
public:
    struct TopColor {
        int32_t count = 0;  // 0: the slot is empty
        hx::RGBQUAD colour;
    };
    static constexpr int kTopColors = 4;

    // Starts the cloud with one pixel under identifier id.
    void Reset(const hx::RGBQUAD& colour, bool edge, int id);
    void AddPixel(const hx::RGBQUAD& colour, int edge)
    {
        const uint32_t c = colour.value;
        mSumRed += (c >> 16) & 0xFF;
        mSumGreen += (c >> 8) & 0xFF;
        mSumBlue += c & 0xFF;
        mSumAlpha += c >> 24;
        mEdgePixels += edge;
        ++mPixels;
        AddToSketch(colour);
    }
    // AddPixel n times (n at least 1) for one colour, edges of them edge
    // pixels.
    void AddPixels(const hx::RGBQUAD& colour, int n, int edges)
    {
        const uint32_t c = colour.value;
        mSumRed += int64_t{n} * ((c >> 16) & 0xFF);
        mSumGreen += int64_t{n} * ((c >> 8) & 0xFF);
        mSumBlue += int64_t{n} * (c & 0xFF);
        mSumAlpha += int64_t{n} * (c >> 24);
        mEdgePixels += edges;
        mPixels += n;
        // The slot the first one takes holds the colour: the others find it.
        AddToSketch(colour).count += n - 1;
    }
    // Adds the other cloud's counts, sums and sketch; keys and identifiers
    // stay.
    void Merge(const PixelCloud& other);
    // Takes n pixels of the representative colour out again.
    void RemovePixels(int n, unsigned int);
    // The two most frequent sketch colours hold more than n pixels.
    bool AreTwoColorsCovering(int n) const;
    int GetNumberColors() const;
    // Copies other except its storage position, under the one identifier id.
    void CopyFrom(const PixelCloud& other, int id);
    void EmptySketch();

    int32_t mEdgePixels = 0;
    int32_t mPixels = 0;
    hx::RGBQUAD mFirstColor;
    // The cloud's own identifier first, then those of clouds merged into it.
    std::vector<int> mIds;
    // Slot of the palette tile that codes the cloud.
    int32_t mLocalIndex = 0;
    // Position in the set's storage: for an adaptive palette the palette index.
    int32_t mStorageIndex = 0;
    // Existed when the current run of its set began: the viewers know it.
    bool mAssigned = false;
    hx::RGBQUAD mMostPopularColor{0x00FF55FF};
    hx::RGBQUAD mKeyColor;
    // 64-bit: a palette entry may gather the pixels of a whole large screen.
    int64_t mSumRed = 0;
    int64_t mSumGreen = 0;
    int64_t mSumBlue = 0;
    int64_t mSumAlpha = 0;
    // Used slots form a prefix.
    std::array<TopColor, kTopColors> mTopColors{};
    // -1 undecided, 1 true colour, 2 palette (the classifier's rating)
    int32_t mRating = -1;
    // How far, in one channel, a colour the cloud codes may lie from its key
    // colour: set by the classifier for the clouds it hands to a palette,
    // grown by the merges of a set that keeps it.
    uint32_t mReach = 0;

private:
    // Answers the slot that counts the colour.
    TopColor& AddToSketch(const hx::RGBQUAD& colour)
    {
        for (TopColor& slot : mTopColors) {
            if (slot.count == 0) {
                slot = TopColor{1, colour};
                return slot;
            }
            if (slot.colour == colour) {
                ++slot.count;
                return slot;
            }
        }
        return ReplaceRarest(colour);
    }
    // The slot with the smallest count, the first of equal ones, takes the
    // colour; picked without branches, as photo-like tiles come here for
    // most of their pixels and which slot it is follows no pattern.
    TopColor& ReplaceRarest(const hx::RGBQUAD& colour)
    {
        size_t rarest = 0;
        int32_t fewest = mTopColors[0].count;
        for (size_t at = 1; at < kTopColors; ++at) {
            const bool fewer = mTopColors[at].count < fewest;
            rarest = fewer ? at : rarest;
            fewest = fewer ? mTopColors[at].count : fewest;
        }
        mTopColors[rarest] = TopColor{1, colour};
        return mTopColors[rarest];
    }
    void MergeSketch(const PixelCloud& other);
};

}  // namespace service_layer::bmp_processing
