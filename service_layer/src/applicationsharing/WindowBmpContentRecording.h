#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ErrorID.h"
#include "ReaderWriterLockable.h"
#include "applicationsharing/ContentRecordingCommand.h"
#include "applicationsharing/ExportInterface.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteUpdate.h"
#include "flash/SWF_Movie.h"
#include "graphic/ColorFilter.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"

namespace sl {
class SerialDomain;
}

namespace service_layer {

// The recording layer of a bitmap content: it remembers which cells changed
// since they were last recorded and which became visible, and at every
// recorded frame adds the pictures of the cells that are due, changed,
// visible and uncovered to the movie, with one AddContent command. The
// recorded region and the record's regions are in cells relative to the
// record's origin.
//
// Everything runs under the window manager's domain lock; the frame reads
// the picture under its read lock, which merges hold for writing.
template <class Parent>
class WindowBmpContentRecording : public Parent {
public:
    static constexpr int32_t kCellSide = 16;

    explicit WindowBmpContentRecording(sl::SerialDomain* domain) : Parent(domain) {}
    ~WindowBmpContentRecording() override = default;

    bool HasRecordingAbilities() const override { return true; }
    void ConnectRecordingEvents(ExportInterface& from, SWF_Movie* movie) override
    {
        mRecordExport.ConnectEvents(from);
        mMovie = movie;
    }
    std::string GetRecordingName() const override { return mRecordExport.mName; }

    // position is the node's absolute position, visible its region relative
    // to it, covered the absolute area nodes in front already hide, further
    // the area the node is clipped to.
    void UpdateRecordingRegion(const hx::Point& position, const hx::Region& visible, hx::Region& covered,
                               const hx::Region& further, unsigned int fillColour, const hx::ColorFilter& filter,
                               bool visibleFlag) override
    {
        const hx::Rect box = visible.GetRgnBox();
        const hx::Point origin(box.left + position.x, box.top + position.y);
        const hx::Point back(-origin.x, -origin.y);
        hx::Region before(mRecordExport.mClipRegion);
        before.AssignSubtract(mRecordExport.mCoveredRegion);
        hx::Region cells(visible);
        cells.OffsetRgn(position);
        cells.AssignIntersect(further);
        cells.OffsetRgn(back);
        ToCells(cells, false);
        hx::Region hidden(covered);
        hidden.OffsetRgn(back);
        ToCells(hidden, true);
        mRecordExport.UpdateVisibleWindowRegion(origin, cells, hidden, further, fillColour, filter, visibleFlag);
        hx::Region uncovered(mRecordExport.mClipRegion);
        uncovered.AssignSubtract(mRecordExport.mCoveredRegion);
        uncovered.AssignSubtract(before);
        if (!uncovered.IsEmpty()) {
            mRecordRegion.AssignUnion(uncovered);
        }
        if (visibleFlag && (filter.offset[3] & 0xFF) == 0) {
            covered.AddRect(visible.GetLargestIncludedRect().Translate(position));
        }
    }

    // Notes the merged cells for the next frame, then merges; the cells
    // whose colours the update's merges changed are noted too.
    void UpdateBitmapWithDelta(int first, int end, const hx::Region& cells, const hx::BitArray& marked,
                               const bmp_processing::PaletteUpdate* update, bool convertJpeg)
    {
        GrowRecordTiles(hx::Point(marked.width(), marked.height()));
        mRecordTiles.AssignUnion(0, marked, 0, marked.height());
        mRecordRegion.AssignUnion(cells);
        Parent::UpdateBitmapWithDelta(first, end, cells, marked, update, convertJpeg);
        if (update) {
            const hx::Region moved = this->mContentBitmap.TilesOnMovedEntries(*update);
            if (!moved.IsEmpty()) {
                const hx::Rect box = moved.GetRgnBox();
                GrowRecordTiles(hx::Point(box.right, box.bottom));
                mRecordTiles.Set(moved);
                mRecordRegion.AssignUnion(moved);
            }
        }
        if (mRecordExport.mVisible && mRecordExport.mChangeCollector) {
            ++mRecordExport.mChangeCollector->mChanges;
        }
    }

    // Adds the due, changed, visible and uncovered cells to the movie's
    // frame in progress (every visible cell in a key frame) and forgets
    // them; cells that are due but covered or unchanged stay due.
    hx::ErrorID RecordFrame(bool keyFrame) override
    {
        if (!mMovie) {
            return hx::hx_CouldNotOpenFile;
        }
        const hx::Point grid = this->mContentBitmap.GetSize();
        const hx::Rect whole(0, 0, grid.x, grid.y);
        if (keyFrame) {
            mRecordRegion = mRecordExport.mClipRegion;
            mRecordTiles.Set(whole);
        }
        if (mRecordRegion.IsEmpty()) {
            return hx::NoError;
        }
        hx::Region due(mRecordRegion);
        due.AssignIntersect(mRecordExport.mClipRegion);
        due.AssignIntersect(hx::Region(whole));
        due.AssignSubtract(mRecordExport.mCoveredRegion);
        if (due.IsEmpty()) {
            return hx::NoError;
        }
        hx::BitArray mask;
        mask.Resize(hx::Point(mRecordTiles.width(), mRecordTiles.height()), false, nullptr);
        mask.Set(due);
        mask.AssignIntersect(0, mRecordTiles, 0, mRecordTiles.height());
        if (mask.GetRgnBox().second == 0) {
            return hx::NoError;
        }
        const hx::Rect box = due.GetRgnBox();
        if (box.right > mask.width() || box.bottom > mask.height()) {
            mask.Resize(hx::Point(std::max(mask.width(), box.right), std::max(mask.height(), box.bottom)), false,
                        nullptr);
        }
        SWF_Movie::PlacedBitmaps palette;
        SWF_Movie::PlacedBitmaps jpeg;
        {
            hx::threading::ReaderLock read(this->mContentBitmap);
            mMovie->AddBitmapToFrame(this->mContentBitmap, due, bmp_processing::PALETTE_LAYER, mask, palette);
            mMovie->AddBitmapToFrame(this->mContentBitmap, due, bmp_processing::DCT_LAYER, mask, jpeg);
        }
        EncodeAddContent(hx::Point(0, 0), palette, jpeg);
        mRecordRegion.AssignSubtract(due);
        mRecordTiles.Reset(due);
        return hx::NoError;
    }

    void EncodeAddContent(const hx::Point& position, const SWF_Movie::PlacedBitmaps& palette,
                          const SWF_Movie::PlacedBitmaps& jpeg)
    {
        WriteAddContent(mMovie, mRecordExport.mName, position, palette, jpeg);
    }

    // Cells due to be recorded, and cells whose picture changed since they
    // were last recorded.
    hx::Region mRecordRegion;
    hx::BitArray mRecordTiles;
    ExportInterface mRecordExport;
    // Not owned; none while not recording.
    SWF_Movie* mMovie = nullptr;

private:
    void GrowRecordTiles(const hx::Point& reach)
    {
        const hx::Point size(std::max(mRecordTiles.width(), reach.x), std::max(mRecordTiles.height(), reach.y));
        if (size.x != mRecordTiles.width() || size.y != mRecordTiles.height()) {
            mRecordTiles.Resize(size, false, nullptr);
        }
    }
    // Pixels to the cells they touch (or, inward, cover completely).
    static void ToCells(hx::Region& region, bool inward)
    {
        region.AssignScale(hx::Point(1, 1), hx::Point(kCellSide, kCellSide), inward, hx::Point(kCellSide, kCellSide));
    }
};

}  // namespace service_layer
