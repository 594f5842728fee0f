#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "system/MacTypes.h"

namespace platform {

// A handler that returns this passes the event on to the next handler.
constexpr OSStatus eventNotHandledErr = -9874;

// An event's class and kind.
struct EventTypeSpec {
    uint32_t eventClass;
    uint32_t eventKind;
    auto operator<=>(const EventTypeSpec&) const = default;
};

// Where an event is sent: the application (the queue's own handlers) or a
// window's handlers (CarbonEvents.h).
enum class EventTargetRef : uint64_t { application = 0 };

// One typed parameter of an event, its bytes as the reader copies them out.
struct EventParameter {
    uint32_t name;
    uint32_t type;
    std::vector<uint8_t> bytes;
};

// An event: its class and kind, the parameters it carries (custom events
// carry none) and its target.
struct Event : EventTypeSpec {
    Event() : EventTypeSpec{0, 0} {}
    Event(uint32_t eventClass, uint32_t eventKind) : EventTypeSpec{eventClass, eventKind} {}
    std::vector<EventParameter> parameters;
    EventTargetRef target = EventTargetRef::application;
};

using EventHandlerProcPtr = OSStatus (*)(const Event& event, void* userData);

// Names an installed handler; none is no handler.
enum class EventHandlerRef : uint64_t { none = 0 };

// The main event queue together with its dispatcher target. Any thread
// posts, installs, removes and quits; one thread at a time (the main thread)
// runs the loop. mLock guards every field; handlers run with no lock held.
class EventQueue {
public:
    EventQueue() = default;
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // The queue of the main thread, which is also the dispatcher target.
    static EventQueue& Main();

    // Installs handler for the given types with userData passed on each call.
    // Handlers installed later are called first.
    EventHandlerRef InstallEventHandler(EventHandlerProcPtr handler, std::span<const EventTypeSpec> types,
                                        void* userData);
    // Once this returns the handler is neither called again nor still running
    // on another thread (a handler may remove itself). paramErr for an
    // unknown reference.
    OSStatus RemoveEventHandler(EventHandlerRef ref);

    // Appends the event at the back; wakes a waiting loop. An event for a
    // window goes to that window's handlers when it is dispatched, and is
    // dropped when the window is gone by then.
    void PostEventToQueue(const Event& event);

    // Dispatches events, waiting for more, until QuitApplicationEventLoop.
    void RunApplicationEventLoop();
    // Ends the running loop after its current handler, or the next loop at
    // once when none runs.
    void QuitApplicationEventLoop();

    // Test hooks.
    // Dispatches until the queue is empty, including events posted meanwhile;
    // returns how many were dispatched. A pending quit is left alone.
    size_t RunUntilIdle();
    // Dispatches up to count events, waiting for them until timeout has
    // passed; returns how many were dispatched.
    size_t RunEvents(size_t count, std::chrono::milliseconds timeout);
    // The application loop with a time limit: true when it ended by a quit.
    bool RunApplicationEventLoop(std::chrono::milliseconds timeout);
    size_t PendingEvents() const;
    // Events of the type posted since the last Reset.
    uint64_t PostedEvents(EventTypeSpec type) const;
    // Drops queued events, counts and a pending quit; handlers stay.
    void Reset();

private:
    using Clock = std::chrono::steady_clock;
    struct Handler {
        EventHandlerProcPtr proc;
        void* userData;
        std::vector<EventTypeSpec> types;
    };
    struct Installed {
        uint64_t id;
        EventHandlerProcPtr proc;
        void* userData;
    };
    struct RunResult {
        size_t dispatched = 0;
        bool quit = false;
    };

    RunResult Run(size_t limit, std::optional<Clock::time_point> deadline, bool wait, bool untilQuit);
    void Dispatch(std::unique_lock<std::mutex>& lock, const Event& event);
    std::vector<Installed> HandlersFor(const Event& event) const;

    mutable std::mutex mLock;
    std::condition_variable mPosted;       // an event or a quit arrived
    std::condition_variable mHandlerDone;  // a handler call returned
    std::deque<Event> mEvents;
    std::map<uint64_t, Handler> mHandlers;  // by id, in install order
    std::map<EventTypeSpec, uint64_t> mPostedCounts;
    uint64_t mNextId = 1;
    bool mQuit = false;
    // Ids of the handlers being called, innermost last: a handler may run a
    // loop of its own, whose handlers run while it is still running.
    std::vector<uint64_t> mRunningHandlers;
    std::thread::id mDispatchThread;
};

}  // namespace platform
