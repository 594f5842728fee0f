#pragma once

#include <cstdint>

#include "bitmap_compression/PixelDescription.h"

namespace service_layer::bmp_processing {

// Copies 16 x 16 pixels (rows stride pixels apart) into tile and gives each
// its energy: the squared colour distances to its up to eight neighbours
// inside the tile, summed. Tiles without opacity take the plain distance
// (vector instructions where the machine has them), others the weighted one.
// Returns the largest energy.
int32_t ComputeTileEnergies(const uint32_t* pixels, int stride, PixelDescription (&tile)[16][16]);

namespace detail {
// The portable form, which the vector form must match.
int32_t ComputeTileEnergiesPortable(const uint32_t* pixels, int stride, PixelDescription (&tile)[16][16]);
}  // namespace detail

}  // namespace service_layer::bmp_processing
