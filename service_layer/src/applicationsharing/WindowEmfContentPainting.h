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
#include "applicationsharing/WindowManagerRMI.h"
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
        : Parent(domain), mLayeredBitmap(hx::Point(0, 0)), mStagingBitmap(hx::Point(0, 0))
    {
    }
    ~WindowEmfContentPainting() override { Renderer::StopRefreshTimer(mRefreshTimer, this->GetDomainLock()); }

    hx::ErrorID HasPaintingAbilities() const override { return hx::NoError; }
    void ConnectPaintingEvents(ExportInterface& from) override { mPaintExport.ConnectEvents(from); }

    // Stores the view; renders when the region changed or the content came
    // into view. An opaque, shown content covers the largest rectangle of
    // its region.
    void UpdatePaintingRegion(const hx::Point& origin, const hx::Region& region, hx::Region& covered,
                              const hx::Region& further, unsigned int fillColor, const hx::ColorFilter& filter,
                              bool visible) override
    {
        const hx::Region previous = mPaintExport.mClipRegion;
        const bool wasVisible = mPaintExport.mVisible;
        mPaintExport.UpdateVisibleWindowRegion(origin, region, covered, further, fillColor, filter, visible);
        if (!mPaintExport.mClipRegion.Equals(previous) || (mPaintExport.mVisible && !wasVisible)) {
            UpdateLayeredBitmapW_Emf();
        }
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

    void HandleRpcAddEmf(unsigned short& id, EmfTile& tile)
    {
        if (const auto held = this->mEmfTiles.find(id); held != this->mEmfTiles.end()) {
            InvalidatePlacement(held->second.mPlacement);
        }
        Parent::HandleRpcAddEmf(id, tile);
        UpdateLayeredBitmapW_Emf();
        InvalidatePlacement(this->mEmfTiles[id].mPlacement);
    }

    // An unknown id changes nothing, unlogged, and renders all the same.
    void HandleRpcSetEmfProperties(unsigned short& id, hx::RelativeRectRegion& placement, unsigned char& attribute,
                                   bool& flag)
    {
        if (const auto held = this->mEmfTiles.find(id); held != this->mEmfTiles.end()) {
            const hx::RelativeRectRegion old = held->second.mPlacement;
            Parent::HandleRpcSetEmfProperties(id, placement, attribute, flag);
            InvalidatePlacement(old);
            InvalidatePlacement(placement);
        }
        UpdateLayeredBitmapW_Emf();
    }

    // Renders also for an unknown id, which is logged.
    void HandleRpcEraseEmf(unsigned short& id)
    {
        if (const auto held = this->mEmfTiles.find(id); held != this->mEmfTiles.end()) {
            const hx::RelativeRectRegion old = held->second.mPlacement;
            Parent::HandleRpcEraseEmf(id);
            InvalidatePlacement(old);
        } else {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "delete non existing grafik: " << id;
        }
        UpdateLayeredBitmapW_Emf();
    }

    void HandleRpcPushBackEmfRecord(unsigned short&, hx::mem::MemoryAtomList&) {}
    void HandleRpcRemoveEmfRecord(unsigned short&, unsigned int&) {}

    // Draws every tile in strips into mLayeredBitmap, moves the tiles that
    // changed from the staging bitmap and reports them; nothing while the
    // node is not shown. Starts the refresh timer when a metafile asks to be
    // drawn again, stops it when none does. Always 0.
    hx::ErrorID UpdateLayeredBitmapW_Emf()
    {
        if (!mPaintExport.mVisible) {
            return hx::NoError;
        }
        const Renderer::Geometry geometry = Renderer::Measure(mPaintExport.mClipRegion);
        hx::configuration::PropertyStoreInterface* properties = PropertyStore();
        Renderer::KeepStripBitmap(mStripBitmap, geometry);
        GrowGrids(geometry);
        bool refresh = false;
        for (int32_t strip = 0; strip < geometry.strips; ++strip) {
            refresh = RenderStrip(geometry, strip, properties) || refresh;
        }
        Renderer::UpdateRefreshTimer(mRefreshTimer, refresh, &Self::RefreshRepaintEmf, this, this->GetDomainLock(),
                                     hx::MakeMSVCLikeFuncAndLine(__PRETTY_FUNCTION__, __LINE__));
        return hx::NoError;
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

private:
    // The window manager's settings, when the domain is a manager's.
    hx::configuration::PropertyStoreInterface* PropertyStore() const
    {
        using Manager = WindowManagerRMI<typename Parent::TypeStore>;
        auto* manager = dynamic_cast<Manager*>(this->mDomain);
        return manager ? &manager->GetPropertyStore() : nullptr;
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

    // Draws, classifies, reports and moves one strip; true when a metafile
    // asks to be drawn again.
    bool RenderStrip(const Renderer::Geometry& geometry, int32_t strip,
                     hx::configuration::PropertyStoreInterface* properties)
    {
        const uint32_t fill = mPaintExport.mFillColor;
        const bool refresh = Renderer::DrawStrip(*mStripBitmap, geometry, strip, this->mEmfTiles,
                                                 this->mFillBackground != 0, fill, properties);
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
        return refresh;
    }
};

}  // namespace service_layer
