#pragma once

#include <cstdint>
#include <optional>

#include "coregraphics/CoreGraphics.h"

// Repeating timers of the main run loop: a timer added to the main loop
// fires by an event on the main event queue (EventQueue::Main), so its
// callout runs on the thread that dispatches that queue. Time is the run
// loop's clock, in seconds: in a program the monotonic clock, whose fires a
// thread of the run loop posts as they fall due; in a test program (one
// linked with the tests' main) the test's own clock, which only the test
// hook moves. A timer due when it is added, or when the clock passes its
// fire date, fires once, however many periods went by; a fire not yet
// dispatched is not queued twice.
// Any thread: one lock guards every timer and the clock; callouts run with
// no lock held.

using CFAbsoluteTime = double;
using CFTimeInterval = double;
using CFOptionFlags = unsigned long;
struct __CFRunLoop;
using CFRunLoopRef = __CFRunLoop*;
struct __CFRunLoopTimer;
using CFRunLoopTimerRef = __CFRunLoopTimer*;
using CFRunLoopMode = CFStringRef;
using CFRunLoopTimerCallBack = void (*)(CFRunLoopTimerRef timer, void* info);

struct CFRunLoopTimerContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
};

extern const CFRunLoopMode kCFRunLoopCommonModes;

CFRunLoopRef CFRunLoopGetMain();
CFAbsoluteTime CFAbsoluteTimeGetCurrent();
// A timer with one reference, not yet in a run loop; an interval above 0
// repeats it. The context's info is passed to every callout.
CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef allocator, CFAbsoluteTime fireDate, CFTimeInterval interval,
                                       CFOptionFlags flags, CFIndex order, CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context);
// Only the main loop runs timers here.
void CFRunLoopAddTimer(CFRunLoopRef loop, CFRunLoopTimerRef timer, CFRunLoopMode mode);
// Once this returns the callout is not called again; called on another
// thread than a running callout's, it also waits for that callout to end.
void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer);
bool CFRunLoopTimerIsValid(CFRunLoopTimerRef timer);

namespace platform::runloop {

// Test hooks.
// With on, the test's clock from now on, standing where the clock stands;
// without, the monotonic clock, as in a program. A test program starts on
// its test clock.
void UseTestClock(bool on);
// Moves the test clock on and posts the fires that fall due; nothing while
// the monotonic clock runs.
void AdvanceClock(CFTimeInterval seconds);
// Timers added to the main loop and not invalidated.
int ActiveTimers();
// How far the clock is from the earliest fire date of those timers (0 for
// one due now); nothing without a timer.
std::optional<CFTimeInterval> UntilNextFire();

}  // namespace platform::runloop
