#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "EventQueue.h"

namespace platform {

// The notices that the window server hands to a process through its main
// thread's run loop. Post appends the notice to the queue of its kind and
// posts one event to the main event queue; dispatching that event runs the
// oldest notice of the kind on the dispatching thread. Any thread.
enum class NoticeKind : uint32_t {
    DisplayReconfiguration = 1,
    ScreenRefresh = 2,
    ScreenMove = 3,
    SharedDisplay = 4,
    WindowList = 5,
    Cursor = 6,
};
inline constexpr uint32_t kEventClassWindowServer = FourCharCode("wSrv");

void PostNotice(NoticeKind kind, std::function<void()> notice);
size_t PendingNotices(NoticeKind kind);
// Drops the notices of the kind not run yet. Their events stay queued until
// the main event queue is reset, so tests reset both together.
void DropNotices(NoticeKind kind);

}  // namespace platform
