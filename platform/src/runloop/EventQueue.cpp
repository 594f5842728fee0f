#include "EventQueue.h"

#include <algorithm>
#include <limits>

#include "carbon/CarbonEvents.h"

namespace platform {

EventQueue& EventQueue::Main()
{
    // Never destroyed: threads that queue work to the main thread may still
    // post while the process runs its static destructors.
    static EventQueue& queue = *new EventQueue;
    return queue;
}

EventHandlerRef EventQueue::InstallEventHandler(EventHandlerProcPtr handler, std::span<const EventTypeSpec> types,
                                                void* userData)
{
    std::lock_guard<std::mutex> guard(mLock);
    uint64_t id = mNextId++;
    mHandlers.emplace(id, Handler{handler, userData, std::vector<EventTypeSpec>(types.begin(), types.end())});
    return static_cast<EventHandlerRef>(id);
}

OSStatus EventQueue::RemoveEventHandler(EventHandlerRef ref)
{
    uint64_t id = static_cast<uint64_t>(ref);
    std::unique_lock<std::mutex> lock(mLock);
    if (mHandlers.erase(id) == 0) {
        return paramErr;
    }
    // The caller may free the handler's user data once we return.
    mHandlerDone.wait(lock, [&] {
        return std::find(mRunningHandlers.begin(), mRunningHandlers.end(), id) == mRunningHandlers.end() ||
               mDispatchThread == std::this_thread::get_id();
    });
    return noErr;
}

void EventQueue::PostEventToQueue(const Event& event)
{
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEvents.push_back(event);
        ++mPostedCounts[event];
    }
    mPosted.notify_all();
}

void EventQueue::RunApplicationEventLoop()
{
    Run(std::numeric_limits<size_t>::max(), std::nullopt, true, true);
}

bool EventQueue::RunApplicationEventLoop(std::chrono::milliseconds timeout)
{
    return Run(std::numeric_limits<size_t>::max(), Clock::now() + timeout, true, true).quit;
}

void EventQueue::QuitApplicationEventLoop()
{
    {
        std::lock_guard<std::mutex> guard(mLock);
        mQuit = true;
    }
    mPosted.notify_all();
}

size_t EventQueue::RunUntilIdle()
{
    return Run(std::numeric_limits<size_t>::max(), std::nullopt, false, false).dispatched;
}

size_t EventQueue::RunEvents(size_t count, std::chrono::milliseconds timeout)
{
    return Run(count, Clock::now() + timeout, true, false).dispatched;
}

size_t EventQueue::PendingEvents() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mEvents.size();
}

uint64_t EventQueue::PostedEvents(EventTypeSpec type) const
{
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mPostedCounts.find(type);
    return it == mPostedCounts.end() ? 0 : it->second;
}

void EventQueue::Reset()
{
    std::lock_guard<std::mutex> guard(mLock);
    mEvents.clear();
    mPostedCounts.clear();
    mQuit = false;
}

EventQueue::RunResult EventQueue::Run(size_t limit, std::optional<Clock::time_point> deadline, bool wait,
                                      bool untilQuit)
{
    RunResult result;
    std::unique_lock<std::mutex> lock(mLock);
    while (result.dispatched < limit) {
        if (untilQuit && mQuit) {
            mQuit = false;
            result.quit = true;
            break;
        }
        if (mEvents.empty()) {
            if (!wait) {
                break;
            }
            if (!deadline) {
                mPosted.wait(lock);
            } else if (mPosted.wait_until(lock, *deadline) == std::cv_status::timeout && mEvents.empty() &&
                       !(untilQuit && mQuit)) {
                break;
            }
            continue;
        }
        Event event = mEvents.front();
        mEvents.pop_front();
        Dispatch(lock, event);
        ++result.dispatched;
        // Handlers may keep the queue from running dry. A quit that the
        // handler asked for ends this loop as a quit, not the next one.
        if (deadline && Clock::now() >= *deadline && !(untilQuit && mQuit)) {
            break;
        }
    }
    return result;
}

std::vector<EventQueue::Installed> EventQueue::HandlersFor(const Event& event) const
{
    std::vector<Installed> found;
    for (auto it = mHandlers.rbegin(); it != mHandlers.rend(); ++it) {
        for (const EventTypeSpec& type : it->second.types) {
            if (type == event) {
                found.push_back(Installed{it->first, it->second.proc, it->second.userData});
                break;
            }
        }
    }
    return found;
}

void EventQueue::Dispatch(std::unique_lock<std::mutex>& lock, const Event& event)
{
    if (event.target != EventTargetRef::application) {
        lock.unlock();
        DispatchToTarget(event);
        lock.lock();
        return;
    }
    for (const Installed& handler : HandlersFor(event)) {
        // An earlier handler of this event may have removed it.
        if (mHandlers.find(handler.id) == mHandlers.end()) {
            continue;
        }
        mRunningHandlers.push_back(handler.id);
        mDispatchThread = std::this_thread::get_id();
        lock.unlock();
        OSStatus status = handler.proc(event, handler.userData);
        lock.lock();
        mRunningHandlers.pop_back();
        if (mRunningHandlers.empty()) {
            mDispatchThread = std::thread::id();
        }
        mHandlerDone.notify_all();
        if (status != eventNotHandledErr) {
            break;
        }
    }
}

}  // namespace platform
