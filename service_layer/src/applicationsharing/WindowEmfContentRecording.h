#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "ErrorID.h"
#include "SmartPtr.h"
#include "applicationsharing/ContentRecordingCommand.h"
#include "applicationsharing/EmfStripRenderer.h"
#include "applicationsharing/EmfTile.h"
#include "applicationsharing/ExportInterface.h"
#include "bitmap_compression/ClassifyTile.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "configuration/PropertyStoreInterface.h"
#include "flash/SWF_Movie.h"
#include "graphic/Bitmap.h"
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
// changed since the last recorded frame.
//
// Under the domain lock, except the refresh timer's callback, which runs on
// the layer-timer thread under the same lock. The renderer takes the write
// lock of mRecordLayeredBitmap before that of mRecordStagingBitmap.
template <class Parent>
class WindowEmfContentRecording : public Parent {
    using Self = WindowEmfContentRecording;
    using Renderer = EmfStripRenderer;

public:
    using LayeredBitmapEx = bmp_processing::LayeredBitmapEx;

    explicit WindowEmfContentRecording(sl::SerialDomain* domain)
        : Parent(domain), mRecordLayeredBitmap(hx::Point(0, 0)), mRecordStagingBitmap(hx::Point(0, 0))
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
        NoteChange();
    }
    // An id the content does not hold is dropped here, silently.
    void HandleRpcSetEmfProperties(unsigned short& id, hx::RelativeRectRegion& placement, unsigned char& attribute,
                                   bool& flag)
    {
        if (this->mEmfTiles.count(id) == 0) {
            return;
        }
        Parent::HandleRpcSetEmfProperties(id, placement, attribute, flag);
        NoteChange();
    }
    void HandleRpcEraseEmf(unsigned short& id)
    {
        Parent::HandleRpcEraseEmf(id);
        NoteChange();
    }
    // The tiles stay as they are.
    void HandleRpcPushBackEmfRecord(unsigned short&, hx::mem::MemoryAtomList&) { NoteChange(); }
    void HandleRpcRemoveEmfRecord(unsigned short&, unsigned int&) { NoteChange(); }

    // Draws every tile in strips into mRecordLayeredBitmap and adds what
    // changed to mRecordRegion and mRecordTiles. Its caller renders only
    // while the recording export is shown. Always 0.
    hx::ErrorID UpdateLayeredBitmapW_Emf()
    {
        mRefreshPending = false;
        const Renderer::Geometry geometry = Renderer::Measure(mRecordExport.mClipRegion);
        hx::configuration::PropertyStoreInterface* properties =
            Renderer::PropertyStoreOf<typename Parent::TypeStore>(this->mDomain);
        Renderer::KeepStripBitmap(mRecordStripBitmap, geometry);
        GrowGrids(geometry);
        for (int32_t strip = 0; strip < geometry.strips; ++strip) {
            RenderStrip(geometry, strip, properties);
        }
        Renderer::UpdateRefreshTimer(mRecordRefreshTimer, mRefreshPending, &Self::RefreshRecordEmf, this,
                                     this->GetDomainLock(),
                                     hx::MakeMSVCLikeFuncAndLine(__PRETTY_FUNCTION__, __LINE__));
        return hx::NoError;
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
    LayeredBitmapEx mRecordLayeredBitmap;
    LayeredBitmapEx mRecordStagingBitmap;
    hx::smart_ptr::Ptr<hx::Bitmap> mRecordStripBitmap;
    // Pixels, relative to the node, changed since the last recorded frame.
    hx::Region mRecordRegion;
    // Tiles changed since the last recorded frame.
    hx::BitArray mRecordTiles;

private:
    void NoteChange()
    {
        mContentChanged = true;
        if (mRecordExport.mVisible && mRecordExport.mChangeCollector) {
            ++mRecordExport.mChangeCollector->mChanges;
        }
    }

    // Only when the grid must grow; mRecordTiles grows with it.
    void GrowGrids(const Renderer::Geometry& geometry)
    {
        if (geometry.strip.IsEmpty() || Renderer::GridCovers(mRecordLayeredBitmap, geometry)) {
            return;
        }
        const hx::Rect tiles = Renderer::GridTiles(geometry);
        mRecordLayeredBitmap.acquire_write();
        mRecordStagingBitmap.acquire_write();
        mRecordLayeredBitmap.PreserveWorkSize(tiles, bmp_processing::NO_LAYER);
        mRecordStagingBitmap.PreserveWorkSize(tiles, bmp_processing::NO_LAYER);
        const hx::Point grid = mRecordLayeredBitmap.GetSize();
        mRecordTiles.Resize(hx::Point(std::max(grid.x, mRecordTiles.width()), std::max(grid.y, mRecordTiles.height())),
                            false, nullptr);
        mRecordStagingBitmap.release();
        mRecordLayeredBitmap.release();
    }

    void RenderStrip(const Renderer::Geometry& geometry, int32_t strip,
                     hx::configuration::PropertyStoreInterface* properties)
    {
        const uint32_t fill = mRecordExport.mFillColor;
        mRefreshPending = Renderer::DrawStrip(*mRecordStripBitmap, geometry, strip, this->mEmfTiles,
                                              this->mFillBackground != 0, fill, properties) ||
                          mRefreshPending;
        Renderer::StripChanges changes;
        Renderer::ClassifyStrip(mRecordClassifier, mRecordStagingBitmap, mRecordLayeredBitmap, *mRecordStripBitmap,
                                geometry, strip, fill, changes);
        const hx::Rect moved = changes.Union();
        const hx::Rect pixels = Renderer::Pixels(moved);
        mRecordExport.AddRelativeInvalidRect(pixels);
        mRecordRegion.AddRect(pixels);
        if (changes.Any(bmp_processing::PALETTE_LAYER)) {
            mRecordLayeredBitmap.acquire_write();
            {
                hx::threading::ReaderLock read(mRecordStagingBitmap);
                mRecordLayeredBitmap.UpdatePalette(mRecordStagingBitmap.GetAdaptivePalette()->mPaletteUpdate);
                mRecordTiles.AssignUnion(0, changes.masks[0], 0, mRecordTiles.height());
            }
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
            mRecordLayeredBitmap.acquire_write();
            mRecordStagingBitmap.acquire_write();
            mRecordLayeredBitmap.Update(hx::Point(0, 0), mRecordStagingBitmap, moved, bmp_processing::PALETTE_LAYER,
                                        bmp_processing::NO_LAYER, changes.masks[0]);
            mRecordStagingBitmap.release();
            mRecordLayeredBitmap.release();
        }
    }
};

}  // namespace service_layer
