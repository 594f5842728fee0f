// Drawing a layered bitmap into a pixel bitmap, and comparing pixels with
// its fingerprints.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteBasedTile.h"
#include "bitmap_compression/ReferenceTile.h"
#include "bitmap_compression/TilePixels.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Region.h"

namespace service_layer::bmp_processing {

namespace {

using Mask = MicroTile::Mask;

constexpr int kTileSide = 16;

int64_t FloorDiv16(int64_t v)
{
    return v >= 0 ? v / kTileSide : -((-v + kTileSide - 1) / kTileSide);
}

int64_t CeilDiv16(int64_t v)
{
    return -FloorDiv16(-v);
}

// The destination's clip, moved by its origin, within its bounds.
hx::Region EffectiveClip(const hx::Bitmap& dst)
{
    hx::Region clip(dst.GetClipping());
    clip.OffsetRgn(dst.GetOrigin());
    clip.AssignIntersect(hx::Region(dst.Bounds()));
    return clip;
}

// The clip of a destination, and the mask of each tile under it.
class TileClip {
public:
    TileClip(const hx::Region& clip, const hx::Rect& bounds)
        : mClip(clip), mBox(clip.GetRgnBox()), mBounds(bounds), mSingle(clip.NumRects() == 1)
    {
    }

    const hx::Rect& Box() const { return mBox; }
    // The clip is one rectangle, its box.
    bool IsSingle() const { return mSingle; }

    // The pixels of the tile at rect of the destination inside the clip;
    // false when there are none. use is the full mask or partial.
    bool MaskOf(const hx::Rect& rect, Mask& partial, const Mask*& use) const
    {
        if (mSingle) {
            // the common clip of one rectangle needs no region operations
            if (rect.left >= mBox.left && rect.top >= mBox.top && rect.right <= mBox.right &&
                rect.bottom <= mBox.bottom) {
                use = &Mask::g_allSet;
                return true;
            }
            const hx::Rect inside = rect.Intersection(mBox);
            if (inside.IsEmpty()) {
                return false;
            }
            // A tile over the edge of the destination is drawn whole into a
            // copy whose pixels beyond the edge are dropped.
            if (inside == rect.Intersection(mBounds)) {
                use = &Mask::g_allSet;
                return true;
            }
            partial = Mask();
            const uint32_t columns = ((1u << inside.Width()) - 1) << (inside.left - rect.left);
            for (int r = inside.top - rect.top; r < inside.bottom - rect.top; ++r) {
                partial.mBits[r >> 1] |= columns << ((r & 1) * kTileSide);
            }
            use = &partial;
            return true;
        }
        switch (mClip.RectInRegion(rect)) {
        case hx::RectangleOut:
            return false;
        case hx::RectangleIn:
            use = &Mask::g_allSet;
            return true;
        default: {
            hx::Region part(rect);
            part.AssignIntersect(mClip);
            part.OffsetRgn(hx::Point(-rect.left, -rect.top));
            partial.AddMask(part);
            use = &partial;
            return true;
        }
        }
    }

private:
    const hx::Region& mClip;
    hx::Rect mBox;
    hx::Rect mBounds;
    bool mSingle;
};

// Tiles are fetched from memory a little ahead of drawing them: they lie
// apart from each other.
constexpr int kAhead = 2;
constexpr size_t kPaletteTileBytes = 192;

// The filter as it is in force: a part whose flag is off counts with its
// neutral values, whatever an earlier read left in its fields.
hx::ColorFilter InForce(const hx::ColorFilter& filter)
{
    hx::ColorFilter applied = filter;
    if (!filter.hasOffset) {
        std::fill(std::begin(applied.offset), std::end(applied.offset), int16_t{0});
    }
    if (!filter.hasFactor) {
        std::fill(std::begin(applied.factor), std::end(applied.factor), uint16_t{256});
    }
    return applied;
}

// rect grown by margin pixels on every side, within the 32-bit range.
hx::Rect Grown(const hx::Rect& rect, int margin)
{
    const auto clamp32 = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    return hx::Rect(clamp32(int64_t{rect.left} - margin), clamp32(int64_t{rect.top} - margin),
                    clamp32(int64_t{rect.right} + margin), clamp32(int64_t{rect.bottom} + margin));
}

// Calls draw(pixels, stride) for the tile at rect of dst. A tile over the
// edge of dst draws into a copy of the part inside, which then goes back:
// its pixels beyond the edge have no address.
template <class Draw>
void DrawAt(hx::Bitmap& dst, const hx::Rect& rect, Draw draw)
{
    const int width = dst.Width();
    if (rect.left >= 0 && rect.top >= 0 && rect.right <= width && rect.bottom <= dst.Height()) {
        draw(dst.Pixels() + static_cast<ptrdiff_t>(rect.top) * width + rect.left, width);
        return;
    }
    const hx::Rect inside = rect.Intersection(dst.Bounds());
    uint32_t scratch[kTileSide * kTileSide] = {};
    const size_t rowBytes = static_cast<size_t>(inside.Width()) * sizeof(uint32_t);
    for (int y = inside.top; y < inside.bottom; ++y) {
        std::memcpy(scratch + (y - rect.top) * kTileSide + (inside.left - rect.left),
                    dst.Pixels() + static_cast<ptrdiff_t>(y) * width + inside.left, rowBytes);
    }
    draw(scratch, kTileSide);
    for (int y = inside.top; y < inside.bottom; ++y) {
        std::memcpy(dst.Pixels() + static_cast<ptrdiff_t>(y) * width + inside.left,
                    scratch + (y - rect.top) * kTileSide + (inside.left - rect.left), rowBytes);
    }
}

}  // namespace

void LayeredBitmapEx::Paint(hx::Bitmap& dst, const hx::Point& scroll, const hx::ColorFilter& filter,
                            uint32_t background) const
{
    if (dst.GetClipping().IsEmpty() || dst.IsEmpty()) {
        return;
    }
    const hx::Region region = EffectiveClip(dst);
    if (region.IsEmpty()) {
        return;
    }
    const TileClip clip(region, dst.Bounds());
    const hx::ColorFilter applied = InForce(filter);
    // Filled per call: painters share the bitmap under the read lock.
    TrueColorTile fill;
    fill.Fill(background);
    const bool neutral = tile_pixels::Filter(applied).IsNeutral();

    // This bitmap's pixel (x, y) lies at (x, y) - scroll + origin of dst.
    const hx::Point origin = dst.GetOrigin();
    const int64_t shiftX = int64_t{origin.x} - scroll.x;
    const int64_t shiftY = int64_t{origin.y} - scroll.y;
    const hx::Rect& box = clip.Box();
    const int64_t firstX = FloorDiv16(box.left - shiftX);
    const int64_t endX = CeilDiv16(box.right - shiftX);
    const int64_t firstY = FloorDiv16(box.top - shiftY);
    const int64_t endY = CeilDiv16(box.bottom - shiftY);
    const int width = dst.Width();
    Mask partial;
    for (int64_t ty = firstY; ty < endY; ++ty) {
        const bool rowInside = ty >= 0 && ty < mHeight;
        MicroTile* const* colours =
            rowInside && Grid(TRUE_COLOR_LAYER) ? Grid(TRUE_COLOR_LAYER).get() + Index(0, static_cast<int>(ty)) : nullptr;
        MicroTile* const* indices =
            rowInside && Grid(PALETTE_LAYER) ? Grid(PALETTE_LAYER).get() + Index(0, static_cast<int>(ty)) : nullptr;
        const int32_t top = static_cast<int32_t>(ty * kTileSide + shiftY);
        // Draws the tile at column tx whole or under mask.
        const auto draw = [&](int64_t tx, uint32_t* pixels, int stride, const Mask& mask) {
            const bool inside = tx >= 0 && tx < mWidth;
            if (tx + kAhead >= 0 && tx + kAhead < mWidth) {
                tile_pixels::PrefetchObject(colours ? colours[tx + kAhead] : nullptr, sizeof(TrueColorTile));
                tile_pixels::PrefetchObject(indices ? indices[tx + kAhead] : nullptr, kPaletteTileBytes);
            }
            // the grids hold only their own layer's kinds
            const MicroTile* colour = colours && inside ? colours[tx] : nullptr;
            const TrueColorTile* base = colour ? static_cast<const TrueColorTile*>(colour) : &fill;
            const auto* indexed = static_cast<const PaletteBasedTile*>(indices && inside ? indices[tx] : nullptr);
            if (indexed) {
                indexed->CopyOut(pixels, stride, base->Pixels(), kTileSide, mask, applied);
            } else if (neutral && &mask == &Mask::g_allSet) {
                base->CopyOutWhole(pixels, stride);
            } else {
                base->CopyOut(pixels, stride, mask, applied);
            }
        };
        const auto drawClipped = [&](int64_t tx) {
            const int32_t left = static_cast<int32_t>(tx * kTileSide + shiftX);
            const hx::Rect rect(left, top, left + kTileSide, top + kTileSide);
            const Mask* mask = nullptr;
            if (clip.MaskOf(rect, partial, mask)) {
                DrawAt(dst, rect, [&](uint32_t* pixels, int stride) { draw(tx, pixels, stride, *mask); });
            }
        };
        // The run of tiles wholly inside a single clip rectangle, the whole
        // window of a repaint, draws without masks or edge checks.
        int64_t wholeFirst = endX;
        int64_t wholeEnd = endX;
        if (clip.IsSingle() && top >= box.top && int64_t{top} + kTileSide <= box.bottom) {
            wholeFirst = std::clamp(CeilDiv16(box.left - shiftX), firstX, endX);
            wholeEnd = std::clamp(FloorDiv16(box.right - shiftX), wholeFirst, endX);
        }
        for (int64_t tx = firstX; tx < wholeFirst; ++tx) {
            drawClipped(tx);
        }
        if (wholeFirst < wholeEnd) {
            uint32_t* pixels = dst.Pixels() + static_cast<ptrdiff_t>(top) * width + (wholeFirst * kTileSide + shiftX);
            for (int64_t tx = wholeFirst; tx < wholeEnd; ++tx, pixels += kTileSide) {
                draw(tx, pixels, width, Mask::g_allSet);
            }
        }
        for (int64_t tx = wholeEnd; tx < endX; ++tx) {
            drawClipped(tx);
        }
    }
}

void LayeredBitmapEx::PaintLayer(hx::Bitmap& dst, int layer) const
{
    if (!HasGrid(layer) || dst.GetClipping().IsEmpty() || dst.IsEmpty()) {
        return;
    }
    const hx::Region region = EffectiveClip(dst);
    if (region.IsEmpty()) {
        return;
    }
    const TileClip clip(region, dst.Bounds());
    const hx::Point origin = dst.GetOrigin();
    const hx::Rect& box = clip.Box();
    const int64_t firstX = std::max<int64_t>(FloorDiv16(int64_t{box.left} - origin.x), 0);
    const int64_t endX = std::min<int64_t>(CeilDiv16(int64_t{box.right} - origin.x), mWidth);
    const int64_t firstY = std::max<int64_t>(FloorDiv16(int64_t{box.top} - origin.y), 0);
    const int64_t endY = std::min<int64_t>(CeilDiv16(int64_t{box.bottom} - origin.y), mHeight);
    const hx::ColorFilter neutral;
    Mask partial;
    for (int64_t ty = firstY; ty < endY; ++ty) {
        for (int64_t tx = firstX; tx < endX; ++tx) {
            const MicroTile* tile = Grid(layer)[Index(static_cast<int>(tx), static_cast<int>(ty))];
            if (!tile) {
                continue;
            }
            const int32_t left = static_cast<int32_t>(tx * kTileSide + origin.x);
            const int32_t top = static_cast<int32_t>(ty * kTileSide + origin.y);
            const hx::Rect rect(left, top, left + kTileSide, top + kTileSide);
            const Mask* mask = nullptr;
            if (clip.MaskOf(rect, partial, mask)) {
                DrawAt(dst, rect, [&](uint32_t* pixels, int stride) { tile->CopyOut(pixels, stride, *mask, neutral); });
            }
        }
    }
}

bool LayeredBitmapEx::CheckForDifference(const hx::Point& p1, const hx::Point& p2, const hx::Region& region,
                                         const hx::Bitmap& bitmap, int margin, hx::Region& out) const
{
    hx::threading::ReaderLock lock(*this);
    if (region.IsEmpty()) {
        return false;
    }
    if (!HasGrid(REFERENCE_LAYER)) {
        const hx::Rect box = Grown(region.GetRgnBox(), margin);
        out.AddRect(hx::Rect(region.GetRgnBox().left, box.top, region.GetRgnBox().right, box.bottom));
        return true;
    }
    // Pixel (x, y) of bitmap lies on pixel (x, y) + d of this bitmap.
    const int64_t dx = int64_t{p1.x} - p2.x;
    const int64_t dy = int64_t{p1.y} - p2.y;
    const hx::Rect bounds = bitmap.Bounds();
    const int stride = bitmap.Width();
    bool added = false;
    for (int i = 0; i < region.NumRects(); ++i) {
        const hx::BOX& b = region.Boxes()[i];
        const hx::Rect part = hx::Rect(b.x1, b.y1, b.x2, b.y2).Intersection(bounds);
        if (part.IsEmpty()) {
            continue;
        }
        for (int64_t ty = FloorDiv16(part.top + dy); ty < CeilDiv16(part.bottom + dy); ++ty) {
            for (int64_t tx = FloorDiv16(part.left + dx); tx < CeilDiv16(part.right + dx); ++tx) {
                // The tile's pixels in bitmap, within the rectangle.
                const int32_t left = static_cast<int32_t>(tx * kTileSide - dx);
                const int32_t top = static_cast<int32_t>(ty * kTileSide - dy);
                const hx::Rect tile(left, top, left + kTileSide, top + kTileSide);
                const hx::Rect compared = tile.Intersection(part);
                const MicroTile* reference = GetTileAt(tx, ty, REFERENCE_LAYER);
                if (reference) {
                    uint32_t pixels[kTileSide * kTileSide];
                    for (int y = compared.top; y < compared.bottom; ++y) {
                        std::memcpy(pixels + (y - top) * kTileSide + (compared.left - left),
                                    bitmap.Pixels() + static_cast<ptrdiff_t>(y) * stride + compared.left,
                                    static_cast<size_t>(compared.Width()) * sizeof(uint32_t));
                    }
                    const hx::Rect inTile = compared.Translate(hx::Point(-left, -top));
                    if (static_cast<const ReferenceTile*>(reference)->Equals(pixels, kTileSide, inTile)) {
                        continue;
                    }
                }
                out.AddRect(Grown(compared, margin).Snap(hx::Point(kTileSide, kTileSide)));
                added = true;
            }
        }
    }
    return added;
}

}  // namespace service_layer::bmp_processing
