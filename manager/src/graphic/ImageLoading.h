#pragma once

#include <string>

#include "SmartPtr.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"

namespace hx {

// Stretches sourceRect of source over destinationRect of destination by
// nearest-neighbour sampling from each step's top-left corner. Absolute pixel
// positions: no clip, no origin; samples outside the source and targets
// outside the destination are skipped. Locks both bitmaps.
void ScaleBitBlt(const Bitmap& source, Bitmap& destination, const Rect& sourceRect, const Rect& destinationRect);

namespace io {

// The image of the file, or when it cannot be loaded a new bitmap of size
// with every pixel 0; never null.
smart_ptr::Ptr<Bitmap> CreateBitmap(const std::string& fileName, Point size);

}  // namespace io
}  // namespace hx
