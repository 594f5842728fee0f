#pragma once

#include <cstdint>

#include "graphic/RGBQUAD.h"

namespace service_layer::bmp_processing {

// The classifier's record of one pixel of the tile it classifies; the
// palette tiles read the cloud identifier.
struct PixelDescription {
    hx::RGBQUAD mColor;
    // Squared colour distances to the neighbours inside the tile, summed.
    int32_t mEnergy = 0;
    // Identifier in the classifier's cloud set.
    int32_t mCloudId = 0;
    bool mEdge = false;  // mEnergy > 25000
};

}  // namespace service_layer::bmp_processing
