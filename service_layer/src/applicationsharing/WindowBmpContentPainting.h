#pragma once

#include "ErrorID.h"
#include "ReaderWriterLockable.h"
#include "applicationsharing/ExportInterface.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteUpdate.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"

namespace sl {
class SerialDomain;
}

namespace service_layer {

// The painting layer of a bitmap content: it reports the cells each merge
// changes to the window manager's change collector, scaled to pixels and
// moved to the content's place, holds the reports back while the sender has
// locked the output and gives them at once when it ends, and paints the
// picture into the manager's paint bitmap.
//
// Under the domain lock, as the layers below; Paint reads the picture under
// its read lock. The collector takes its own lock inside.
template <class Parent>
class WindowBmpContentPainting : public Parent {
public:
    static constexpr int32_t kCellSide = 16;

    explicit WindowBmpContentPainting(sl::SerialDomain* domain) : Parent(domain) {}
    ~WindowBmpContentPainting() override = default;

    hx::ErrorID HasPaintingAbilities() const override { return hx::NoError; }
    void ConnectPaintingEvents(ExportInterface& from) override { mExport.ConnectEvents(from); }

    // Stores the view; an opaque, shown content covers the largest rectangle
    // of its clip.
    void UpdatePaintingRegion(const hx::Point& origin, const hx::Region& clip, hx::Region& covered,
                              const hx::Region& desktop, unsigned int fillColor, const hx::ColorFilter& filter,
                              bool visible) override
    {
        mExport.UpdateVisibleWindowRegion(origin, clip, covered, desktop, fillColor, filter, visible);
        if (visible && (filter.offset[3] & 0xFF) == 0) {
            hx::Rect largest = clip.GetLargestIncludedRect();
            covered.AddRect(largest.Translate(origin));
        }
    }

    // Paints the picture within the target's clip and the content's visible
    // region; the target's clip stack is as before afterwards. Always 0.
    hx::ErrorID Paint(hx::Bitmap& target) override
    {
        if (!mExport.mVisible || mExport.mClipRegion.IsEmpty() || target.mProperties.empty()) {
            return hx::NoError;
        }
        hx::Region clip = target.GetClipping();
        clip.OffsetRgn(hx::Point(-mExport.mOrigin.x, -mExport.mOrigin.y));
        clip.AssignIntersect(mExport.mClipRegion);
        if (clip.IsEmpty()) {
            return hx::NoError;
        }
        target.mProperties.push_back(target.mProperties.back());
        target.SetOrigin(mExport.mOrigin);
        target.SetClipping(clip);
        {
            hx::threading::ReaderLock read(this->mContentBitmap);
            this->mContentBitmap.Paint(target, hx::Point(0, 0), mExport.mColorFilter, mExport.mFillColor);
        }
        target.mProperties.pop_back();
        return hx::NoError;
    }

    // Leaving the lock reports what was merged under it, once.
    void HandleRpcLockOutput(bool& locked)
    {
        this->mOutputLocked = locked;
        if (locked || mPendingInvalidRegion.IsEmpty()) {
            return;
        }
        Report(mPendingInvalidRegion);
        mPendingInvalidRegion.Clear();
    }

    // Received JPEG tiles (convertJpeg) become true colour before they move;
    // then the cells are reported, with those whose colours the update's
    // merges changed, or kept while the output is locked.
    void UpdateBitmapWithDelta(int first, int end, const hx::Region& cells, const hx::BitArray& marked,
                               const bmp_processing::PaletteUpdate* update, bool convertJpeg)
    {
        if (convertJpeg && first <= bmp_processing::DCT_LAYER && end > bmp_processing::DCT_LAYER) {
            this->mDeltaBitmap.TranscodeJpeg2TrueColor(cells.GetRgnBox(), false);
        }
        Parent::UpdateBitmapWithDelta(first, end, cells, marked, update, convertJpeg);
        hx::Region changed(cells);
        if (update) {
            changed.AssignUnion(this->mContentBitmap.TilesOnMovedEntries(*update));
        }
        Changed(changed);
    }

    // A received palette update re-colours the tiles whose entries it
    // merges, which no SetRegion names: they are reported too.
    void HandleRpcUpdatePalette(bmp_processing::PaletteUpdate& update)
    {
        Parent::HandleRpcUpdatePalette(update);
        hx::Region moved;
        {
            hx::threading::ReaderLock read(this->mContentBitmap);
            moved = this->mContentBitmap.TilesOnMovedEntries(update);
        }
        Changed(moved);
    }

    ExportInterface mExport;
    // Cells merged while the output is locked.
    hx::Region mPendingInvalidRegion;

private:
    // Reports cells, or keeps them while the output is locked.
    void Changed(const hx::Region& cells)
    {
        if (cells.IsEmpty()) {
            return;
        }
        if (this->mOutputLocked) {
            mPendingInvalidRegion.AssignUnion(cells);
        } else {
            Report(cells);
        }
    }
    void Report(const hx::Region& cells) const
    {
        if (mExport.mVisible && mExport.mChangeCollector) {
            mExport.mChangeCollector->AddScaledInvalidRegion(cells, hx::Point(kCellSide, kCellSide),
                                                             mExport.mOrigin);
        }
    }
};

}  // namespace service_layer
