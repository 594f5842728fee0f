#pragma once

#include <cstdint>
#include <string>

#include "bitmap_compression/LayeredBitmapEx.h"
#include "graphic/Rect.h"

namespace hx {
class BitArray;
}

namespace flash {

class SwfStreamInterface;
class SwfMovieClip;

// A DefineShape3 rectangle of width x height twips from (0, 0), filled with
// the bitmap at 20 twips per bitmap pixel.
void EncodeBitmapRectangle(SwfStreamInterface& stream, uint16_t shapeId, uint16_t bitmapId, int width, int height);

// The name a placed shape goes by: "s" and its id in lower-case hex.
std::string ShapeName(uint16_t shapeId);

// What a recording adds for one tile rectangle of a layer: the bitmap, the
// rectangle shape showing it, and its placement at the clip's next depth
// under ShapeName. False with nothing written when the bitmap has no grid
// for the layer or no bitmap could be made of the rectangle.
bool PlaceTileBitmap(SwfMovieClip& clip, const service_layer::bmp_processing::LayeredBitmapEx& bitmap,
                     const hx::Rect& rect, service_layer::bmp_processing::LAYER layer, const hx::BitArray& mask,
                     std::string& name);

}  // namespace flash
