#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

#include "Lockable.h"
#include "capture/ScreenGrabber.h"
#include "graphic/Bitmap.h"
#include "graphic/Int32.h"
#include "graphic/Rect.h"
#include "graphic/Rectlist.h"
#include "graphic/Region.h"
#include "time/Time.h"

namespace service_layer {

// A copy of the whole screen (the bounding box of all displays) cut into
// tiles, which knows for every tile whether its copy is current. Grab
// serves regions from the copy and reads from the screen only the tiles
// that are changed or older than the caller allows, comparing the doubtful
// ones. Changes come in through InjectUpdate or are found by the scans,
// which compare freshly read screen lines with the copy; tiles found
// changed wait in the pending set until FlushUnevented.
// Coordinates: regions, rectangles and the changed regions handed out are
// screen coordinates. Copy pixels, tiles and scan lines count from the
// bounding box's top-left corner, the origin: copy pixel (x, y) is screen
// position origin + (x, y). Only the main display is read; the rest of the
// copy stays black.
// Threads: the capture thread (in polling mode also the event generator, in
// the same pass). The recursive lock (the Lockable base) guards every
// member; each operation takes it, except FlushUnevented, CompareLine and
// the accessors, whose callers hold it.
class ScreenGrabberCache : public hx::threading::Lockable {
public:
    struct TileInfo {
        // Up to this time the copy matched the screen, apart from the flags.
        uint64_t mCheckedTime = 0;
        // The screen may differ from the copy, which was not read again.
        bool mChanged = true;
        // In the pending set: the change was not reported yet.
        bool mPending = true;
        // While changed: the part of the tile (copy coordinates) the update
        // notices named, when no other change is known; empty when the
        // whole tile may differ.
        hx::Rect mNoticed;
    };
    // (column, row); the set orders by column, then row.
    using TilePosition = std::pair<uint32_t, uint32_t>;
    // What one bitmap that Grab fills holds of the copy: per tile, the
    // version of the copy's tile that the bitmap holds wherever the tile
    // reaches it (0: not known). Grab copies and ValidateArea compares no
    // tile the bitmap holds in its current version. Only the cache writes
    // it; the owner of the bitmap resets it when it makes a new bitmap.
    // Nothing but the cache may write the bitmap while it is kept.
    struct CopySync {
        const hx::Bitmap* bitmap = nullptr;
        // Bitmap pixel p stands for copy pixel p + shift.
        int64_t shiftX = 0;
        int64_t shiftY = 0;
        uint64_t layout = 0;
        std::vector<uint64_t> versions;

        void Reset()
        {
            bitmap = nullptr;
            versions.clear();
        }
    };
    // Milliseconds on a monotonic clock.
    using Clock = uint64_t (*)();

    // Holds the cache's lock and the screen while it lives.
    class ScreenHold {
    public:
        explicit ScreenHold(ScreenGrabberCache& cache) : mLock(cache), mCache(cache) { cache.HoldScreen(); }
        ~ScreenHold() { mCache.ReleaseScreen(); }
        ScreenHold(const ScreenHold&) = delete;
        ScreenHold& operator=(const ScreenHold&) = delete;

    private:
        hx::threading::BasicLock<> mLock;
        ScreenGrabberCache& mCache;
    };

    // Tiles of 32 x 32 pixels, nothing built yet; the grabber chooses its
    // back end.
    ScreenGrabberCache();
    ~ScreenGrabberCache();
    ScreenGrabberCache(const ScreenGrabberCache&) = delete;
    ScreenGrabberCache& operator=(const ScreenGrabberCache&) = delete;

    // Builds the copy and the tiles unless that was done.
    void Init();
    // Reads the display geometry again and rebuilds everything: every tile
    // is then changed and pending.
    void ReInitialize();
    // ReInitialize when built.
    void OnChangedScreenSize();
    // Both sides 1 to 16384; other sizes are refused with a log line.
    // Rebuilds when built.
    void SetTileSize(const hx::Point& size);

    // Every tile that region overlaps becomes changed (and pending, unless it
    // was changed already).
    void InjectUpdate(const hx::Region& region);
    // Brings the tiles under region's bounding box up to date: changed tiles
    // and tiles last checked more than maxAgeMs ago are read from the
    // screen, the latter compared with the copy. Of a changed tile checked
    // within maxAgeMs only the noticed part is read, and its checked time
    // stays. Copies region to bitmap, screen position p going to p + dest.
    // Adds the tiles that changed to changed; true when changed holds
    // anything.
    // With sync, tiles the bitmap already holds are not copied again.
    // Tiles that cannot be read (the display gives no image) stay due and
    // are served from the copy.
    bool Grab(const hx::Region& region, hx::Region& changed, const hx::Point& dest, hx::Bitmap& bitmap,
              unsigned int maxAgeMs, CopySync* sync = nullptr);
    // Grab of one rectangle for a caller that needs no changed region.
    void GrabRect(const hx::Rect& rect, const hx::Point& dest, hx::Bitmap& bitmap, unsigned int maxAgeMs,
                  CopySync& sync);
    // GrabRect of each box of region moved by offset, under one lock, at
    // one moment and with one view of the screen, which is made only when a
    // tile is due.
    void GrabBoxes(const hx::Region& region, const hx::Point& offset, const hx::Point& dest, hx::Bitmap& bitmap,
                   unsigned int maxAgeMs, CopySync& sync);
    // Reads only the changed tiles under region's bounding box, without
    // comparing or ageing, and copies region as Grab does; true when it read
    // a tile. Tiles that cannot be read stay changed.
    bool GrabInjectedOnly(const hx::Region& region, const hx::Point& dest, hx::Bitmap& bitmap);
    // Whether the pixels of rect in bitmap equal the copy at rect moved by
    // offset, as far as that lies on the screen and rect in the bitmap.
    // With sync (that of Grab for this bitmap), the tiles sync says the
    // bitmap holds in the copy's current version are not compared, and what
    // the comparison found is recorded.
    bool ValidateArea(const hx::Bitmap& bitmap, const hx::Rect& rect, const hx::Point& offset,
                      CopySync* sync = nullptr);
    // Copies rect of source, a bitmap that Grab fills with sourceSync, into
    // target at the same place. Tiles that targetSync says target holds in
    // the version source holds are not copied again; targetSync then says
    // what target holds of source. Parts of source that no tile reaches are
    // copied every time. Nothing else may write target while targetSync is
    // kept.
    void MirrorRect(const hx::Bitmap& source, const CopySync& sourceSync, const hx::Rect& rect, hx::Bitmap& target,
                    CopySync& targetSync);

    // Compares screen line y with the copy and copies it into the copy; true
    // when a tile was found changed. Lines from the screen height on: false.
    bool ScanLine(unsigned int y);
    // The same; when a tile was found changed, row is y's tile row and
    // columns gets the column of every changed tile in it.
    bool ScanLine(std::vector<unsigned int>& columns, unsigned int& row, unsigned int y);
    // The same; region gets those tiles' rectangles.
    bool ScanLine(hx::Region& region, unsigned int y);
    // ScanLine of count lines, first, first + step and so on, timed together
    // (the statistics count each line).
    void ScanLines(unsigned int first, unsigned int step, unsigned int count);
    // Until ReleaseScreen, ScanLine and Grab compare with the main display
    // as it is now, shown once, instead of showing the screen anew for each
    // call, and grabs age the tiles from this moment: the lines of one
    // polling refresh, or the pieces of one window, then come from one
    // moment. ScreenHold does both under the lock.
    void HoldScreen();
    void ReleaseScreen();
    // Compares the lines on both sides of tile row tileRow's upper edge with
    // the copy, without copying them; row 0 is ScanLine(0).
    bool ScanDoubleLine(unsigned int tileRow);
    // Compares the whole screen with the copy and takes it as the copy.
    // Both leave everything as it was when the screen cannot be read.
    void Scan();
    // Takes the whole screen as the copy and every tile as current, without
    // comparing.
    void CompleteScan();
    // Every tile's checked time becomes at least time.
    void TuneChecked(unsigned long long time);

    // The caller holds the lock. Empties the pending set.
    void FlushUnevented();
    // The caller holds the lock. Compares line (screen line y, screen-width
    // pixels) with row y of the copy, y below the copy's height; tiles with
    // a difference become changed and pending. Pending tiles are skipped.
    // Only the colour bytes are compared: the copy keeps top bytes 0.
    bool CompareLine(unsigned int y, const unsigned int* line);
    // Whether any pixel of rect differs between a and b.
    static bool CompareRect(const hx::Rect& rect, const hx::Bitmap& a, const hx::Bitmap& b);

    // Accessors; the caller holds the lock.
    hx::Point GetTileSize() const { return mTileSize; }
    unsigned int GetTileColumns() const { return mTileColumns; }
    unsigned int GetTileRows() const { return mTileRows; }
    const std::set<TilePosition>& GetPendingTiles() const { return mPending; }
    const TileInfo& GetTile(unsigned int column, unsigned int row) const { return mTiles[Index(column, row)]; }
    // The tile's rectangle in screen coordinates.
    hx::Rect GetTileRect(unsigned int column, unsigned int row) const;
    // Empty before Init.
    const hx::Bitmap* GetCopy() const { return &Copy(); }
    bool IsInitialised() const { return mInitialised; }
    // The bytes of the screen pictures held (the copy, the scratch bitmap,
    // the line buffer).
    size_t PictureBytes() const;

    // The clock of the checked times (hx::time::time_ms unless a test gives
    // its own; null restores it).
    void SetClock(Clock clock);
    uint64_t Now() const { return mClock(); }

    friend std::ostream& operator<<(std::ostream& os, const ScreenGrabberCache& cache);

private:
    // A changed tile and the part of it to read (copy coordinates).
    struct ChangedTile {
        TilePosition tile;
        hx::Rect part;
    };
    struct TileRange {
        uint32_t firstColumn = 0;
        uint32_t columns = 0;
        uint32_t firstRow = 0;
        uint32_t rows = 0;
    };

    size_t Index(uint32_t column, uint32_t row) const { return size_t{row} * mTileColumns + column; }
    TileInfo& Tile(uint32_t column, uint32_t row) { return mTiles[Index(column, row)]; }
    // In copy coordinates.
    hx::Rect CopyTileRect(uint32_t column, uint32_t row) const;
    // The tiles under a screen rectangle that lie on the screen.
    TileRange TilesUnder(const hx::Rect& box) const;
    // Inline: a tile is mostly pending already, and the notices mark every
    // tile they reach.
    void MarkPending(uint32_t column, uint32_t row)
    {
        TileInfo& tile = Tile(column, row);
        if (!tile.mPending) {
            AddPending(tile, column, row);
        }
    }
    void AddPending(TileInfo& tile, uint32_t column, uint32_t row);
    // Reads the region (copy coordinates) from the screen into target at the
    // same place, rectangle by rectangle; false when a rectangle could not be
    // read (the display gave no image), the rest then unread.
    bool ReadScreen(hx::Bitmap& target, const hx::Region& region);
    // Reads count screen lines from copy line y into the line buffer; false
    // when they could not be read.
    bool ReadLines(uint32_t y, uint32_t count);
    // Copies region (screen coordinates) from the copy to bitmap, screen
    // position p going to p + dest.
    void CopyOut(const hx::Region& region, const hx::Point& dest, hx::Bitmap& bitmap) const;
    // The same, skipping the tiles sync says the bitmap holds and recording
    // those it takes whole.
    void CopyOutSynced(const hx::Region& region, const hx::Point& dest, hx::Bitmap& bitmap, CopySync& sync) const;
    // Walks the tiles under left, top, right, bottom (copy coordinates) row
    // by row: neighbouring pieces of tiles that held(index) says are not
    // held go to copyRun(left, right, top, bottom) as one run; then
    // record(index, held, whole, pieceRight, pieceBottom) learns of each
    // piece whether it covers its tile as far as limit reaches.
    template <class Held, class CopyRun, class Record>
    void WalkTiles(int64_t left, int64_t top, int64_t right, int64_t bottom, const hx::Rect& limit, Held&& held,
                   CopyRun&& copyRun, Record&& record) const;
    // Whether sync says the bitmap holds every tile under left, top, right,
    // bottom (copy coordinates, inside the copy): copying the rectangle then
    // changes neither the bitmap nor sync, which is what an unchanged
    // window's grab finds.
    bool HoldsAll(const CopySync& sync, int64_t left, int64_t top, int64_t right, int64_t bottom) const;
    // One rectangle (screen coordinates) of it; limit from Adopt.
    void CopyOutRectSynced(const hx::Rect& rect, const hx::Rect& limit, hx::Bitmap& bitmap, CopySync& sync) const;
    // Grab's first part: reads the changed and stale tiles under box and
    // leaves the tiles that changed in mFound (copy coordinates).
    void BringUpToDate(const hx::Rect& box, unsigned int maxAgeMs);
    // Adds the changed and stale tiles of range to mChangedTiles and
    // mSuspects, taking them as checked at now.
    void CollectDueTiles(const TileRange& range, uint64_t now, unsigned int maxAgeMs);
    // Points sync at bitmap and shift, forgetting what it knew of another
    // bitmap, shift or layout. Returns the copy's part that maps into the
    // bitmap (copy coordinates).
    hx::Rect Adopt(CopySync& sync, const hx::Bitmap& bitmap, int64_t shiftX, int64_t shiftY) const;
    // The copy's tile changed: bitmaps that held it no longer do.
    void Touch(uint32_t column, uint32_t row) { mVersions[Index(column, row)] = ++mLastVersion; }
    void TouchAll();
    // Whether the bitmap's pixels equal the copy's in left, top, right,
    // bottom (copy coordinates, within both); bitmap pixel p stands for
    // copy pixel p + shift.
    bool SameArea(const hx::Bitmap& bitmap, int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t shiftX,
                  int64_t shiftY) const;
    // Records in sync what comparing area (copy coordinates) with the
    // bitmap found: tiles compared whole and the same are held; where a
    // difference was found, no tile under area is.
    void RecordComparison(const hx::Bitmap& bitmap, const hx::Rect& area, int64_t shiftX, int64_t shiftY, bool same,
                          CopySync& sync) const;
    // Brings the listed tiles of range up to date, comparing the suspects,
    // and adds the tiles that changed to found (copy coordinates) unless it
    // is null.
    void RefreshTiles(const TileRange& range, const std::vector<ChangedTile>& changedTiles,
                      const std::vector<TilePosition>& suspects, hx::Rectlist* found);
    // The same through the scratch bitmap, where the screen cannot be shown.
    void ReadAndCompareTiles(const std::vector<ChangedTile>& changedTiles, const std::vector<TilePosition>& suspects,
                             hx::Rectlist& found);
    // Undoes CollectDueTiles for tiles that could not be read: the changed
    // ones stay changed, the suspects become unchecked.
    void KeepDue(const std::vector<ChangedTile>& changedTiles, const std::vector<TilePosition>& suspects);
    // Whether part of the copy (copy coordinates, shown by the view) has the
    // view's colours.
    bool SameAsView(const ScreenView& view, const hx::Rect& part) const;
    // Makes part of the copy equal to the view; true when it differed.
    bool UpdateFromView(const ScreenView& view, const hx::Rect& part);
    // Whether the main display spans the copy's width.
    bool ShowsWholeLines() const;
    // Copy line y as the held screen or a new view (kept in view) shows it,
    // when the main display holds all of it; otherwise null.
    const uint32_t* ViewLine(uint32_t y, ScreenView& view);
    bool ScanLineLocked(unsigned int y);
    // The copy and the scratch bitmap, made when first needed.
    hx::Bitmap& Copy() const;
    hx::Bitmap& Scratch();
    // ScanLine without lock and stopwatch.
    bool CompareScreenLine(unsigned int y);
    // CompareLine; with refreshCopy the segments that differ are also
    // copied into the copy. Top bytes of line are not compared.
    bool CompareLineSegments(uint32_t y, const unsigned int* line, bool refreshCopy);

    bool mInitialised = false;
    hx::Region mVirtualDisplayRgn;
    hx::Point mOrigin;
    hx::Point mTileSize{32, 32};
    // Divide by the tile's sides; set with mTileSize.
    hx::Divisor32 mByTileWidth{32};
    hx::Divisor32 mByTileHeight{32};
    ScreenGrabber mGrabber;
    // The copy's size: empty until Init, so that early calls act on an
    // empty screen.
    hx::Point mCopySize;
    // Made black at mCopySize when first needed (Copy, Scratch) and dropped
    // by every rebuild: a capturer that never grabs, a viewing client's,
    // holds no screen.
    mutable std::unique_ptr<hx::Bitmap> mCopy;
    std::unique_ptr<hx::Bitmap> mScratch;
    uint32_t mScreenWidth = 0;
    uint32_t mScreenHeight = 0;
    std::unique_ptr<hx::Bitmap> mLineBuffer = std::make_unique<hx::Bitmap>(0, 0, false);
    uint32_t mTileColumns = 0;
    uint32_t mTileRows = 0;
    std::vector<TileInfo> mTiles;
    // Per tile, the version of its pixels in the copy (see CopySync); the
    // layout changes with every rebuild.
    std::vector<uint64_t> mVersions;
    uint64_t mLastVersion = 0;
    uint64_t mLayout = 0;
    std::set<TilePosition> mPending;
    // See HoldScreen; empty when not held.
    ScreenView mHeldScreen;
    uint32_t mHolds = 0;
    uint64_t mHeldTime = 0;
    // Grab's lists, kept so that a grab allocates nothing once they grew.
    std::vector<ChangedTile> mChangedTiles;
    std::vector<TilePosition> mSuspects;
    hx::Rectlist mFound;
    hx::time::StopWatchCounter mDoubleLineScans{};
    hx::time::StopWatchCounter mLineScans{};
    hx::time::StopWatchCounter mScans{};
    // The main display in copy coordinates: the lines that can be read.
    hx::Rect mReadable;
    Clock mClock = &hx::time::time_ms;
};

// "ScreenGrabberCache Statistics", then one line per scan counter.
std::ostream& operator<<(std::ostream& os, const ScreenGrabberCache& cache);

}  // namespace service_layer
