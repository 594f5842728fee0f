#include "flash/SwfTileShape.h"

#include <cstdio>

#include "flash/Bitmap.h"
#include "flash/SwfMovieClip.h"
#include "flash/SwfPlaceObject3.h"
#include "flash/SwfRecords.h"

namespace flash {

namespace {

constexpr int kTwipsPerPixel = 20;
constexpr int kRepeatingBitmapFill = 0x40;

}  // namespace

void EncodeBitmapRectangle(SwfStreamInterface& stream, uint16_t shapeId, uint16_t bitmapId, int width, int height)
{
    SHAPEWITHSTYLE shape;
    FILLSTYLE fill;
    fill.mFillType = kRepeatingBitmapFill;
    fill.mBitmapId = bitmapId;
    fill.mBitmapMatrix.mHasScale = true;
    fill.mBitmapMatrix.mScaleX = static_cast<float>(kTwipsPerPixel);
    fill.mBitmapMatrix.mScaleY = static_cast<float>(kTwipsPerPixel);
    shape.mFillStyles.push_back(fill);
    shape.mFillBits = 2;
    shape.mLineBits = 0;
    SHAPERECORD& records = shape.mRecords;
    records.mMoveTo = true;
    records.mFillStyle1 = true;
    records.mFillStyle1Index = 1;
    records.mStyleBits = 2;
    records.DrawRelative(width, 0);
    records.DrawRelative(0, height);
    records.DrawRelative(-width, 0);
    records.DrawRelative(0, -height);

    hx::mem::MemoryAtomList body;
    PutU16(body, shapeId);
    RECT(hx::Rect(0, 0, width, height)).AppendTo(body);
    body << shape;
    hx::mem::MemoryAtomList& tag = stream.TagScratch();
    PutTagHeader(tag, kTagDefineShape3, body.size());
    tag.push_back(body);
    stream.AppendTag();
}

std::string ShapeName(uint16_t shapeId)
{
    char name[16] = "s00000000";
    std::snprintf(name + 1, sizeof name - 1, "%x", static_cast<unsigned>(shapeId));
    return name;
}

bool PlaceTileBitmap(SwfMovieClip& clip, const service_layer::bmp_processing::LayeredBitmapEx& bitmap,
                     const hx::Rect& rect, service_layer::bmp_processing::LAYER layer, const hx::BitArray& mask,
                     std::string& name)
{
    if (!bitmap.HasGrid(layer)) {
        return false;
    }
    const uint16_t bitmapId = Bitmap::SerializeBitmap(clip, rect, bitmap, layer, mask);
    if (bitmapId == 0) {
        return false;
    }
    const int width = static_cast<int>(rect.Width()) * 16 * kTwipsPerPixel;
    const int height = static_cast<int>(rect.Height()) * 16 * kTwipsPerPixel;
    const uint16_t shapeId = clip.NextCharacterId();
    EncodeBitmapRectangle(clip, shapeId, bitmapId, width, height);
    name = ShapeName(shapeId);
    SwfPlaceObject3::SwfPlaceObject3Data place;
    place.mHasName = true;
    place.mHasCharacter = true;
    place.mDepth = clip.TakeDepth();
    place.mCharacterId = shapeId;
    place.mName = name;
    place.Serialize(clip.TagScratch());
    clip.AppendTag();
    return true;
}

}  // namespace flash
