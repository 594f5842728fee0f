#include "ScreenChangeEvents.h"

#include <cstdint>

#include "FullLog.h"
#include "graphic/Int32.h"
#include "graphic/Rectlist.h"

namespace hx {

namespace {

Rect RectFrom(double x, double y, const CGSize& size)
{
    // Summed wide, so that a saturated edge plus a size cannot overflow.
    const int64_t left = TruncateToInt32(x);
    const int64_t top = TruncateToInt32(y);
    return Rect(static_cast<int32_t>(left), static_cast<int32_t>(top), Saturate32(left + TruncateToInt32(size.width)),
                Saturate32(top + TruncateToInt32(size.height)));
}

}  // namespace

ScreenChangeEvents::ScreenChangeEvents() = default;

ScreenChangeEvents::~ScreenChangeEvents()
{
    if (mEnabled) {
        Disable();
    }
}

Rect ScreenChangeEvents::NotifiedRect(const CGRect& r)
{
    return RectFrom(r.origin.x, r.origin.y, r.size);
}

Rect ScreenChangeEvents::MovedRect(const CGRect& r, CGScreenUpdateMoveDelta delta)
{
    return RectFrom(static_cast<double>(delta.dX) + r.origin.x, static_cast<double>(delta.dY) + r.origin.y, r.size);
}

void ScreenChangeEvents::AddRefresh(size_t count, const CGRect* rects)
{
    threading::BasicLock<> guard(*this);
    // One sweep over all rectangles and one union per collection: the same
    // regions as adding them one by one, without a union per rectangle.
    Rectlist converted;
    converted.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        converted.push_back(NotifiedRect(rects[i]));
    }
    const Region notified(converted);
    mCollectedUpdates.AssignUnion(notified);
    mCombinedUpdates.AssignUnion(notified);
    GetScreenChangeEvent()(notified);
}

void ScreenChangeEvents::AddMove(CGScreenUpdateMoveDelta delta, size_t count, const CGRect* rects)
{
    threading::BasicLock<> guard(*this);
    Movement movement{delta, Region()};
    for (size_t i = 0; i < count; ++i) {
        movement.movedRegion.AddRect(NotifiedRect(rects[i]));
        const Rect moved = MovedRect(rects[i], delta);
        mCollectedMovementUpdates.AddRect(moved);
        mCombinedUpdates.AddRect(moved);
    }
    GetScreenMoveEvent()(movement);
}

Region ScreenChangeEvents::GetCombinedUpdates(bool clearMovements)
{
    threading::BasicLock<> guard(*this);
    Region updates(mCombinedUpdates);
    mCombinedUpdates.Clear();
    if (clearMovements) {
        mCollectedMovementUpdates.Clear();
    }
    return updates;
}

Region ScreenChangeEvents::GetCollectedUpdates()
{
    threading::BasicLock<> guard(*this);
    Region updates(mCollectedUpdates);
    mCollectedUpdates.Clear();
    return updates;
}

Region ScreenChangeEvents::GetCollectedMovementUpdates()
{
    threading::BasicLock<> guard(*this);
    Region updates(mCollectedMovementUpdates);
    mCollectedMovementUpdates.Clear();
    return updates;
}

std::vector<ScreenChangeEvents::Movement> ScreenChangeEvents::GetCollectedMovements()
{
    FullLog(LogError) << HX_LOG_POS << "ScreenChangeEvents::GetCollectedMovements () is currently disabled due to bug 859";
    return {};
}

ScreenChangeEvents::ChangeEvent& ScreenChangeEvents::GetScreenChangeEvent()
{
    static ChangeEvent event;
    return event;
}

ScreenChangeEvents::MoveEvent& ScreenChangeEvents::GetScreenMoveEvent()
{
    static MoveEvent event;
    return event;
}

}  // namespace hx
