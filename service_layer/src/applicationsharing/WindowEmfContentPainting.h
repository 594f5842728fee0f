#pragma once

#include <cstdint>
#include <ctime>

#include "ErrorID.h"
#include "FullLog.h"
#include "ReaderWriterLockable.h"
#include "SmartPtr.h"
#include "applicationsharing/EmfStripRenderer.h"
#include "applicationsharing/EmfTile.h"
#include "applicationsharing/ExportInterface.h"
#include "applicationsharing/ReplicaBudget.h"
#include "bitmap_compression/ClassifyTile.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "configuration/PropertyStoreInterface.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "log/LogManipulators.h"
#include "mem/MemoryAtomList.h"
#include "time/LayerTimer.h"

namespace service_layer {

// The painting layer of a metafile content: it renders the tiles into a
// layered bitmap of 16 x 16 tiles whenever they or the node's region change,
// reports the tiles that changed and the placements of added, moved and
// erased tiles to the window manager's change collector, and paints the
// layered bitmap into the manager's paint bitmap.
//
// A change only marks the render due; the render runs in the region passes
// of the manager's paint ticks, as far as the tick's allowance for the
// tree's renders reaches, and goes on in the next ones (EmfStripRenderer::
// Sweep). So a call costs what it changes, and a tick a bounded amount of
// drawing, whatever the content's size and tile count. Until the render is
// done the picture shows the old tiles where it has not reached yet.
//
// Under the domain lock, as the layers below, except the refresh timer's
// callback, which runs on the layer-timer thread under the same lock. Paint
// reads mLayeredBitmap under its read lock; the renderer takes the write
// locks of mStagingBitmap, then mLayeredBitmap.
template <class Parent>
class WindowEmfContentPainting : public Parent {
    using Self = WindowEmfContentPainting;
    using Renderer = EmfStripRenderer;

public:
    using LayeredBitmapEx = bmp_processing::LayeredBitmapEx;

    explicit WindowEmfContentPainting(sl::SerialDomain* domain)
        : Parent(domain),
          mLayeredBitmap(hx::Point(0, 0)),
          mStagingBitmap(hx::Point(0, 0)),
          mPixelShare(ReplicaBudget::ShareOf(domain, ReplicaBudget::kPixels)),
          mRenderDue(ReplicaBudget::DueMarkOf(domain))
    {
    }
    ~WindowEmfContentPainting() override { Renderer::StopRefreshTimer(mRefreshTimer, this->GetDomainLock()); }

    hx::ErrorID HasPaintingAbilities() const override { return hx::NoError; }
    void ConnectPaintingEvents(ExportInterface& from) override { mPaintExport.ConnectEvents(from); }

    // Stores the view and runs the pass of the render that is due; the
    // render starts again when the region changed or the content came into
    // view. An opaque, shown content covers the largest rectangle of its
    // region.
    void UpdatePaintingRegion(const hx::Point& origin, const hx::Region& region, hx::Region& covered,
                              const hx::Region& further, unsigned int fillColor, const hx::ColorFilter& filter,
                              bool visible) override
    {
        const hx::Region previous = mPaintExport.mClipRegion;
        const bool wasVisible = mPaintExport.mVisible;
        mPaintExport.UpdateVisibleWindowRegion(origin, region, covered, further, fillColor, filter, visible);
        if (!mPaintExport.mClipRegion.Equals(previous) || (mPaintExport.mVisible && !wasVisible)) {
            mSweep.Restart();
        }
        RenderPass();
        if (visible && (filter.offset[3] & 0xFF) == 0) {
            covered.AddRect(region.GetLargestIncludedRect().Translate(origin));
        }
    }

    // Paints the rendered tiles within the target's clip and the node's
    // region; the target's clip stack is as before afterwards. Always 0.
    hx::ErrorID Paint(hx::Bitmap& target) override
    {
        if (!mPaintExport.mVisible || mPaintExport.mClipRegion.IsEmpty() || target.mProperties.empty()) {
            return hx::NoError;
        }
        hx::Region clip = target.GetClipping();
        clip.OffsetRgn(hx::Point(-mPaintExport.mOrigin.x, -mPaintExport.mOrigin.y));
        clip.AssignIntersect(mPaintExport.mClipRegion);
        if (clip.IsEmpty()) {
            return hx::NoError;
        }
        target.mProperties.push_back(target.mProperties.back());
        target.SetOrigin(mPaintExport.mOrigin);
        target.SetClipping(clip);
        {
            hx::threading::ReaderLock read(mLayeredBitmap);
            mLayeredBitmap.Paint(target, hx::Point(0, 0), mPaintExport.mColorFilter, mPaintExport.mFillColor);
        }
        target.mProperties.pop_back();
        return hx::NoError;
    }

    // A tile the tree's budget refuses (the layer below logs it) changes
    // nothing and renders nothing.
    void HandleRpcAddEmf(unsigned short& id, EmfTile& tile)
    {
        const auto held = this->mEmfTiles.find(id);
        const bool replaces = held != this->mEmfTiles.end();
        const hx::RelativeRectRegion old = replaces ? held->second.mPlacement : hx::RelativeRectRegion();
        Parent::HandleRpcAddEmf(id, tile);
        if (!this->Holds(id, tile)) {
            return;
        }
        if (replaces) {
            InvalidatePlacement(old);
        }
        InvalidatePlacement(tile.mPlacement);
        RenderLater();
    }

    // An unknown id changes nothing and renders nothing; the layer below
    // logs it.
    void HandleRpcSetEmfProperties(unsigned short& id, hx::RelativeRectRegion& placement, unsigned char& attribute,
                                   bool& flag)
    {
        const auto held = this->mEmfTiles.find(id);
        if (held == this->mEmfTiles.end()) {
            Parent::HandleRpcSetEmfProperties(id, placement, attribute, flag);
            return;
        }
        const hx::RelativeRectRegion old = held->second.mPlacement;
        Parent::HandleRpcSetEmfProperties(id, placement, attribute, flag);
        InvalidatePlacement(old);
        InvalidatePlacement(placement);
        RenderLater();
    }

    // The same for EraseEmf.
    void HandleRpcEraseEmf(unsigned short& id)
    {
        const auto held = this->mEmfTiles.find(id);
        if (held == this->mEmfTiles.end()) {
            Parent::HandleRpcEraseEmf(id);
            return;
        }
        const hx::RelativeRectRegion old = held->second.mPlacement;
        Parent::HandleRpcEraseEmf(id);
        InvalidatePlacement(old);
        RenderLater();
    }

    void HandleRpcPushBackEmfRecord(unsigned short&, hx::mem::MemoryAtomList&) {}
    void HandleRpcRemoveEmfRecord(unsigned short&, unsigned int&) {}

    // Renders the content again from the top, as far as one pass reaches;
    // the rest follows in the passes of the coming paint ticks. Always 0.
    hx::ErrorID UpdateLayeredBitmapW_Emf()
    {
        mSweep.Restart();
        RenderPass();
        return hx::NoError;
    }

    // One pass of the render that is due: nothing while the node is not
    // shown (coming into view starts it again). The first step sets up the
    // strip bitmap and grows the grids, which the tree's pixel budget may
    // refuse; each strip draws every tile in strips into mLayeredBitmap, and
    // the tiles that changed move from the staging bitmap and are reported.
    // At the render's end the refresh timer starts when a metafile asks to be
    // drawn again and stops when none does.
    void RenderPass()
    {
        if (!mSweep.due || !mPaintExport.mVisible) {
            mRenderDue.Set(false);
            return;
        }
        const Renderer::Geometry geometry = Renderer::Measure(mPaintExport.mClipRegion);
        if (mSweep.AtStart() && !Prepare(geometry)) {
            mSweep = Renderer::Sweep();
            mRenderDue.Set(false);
            return;
        }
        hx::configuration::PropertyStoreInterface* properties =
            Renderer::PropertyStoreOf<typename Parent::TypeStore>(this->mDomain);
        ReplicaBudget* budget = ReplicaBudget::Of(this->mDomain);
        const uint64_t allowance = budget ? budget->RenderWorkLeft() : ReplicaBudget::kRenderPixelsPerTick;
        mLastPassPixels = Renderer::Advance(mSweep, *mStripBitmap, geometry, this->mEmfTiles,
                                            this->mFillBackground != 0, mPaintExport.mFillColor, properties,
                                            allowance, [&](int32_t strip) { FinishStrip(geometry, strip); });
        if (budget) {
            budget->SpendRenderWork(mLastPassPixels);
        }
        if (!mSweep.due) {
            Renderer::UpdateRefreshTimer(mRefreshTimer, mSweep.refresh, &Self::RefreshRepaintEmf, this,
                                         this->GetDomainLock(),
                                         hx::MakeMSVCLikeFuncAndLine(__PRETTY_FUNCTION__, __LINE__));
        }
        mRenderDue.Set(mSweep.due);
    }

    // The refresh timer's callback: notes the wall-clock second; the next
    // render draws again.
    static void RefreshRepaintEmf(void* content, const uint64_t&)
    {
        Self& self = *static_cast<Self*>(content);
        const auto now = static_cast<uint32_t>(std::time(nullptr));
        if (self.mRefreshStamp != now) {
            self.mRefreshStamp = now;
        }
    }

    ExportInterface mPaintExport;
    unsigned mRefreshTimer = hx::LayerTimer::INVALID_HANDLE;
    // Wall-clock second of the refresh timer's last run; 0 before.
    uint32_t mRefreshStamp = 0;
    LayeredBitmapEx mLayeredBitmap;
    LayeredBitmapEx mStagingBitmap;
    hx::smart_ptr::Ptr<hx::Bitmap> mStripBitmap;
    bmp_processing::ClassifyTile mClassifier;
    Renderer::Sweep mSweep;
    // The pixels the last pass drew and classified.
    uint64_t mLastPassPixels = 0;

private:
    // A tile changed: the render is due at the next region pass.
    void RenderLater()
    {
        mSweep.Restart();
        mRenderDue.Set(mPaintExport.mVisible);
    }

    // The strip bitmap and the grids for the render; false, with one log
    // line, when the tree's pixel budget has no room for them.
    bool Prepare(const Renderer::Geometry& geometry)
    {
        if (!Renderer::TakeHeldPixels(mPixelShare, geometry, "rendered")) {
            return false;
        }
        Renderer::KeepStripBitmap(mStripBitmap, geometry);
        GrowGrids(geometry);
        return true;
    }

    void InvalidatePlacement(const hx::RelativeRectRegion& placement) const
    {
        mPaintExport.AddRelativeInvalidRect(placement.Absolute(mPaintExport.mClipRegion.GetRgnBox()));
    }

    // The locks are taken also when nothing grows.
    void GrowGrids(const Renderer::Geometry& geometry)
    {
        mStagingBitmap.acquire_write();
        mLayeredBitmap.acquire_write();
        if (!geometry.strip.IsEmpty() && !Renderer::GridCovers(mLayeredBitmap, geometry)) {
            const hx::Rect tiles = Renderer::GridTiles(geometry);
            mLayeredBitmap.PreserveWorkSize(tiles, bmp_processing::NO_LAYER);
            mStagingBitmap.PreserveWorkSize(tiles, bmp_processing::NO_LAYER);
        }
        mLayeredBitmap.release();
        mStagingBitmap.release();
    }

    // Classifies, reports and moves one drawn strip.
    void FinishStrip(const Renderer::Geometry& geometry, int32_t strip)
    {
        const uint32_t fill = mPaintExport.mFillColor;
        Renderer::StripChanges changes;
        Renderer::ClassifyStrip(mClassifier, mStagingBitmap, mLayeredBitmap, *mStripBitmap, geometry, strip, fill,
                                changes);
        for (int layer = 0; layer < 2; ++layer) {
            if (changes.Any(layer)) {
                mPaintExport.AddRelativeInvalidRect(Renderer::Pixels(changes.result[static_cast<size_t>(layer)].first));
            }
        }
        const hx::Rect moved = changes.Union();
        if (!moved.IsEmpty()) {
            mStagingBitmap.acquire_write();
            mLayeredBitmap.acquire_write();
            mLayeredBitmap.UpdatePalette(mStagingBitmap.GetAdaptivePalette()->mPaletteUpdate);
            changes.masks[0].AssignUnion(0, changes.masks[1], 0, changes.masks[0].height());
            mLayeredBitmap.Update(hx::Point(0, 0), mStagingBitmap, moved, bmp_processing::PALETTE_LAYER,
                                  bmp_processing::NO_LAYER, changes.masks[0]);
            mLayeredBitmap.release();
            mStagingBitmap.release();
        }
    }

    // The grids' pixels and the strip's in the tree's budget.
    ReplicaBudget::Share mPixelShare;
    // Marks this content to the paint tick while its render is due and it
    // is shown.
    ReplicaBudget::DueMark mRenderDue;
};

}  // namespace service_layer
