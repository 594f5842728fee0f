#pragma once

#include <cstddef>
#include <cstdint>

#include "runloop/EventQueue.h"
#include "system/MacTypes.h"

// Carbon events with typed parameters and the handlers of event targets.
// A target other than the application is made for each window
// (CarbonWindows.h); its handlers are called newest first, each may pass
// the event on with CallNextEventHandler, and a target may end in a
// standard handler that the window layer supplies. Events reach a target
// through the main event queue (EventQueue.h), whose thread calls the
// handlers with no lock held.
// Threads: installing and removing targets and handlers from any thread,
// under one lock; handlers run on the thread that dispatches the queue.

namespace platform {

constexpr OSStatus eventParameterNotFoundErr = -9870;
constexpr OSStatus errAECoercionFail = -1700;

using EventRef = const Event*;
using EventParamName = uint32_t;
using EventParamType = uint32_t;

struct EventHandlerCall;
using EventHandlerCallRef = EventHandlerCall*;
using EventHandlerUPP = OSStatus (*)(EventHandlerCallRef call, EventRef event, void* userData);

uint32_t GetEventClass(EventRef event);
uint32_t GetEventKind(EventRef event);

// Adds (or replaces) a parameter.
void SetEventParameter(Event& event, EventParamName name, EventParamType type, size_t size, const void* data);
// Copies the parameter's bytes, at most bufferSize of them, into data.
// eventParameterNotFoundErr when the event has no such parameter,
// errAECoercionFail when it has another type, paramErr when bufferSize is
// short of its size (nothing copied). actualType and actualSize may be null.
OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType* actualType, size_t bufferSize, size_t* actualSize, void* data);

// Installs handler on target for the count types in list; paramErr for a
// target that does not exist.
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, uint32_t count,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef);
// The handlers of the target after the calling one (the standard handler
// last); eventNotHandledErr when none is left.
OSStatus CallNextEventHandler(EventHandlerCallRef call, EventRef event);

// For the window layer.
// The standard handler a target ends in, called with the target's window.
using StandardEventHandler = OSStatus (*)(EventRef event, uint64_t window);
// A new target whose chain ends in standard (may be null).
EventTargetRef NewEventTarget(uint64_t window, StandardEventHandler standard);
// Removes the target and its handlers; once it returns none of them runs
// any more on another thread (they may still be running on the calling one).
void DisposeEventTarget(EventTargetRef target);
// Calls the handlers of the event's target; for EventQueue.
void DispatchToTarget(const Event& event);
// Targets that exist.
size_t LiveEventTargets();

}  // namespace platform
