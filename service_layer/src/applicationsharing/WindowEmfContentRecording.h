#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>

#include "ErrorID.h"
#include "ReaderWriterLockable.h"
#include "SmartPtr.h"
#include "applicationsharing/ContentRecordingCommand.h"
#include "applicationsharing/EmfStripRenderer.h"
#include "applicationsharing/EmfTile.h"
#include "applicationsharing/ExportInterface.h"
#include "applicationsharing/ReplicaBudget.h"
#include "bitmap_compression/ClassifyTile.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "configuration/PropertyStoreInterface.h"
#include "flash/SWF_Movie.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Int32.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "log/LogManipulators.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"
#include "time/LayerTimer.h"

namespace service_layer {

// The recording layer of a metafile content: a second rendering of the
// tiles, into mRecordLayeredBitmap, whose true-colour tiles also get their
// JPEG form, and the pixels (mRecordRegion) and tiles (mRecordTiles) that
// changed since the last recorded frame. Renderings happen only in
// RecordFrame: after a tile change or a change of the area the tiles cover,
// and once per wall-clock second while a metafile asks to be drawn again;
// each frame does a pass's allowance of one (EmfStripRenderer::Sweep), so a
// large content is recorded over the frames that follow.
// Tile rectangles are relative to the content, resolved against the box of
// the recording region.
//
// Under the domain lock, except the refresh timer's callback, which runs on
// the layer-timer thread under the same lock. The renderer takes the lock
// of mRecordStagingBitmap before that of mRecordLayeredBitmap, as the tile
// classifier does; a frame reads mRecordLayeredBitmap under its read lock.
template <class Parent>
class WindowEmfContentRecording : public Parent {
    using Self = WindowEmfContentRecording;
    using Renderer = EmfStripRenderer;

public:
    using LayeredBitmapEx = bmp_processing::LayeredBitmapEx;
    // Seconds of the wall clock, as time() counts them.
    using SecondClock = int32_t (*)();

    static int32_t WallClockSecond() { return static_cast<int32_t>(std::time(nullptr)); }

    explicit WindowEmfContentRecording(sl::SerialDomain* domain)
        : Parent(domain),
          mRecordLayeredBitmap(hx::Point(0, 0)),
          mRecordStagingBitmap(hx::Point(0, 0)),
          mRecordPixelShare(ReplicaBudget::ShareOf(domain, ReplicaBudget::kPixels))
    {
    }
    ~WindowEmfContentRecording() override
    {
        Renderer::StopRefreshTimer(mRecordRefreshTimer, this->GetDomainLock());
    }

    bool HasRecordingAbilities() const override { return true; }
    void ConnectRecordingEvents(ExportInterface& from, SWF_Movie* movie) override
    {
        mRecordExport.ConnectEvents(from);
        mMovie = movie;
    }
    std::string GetRecordingName() const override { return mRecordExport.mName; }

    // Stores the node's recording geometry (region relative to position).
    // Unless the region kept its shape, the tiles are rendered again at the
    // next frame when they now cover other pixels.
    void UpdateRecordingRegion(const hx::Point& position, const hx::Region& region, hx::Region& covered,
                               const hx::Region& clip, unsigned int fillColor, const hx::ColorFilter& filter,
                               bool enabled) override
    {
        const hx::Region& held = mRecordExport.mClipRegion;
        if (!SameShape(held, region) && !TileUnion(held.GetRgnBox()).Equals(TileUnion(region.GetRgnBox()))) {
            mContentChanged = true;
        }
        mRecordExport.UpdateVisibleWindowRegion(position, region, covered, clip, fillColor, filter, enabled);
    }

    // Adds the changed, visible pixels of the rendering to the movie's frame
    // in progress (every visible tile's area in a key frame), with one
    // AddContent command. Changed pixels outside the region stay for a
    // later frame. hx_CouldNotOpenFile without a movie, else 0.
    hx::ErrorID RecordFrame(bool keyFrame) override
    {
        if (!mMovie) {
            return hx::hx_CouldNotOpenFile;
        }
        if (!mRecordExport.mVisible) {
            return hx::NoError;
        }
        if (keyFrame) {
            MarkEveryTile();
        }
        RenderWhenDue();
        if (mRecordRegion.IsEmpty()) {
            return hx::NoError;
        }
        hx::Region due(mRecordRegion);
        due.AssignIntersect(mRecordExport.mClipRegion);
        if (due.IsEmpty()) {
            return hx::NoError;
        }
        const hx::BitArray tiles(mRecordTiles);
        hx::Region cells(due);
        cells.AssignScale(hx::Point(1, 1), hx::Point(kTileSide, kTileSide), false, hx::Point(kTileSide, kTileSide));
        SWF_Movie::PlacedBitmaps palette;
        SWF_Movie::PlacedBitmaps jpeg;
        {
            hx::threading::ReaderLock read(mRecordLayeredBitmap);
            mMovie->AddBitmapToFrame(mRecordLayeredBitmap, cells, bmp_processing::PALETTE_LAYER, tiles, palette);
            mMovie->AddBitmapToFrame(mRecordLayeredBitmap, cells, bmp_processing::DCT_LAYER, tiles, jpeg);
        }
        EncodeAddContent(hx::Point(0, 0), palette, jpeg);
        mRecordRegion.AssignSubtract(due);
        // Only the tiles just recorded: changed tiles outside the region
        // keep their mark with their pixels.
        mRecordTiles.Reset(cells);
        return hx::NoError;
    }

    void EncodeAddContent(const hx::Point& position, const SWF_Movie::PlacedBitmaps& palette,
                          const SWF_Movie::PlacedBitmaps& jpeg)
    {
        WriteAddContent(mMovie, mRecordExport.mName, position, palette, jpeg);
    }

    // The tile calls: the layers below apply them, then the picture is due
    // to be rendered again at the next recorded frame.
    void HandleRpcAddEmf(unsigned short& id, EmfTile& tile)
    {
        Parent::HandleRpcAddEmf(id, tile);
        if (this->Holds(id, tile)) {
            NoteChange();
        }
    }
    // An id the content does not hold changes nothing; the layers below log it.
    void HandleRpcSetEmfProperties(unsigned short& id, hx::RelativeRectRegion& placement, unsigned char& attribute,
                                   bool& flag)
    {
        const bool held = this->mEmfTiles.count(id) != 0;
        Parent::HandleRpcSetEmfProperties(id, placement, attribute, flag);
        if (held) {
            NoteChange();
        }
    }
    void HandleRpcEraseEmf(unsigned short& id)
    {
        const bool held = this->mEmfTiles.count(id) != 0;
        Parent::HandleRpcEraseEmf(id);
        if (held) {
            NoteChange();
        }
    }
    // The tiles stay as they are.
    void HandleRpcPushBackEmfRecord(unsigned short&, hx::mem::MemoryAtomList&) { NoteChange(); }
    void HandleRpcRemoveEmfRecord(unsigned short&, unsigned int&) { NoteChange(); }

    // Renders the tiles again from the top into mRecordLayeredBitmap, as far
    // as one pass reaches, and adds what changed to mRecordRegion and
    // mRecordTiles; the next recorded frames go on. Always 0.
    hx::ErrorID UpdateLayeredBitmapW_Emf()
    {
        mRecordSweep.Restart();
        RecordPass();
        return hx::NoError;
    }

    // One pass of the recording render: a tick's allowance of drawing and
    // classifying, the recording's own. The first step sets up the strip bitmap and grows the
    // grids, which the tree's pixel budget may refuse. At the render's end
    // the pending flag says whether a metafile asked to be drawn again, and
    // the refresh timer follows it.
    void RecordPass()
    {
        const Renderer::Geometry geometry = Renderer::Measure(mRecordExport.mClipRegion);
        if (mRecordSweep.AtStart() && !Prepare(geometry)) {
            mRecordSweep = Renderer::Sweep();
            return;
        }
        hx::configuration::PropertyStoreInterface* properties =
            Renderer::PropertyStoreOf<typename Parent::TypeStore>(this->mDomain);
        const ReplicaBudget* budget = ReplicaBudget::Of(this->mDomain);
        const uint64_t allowance = budget ? budget->RenderWorkPerTick() : ReplicaBudget::kRenderPixelsPerTick;
        Renderer::Advance(mRecordSweep, *mRecordStripBitmap, geometry, this->mEmfTiles, this->mFillBackground != 0,
                          mRecordExport.mFillColor, properties, allowance,
                          [&](int32_t strip) { FinishStrip(geometry, strip); });
        if (mRecordSweep.due) {
            return;
        }
        mRefreshPending = mRecordSweep.refresh;
        Renderer::UpdateRefreshTimer(mRecordRefreshTimer, mRefreshPending, &Self::RefreshRecordEmf, this,
                                     this->GetDomainLock(),
                                     hx::MakeMSVCLikeFuncAndLine(__PRETTY_FUNCTION__, __LINE__));
    }

    // The refresh timer's callback: the pending flag already asks the next
    // recorded frames to render again.
    static void RefreshRecordEmf(void*, const uint64_t&) {}

    ExportInterface mRecordExport;
    bmp_processing::ClassifyTile mRecordClassifier;
    // Not owned; none while not recording.
    SWF_Movie* mMovie = nullptr;
    // The tiles changed since the last recorded render.
    bool mContentChanged = false;
    // A metafile asked to be drawn again at the last recording render.
    bool mRefreshPending = false;
    unsigned mRecordRefreshTimer = hx::LayerTimer::INVALID_HANDLE;
    // The clock second of the last recording render; 0 before.
    int32_t mLastRenderSecond = 0;
    SecondClock mSecondClock = &WallClockSecond;
    LayeredBitmapEx mRecordLayeredBitmap;
    LayeredBitmapEx mRecordStagingBitmap;
    hx::smart_ptr::Ptr<hx::Bitmap> mRecordStripBitmap;
    // Pixels, relative to the node, changed since the last recorded frame.
    hx::Region mRecordRegion;
    // Tiles changed since the last recorded frame.
    hx::BitArray mRecordTiles;
    Renderer::Sweep mRecordSweep;

private:
    static constexpr int32_t kTileSide = Renderer::kTileSide;

    // region is held moved by at most the offset of the two boxes.
    static bool SameShape(const hx::Region& held, const hx::Region& region)
    {
        const hx::Rect from = region.GetRgnBox();
        const hx::Rect to = held.GetRgnBox();
        return held.Equals(region, hx::Point(hx::Wrap32(int64_t{to.left} - from.left),
                                             hx::Wrap32(int64_t{to.top} - from.top)));
    }

    // The area of every tile placed against box.
    hx::Region TileUnion(const hx::Rect& box) const
    {
        hx::Region area;
        for (const auto& [id, tile] : this->mEmfTiles) {
            area.AddRect(tile.mPlacement.Absolute(box));
        }
        return area;
    }

    // The key frame's change: the area of every tile, in id order, clipped
    // to the drawn part of the region's box and to the cells the renderer
    // grows, so that a placement or region far out cannot grow the tile set
    // beyond the content's cells.
    void MarkEveryTile()
    {
        mRecordRegion.Clear();
        mRecordTiles.Reset(hx::Rect(0, 0, mRecordTiles.width(), mRecordTiles.height()));
        const Renderer::Geometry geometry = Renderer::Measure(mRecordExport.mClipRegion);
        const hx::Rect drawn(std::max(geometry.box.left, 0), std::max(geometry.box.top, 0),
                             geometry.box.left + geometry.width, geometry.box.top + geometry.height);
        const hx::Rect grid = Renderer::GridTiles(geometry);
        const hx::Rect content(0, 0, grid.right, grid.bottom);
        for (const auto& [id, tile] : this->mEmfTiles) {
            const hx::Rect pixels = tile.mPlacement.Absolute(geometry.box).Intersection(drawn);
            const hx::Rect snapped = pixels.Snap(hx::Point(kTileSide, kTileSide));
            const hx::Rect cells = hx::Rect(snapped.left / kTileSide, snapped.top / kTileSide,
                                            snapped.right / kTileSide, snapped.bottom / kTileSide)
                                       .Intersection(content);
            if (pixels.IsEmpty() || cells.IsEmpty()) {
                continue;
            }
            mRecordRegion.AddRect(pixels);
            if (cells.right > mRecordTiles.width() || cells.bottom > mRecordTiles.height()) {
                mRecordTiles.Resize(hx::Point(std::max(cells.right, mRecordTiles.width()),
                                              std::max(cells.bottom, mRecordTiles.height())),
                                    false, nullptr);
            }
            mRecordTiles.Set(cells);
        }
    }

    // A render starts after a change, or in a new second while a metafile
    // asks to be drawn again; a render that is due goes on.
    void RenderWhenDue()
    {
        const int32_t now = mSecondClock();
        if (mContentChanged || (mRefreshPending && now != mLastRenderSecond)) {
            mRecordSweep.Restart();
            mRefreshPending = false;
            mLastRenderSecond = now;
            mContentChanged = false;
        }
        if (mRecordSweep.due) {
            RecordPass();
        }
    }

    void NoteChange()
    {
        mContentChanged = true;
        if (mRecordExport.mVisible && mRecordExport.mChangeCollector) {
            ++mRecordExport.mChangeCollector->mChanges;
        }
    }

    // The strip bitmap and the grids for the render; false, with one log
    // line, when the tree's pixel budget has no room for them.
    bool Prepare(const Renderer::Geometry& geometry)
    {
        if (!Renderer::TakeHeldPixels(mRecordPixelShare, geometry, "recorded")) {
            return false;
        }
        Renderer::KeepStripBitmap(mRecordStripBitmap, geometry);
        GrowGrids(geometry);
        return true;
    }

    // Only when the grid must grow; mRecordTiles grows with it.
    void GrowGrids(const Renderer::Geometry& geometry)
    {
        if (geometry.strip.IsEmpty() || Renderer::GridCovers(mRecordLayeredBitmap, geometry)) {
            return;
        }
        const hx::Rect tiles = Renderer::GridTiles(geometry);
        mRecordStagingBitmap.acquire_write();
        mRecordLayeredBitmap.acquire_write();
        mRecordLayeredBitmap.PreserveWorkSize(tiles, bmp_processing::NO_LAYER);
        mRecordStagingBitmap.PreserveWorkSize(tiles, bmp_processing::NO_LAYER);
        const hx::Point grid = mRecordLayeredBitmap.GetSize();
        mRecordTiles.Resize(hx::Point(std::max(grid.x, mRecordTiles.width()), std::max(grid.y, mRecordTiles.height())),
                            false, nullptr);
        mRecordLayeredBitmap.release();
        mRecordStagingBitmap.release();
    }

    // Classifies a drawn strip, notes what changed and moves it.
    void FinishStrip(const Renderer::Geometry& geometry, int32_t strip)
    {
        const uint32_t fill = mRecordExport.mFillColor;
        Renderer::StripChanges changes;
        Renderer::ClassifyStrip(mRecordClassifier, mRecordStagingBitmap, mRecordLayeredBitmap, *mRecordStripBitmap,
                                geometry, strip, fill, changes);
        const hx::Rect moved = changes.Union();
        const hx::Rect pixels = Renderer::Pixels(moved);
        mRecordExport.AddRelativeInvalidRect(pixels);
        mRecordRegion.AddRect(pixels);
        if (changes.Any(bmp_processing::PALETTE_LAYER)) {
            hx::threading::ReaderLock read(mRecordStagingBitmap);
            mRecordLayeredBitmap.acquire_write();
            mRecordLayeredBitmap.UpdatePalette(mRecordStagingBitmap.GetAdaptivePalette()->mPaletteUpdate);
            mRecordTiles.AssignUnion(0, changes.masks[0], 0, mRecordTiles.height());
            mRecordLayeredBitmap.release();
        }
        if (changes.Any(bmp_processing::TRUE_COLOR_LAYER)) {
            mRecordStagingBitmap.acquire_write();
            mRecordStagingBitmap.TranscodeTrueColor2Jpeg(changes.result[1].first, true);
            changes.masks[0].AssignUnion(0, changes.masks[1], 0, changes.masks[0].height());
            mRecordTiles.AssignUnion(0, changes.masks[1], 0, mRecordTiles.height());
            mRecordStagingBitmap.release();
        }
        if (!moved.IsEmpty()) {
            mRecordStagingBitmap.acquire_write();
            mRecordLayeredBitmap.acquire_write();
            mRecordLayeredBitmap.Update(hx::Point(0, 0), mRecordStagingBitmap, moved, bmp_processing::PALETTE_LAYER,
                                        bmp_processing::NO_LAYER, changes.masks[0]);
            mRecordLayeredBitmap.release();
            mRecordStagingBitmap.release();
        }
    }

    // The recording grids' pixels and the strip's in the tree's budget.
    ReplicaBudget::Share mRecordPixelShare;
};

}  // namespace service_layer
