#include "RunLoopTimer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "corefoundation/CFRecord.h"
#include "EventQueue.h"
#include "appkit/Pasteboard.h"

struct __CFRunLoop {
    int unused;
};

struct __CFRunLoopTimer : CFRecord {
    __CFRunLoopTimer(CFAbsoluteTime fire, CFTimeInterval period, CFRunLoopTimerCallBack c, void* i)
        : CFRecord(RunLoopTimer), nextFire(fire), interval(period), callout(c), info(i)
    {
    }
    CFAbsoluteTime nextFire;
    CFTimeInterval interval;
    CFRunLoopTimerCallBack callout;
    void* info;
    bool added = false;
    bool valid = true;
    // A fire is posted and not dispatched yet.
    bool pending = false;
    // The thread whose callout runs now; none while none runs.
    std::thread::id running;
};

// Defined by the tests' main alone (cmake/HxTestMain.cpp): a test program
// runs the clock by its test hook.
extern "C" {
extern const int hx_test_program_clocks __attribute__((weak));
}

namespace {

using Monotonic = std::chrono::steady_clock;

constexpr uint32_t kTimerClass = platform::FourCharCode("rlTm");
constexpr uint32_t kFireKind = 1;

struct Timers {
    std::mutex lock;
    std::condition_variable calloutDone;
    // The clock thread waits on it for the next fire date, a new timer or
    // another clock.
    std::condition_variable clockChanged;
    bool testClock = &hx_test_program_clocks != nullptr;
    // The test clock's reading; on the monotonic clock its reading at
    // monotonicBase.
    CFAbsoluteTime now = 0.0;
    Monotonic::time_point monotonicBase = Monotonic::now();
    bool clockThread = false;
    // Timers in the main loop; each holds a reference while it is there.
    std::set<__CFRunLoopTimer*> active;
    bool handlerInstalled = false;
};

Timers& Shared()
{
    static Timers* const timers = new Timers();
    return *timers;
}

__CFRunLoop gMainLoop{0};

// With the lock held.
CFAbsoluteTime Now(const Timers& timers)
{
    if (timers.testClock) {
        return timers.now;
    }
    return timers.now + std::chrono::duration<double>(Monotonic::now() - timers.monotonicBase).count();
}

struct Due {
    bool newly = false;  // a timer's fire was posted by this call
    bool pending = false;  // some fire waits for the main queue
};

// The timers due now that have no fire posted get one.
Due MarkDue(Timers& timers)
{
    const CFAbsoluteTime now = Now(timers);
    Due due;
    for (__CFRunLoopTimer* timer : timers.active) {
        if (!timer->valid || timer->nextFire > now) {
            due.pending = due.pending || timer->pending;
            continue;
        }
        due.newly = due.newly || !timer->pending;
        timer->pending = true;
        due.pending = true;
        if (timer->interval > 0) {
            while (timer->nextFire <= now) {
                timer->nextFire += timer->interval;
            }
        } else {
            timer->nextFire = now;
        }
    }
    return due;
}

// The earliest fire date of the timers with no fire waiting; none without.
std::optional<CFAbsoluteTime> NextFire(const Timers& timers)
{
    std::optional<CFAbsoluteTime> next;
    for (const __CFRunLoopTimer* timer : timers.active) {
        if (timer->valid && !(timer->pending && timer->interval <= 0)) {
            next = next ? std::min(*next, timer->nextFire) : timer->nextFire;
        }
    }
    return next;
}

// Runs one callout with the lock dropped; false when none was pending.
bool RunOne(Timers& timers, std::unique_lock<std::mutex>& lock)
{
    for (__CFRunLoopTimer* timer : timers.active) {
        if (timer->valid && timer->pending) {
            timer->pending = false;
            timer->running = std::this_thread::get_id();
            CFRetain(timer);
            lock.unlock();
            timer->callout(timer, timer->info);
            lock.lock();
            timer->running = std::thread::id();
            timers.calloutDone.notify_all();
            const bool oneShot = timer->interval <= 0;
            if (oneShot) {
                timer->valid = false;
            }
            lock.unlock();
            CFRelease(timer);
            lock.lock();
            return true;
        }
    }
    return false;
}

platform::OSStatus Fire(const platform::Event&, void*)
{
    Timers& timers = Shared();
    std::unique_lock<std::mutex> lock(timers.lock);
    while (RunOne(timers, lock)) {
    }
    // Invalidated timers leave the loop and give up its reference.
    std::vector<__CFRunLoopTimer*> gone;
    for (auto it = timers.active.begin(); it != timers.active.end();) {
        if (!(*it)->valid && (*it)->running == std::thread::id()) {
            gone.push_back(*it);
            it = timers.active.erase(it);
        } else {
            ++it;
        }
    }
    lock.unlock();
    for (__CFRunLoopTimer* timer : gone) {
        CFRelease(timer);
    }
    return platform::noErr;
}

// One event goes to the main queue, whose handler runs every pending fire.
void Post(Timers& timers)
{
    if (!timers.handlerInstalled) {
        static constexpr std::array<platform::EventTypeSpec, 1> kTypes{{{kTimerClass, kFireKind}}};
        platform::EventQueue::Main().InstallEventHandler(&Fire, kTypes, nullptr);
        timers.handlerInstalled = true;
    }
    platform::EventQueue::Main().PostEventToQueue({kTimerClass, kFireKind});
}

// On the monotonic clock: posts each fire as it falls due, for as long as
// the process runs (the timers are never destroyed).
void RunClock(Timers& timers)
{
    std::unique_lock<std::mutex> lock(timers.lock);
    for (;;) {
        if (timers.testClock) {
            timers.clockChanged.wait(lock);
            continue;
        }
        if (MarkDue(timers).newly) {
            Post(timers);
        }
        const std::optional<CFAbsoluteTime> next = NextFire(timers);
        if (!next) {
            timers.clockChanged.wait(lock);
            continue;
        }
        const auto until = std::chrono::duration_cast<Monotonic::duration>(
            std::chrono::duration<double>(std::max(*next - timers.now, 0.0)));
        timers.clockChanged.wait_until(lock, timers.monotonicBase + until);
    }
}

// With the lock held: the clock thread learns of a new timer or clock,
// started with the first timer on the monotonic clock.
void ClockChanged(Timers& timers)
{
    if (!timers.testClock && !timers.clockThread && !timers.active.empty()) {
        timers.clockThread = true;
        std::thread(&RunClock, std::ref(timers)).detach();
    }
    timers.clockChanged.notify_all();
}

}  // namespace

const CFRunLoopMode kCFRunLoopCommonModes = platform::pasteboard::StringFor("kCFRunLoopCommonModes");

CFRunLoopRef CFRunLoopGetMain()
{
    return &gMainLoop;
}

CFAbsoluteTime CFAbsoluteTimeGetCurrent()
{
    Timers& timers = Shared();
    std::lock_guard<std::mutex> guard(timers.lock);
    return Now(timers);
}

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate, CFTimeInterval interval,
                                       CFOptionFlags, CFIndex, CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context)
{
    if (!callout) {
        return nullptr;
    }
    return new __CFRunLoopTimer(fireDate, interval, callout, context ? context->info : nullptr);
}

void CFRunLoopAddTimer(CFRunLoopRef loop, CFRunLoopTimerRef timer, CFRunLoopMode)
{
    if (loop != &gMainLoop || !timer) {
        return;
    }
    Timers& timers = Shared();
    std::lock_guard<std::mutex> guard(timers.lock);
    if (timer->added || !timer->valid) {
        return;
    }
    timer->added = true;
    CFRetain(timer);
    timers.active.insert(timer);
    if (MarkDue(timers).pending) {
        Post(timers);
    }
    ClockChanged(timers);
}

void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer)
{
    if (!timer) {
        return;
    }
    Timers& timers = Shared();
    std::unique_lock<std::mutex> lock(timers.lock);
    timer->valid = false;
    timer->pending = false;
    timers.calloutDone.wait(lock, [&] {
        return timer->running == std::thread::id() || timer->running == std::this_thread::get_id();
    });
    // From inside its own callout the timer leaves the loop once the callout ends.
    if (timer->running != std::thread::id() || timers.active.erase(timer) == 0) {
        return;
    }
    lock.unlock();
    CFRelease(timer);
}

bool CFRunLoopTimerIsValid(CFRunLoopTimerRef timer)
{
    Timers& timers = Shared();
    std::lock_guard<std::mutex> guard(timers.lock);
    return timer && timer->valid;
}

namespace platform {

void DestroyRunLoopTimer(CFRecord* record)
{
    delete static_cast<__CFRunLoopTimer*>(record);
}

}  // namespace platform

namespace platform::runloop {

void UseTestClock(bool on)
{
    Timers& timers = Shared();
    std::lock_guard<std::mutex> guard(timers.lock);
    if (on == timers.testClock) {
        return;
    }
    timers.now = Now(timers);
    timers.monotonicBase = Monotonic::now();
    timers.testClock = on;
    ClockChanged(timers);
}

void AdvanceClock(CFTimeInterval seconds)
{
    Timers& timers = Shared();
    std::lock_guard<std::mutex> guard(timers.lock);
    if (!timers.testClock) {
        return;
    }
    timers.now += seconds;
    if (MarkDue(timers).pending) {
        Post(timers);
    }
}

std::optional<CFTimeInterval> UntilNextFire()
{
    Timers& timers = Shared();
    std::lock_guard<std::mutex> guard(timers.lock);
    const CFAbsoluteTime now = Now(timers);
    std::optional<CFTimeInterval> next;
    for (const __CFRunLoopTimer* timer : timers.active) {
        if (timer->valid) {
            const CFTimeInterval until = std::max(timer->nextFire - now, 0.0);
            next = next ? std::min(*next, until) : until;
        }
    }
    return next;
}

int ActiveTimers()
{
    Timers& timers = Shared();
    std::lock_guard<std::mutex> guard(timers.lock);
    int count = 0;
    for (const __CFRunLoopTimer* timer : timers.active) {
        count += timer->valid ? 1 : 0;
    }
    return count;
}

}  // namespace platform::runloop
