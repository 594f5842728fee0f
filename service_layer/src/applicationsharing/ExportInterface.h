#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Lockable.h"
#include "graphic/ColorFilter.h"
#include "graphic/Rect.h"
#include "graphic/Rectlist.h"
#include "graphic/Region.h"

namespace service_layer {

// How one element of a window tree (a node, a content, or a manager layer
// that consumes changes) is exported at the moment: where it lies, what
// covers it, its colour filter, whether it takes part, a process-wide unique
// name, and the change collector of its tree, which it reports its changed
// areas into and does not own.
//
// The record has no lock: the tree's operations, and with them the record,
// run under the domain lock of their window manager. It reports only while
// it is both connected (has a collector) and visible.
//
// A collector's owner builds its own record with the collector and hands it
// down the tree with ConnectEvents. Before the collector goes, the owner
// connects its tree again to a record without a collector, so that no record
// is left pointing at it.
class ExportInterface {
public:
    // The invalid areas of one window tree, in absolute pixels, and how many
    // changes and layout changes were reported since the owner last took
    // them. The lock (the collector itself, recursive) guards the invalid
    // area; the counters change only atomically and are read without it.
    // Any thread feeds it; only its owner reads and clears it.
    //
    // Reported rectangles are gathered and united with the invalid region a
    // batch at a time: one union per batch costs about what one union per
    // rectangle costs, because each walks the whole region.
    class ChangeCollector : public hx::threading::Lockable {
    public:
        // Rectangles gathered before they are united with the region.
        static constexpr size_t kBatchRects = 128;

        ChangeCollector() = default;
        ChangeCollector(const ChangeCollector&) = delete;
        ChangeCollector& operator=(const ChangeCollector&) = delete;

        // Adds every rectangle of region, band by band from the top and each
        // band from left to right, multiplied by scale and moved by offset,
        // counting one change per rectangle. The lock is taken per rectangle,
        // so an owner waiting to take the contents is never held up for a
        // whole region. Checks no record: callers test their own first.
        void AddScaledInvalidRegion(const hx::Region& region, const hx::Point& scale, const hx::Point& offset);
        // One rectangle (an empty one adds no area) and one change.
        void AddInvalidRect(const hx::Rect& rect);
        // One region (maybe empty) and one change.
        void AddInvalidRegion(const hx::Region& region);

        // The union of the invalid areas since the owner last cleared.
        hx::Region GetInvalidRegion();
        // The owner's end of a pass: under the lock, empties the invalid
        // area and takes each counter back by the value it holds at that
        // moment, so that a count added meanwhile survives for the next pass.
        // Returns the changes it took back.
        int32_t Clear();

        hx::threading::SaveCounterBase<int32_t> mChanges{0};
        hx::threading::SaveCounterBase<int32_t> mLayoutChanges{0};

    private:
        // Adds rect to the batch, uniting a full batch; the caller holds the lock.
        void Gather(const hx::Rect& rect);
        // Unites the batch with the region; the caller holds the lock.
        void MergeBatch();

        hx::Region mInvalidRegion;
        hx::Rectlist mBatch;
        // Storage of the batch's union, kept between merges.
        hx::Region mBatchRegion;
    };

    using SaveCounter = hx::threading::SaveCounterBase<int32_t>;

    // A collector owner's own record: connected from the start, not visible.
    ExportInterface(ChangeCollector* collector, const SaveCounter* saveCounter, uint32_t tag);
    // A node's or content's record: connected later by ConnectEvents.
    ExportInterface();
    // The name is unique: a record is not copied.
    ExportInterface(const ExportInterface&) = delete;
    ExportInterface& operator=(const ExportInterface&) = delete;

    // Takes over other's collector, save counter and tag (a record without a
    // collector disconnects this one); name, regions, origin and visible flag
    // stay.
    void ConnectEvents(const ExportInterface& other);

    // Stores the view of the element at the last pass; when a connected
    // record turns from visible to hidden, one change is counted so that a
    // repaint follows the disappearance. Returns the new visible flag.
    bool UpdateVisibleWindowRegion(const hx::Point& origin, const hx::Region& clip, const hx::Region& covered,
                                   const hx::Region& desktop, uint32_t fillColor, const hx::ColorFilter& filter,
                                   bool visible);

    // r, relative to mOrigin, becomes invalid; one change.
    void AddRelativeInvalidRect(const hx::Rect& r) const;
    // The same, less the largest rectangle of the covered region (one
    // rectangle only, which is cheap and catches the usual opaque window in
    // front); one change even when nothing is left.
    void AddVisibleInvalidRelativeRect(const hx::Rect& r) const;

    bool IsConnected() const { return mChangeCollector != nullptr; }
    bool IsVisible() const { return mVisible; }

    // prefix, or "_" for null, and the next name of the process-wide name
    // factory: 16 base64 characters of three 32-bit words seeded randomly,
    // the last of which counts up. Any thread.
    static std::string GetNextName(const char* prefix);

    hx::Point mOrigin;
    uint32_t mFillColor = 0;
    hx::ColorFilter mColorFilter;
    uint32_t mTag = 0;
    // Neither owned.
    ChangeCollector* mChangeCollector = nullptr;
    const SaveCounter* mSaveCounter = nullptr;
    std::string mName;
    bool mVisible = false;
    hx::Region mClipRegion;
    hx::Region mCoveredRegion;
    hx::Region mDesktopRegion;
};

}  // namespace service_layer
