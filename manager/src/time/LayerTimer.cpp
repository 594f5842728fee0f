#include "time/LayerTimer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <utility>

#include "FullLog.h"
#include "TextHelpers.h"
#include "time/TickPacer.h"
#include "unix/BasicService.h"
#include "unix/UserDesktop.h"

namespace hx {

namespace {

constexpr uint32_t kProfileQs = 20'000'000;
// Log readers know the profile by this position.
constexpr int kProfileLine = 427;
// A killer that got no confirmation looks again after this long.
constexpr uint32_t kKillWaitMs = 500;
// A prompted callback whose lock was busy is tried again after this long.
constexpr uint64_t kRetryQs = 1000;
// The most ticks one sleep covers, far more than any timer's interval.
constexpr uint32_t kMaxIdleTicks = 1u << 30;

class MonotonicTicks : public LayerTimer::TickSource {
public:
    uint64_t Now() override { return time::time_qs(); }
};

MonotonicTicks& RealTicks()
{
    // Never destroyed: the process's timer is not released when a program
    // leaves main without ReleaseManager, and its thread ticks on while the
    // static destructors run.
    static MonotonicTicks& ticks = *new MonotonicTicks;
    return ticks;
}

bool SelectInputDesktop()
{
    return UserDesktop::SelectInputDesktop();
}
std::string CurrentDesktopName()
{
    std::string name;
    return UserDesktop::GetCurrentDesktopName(name);
}

uint32_t PeriodQs(unsigned ms)
{
    return ms <= 4 ? 4000 : static_cast<uint32_t>(std::min<uint64_t>(uint64_t{ms} * 1000, 0x7FFFFFFF));
}

}  // namespace

LayerTimer::LayerTimer(unsigned ms) : LayerTimer(ms, RealTicks(), false) {}

LayerTimer::LayerTimer(unsigned ms, TickSource& source) : LayerTimer(ms, source, true) {}

LayerTimer::LayerTimer(unsigned ms, TickSource& source, bool manual)
    : mPeriod(PeriodQs(ms)), mSource(source), mManual(manual), mLastTick(source.Now()), mNow(source.Now())
{
    if (!mManual) {
        mWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (mWakeFd < 0) {
            // Without it the thread still ticks; events wait for the next tick.
            FullLog(LogError) << HX_LOG_POS << "no wake-up descriptor for the layer timer: " << errno;
        }
    }
    if (mManual) {
        mTickThread = std::this_thread::get_id();
    }
    mProfileTimerId = SetTimer(QUEUE_MIDDLE, 0, &DumpProfile, this, static_cast<int>(kProfileQs / mPeriod),
                               &mTimerLock,
                               MakeMSVCLikeFuncAndLine("hx::LayerTimer::LayerTimer(ACE_UINT32)", 60));
    ReadDesktopName();
    RegisterSingleton();
}

LayerTimer::~LayerTimer()
{
    {
        // The singleton stays published while it ends: a timer set from now
        // on would start the thread again on an object that goes.
        threading::BasicLock<> guard(mTimerLock);
        mEnding = true;
    }
    if (mManual) {
        // Nobody may tick a timer that is being destroyed.
        mTickThread = std::this_thread::get_id();
    }
    KillTimer(mProfileTimerId, &mTimerLock);
    if (!mManual && (GetState() == THREAD_STARTED || GetState() == THREAD_RUNNING)) {
        // The request is seen by the thread's wait, which the wake ends.
        mFinishEvent.Signal();
        Wake();
        FinishThread(0);
    }
    ProcessPendingCallbacks();
    if (mWakeFd >= 0) {
        ::close(mWakeFd);
    }
}

unsigned LayerTimer::SetTimer(QUEUE_POSITION position, unsigned order, CallBack callback, void* data, int interval,
                              const threading::Lockable* lock, const std::string& name)
{
    // A timer runs at least every tick; an interval below 1 has no meaning.
    return Register(position, order, callback, data, std::max(interval, 1), lock, name);
}

unsigned LayerTimer::SetEvent(QUEUE_POSITION position, unsigned order, CallBack callback, void* data,
                              const threading::Lockable* lock, const std::string& name)
{
    return Register(position, order, callback, data, 0, lock, name);
}

unsigned LayerTimer::Register(QUEUE_POSITION position, unsigned order, CallBack callback, void* data, int interval,
                              const threading::Lockable* lock, const std::string& name)
{
    threading::BasicLock<> guard(mTimerLock);
    if (mEnding) {
        FullLog(LogError) << HX_LOG_POS << "timer \"" << name << "\" refused: the layer timer ends";
        return INVALID_HANDLE;
    }
    uint32_t id = GetNextIterator(position, order);
    // After the counter wraps an id may still belong to a long-lived timer.
    while (IdInUse(id)) {
        id = GetNextIterator(position, order);
    }
    mAdded.push_back(CallBackInfo{callback, data, interval, 0, false, lock ? lock : &mDefaultCallbackLock, id,
                                  time::StopWatchCounter{}, name.empty() ? std::string("undefined") : name});
    mChanged = true;
    if (!mManual && GetState() != THREAD_STARTED && GetState() != THREAD_RUNNING) {
        Start();
        IncreasePriority(1);
    }
    // A thread asleep for several ticks plans anew with the new timer.
    Wake();
    return id;
}

void LayerTimer::Prompt(unsigned id)
{
    AddRequest(id, Request::Prompt);
    Wake();
}

void LayerTimer::Hold(unsigned id)
{
    AddRequest(id, Request::Hold);
}

void LayerTimer::Resume(unsigned id)
{
    AddRequest(id, Request::Resume);
    Wake();
}

void LayerTimer::AddRequest(unsigned id, Request request)
{
    if (id == INVALID_HANDLE) {
        return;
    }
    threading::BasicLock<> guard(mTimerLock);
    mRequests.emplace_back(id, request);
    mChanged = true;
}

void LayerTimer::WatchDescriptor(int fd, unsigned id)
{
    {
        threading::BasicLock<> guard(mTimerLock);
        mWatched[fd] = id;
    }
    Wake();
}

void LayerTimer::ForgetDescriptor(int fd, unsigned id)
{
    {
        threading::BasicLock<> guard(mTimerLock);
        // A newer event of the owner may watch the descriptor by now.
        const auto watched = mWatched.find(fd);
        if (watched != mWatched.end() && watched->second == id) {
            mWatched.erase(watched);
        }
    }
    Wake();
}

void LayerTimer::Wake()
{
    if (mWakeFd < 0 || IsTimerThread() || mWakePending.exchange(true)) {
        return;
    }
    const uint64_t one = 1;
    while (::write(mWakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

bool LayerTimer::IdInUse(uint32_t id) const
{
    if (mActive.count(id) != 0) {
        return true;
    }
    return std::any_of(mAdded.begin(), mAdded.end(), [id](const CallBackInfo& info) { return info.id == id; });
}

ErrorID LayerTimer::KillTimer(unsigned& id, const threading::Lockable* lock)
{
    if (id == INVALID_HANDLE) {
        return sl_GeneralException;
    }
    const uint32_t killed = id;
    id = INVALID_HANDLE;
    if (IsTimerThread()) {
        // No callback can be running elsewhere, and waiting here would stall
        // every timer.
        threading::BasicLock<> guard(mTimerLock);
        mKillRequests.emplace(killed, nullptr);
        mChanged = true;
        return NoError;
    }
    smart_ptr::Ptr<threading::Semaphore> confirmation(new threading::Semaphore());
    {
        // Waits for a callback running under this lock to return.
        threading::BasicLock<> callbackGuard(lock ? lock : &mDefaultCallbackLock);
        threading::BasicLock<> guard(mTimerLock);
        mKillRequests.emplace(killed, confirmation);
        mChanged = true;
    }
    Wake();
    // The request stops every later start; the confirmation comes with the
    // next tick. Without one (an id that is not active, or a timer thread
    // that does not tick) the callback must at least not be running now.
    bool confirmed = confirmation->Wait(kKillWaitMs, true);
    while (!confirmed && mRunningId.load() == killed) {
        confirmed = confirmation->Wait(kKillWaitMs, true);
    }
    return NoError;
}

void LayerTimer::DropTimer(unsigned& id)
{
    if (id == INVALID_HANDLE) {
        return;
    }
    threading::BasicLock<> guard(mTimerLock);
    mKillRequests.emplace(std::exchange(id, INVALID_HANDLE), nullptr);
    mChanged = true;
}

unsigned LayerTimer::GetNextIterator(QUEUE_POSITION position, unsigned order)
{
    static std::atomic<uint32_t> counter{0};
    uint32_t count = (counter.fetch_add(1) + 1) & 0x3FFFF;
    uint32_t field = (position == QUEUE_LAST ? 0xFFF - order : order) & 0xFFF;
    return (static_cast<uint32_t>(position) << 30) | (field << 18) | count;
}

bool LayerTimer::Tick()
{
    if (!mManual) {
        return false;
    }
    mTickThread = std::this_thread::get_id();
    RunTick(0);
    return true;
}

bool LayerTimer::RunEvents()
{
    if (!mManual) {
        return false;
    }
    mTickThread = std::this_thread::get_id();
    ProcessPendingCallbacks();
    PollDescriptors(0);
    RunPrompted();
    return true;
}

int LayerTimer::OnBeginThread()
{
    uint64_t start = mSource.Now();
    mTickThread = std::this_thread::get_id();
    SelectInputDesktop();
    ReadDesktopName();
    TickPacer pacer(mPeriod);
    uint32_t skipped = 0;
    do {
        RunTick(skipped);
        // The pacer keeps the period of the ticks that were not slept through.
        const uint64_t now = mSource.Now();
        const uint32_t waitMs = pacer.NextWait(start + uint64_t{skipped} * mPeriod, now);
        start = now;
        skipped = 0;
        if (!WaitForTick(now + uint64_t{waitMs} * 1000, skipped)) {
            break;
        }
    } while (!FinishAsked());
    mTickThread = std::thread::id();
    return 0;
}

bool LayerTimer::WaitForTick(uint64_t firstQs, uint32_t& skipped)
{
    // Tick boundaries lie a period apart from firstQs; those before the next
    // due one pass without a tick and are counted as they pass.
    uint64_t boundary = firstQs;
    for (;;) {
        if (FinishAsked()) {
            return false;
        }
        if (mChanged.load()) {
            ProcessPendingCallbacks();
        }
        const bool blocked = RunPrompted();
        if (mChanged.load()) {
            // The callbacks prompted others; those of other threads come
            // with a wake.
            continue;
        }
        uint32_t idle = IdleTicks();
        const uint64_t now = mSource.Now();
        if (now >= boundary && idle > 0) {
            const uint32_t passed =
                static_cast<uint32_t>(std::min<uint64_t>((now - boundary) / mPeriod + 1, kMaxIdleTicks));
            const uint32_t counted = std::min(idle, passed);
            SkipTicks(counted);
            skipped += counted;
            boundary += uint64_t{counted} * mPeriod;
            idle -= counted;
        }
        if (idle == 0 && now >= boundary) {
            return true;
        }
        uint64_t timeout = boundary + uint64_t{idle} * mPeriod - now;
        if (blocked) {
            timeout = std::min(timeout, kRetryQs);
        }
        PollDescriptors(timeout);
    }
}

void LayerTimer::RunTick(uint32_t skipped)
{
    CheckDesktop();
    mNow = mSource.Now();
    CountDeviation(skipped);
    ProcessPendingCallbacks();
    PollDescriptors(0);
    RunCallbacks();
}

void LayerTimer::CheckDesktop()
{
    bool selected = GetDesktopName() == CurrentDesktopName();
    bool flag = selected || (!SelectInputDesktop() && GetDesktopName() == CurrentDesktopName());
    mDesktopFlag = flag;
    if (selected != flag) {
        ReadDesktopName();
    }
}

void LayerTimer::CountDeviation(uint32_t skipped)
{
    if (mLastTick != 0) {
        uint64_t expected = mLastTick + (uint64_t{skipped} + 1) * mPeriod;
        uint32_t deviation = static_cast<uint32_t>(mNow > expected ? mNow - expected : expected - mNow);
        mTotalDeviation += deviation;
        ++mTicks;
        if (deviation > mMaximumDeviation.load()) {
            mMaximumDeviation = deviation;
        }
    }
    mLastTick = mNow;
}

void LayerTimer::ProcessPendingCallbacks()
{
    threading::BasicLock<> guard(mTimerLock);
    mChanged = false;
    for (CallBackInfo& info : mAdded) {
        // Spreads timers of equal interval over different ticks.
        info.countdown =
            info.interval > 0 ? static_cast<int32_t>(mTicks.load() % static_cast<uint32_t>(info.interval)) : 0;
        if (mActive.emplace(info.id, std::move(info)).second) {
            ++mActiveCount;
        }
    }
    mAdded.clear();
    for (auto request = mKillRequests.begin(); request != mKillRequests.end();) {
        const auto last = mKillRequests.upper_bound(request->first);
        auto it = mActive.find(request->first);
        if (it != mActive.end()) {
            // Every thread that asked for this timer's end is told.
            for (auto killer = request; killer != last; ++killer) {
                if (killer->second) {
                    killer->second->Release(threading::EVENT_TIMER_KILLED);
                }
            }
            mActive.erase(it);
            --mActiveCount;
        }
        request = last;
    }
    mKillRequests.clear();
    for (const auto& [id, request] : mRequests) {
        auto it = mActive.find(id);
        if (it == mActive.end()) {
            continue;
        }
        CallBackInfo& info = it->second;
        switch (request) {
        case Request::Prompt:
            info.prompted = true;
            break;
        case Request::Hold:
            info.held = true;
            break;
        case Request::Resume:
            if (info.held) {
                info.held = false;
                info.countdown = 0;
            }
            break;
        }
    }
    mRequests.clear();
}

void LayerTimer::SkipTicks(uint32_t skipped)
{
    if (skipped == 0) {
        return;
    }
    mTicks += skipped;
    for (auto& [id, info] : mActive) {
        if (info.interval > 0 && !info.held) {
            info.countdown -= static_cast<int32_t>(std::min<uint32_t>(skipped, static_cast<uint32_t>(info.countdown)));
        }
    }
}

uint32_t LayerTimer::IdleTicks()
{
    if (mChanged.load()) {
        ProcessPendingCallbacks();
    }
    uint32_t idle = kMaxIdleTicks;
    for (const auto& [id, info] : mActive) {
        if (info.interval == 0 || info.held) {
            continue;
        }
        if (info.pending) {
            return 0;
        }
        idle = std::min(idle, static_cast<uint32_t>(std::max(info.countdown, 0)));
    }
    return idle;
}

void LayerTimer::RunCallbacks()
{
    for (auto& [id, info] : mActive) {
        if (info.interval == 0 || info.held) {
            if (info.prompted && TryCallback(info, mNow)) {
                info.prompted = false;
            }
            continue;
        }
        if ((info.countdown == 0 || info.pending || info.prompted) && TryCallback(info, mNow)) {
            info.prompted = false;
        }
        if (info.countdown == 0) {
            info.countdown = info.interval;
        }
        --info.countdown;
    }
}

bool LayerTimer::RunPrompted()
{
    bool blocked = false;
    for (auto& [id, info] : mActive) {
        if (!info.prompted) {
            continue;
        }
        if (TryCallback(info, mSource.Now())) {
            info.prompted = false;
        } else {
            blocked = true;
        }
    }
    return blocked;
}

void LayerTimer::PollDescriptors(uint64_t timeoutQs)
{
    std::vector<pollfd> fds;
    std::vector<uint32_t> ids;
    if (timeoutQs != 0 && mWakeFd >= 0) {
        fds.push_back(pollfd{mWakeFd, POLLIN, 0});
        ids.push_back(INVALID_HANDLE);
    }
    {
        threading::BasicLock<> guard(mTimerLock);
        for (const auto& [fd, id] : mWatched) {
            const auto it = mActive.find(id);
            // An event already prompted runs anyway; its readable descriptor
            // must not end every wait while its lock is busy.
            if (it == mActive.end() || !it->second.prompted) {
                fds.push_back(pollfd{fd, POLLIN, 0});
                ids.push_back(id);
            }
        }
    }
    if (fds.empty()) {
        return;
    }
    const timespec wait{static_cast<time_t>(timeoutQs / 1000000), static_cast<long>(timeoutQs % 1000000) * 1000};
    int ready = 0;
    do {
        ready = ::ppoll(fds.data(), fds.size(), &wait, nullptr);
    } while (ready < 0 && errno == EINTR && timeoutQs == 0);
    for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        --ready;
        if (ids[i] == INVALID_HANDLE) {
            // Cleared after the count is read: cleared before, a wake written
            // in between would be read with ours and leave the flag set on an
            // empty descriptor, so that no later wake writes. A wake skipped
            // meanwhile posted its change first, which the loop takes next.
            uint64_t count = 0;
            while (::read(mWakeFd, &count, sizeof(count)) < 0 && errno == EINTR) {
            }
            mWakePending = false;
            continue;
        }
        const auto it = mActive.find(ids[i]);
        if (it != mActive.end()) {
            it->second.prompted = true;
        }
    }
}

bool LayerTimer::TryCallback(CallBackInfo& info, uint64_t now)
{
    {
        threading::BasicLock<> guard(mTimerLock);
        if (mKillRequests.count(info.id) != 0) {
            return true;
        }
        mRunningId = info.id;
    }
    if (!info.lock->try_acquire_write()) {
        info.pending = info.interval > 0;
        mRunningId = INVALID_HANDLE;
        return false;
    }
    // Timed on the timer's own clock, so a timer driven by hand reports
    // exactly what its clock says.
    const uint64_t start = mSource.Now();
    info.callback(info.data, now);
    info.statistics.Add(mSource.Now() - start);
    info.pending = false;
    info.lock->release();
    mRunningId = INVALID_HANDLE;
    return true;
}

void LayerTimer::DumpProfile(void* timer, const uint64_t& /*now*/)
{
    auto* self = static_cast<LayerTimer*>(timer);
    threading::BasicLock<> guard(self->mTimerLock);
    uint64_t sum = 0;
    std::map<uint64_t, CallBackInfo*> byTotal;  // equal totals: the lowest id
    for (auto& [id, info] : self->mActive) {
        sum += info.statistics.total;
        byTotal.emplace(info.statistics.total, &info);
    }
    const uint64_t percentDivisor = sum / 100;
    FullLog log(LogProfile);
    log << LogPosition{__FILE__, kProfileLine} << "LayerTimer used " << static_cast<double>(sum) / 200000.0
        << " percent of the available time of a single processor, in detail:" << std::endl
        << inct;
    for (auto it = byTotal.rbegin(); it != byTotal.rend(); ++it) {
        const time::StopWatchCounter& s = it->second->statistics;
        double relative = percentDivisor ? static_cast<double>(s.total) / static_cast<double>(percentDivisor) : 0.0;
        log << tab << relative << " percent relative usage by \"" << it->second->name << "\"" << std::endl
            << inct << tab << "frequency: " << s.runs << ", max. spent time: " << static_cast<uint32_t>(s.maximum)
            << "qs, min. spent time: " << static_cast<uint32_t>(s.minimum) << "qs" << dect << std::endl;
    }
    log << dect;
    // Also the timers a tie kept off the list: their figures would otherwise
    // run into the next profile.
    for (auto& [id, info] : self->mActive) {
        info.statistics = time::StopWatchCounter{};
    }
}

bool LayerTimer::WithinStartSessionAndDesktop() const
{
    const int start = basic_service::GetStartSession();
    return (basic_service::IsRunningAsRemoteSession(start) || basic_service::GetCurrentInputSession() == start) &&
           mDesktopFlag.load();
}

bool LayerTimer::WithinConsoleSessionAndDesktop() const
{
    return basic_service::GetCurrentInputSession() == basic_service::GetStartSession() && mDesktopFlag.load();
}

std::string LayerTimer::GetDesktopName() const
{
    threading::BasicLock<> guard(mTimerLock);
    return mDesktopName;
}

void LayerTimer::ReadDesktopName()
{
    std::string name = CurrentDesktopName();
    threading::BasicLock<> guard(mTimerLock);
    mDesktopName = name;
}

int LayerTimer::IntervalTicks(uint64_t microseconds, uint32_t tickMicroseconds)
{
    const uint64_t ticks = microseconds / std::max<uint32_t>(tickMicroseconds, 1);
    return static_cast<int>(std::clamp<uint64_t>(ticks, 1, std::numeric_limits<int>::max()));
}

std::ostream& operator<<(std::ostream& os, const LayerTimer& timer)
{
    return os << "layer timer rised " << timer.mTicks.load() << " events, herby a average variation of: "
              << timer.mTotalDeviation.load() / std::max(timer.mTicks.load(), 1u) << "qs, max. variation: "
              << timer.mMaximumDeviation.load() << "qs, currently " << timer.mActiveCount.load()
              << " active timer(s).";
}

}  // namespace hx
