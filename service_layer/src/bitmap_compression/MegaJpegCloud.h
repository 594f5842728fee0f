#pragma once

#include <cstdint>
#include <vector>

#include "graphic/RGBQUAD.h"

namespace service_layer::bmp_processing {

class PixelCloud;

// A group of edge-rich clouds of one tile that the classifier rates
// together. A copyable value.
struct MegaJpegCloud {
    // Adds a cloud at position `position` of the tile's key order and
    // recomputes the mean colour.
    void Add(const PixelCloud& cloud, int position);
    // Empty again, keeping the members' storage.
    void Clear();

    int64_t mSumRed = 0;
    int64_t mSumBlue = 0;
    int64_t mSumGreen = 0;
    int64_t mSumAlpha = 0;
    int32_t mPixels = 0;
    int32_t mEdgePixels = 0;
    // Each channel's sum / pixels (signed division), the low byte kept.
    hx::RGBQUAD mMeanColor;
    std::vector<int> mMembers;
};

}  // namespace service_layer::bmp_processing
