#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "coregraphics/CGGeometry.h"
#include "Lockable.h"
#include "coregraphics/ScreenUpdates.h"
#include "Signal.h"
#include "Singleton.h"
#include "graphic/Rect.h"
#include "graphic/Rectlist.h"
#include "graphic/Region.h"

namespace hx {

// The process-wide collector of the window server's notices of refreshed
// and moved screen areas, in global display coordinates. The capture pass
// takes and clears what collected since the previous pass. The name is fixed
// from outside: what it holds are the notices' rectangles, merged into
// regions, not event objects.
// Threads: the notices arrive on the main thread; any thread takes the
// collections. The recursive lock (the Lockable base) guards the three
// collections and the notice kept for reuse, and is held while the notices
// raise their signals. Enable and Disable hold the main-thread message
// loop's lock while they register.
class ScreenChangeEvents : public ISingleton<ScreenChangeEvents>, public threading::Lockable {
public:
    struct Movement {
        CGScreenUpdateMoveDelta moveDelta;
        Region movedRegion;  // the moved rectangles at their place before the move
    };
    using ChangeEvent = delegate::signal1<const Region&, void, true>;
    using MoveEvent = delegate::signal1<Movement, void, true>;

    ScreenChangeEvents();
    // Unregisters the callbacks when enabled.
    ~ScreenChangeEvents() override;

    // Registers both callbacks once; false, with a log line and none of
    // them registered, when the window server refuses one.
    bool Enable();
    void Disable();

    // Everything refreshed or moved (at its new place) since the last call,
    // which empties it; clearMovements empties the moved areas too.
    Region GetCombinedUpdates(bool clearMovements);
    // The same into out, whose storage serves again: the capture pass takes
    // the updates every time.
    void TakeCombinedUpdates(Region& out, bool clearMovements);
    // Everything refreshed since the last call, which empties it.
    Region GetCollectedUpdates();
    // Everything moved, at its new place, since the last call, which empties it.
    Region GetCollectedMovementUpdates();
    // Switched off: logs that and returns nothing.
    static std::vector<Movement> GetCollectedMovements();

    // Raised once for every refresh notice with its rectangles.
    static ChangeEvent& GetScreenChangeEvent();
    // Raised once for every move notice.
    static MoveEvent& GetScreenMoveEvent();

private:
    friend void ScreenUpdateCallback(unsigned int count, const CGRect* rects, void* user);
    friend void ScreenMoveCallback(CGScreenUpdateMoveDelta delta, unsigned long count, const CGRect* rects,
                                   void* user);

    // What the callbacks do with a notice.
    void AddRefresh(size_t count, const CGRect* rects);
    void AddMove(CGScreenUpdateMoveDelta delta, size_t count, const CGRect* rects);

    // A notified rectangle: left and top truncated, width and height
    // truncated and added; values an int cannot hold saturate.
    static Rect NotifiedRect(const CGRect& r);
    // Its place after a move by delta, the sums formed before truncation.
    static Rect MovedRect(const CGRect& r, CGScreenUpdateMoveDelta delta);

    // A region that notices are united into. Once it holds many boxes the
    // notices wait in a list and go in together, so that a notice does not
    // cost a union with everything collected so far.
    class Collection {
    public:
        void Add(const Region& notice);
        // The region, emptied.
        Region Take();
        // The region moved into out, emptied; out's storage stays for it.
        void TakeInto(Region& out);
        void Clear();

    private:
        void Fold();

        Region mRegion;
        Rectlist mWaiting;
    };

    std::atomic<bool> mEnabled{false};
    Collection mCombinedUpdates;
    Collection mCollectedUpdates;
    Collection mCollectedMovementUpdates;
    // The rectangles and the region of the notice being added, kept for
    // their storage; mNotice is the region of the notified rectangles
    // mNoticeSource.
    Rectlist mNoticeRects;
    Region mNotice;
    std::vector<CGRect> mNoticeSource;
    // The change event is being raised with mNotice.
    bool mDelivering = false;
};

// The callbacks that the window server calls; user is the ScreenChangeEvents.
void ScreenUpdateCallback(unsigned int count, const CGRect* rects, void* user);
void ScreenMoveCallback(CGScreenUpdateMoveDelta delta, unsigned long count, const CGRect* rects, void* user);

}  // namespace hx
