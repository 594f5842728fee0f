#include "SystemCursor.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "runloop/CallbackList.h"
#include "runloop/MainQueueNotices.h"

namespace platform {

namespace {

constexpr int kMaxCursorSide = 256;
constexpr int kArrowSide = 16;

struct CursorState {
    std::mutex lock;
    SystemCursor cursor;
    uint64_t lastSerial = 0;
};

SystemCursor Arrow(uint64_t serial)
{
    SystemCursor arrow;
    arrow.serial = serial;
    arrow.width = kArrowSide;
    arrow.height = kArrowSide;
    arrow.name = "left_ptr";
    arrow.pixels.assign(static_cast<size_t>(kArrowSide) * kArrowSide, 0);
    // a black triangle from the tip at the top-left corner
    for (int y = 0; y < kArrowSide; ++y) {
        for (int x = 0; x <= y / 2; ++x) {
            arrow.pixels[static_cast<size_t>(y) * kArrowSide + x] = 0xFF000000u;
        }
    }
    return arrow;
}

CursorState& TheCursor()
{
    static CursorState state{{}, Arrow(0), 0};
    return state;
}

CallbackList<SystemCursorCallback>& CursorCallbacks()
{
    static CallbackList<SystemCursorCallback> callbacks;
    return callbacks;
}

}  // namespace

bool SystemCursor::Invisible() const
{
    return std::none_of(pixels.begin(), pixels.end(), [](uint32_t pixel) { return (pixel >> 24) != 0; });
}

SystemCursor CurrentSystemCursor()
{
    CursorState& state = TheCursor();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.cursor;
}

void AddSystemCursorCallback(SystemCursorCallback callback, void* user)
{
    if (callback) {
        CursorCallbacks().Add(callback, user);
    }
}

void RemoveSystemCursorCallback(SystemCursorCallback callback, void* user)
{
    CursorCallbacks().Remove(callback, user);
}

bool ShowSystemCursor(SystemCursor cursor)
{
    if (cursor.width < 0 || cursor.height < 0 || cursor.width > kMaxCursorSide || cursor.height > kMaxCursorSide ||
        cursor.pixels.size() != static_cast<size_t>(cursor.width) * static_cast<size_t>(cursor.height) ||
        cursor.hotX < 0 || cursor.hotY < 0 || (cursor.width > 0 && cursor.hotX >= cursor.width) ||
        (cursor.height > 0 && cursor.hotY >= cursor.height)) {
        return false;
    }
    {
        CursorState& state = TheCursor();
        std::lock_guard<std::mutex> guard(state.lock);
        cursor.serial = ++state.lastSerial;
        state.cursor = std::move(cursor);
    }
    PostNotice(NoticeKind::Cursor, [] {
        CursorCallbacks().Deliver([](SystemCursorCallback callback, void* user) { callback(user); });
    });
    return true;
}

void ShowArrowCursor()
{
    ShowSystemCursor(Arrow(0));
}

void ResetSystemCursor()
{
    DropNotices(NoticeKind::Cursor);
    CursorCallbacks().Clear();
    CursorState& state = TheCursor();
    std::lock_guard<std::mutex> guard(state.lock);
    state.cursor = Arrow(0);
    state.lastSerial = 0;
}

}  // namespace platform
