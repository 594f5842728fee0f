#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ErrorID.h"
#include "Lockable.h"
#include "Singleton.h"
#include "SmartPtr.h"
#include "log/LogManipulators.h"
#include "threading/Semaphore.h"
#include "threading/ThreadObj.h"
#include "time/Time.h"

namespace hx {

// The process-wide timer thread: every period it calls the registered
// callbacks that are due, in the order of their ids, each under its owner's
// lock, which it only tries to take so that it never blocks behind the
// objects it drives.
// Between ticks the thread also runs events: callbacks that a thread
// prompted, or whose watched descriptor became readable, as soon as it is
// free; such a run is no tick and counts none. While no callback is due it
// sleeps through the ticks in between: they are counted all the same, so a
// timer's interval stays its number of ticks.
// Threads: the timer thread (for a timer driven by hand, the thread calling
// Tick or RunEvents) runs the callbacks and DumpProfile and alone changes
// mActive and the records in it; any thread calls SetTimer, KillTimer,
// Prompt, Hold, Resume, the descriptor watch and the accessors.
// mTimerLock guards mAdded, mKillRequests, mRequests, mWatched,
// mDesktopName, mEnding and the structure of mActive; the counters are
// atomic.
class LayerTimer : public threading::ThreadObj, public ISingleton<LayerTimer> {
public:
    enum QUEUE_POSITION : uint32_t { QUEUE_FIRST = 0, QUEUE_MIDDLE = 1, QUEUE_LAST = 2 };
    static constexpr unsigned INVALID_HANDLE = 0xFFFFFFFF;
    // now: start of the tick in microseconds (time::time_qs).
    using CallBack = void (*)(void* data, const uint64_t& now);

    // Where the timer's microseconds come from: the real thread reads
    // time::time_qs, tests a clock they step themselves.
    class TickSource {
    public:
        virtual ~TickSource() = default;
        virtual uint64_t Now() = 0;
    };

    explicit LayerTimer(unsigned ms);
    // A timer driven by hand: no thread of its own; the thread that calls Tick
    // is its timer thread. source must outlive the timer.
    LayerTimer(unsigned ms, TickSource& source);
    ~LayerTimer() override;

    static LayerTimer* CreateSingletonInstance() { return new LayerTimer(16); }

    // The tick in microseconds.
    uint32_t GetResolution() const { return mPeriod; }
    // The timer's clock in microseconds, on the scale of the callbacks' now.
    uint64_t Now() const { return mSource.Now(); }

    // Registers callback(data, now) every interval ticks under lock (the
    // default callback lock when null), from the next tick on. Refused with
    // INVALID_HANDLE once the timer's destructor has begun.
    unsigned SetTimer(QUEUE_POSITION position, unsigned order, CallBack callback, void* data, int interval,
                      const threading::Lockable* lock, const std::string& name);
    // Registers callback(data, now) as an event: it runs only when prompted
    // (or its descriptor is readable), with now the time of the run. Killed
    // as a timer is.
    unsigned SetEvent(QUEUE_POSITION position, unsigned order, CallBack callback, void* data,
                      const threading::Lockable* lock, const std::string& name);
    // The callback runs once more as soon as the timer thread is free, in
    // id order with the others prompted; a prompt that a tick meets first
    // runs there. Prompts before a run collapse into it. Any thread.
    void Prompt(unsigned id);
    // A held timer is not run at ticks, and the thread does not wake for it,
    // until Resume makes it due at the next tick. Prompts still run it. Any
    // thread, the callback itself too.
    void Hold(unsigned id);
    void Resume(unsigned id);
    // Prompts the event id whenever fd is readable; one event per
    // descriptor. The owner forgets the descriptor before it closes it;
    // forgetting it for an event that no longer watches it leaves the watch
    // of the event that does.
    void WatchDescriptor(int fd, unsigned id);
    void ForgetDescriptor(int fd, unsigned id);
    // The interval of a timer that fires every `microseconds`: whole ticks of
    // tickMicroseconds (at least one microsecond), at least 1 and at most
    // INT_MAX, so that a long period neither wraps nor fires every tick.
    static int IntervalTicks(uint64_t microseconds, uint32_t tickMicroseconds);
    // Stops a timer and sets id to INVALID_HANDLE; lock is the one it was
    // registered with. On another thread it returns once the callback is not
    // running and will not run again; inside a callback it returns at once
    // and the timer goes at the start of the next tick.
    ErrorID KillTimer(unsigned& id, const threading::Lockable* lock);
    // Stops a timer and sets id to INVALID_HANDLE without waiting for a
    // callback that is running, which may still end its run: for an owner
    // that outlives the callback and may hold a lock that callbacks take.
    void DropTimer(unsigned& id);

    // A fresh id: position in bits 31-30, the order (complemented for
    // QUEUE_LAST, so that higher orders run first there) in bits 29-18, a
    // process-wide counter in bits 17-0.
    static unsigned GetNextIterator(QUEUE_POSITION position, unsigned order);

    // The profile callback: logs how much time each timer's callbacks took
    // since the last profile and starts counting afresh.
    static void DumpProfile(void* timer, const uint64_t& now);

    bool WithinStartSessionAndDesktop() const;
    bool WithinConsoleSessionAndDesktop() const;
    // The name of the desktop the timer thread works on.
    std::string GetDesktopName() const;

    // True on the thread of a timer that has one of its own, the thread
    // that runs the callbacks.
    bool RunsOnTimerThread() const { return !mManual && IsTimerThread(); }
    // True inside one of this timer's callbacks (the socket passes run
    // there): on the one thread that drives every connection, which must
    // not wait for anything that may take long.
    bool InCallback() const { return IsTimerThread() && mRunningId.load() != INVALID_HANDLE; }

    // One tick of a timer driven by hand; false (and nothing done) for a timer
    // with a thread of its own. A tick also runs the events that are due.
    bool Tick();
    // The events that are due of a timer driven by hand, without a tick;
    // false for a timer with a thread of its own.
    bool RunEvents();
    // The ticks from the next one on at which no timer is due, which the
    // thread sleeps through; 0 when the next tick has work.
    uint32_t IdleTicks();

    friend std::ostream& operator<<(std::ostream& os, const LayerTimer& timer);

protected:
    int OnBeginThread() override;

private:
    struct CallBackInfo {
        CallBack callback;
        void* data;
        int32_t interval;  // 0: an event
        int32_t countdown;
        bool pending;
        const threading::Lockable* lock;
        uint32_t id;
        time::StopWatchCounter statistics;
        std::string name;
        bool prompted = false;
        bool held = false;
    };
    enum class Request { Prompt, Hold, Resume };

    LayerTimer(unsigned ms, TickSource& source, bool manual);

    unsigned Register(QUEUE_POSITION position, unsigned order, CallBack callback, void* data, int interval,
                      const threading::Lockable* lock, const std::string& name);
    void AddRequest(unsigned id, Request request);
    // skipped: the ticks slept through since the last one.
    void RunTick(uint32_t skipped);
    void CheckDesktop();
    void CountDeviation(uint32_t skipped);
    void ProcessPendingCallbacks();
    void SkipTicks(uint32_t skipped);
    void RunCallbacks();
    // Prompts the events whose descriptors are readable, waiting up to
    // timeoutQs for one (or the wake descriptor) when it is not 0.
    void PollDescriptors(uint64_t timeoutQs);
    // The prompted callbacks whose locks are free; true when one stays
    // prompted behind its lock.
    bool RunPrompted();
    bool HasWork();
    // Waits on the timer thread until deadlineQs, running events meanwhile,
    // or until the deadline moves; false when asked to finish.
    bool WaitForTick(uint64_t firstQs, uint32_t& skipped);
    void Wake();
    bool TryCallback(CallBackInfo& info, uint64_t now);
    void ReadDesktopName();
    bool IsTimerThread() const { return mTickThread.load() == std::this_thread::get_id(); }
    bool IdInUse(uint32_t id) const;

    std::map<uint32_t, CallBackInfo> mActive;  // by id, ascending
    std::vector<CallBackInfo> mAdded;          // registration order
    std::vector<std::pair<uint32_t, Request>> mRequests;
    std::map<int, uint32_t> mWatched;  // descriptor to event
    // Set under mTimerLock whenever mAdded, mKillRequests or mRequests gain
    // an entry; cleared by the timer thread as it takes them.
    std::atomic<bool> mChanged{false};
    // The timer thread's wake-up: an eventfd, written once until the thread
    // has seen it.
    int mWakeFd = -1;
    std::atomic<bool> mWakePending{false};
    // Several threads may kill one timer: each waits for its own confirmation.
    std::multimap<uint32_t, smart_ptr::Ptr<threading::Semaphore>> mKillRequests;
    const uint32_t mPeriod;
    threading::Lockable mTimerLock;
    threading::Lockable mDefaultCallbackLock;
    TickSource& mSource;
    const bool mManual;
    uint64_t mLastTick;
    std::atomic<uint32_t> mTicks{1};
    std::atomic<uint32_t> mTotalDeviation{0};
    std::atomic<uint32_t> mMaximumDeviation{0};
    std::atomic<uint32_t> mActiveCount{0};
    std::string mDesktopName;
    std::atomic<bool> mDesktopFlag{true};
    bool mEnding = false;  // the destructor has begun
    unsigned mProfileTimerId = INVALID_HANDLE;
    uint64_t mNow;
    // The timer whose callback is about to run or running; set under
    // mTimerLock together with the kill lookup, so a killer that finds
    // another id knows the callback will not start.
    std::atomic<uint32_t> mRunningId{INVALID_HANDLE};
    std::atomic<std::thread::id> mTickThread;
};

}  // namespace hx
