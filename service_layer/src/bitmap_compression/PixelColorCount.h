#pragma once

#include <cstdint>

#include "bitmap_compression/PaletteMarkers.h"
#include "graphic/RGBQUAD.h"

namespace service_layer::bmp_processing {

// The pixels of one palette index; tables of 255 tally a bitmap's palette
// layer.
struct PixelColorCount {
    hx::RGBQUAD mColor{kUnsetColor};
    int32_t mCount = 0;
};

}  // namespace service_layer::bmp_processing
