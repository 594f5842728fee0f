#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "coregraphics/CoreGraphics.h"
#include "ErrorID.h"
#include "Lockable.h"
#include "SmartPtr.h"
#include "applicationsharing/ReplicaBudget.h"
#include "graphic/ColorFilter.h"
#include "graphic/Rect.h"
#include "graphic/Rectlist.h"
#include "graphic/Region.h"
#include "replication/Serial.h"

namespace hx {
class Bitmap;
class StatBitArray;
}  // namespace hx

namespace sl {
class SerialDomain;
}

namespace service_layer {

class ExportInterface;
class SWF_Movie;
// The server group's control object; no content implements that group.
class SharedClientControl;

// What a window node shows: the base of the bitmap and metafile contents,
// a replicated object of its window manager's domain, always owned through
// hx::smart_ptr::Ptr. Each group of abilities (painting, recording, server)
// is present only where the content's type store has the layer for it;
// otherwise the defaults here answer. Callers serialise their use of a
// content through the window manager's domain lock.
//
// The class also keeps the process-wide lazy-delete cache: a content a node
// gives up is held for kLazyDeleteHoldMs more, per domain, because a peer's
// calls already in flight may still name it. Any thread; the cache lock is
// the innermost lock, and contents the cache lets go are released only
// after it has been dropped, as their destructors take their domain's and
// their bitmaps' locks.
class WindowContentInterface : public sl::Serial {
public:
    using LazyDeleteEntry = std::pair<uint64_t, hx::smart_ptr::Ptr<WindowContentInterface>>;
    using LazyDeleteQueue = std::deque<LazyDeleteEntry>;
    using LazyDeleteCache = std::map<sl::SerialDomain*, LazyDeleteQueue>;
    // Milliseconds on a monotonic clock.
    using Clock = uint64_t (*)();

    static constexpr uint64_t kLazyDeleteHoldMs = 5000;

    explicit WindowContentInterface(sl::SerialDomain* domain);
    ~WindowContentInterface() override;

    // Identifies the concrete class for Compare; by default the object's own
    // address, so a content of a class without an identifier matches none.
    virtual uint64_t GetTypeId() const;
    // True when other shows the same picture; by default never, not even
    // for the object itself.
    virtual bool Compare(const WindowContentInterface& other) const;

    // Painting group. HasPaintingAbilities answers 0 when present.
    virtual hx::ErrorID HasPaintingAbilities() const;
    virtual void ConnectPaintingEvents(ExportInterface& from);
    // Where and how the node shows the content: origin absolute, clip
    // relative to it; covered is in and out, and an opaque content adds its
    // area to it.
    virtual void UpdatePaintingRegion(const hx::Point& origin, const hx::Region& clip, hx::Region& covered,
                                      const hx::Region& desktop, unsigned int fillColor,
                                      const hx::ColorFilter& filter, bool visible);
    virtual hx::ErrorID Paint(hx::Bitmap& target);
    // A new image of the content; only the default exists, which has none.
    virtual CGImageRef CreateCGImage();

    // Recording group. HasRecordingAbilities answers true when present.
    virtual bool HasRecordingAbilities() const;
    virtual void ConnectRecordingEvents(ExportInterface& from, SWF_Movie* movie);
    // The name that stands for the content in recording commands; without
    // the group the text "dl_ServiceNotSupported".
    virtual std::string GetRecordingName() const;
    virtual void UpdateRecordingRegion(const hx::Point& origin, const hx::Region& clip, hx::Region& covered,
                                       const hx::Region& desktop, unsigned int fillColor,
                                       const hx::ColorFilter& filter, bool visible);
    virtual hx::ErrorID RecordFrame(bool full);

    // Server group: nothing implements it.
    virtual hx::ErrorID HasServerAbilities() const;
    virtual void ConnectServerEvents(ExportInterface& from, SharedClientControl& control);
    virtual void UpdateServerRegion(const hx::Point& origin, const hx::Region& clip, hx::Rectlist& covered,
                                    const hx::Region& desktop, unsigned int fillColor, const hx::ColorFilter& filter,
                                    bool visible);
    virtual int BroadcastDelta(const hx::StatBitArray& changed, const hx::StatBitArray* previous,
                               const hx::StatBitArray& sinks);

    // Holds one more reference to content for kLazyDeleteHoldMs and marks it
    // scheduled. Entries of its domain that are due are let go at the same
    // time, so a domain that never receives updates does not pile them up.
    // A null content does nothing.
    static void ScheduleForLazyDelete(hx::smart_ptr::Ptr<WindowContentInterface> content);
    // Lets go of every content held for domain, due or not. The window
    // manager calls it when it resets its receiving side and when it goes.
    static void ClearLazyDeleteCache(sl::SerialDomain* domain);
    // Lets go of the due entries at the front of this content's domain's
    // queue, unless this content is itself scheduled. Called after each
    // region update the content receives.
    void ClearLazyDeleteCache();

    bool IsScheduledForLazyDelete() const;

    // The clock of the hold (hx::time::time_ms unless a test sets another;
    // null restores it); returns the clock replaced.
    static Clock SetLazyDeleteClock(Clock clock);

    // Guarded by mLazyDeleteCacheLock; within a queue due times never fall.
    static inline hx::threading::Lockable mLazyDeleteCacheLock;
    static inline LazyDeleteCache mLazyDeleteCache;

    // The content's place in its tree's count, when a peer's package made it.
    ReplicaBudget::Share mReplicaCount;

private:
    // Takes the due entries off the front of domain's queue into released;
    // the caller holds the cache lock.
    static void TakeDueEntries(sl::SerialDomain* domain, uint64_t now, LazyDeleteQueue& released);

    // Guarded by mLazyDeleteCacheLock; set once, never cleared.
    bool mScheduledForLazyDelete = false;
};

}  // namespace service_layer
