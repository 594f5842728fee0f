#include "RunLoopTimer.h"

#include <algorithm>
#include <array>
#include <condition_variable>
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

namespace {

constexpr uint32_t kTimerClass = platform::FourCharCode("rlTm");
constexpr uint32_t kFireKind = 1;

struct Timers {
    std::mutex lock;
    std::condition_variable calloutDone;
    CFAbsoluteTime now = 0.0;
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

// The timers due now that have no fire posted get one; then one event goes
// to the main queue, whose handler runs every pending fire.
bool MarkDue(Timers& timers)
{
    bool any = false;
    for (__CFRunLoopTimer* timer : timers.active) {
        if (!timer->valid || timer->nextFire > timers.now) {
            any = any || timer->pending;
            continue;
        }
        timer->pending = true;
        any = true;
        if (timer->interval > 0) {
            while (timer->nextFire <= timers.now) {
                timer->nextFire += timer->interval;
            }
        } else {
            timer->nextFire = timers.now;
        }
    }
    return any;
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

void Post(Timers& timers)
{
    if (!timers.handlerInstalled) {
        static constexpr std::array<platform::EventTypeSpec, 1> kTypes{{{kTimerClass, kFireKind}}};
        platform::EventQueue::Main().InstallEventHandler(&Fire, kTypes, nullptr);
        timers.handlerInstalled = true;
    }
    platform::EventQueue::Main().PostEventToQueue({kTimerClass, kFireKind});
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
    return timers.now;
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
    if (MarkDue(timers)) {
        Post(timers);
    }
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

void AdvanceClock(CFTimeInterval seconds)
{
    Timers& timers = Shared();
    std::lock_guard<std::mutex> guard(timers.lock);
    timers.now += seconds;
    if (MarkDue(timers)) {
        Post(timers);
    }
}

std::optional<CFTimeInterval> UntilNextFire()
{
    Timers& timers = Shared();
    std::lock_guard<std::mutex> guard(timers.lock);
    std::optional<CFTimeInterval> next;
    for (const __CFRunLoopTimer* timer : timers.active) {
        if (timer->valid) {
            const CFTimeInterval until = std::max(timer->nextFire - timers.now, 0.0);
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
