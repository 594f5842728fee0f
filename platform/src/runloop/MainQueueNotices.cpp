#include "MainQueueNotices.h"

#include <array>
#include <deque>
#include <map>
#include <mutex>

namespace platform {

namespace {

struct Notices {
    std::mutex lock;
    std::map<NoticeKind, std::deque<std::function<void()>>> pending;
};

Notices& TheNotices()
{
    static Notices notices;
    return notices;
}

OSStatus RunNotice(const Event& event, void*)
{
    Notices& notices = TheNotices();
    std::function<void()> notice;
    {
        std::lock_guard<std::mutex> guard(notices.lock);
        auto& queue = notices.pending[static_cast<NoticeKind>(event.eventKind)];
        if (queue.empty()) {
            return noErr;
        }
        notice = std::move(queue.front());
        queue.pop_front();
    }
    notice();
    return noErr;
}

// Installed once, on the first notice, and kept for the life of the process.
void InstallHandler()
{
    static const EventHandlerRef handler = [] {
        constexpr std::array<EventTypeSpec, 6> kTypes{{
            {kEventClassWindowServer, static_cast<uint32_t>(NoticeKind::DisplayReconfiguration)},
            {kEventClassWindowServer, static_cast<uint32_t>(NoticeKind::ScreenRefresh)},
            {kEventClassWindowServer, static_cast<uint32_t>(NoticeKind::ScreenMove)},
            {kEventClassWindowServer, static_cast<uint32_t>(NoticeKind::SharedDisplay)},
            {kEventClassWindowServer, static_cast<uint32_t>(NoticeKind::WindowList)},
            {kEventClassWindowServer, static_cast<uint32_t>(NoticeKind::Cursor)},
        }};
        return EventQueue::Main().InstallEventHandler(&RunNotice, kTypes, nullptr);
    }();
    (void)handler;
}

}  // namespace

void PostNotice(NoticeKind kind, std::function<void()> notice)
{
    InstallHandler();
    Notices& notices = TheNotices();
    {
        std::lock_guard<std::mutex> guard(notices.lock);
        notices.pending[kind].push_back(std::move(notice));
    }
    EventQueue::Main().PostEventToQueue({kEventClassWindowServer, static_cast<uint32_t>(kind)});
}

size_t PendingNotices(NoticeKind kind)
{
    Notices& notices = TheNotices();
    std::lock_guard<std::mutex> guard(notices.lock);
    auto it = notices.pending.find(kind);
    return it == notices.pending.end() ? 0 : it->second.size();
}

void DropNotices(NoticeKind kind)
{
    Notices& notices = TheNotices();
    std::lock_guard<std::mutex> guard(notices.lock);
    notices.pending.erase(kind);
}

}  // namespace platform
