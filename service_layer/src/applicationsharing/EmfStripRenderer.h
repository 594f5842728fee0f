#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "Lockable.h"
#include "SmartPtr.h"
#include "applicationsharing/EmfTile.h"
#include "applicationsharing/ReplicaBudget.h"
#include "applicationsharing/WindowManagerRMI.h"
#include "bitmap_compression/ClassifyTile.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "time/LayerTimer.h"

namespace hx::configuration {
class PropertyStoreInterface;
}

namespace service_layer {

// The steps both metafile renderers share (the painting layer's and the
// recording layer's): a content is drawn in strips of kStripHeight rows,
// every tile's metafile into each strip, and each strip is classified into
// 16 x 16 tiles against what the layered bitmap already holds, so that only
// changed tiles move and are reported. Each renderer keeps its own strip
// bitmap, bitmaps, classifier and timer, and runs under its content's
// domain lock; the bitmaps' own locks are the renderers' to take.
class EmfStripRenderer {
public:
    using TileMap = std::map<unsigned short, EmfTile>;
    using LayeredBitmapEx = bmp_processing::LayeredBitmapEx;
    using ClassifyTile = bmp_processing::ClassifyTile;

    static constexpr int32_t kStripHeight = 48;
    static constexpr int32_t kTileSide = 16;
    // Whatever a peer's placement or region asks, a screen's worth at most.
    static constexpr int32_t kMaxSide = 16384;
    static constexpr uint64_t kRefreshIntervalUs = 200000;

    // The content box as the renderers draw it: width and height of the
    // region's bounding box (each at most kMaxSide), the strip rectangle
    // (0, 0, width, kStripHeight), empty without width, and the strip count.
    struct Geometry {
        hx::Rect box;
        int32_t width = 0;
        int32_t height = 0;
        hx::Rect strip;
        int32_t strips = 0;
    };

    // One strip's classification: the palette and true-colour layers' tile
    // rectangles and counts, and their tile masks.
    struct StripChanges {
        ClassifyTile::Result result{};
        std::array<hx::BitArray, 2> masks;

        bool Any(int layer) const { return result[static_cast<size_t>(layer)].second != 0; }
        // The bounding rectangle of the layers that changed, in tiles.
        hx::Rect Union() const;
    };

    static Geometry Measure(const hx::Region& region);
    // The window manager's settings when the content's domain is a manager
    // of store TS; none otherwise.
    template <class TS>
    static hx::configuration::PropertyStoreInterface* PropertyStoreOf(sl::SerialDomain* domain)
    {
        auto* manager = dynamic_cast<WindowManagerRMI<TS>*>(domain);
        return manager ? &manager->GetPropertyStore() : nullptr;
    }
    // Keeps a strip bitmap that holds the strip rectangle, else makes one of
    // the width and kStripHeight rows (0 x 0 without width), black.
    static void KeepStripBitmap(hx::smart_ptr::Ptr<hx::Bitmap>& strip, const Geometry& geometry);
    // True when the strip rectangle lies inside the bitmap's grid in pixels.
    static bool GridCovers(const LayeredBitmapEx& bitmap, const Geometry& geometry);
    // The box snapped outward to (16, 48), in tiles, within the largest grid.
    static hx::Rect GridTiles(const Geometry& geometry);

    // Where a render stands between passes. A render draws the strips from
    // the top, each first filled (when the content asks for it), then every
    // tile's metafile in id order, then classified. Each step (one tile into
    // the strip, or the strip's classification) costs StepPixels; a pass
    // ends after the step that spends its allowance, and the next goes on
    // from there. What the tile map or the geometry changes restarts it.
    struct Sweep {
        // A render is wanted and not finished.
        bool due = false;
        int32_t strip = 0;
        // The strip bitmap holds `strip` with the tiles below nextTile drawn.
        bool drawing = false;
        uint32_t nextTile = 0;
        // A metafile drawn in this render asks to be drawn again.
        bool refresh = false;

        void Restart()
        {
            *this = Sweep();
            due = true;
        }
        // Nothing drawn yet: the strip bitmap and grids are set up first.
        bool AtStart() const { return due && strip == 0 && !drawing; }
    };

    // The pixels one step over this geometry draws or classifies.
    static uint64_t StepPixels(const Geometry& geometry);

    // Steps the render on until it is done or allowance is spent; finish
    // classifies and moves a strip once all its tiles are drawn. The pixels
    // spent.
    template <class FinishStrip>
    static uint64_t Advance(Sweep& sweep, hx::Bitmap& strip, const Geometry& geometry, const TileMap& tiles,
                            bool fill, uint32_t fillColor, hx::configuration::PropertyStoreInterface* properties,
                            uint64_t allowance, FinishStrip&& finish)
    {
        const uint64_t step = StepPixels(geometry);
        uint64_t spent = 0;
        while (sweep.due && spent < allowance) {
            if (sweep.strip >= geometry.strips) {
                sweep.due = false;
                break;
            }
            if (!sweep.drawing) {
                BeginStrip(strip, fill, fillColor);
                sweep.drawing = true;
                sweep.nextTile = 0;
            }
            const auto tile = sweep.nextTile > 0xFFFF ? tiles.end()
                                                      : tiles.lower_bound(static_cast<unsigned short>(sweep.nextTile));
            if (tile != tiles.end()) {
                sweep.refresh = DrawTile(strip, geometry, sweep.strip, tile->second, properties) || sweep.refresh;
                sweep.nextTile = uint32_t{tile->first} + 1;
            } else {
                finish(sweep.strip);
                sweep.drawing = false;
                ++sweep.strip;
            }
            spent += step;
        }
        return spent;
    }

    // A strip's start: the fill colour over the whole strip bitmap when fill
    // is set; without it the strip keeps what the last strip left.
    static void BeginStrip(hx::Bitmap& strip, bool fill, uint32_t fillColor);
    // Draws one tile's metafile into strip `index`, node row 48 * index on
    // strip row 0 and clipped to the strip rectangle; the bitmap's drawing
    // state is as before afterwards. True when the metafile asks to be drawn
    // again.
    static bool DrawTile(hx::Bitmap& strip, const Geometry& geometry, int32_t index, const EmfTile& tile,
                         hx::configuration::PropertyStoreInterface* properties);
    // The pixels of the tile grid and strip bitmap a render over the
    // geometry holds, for the tree's budget.
    static uint64_t HeldPixels(const Geometry& geometry);
    // Takes them into share, which holds the most a render of its content
    // needed so far; false, with one log line naming what was not done,
    // when the tree's pixel budget has no room.
    static bool TakeHeldPixels(ReplicaBudget::Share& share, const Geometry& geometry, const char* undone);
    // Classifies the drawn strip `index` into staging against layered.
    static void ClassifyStrip(ClassifyTile& classifier, LayeredBitmapEx& staging, LayeredBitmapEx& layered,
                              const hx::Bitmap& strip, const Geometry& geometry, int32_t index,
                              uint32_t fillColor, StripChanges& changes);

    // A rectangle of tiles in pixels.
    static hx::Rect Pixels(const hx::Rect& tiles);

    // Starts the refresh timer when refresh is set and none runs, stops a
    // running one when it is not. lock is the content's domain lock.
    static void UpdateRefreshTimer(unsigned& timer, bool refresh, hx::LayerTimer::CallBack callback, void* data,
                                   const hx::threading::Lockable* lock, const std::string& name);
    // Stops a running refresh timer; for destructors.
    static void StopRefreshTimer(unsigned& timer, const hx::threading::Lockable* lock);
};

}  // namespace service_layer
