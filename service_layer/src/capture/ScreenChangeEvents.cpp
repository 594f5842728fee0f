#include "ScreenChangeEvents.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "FullLog.h"
#include "graphic/Int32.h"
#include "graphic/Rectlist.h"

namespace hx {

namespace {

// Summed wide, so that a saturated edge plus a size cannot overflow.
[[gnu::noinline]] Rect SaturatedRectFrom(double x, double y, double width, double height)
{
    const int64_t left = TruncateToInt32(x);
    const int64_t top = TruncateToInt32(y);
    return Rect(static_cast<int32_t>(left), static_cast<int32_t>(top), Saturate32(left + TruncateToInt32(width)),
                Saturate32(top + TruncateToInt32(height)));
}

// Field by field into out: a rectangle built whole and returned is stored
// in halves and reloaded, a stalled load per notified rectangle.
inline void PutRect(Rect& out, double x, double y, const CGSize& size)
{
    // Values of any real screen truncate plainly and their sums fit; one
    // test instead of a saturation per value. NaN fails it.
    constexpr double kPlain = 1 << 30;
    const double width = size.width;
    const double height = size.height;
    if ((std::fabs(x) < kPlain) & (std::fabs(y) < kPlain) & (std::fabs(width) < kPlain) &
        (std::fabs(height) < kPlain)) {
        const auto left = static_cast<int32_t>(x);
        const auto top = static_cast<int32_t>(y);
        out.left = left;
        out.top = top;
        out.right = left + static_cast<int32_t>(width);
        out.bottom = top + static_cast<int32_t>(height);
        return;
    }
    out = SaturatedRectFrom(x, y, width, height);
}

inline Rect RectFrom(double x, double y, const CGSize& size)
{
    Rect r;
    PutRect(r, x, y, size);
    return r;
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

void ScreenChangeEvents::Collection::Add(const Region& notice)
{
    // A union costs as much as both regions' boxes: with few collected,
    // it is taken at once; with many, the notices wait until as many
    // boxes as collected wait, and go in with one sweep and one union.
    constexpr int kDirect = 64;
    constexpr size_t kMostWaiting = 4096;
    if (notice.IsEmpty()) {
        return;
    }
    if (mWaiting.empty() && mRegion.NumRects() < kDirect) {
        // A caret or a repainted line notices the same boxes pass after
        // pass: comparing them costs far less than a union.
        if (!mRegion.Equals(notice)) {
            mRegion.AssignUnion(notice);
        }
        return;
    }
    const BOX* boxes = notice.Boxes();
    for (int i = 0; i < notice.NumRects(); ++i) {
        mWaiting.emplace_back(boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2);
    }
    if (mWaiting.size() >= std::min(static_cast<size_t>(mRegion.NumRects()), kMostWaiting)) {
        Fold();
    }
}

void ScreenChangeEvents::Collection::Fold()
{
    if (!mWaiting.empty()) {
        mRegion.AssignUnion(Region(mWaiting));
        mWaiting.clear();
    }
}

Region ScreenChangeEvents::Collection::Take()
{
    Region taken;
    TakeInto(taken);
    return taken;
}

void ScreenChangeEvents::Collection::TakeInto(Region& out)
{
    // The storages change hands: both serve again, and nothing is copied.
    Fold();
    out.Swap(mRegion);
    mRegion.Clear();
}

void ScreenChangeEvents::Collection::Clear()
{
    mRegion.Clear();
    mWaiting.clear();
}

void ScreenChangeEvents::AddRefresh(size_t count, const CGRect* rects)
{
    threading::BasicLock<> guard(*this);
    // A slot that posts a notice itself gets a region of its own: the kept
    // one is still being delivered.
    Region own;
    const bool outer = !mDelivering;
    Region& notice = outer ? mNotice : own;
    // A caret or a repainted line notices the same rectangles pass after
    // pass: the region is a function of their bytes alone, so the one made
    // from the same bytes last time is it.
    const bool repeated = outer && mNoticeSource.size() == count &&
                          (count == 0 || std::memcmp(mNoticeSource.data(), rects, count * sizeof(CGRect)) == 0);
    if (!repeated) {
        // One sweep over all rectangles: the same region as adding them one
        // by one, without a union per rectangle.
        mNoticeRects.resize(count);
        for (size_t i = 0; i < count; ++i) {
            PutRect(mNoticeRects[i], rects[i].origin.x, rects[i].origin.y, rects[i].size);
        }
        notice.SetRectsRgn(mNoticeRects);
        if (outer) {
            mNoticeSource.assign(rects, rects + count);
        }
    }
    mCollectedUpdates.Add(notice);
    mCombinedUpdates.Add(notice);
    mDelivering = true;
    GetScreenChangeEvent()(notice);
    mDelivering = !outer;
}

void ScreenChangeEvents::AddMove(CGScreenUpdateMoveDelta delta, size_t count, const CGRect* rects)
{
    threading::BasicLock<> guard(*this);
    Movement movement{delta, Region()};
    Rectlist moved;
    moved.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        movement.movedRegion.AddRect(NotifiedRect(rects[i]));
        moved.push_back(MovedRect(rects[i], delta));
    }
    const Region arrived(moved);
    mCollectedMovementUpdates.Add(arrived);
    mCombinedUpdates.Add(arrived);
    GetScreenMoveEvent()(movement);
}

Region ScreenChangeEvents::GetCombinedUpdates(bool clearMovements)
{
    Region taken;
    TakeCombinedUpdates(taken, clearMovements);
    return taken;
}

void ScreenChangeEvents::TakeCombinedUpdates(Region& out, bool clearMovements)
{
    threading::BasicLock<> guard(*this);
    if (clearMovements) {
        mCollectedMovementUpdates.Clear();
    }
    mCombinedUpdates.TakeInto(out);
}

Region ScreenChangeEvents::GetCollectedUpdates()
{
    threading::BasicLock<> guard(*this);
    return mCollectedUpdates.Take();
}

Region ScreenChangeEvents::GetCollectedMovementUpdates()
{
    threading::BasicLock<> guard(*this);
    return mCollectedMovementUpdates.Take();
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
