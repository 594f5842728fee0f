#include "applicationsharing/EmfStripRenderer.h"

#include <algorithm>

#include "ErrorID.h"
#include "FullLog.h"
#include "graphic/RGBQUAD.h"

namespace service_layer {

hx::Rect EmfStripRenderer::StripChanges::Union() const
{
    hx::Rect u;
    for (size_t layer = 0; layer < result.size(); ++layer) {
        if (result[layer].second == 0 || result[layer].first.IsEmpty()) {
            continue;
        }
        const hx::Rect& r = result[layer].first;
        u = u.IsEmpty() ? r
                        : hx::Rect(std::min(u.left, r.left), std::min(u.top, r.top), std::max(u.right, r.right),
                                   std::max(u.bottom, r.bottom));
    }
    return u;
}

EmfStripRenderer::Geometry EmfStripRenderer::Measure(const hx::Region& region)
{
    Geometry g;
    g.box = region.GetRgnBox();
    g.width = static_cast<int32_t>(std::min<int64_t>(g.box.Width(), kMaxSide));
    g.height = static_cast<int32_t>(std::min<int64_t>(g.box.Height(), kMaxSide));
    if (g.width > 0) {
        g.strip = hx::Rect(0, 0, g.width, kStripHeight);
    }
    g.strips = static_cast<int32_t>((static_cast<uint32_t>(g.height) + kStripHeight - 1) / kStripHeight);
    return g;
}

void EmfStripRenderer::KeepStripBitmap(hx::smart_ptr::Ptr<hx::Bitmap>& strip, const Geometry& geometry)
{
    if (strip && (geometry.strip.IsEmpty() || (geometry.strip.right <= strip->Width() &&
                                               geometry.strip.bottom <= strip->Height()))) {
        return;
    }
    const int32_t height = geometry.strip.IsEmpty() ? 0 : kStripHeight;
    // Black from the start: what shows where nothing draws is then defined.
    hx::smart_ptr::Ptr<hx::Bitmap> made(new hx::Bitmap(geometry.width, height, false, 0));
    made->SetOrigin(hx::Point(0, 0));
    made->SetClipping(hx::Region(made->Bounds()));
    strip = made;
}

bool EmfStripRenderer::GridCovers(const LayeredBitmapEx& bitmap, const Geometry& geometry)
{
    const hx::Point grid = bitmap.GetSize();
    return int64_t{geometry.strip.right} <= int64_t{grid.x} * kTileSide &&
           int64_t{geometry.strip.bottom} <= int64_t{grid.y} * kTileSide;
}

hx::Rect EmfStripRenderer::GridTiles(const Geometry& geometry)
{
    const hx::Rect drawn(geometry.box.left, geometry.box.top, geometry.box.left + geometry.width,
                         geometry.box.top + geometry.height);
    const hx::Rect snapped = drawn.Snap(hx::Point(kTileSide, kStripHeight));
    const auto tiles = [](int32_t v) { return std::clamp(v / kTileSide, 0, LayeredBitmapEx::kMaxGridSide); };
    return hx::Rect(tiles(snapped.left), tiles(snapped.top), tiles(snapped.right), tiles(snapped.bottom));
}

uint64_t EmfStripRenderer::StepPixels(const Geometry& geometry)
{
    return uint64_t{static_cast<uint32_t>(std::max(geometry.width, 1))} * kStripHeight;
}

void EmfStripRenderer::BeginStrip(hx::Bitmap& strip, bool fill, uint32_t fillColor)
{
    if (fill) {
        strip.FillRect(strip.Bounds(), hx::RGBQUAD(fillColor & 0x00FFFFFF));
    }
}

bool EmfStripRenderer::DrawTile(hx::Bitmap& strip, const Geometry& geometry, int32_t index, const EmfTile& tile,
                                hx::configuration::PropertyStoreInterface* properties)
{
    if (!tile.mEmf) {
        return false;
    }
    strip.mProperties.push_back(strip.mProperties.back());
    strip.SetOrigin(hx::Point(0, -index * kStripHeight));
    strip.SetClipping(hx::Region(geometry.strip));
    hx::Point extent(geometry.width, geometry.height);
    hx::RelativeRectRegion placement = tile.mPlacement;
    const bool refresh = tile.mEmf->BitBlt(strip, extent, placement, tile.mFlag, properties);
    strip.mProperties.pop_back();
    return refresh;
}

uint64_t EmfStripRenderer::HeldPixels(const Geometry& geometry)
{
    const hx::Rect tiles = GridTiles(geometry);
    const uint64_t cells = uint64_t{static_cast<uint32_t>(std::max(tiles.right, 0))} *
                           static_cast<uint32_t>(std::max(tiles.bottom, 0));
    return cells * kTileSide * kTileSide + uint64_t{static_cast<uint32_t>(geometry.width)} * kStripHeight;
}

bool EmfStripRenderer::TakeHeldPixels(ReplicaBudget::Share& share, const Geometry& geometry, const char* undone)
{
    const uint64_t pixels = HeldPixels(geometry);
    if (pixels <= share.Held() || share.Resize(pixels)) {
        return true;
    }
    hx::FullLog(hx::LogError) << HX_LOG_POS << "metafile content of " << geometry.width << " x " << geometry.height
                              << " pixels not " << undone << ": beyond the tree's pixel budget ("
                              << hx::sl_InsufficientRessources << ")";
    return false;
}

void EmfStripRenderer::ClassifyStrip(ClassifyTile& classifier, LayeredBitmapEx& staging, LayeredBitmapEx& layered,
                                     const hx::Bitmap& strip, const Geometry& geometry, int32_t index,
                                     uint32_t fillColor, StripChanges& changes)
{
    classifier.AnalyzeRects(staging, changes.result, changes.masks.data(), hx::Point(0, index * kStripHeight),
                            hx::Point(0, 0), hx::Region(geometry.strip), strip, layered, fillColor);
}

hx::Rect EmfStripRenderer::Pixels(const hx::Rect& tiles)
{
    return hx::Rect(tiles.left * kTileSide, tiles.top * kTileSide, tiles.right * kTileSide,
                    tiles.bottom * kTileSide);
}

void EmfStripRenderer::UpdateRefreshTimer(unsigned& timer, bool refresh, hx::LayerTimer::CallBack callback,
                                          void* data, const hx::threading::Lockable* lock, const std::string& name)
{
    if (refresh) {
        if (timer == hx::LayerTimer::INVALID_HANDLE) {
            hx::LayerTimer& layerTimer = *hx::LayerTimer::GetDynamicSingletonPtr();
            timer = layerTimer.SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, callback, data,
                                        hx::LayerTimer::IntervalTicks(kRefreshIntervalUs, layerTimer.GetResolution()),
                                        lock, name);
        }
        return;
    }
    StopRefreshTimer(timer, lock);
}

void EmfStripRenderer::StopRefreshTimer(unsigned& timer, const hx::threading::Lockable* lock)
{
    if (timer == hx::LayerTimer::INVALID_HANDLE) {
        return;
    }
    if (hx::LayerTimer* layerTimer = hx::LayerTimer::GetSingletonPtr()) {
        layerTimer->KillTimer(timer, lock);
    }
    timer = hx::LayerTimer::INVALID_HANDLE;
}

}  // namespace service_layer
