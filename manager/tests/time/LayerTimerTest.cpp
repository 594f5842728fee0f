#include "time/LayerTimer.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FullLog.h"
#include "Lockable.h"
#include "system/Sessions.h"
#include "TextPattern.h"
#include "ThreadTestSupport.h"
#include "threading/Wait.h"

namespace {

using namespace std::chrono_literals;
using hx::LayerTimer;

class ManualClock : public LayerTimer::TickSource {
public:
    uint64_t Now() override { return mNow.load(); }
    void Advance(uint64_t qs) { mNow += qs; }

private:
    std::atomic<uint64_t> mNow{1'000'000};
};

// Log entries of one level, from any thread.
class LogCapture {
public:
    explicit LogCapture(int level)
    {
        std::lock_guard<std::mutex> guard(Lock());
        Level() = level;
        Entries().clear();
        mPrevious = hx::SetLogSink(&Capture);
    }
    ~LogCapture() { hx::SetLogSink(mPrevious); }
    std::vector<std::string> Get() const
    {
        std::lock_guard<std::mutex> guard(Lock());
        return Entries();
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static int& Level()
    {
        static int level = 0;
        return level;
    }
    static std::vector<std::string>& Entries()
    {
        static std::vector<std::string> entries;
        return entries;
    }
    static void Capture(int level, const std::string& message)
    {
        std::lock_guard<std::mutex> guard(Lock());
        if (level == Level()) {
            Entries().push_back(message);
        }
    }
    hx::LogSink mPrevious;
};

// A manually ticked 16 ms timer whose clock moves one period per tick.
class LayerTimerTest : public ::testing::Test {
protected:
    void Step(int ticks = 1)
    {
        for (int i = 0; i < ticks; ++i) {
            mClock.Advance(mTimer.GetResolution());
            ASSERT_TRUE(mTimer.Tick());
            ++mTickIndex;
        }
    }

    ManualClock mClock;
    LayerTimer mTimer{16, mClock};
    int mTickIndex = 0;  // ticks stepped so far
};

// Records the tick index of each call.
struct Calls {
    explicit Calls(const int* index) : tickIndex(index) {}
    const int* tickIndex;
    std::vector<int> ticks;
    static void Record(void* data, const uint64_t&)
    {
        auto* calls = static_cast<Calls*>(data);
        calls->ticks.push_back(*calls->tickIndex);
    }
};

TEST(LayerTimerIdTest, PositionAndOrderFormTheHighBits)
{
    struct Case {
        LayerTimer::QUEUE_POSITION position;
        unsigned order;
        uint32_t high;
    };
    const Case cases[] = {
        {LayerTimer::QUEUE_MIDDLE, 0, 1u << 30},
        {LayerTimer::QUEUE_FIRST, 100, 100u << 18},
        {LayerTimer::QUEUE_LAST, 1000, (2u << 30) | (3095u << 18)},
        {LayerTimer::QUEUE_LAST, 1004, (2u << 30) | (3091u << 18)},
        {LayerTimer::QUEUE_LAST, 0, (2u << 30) | (0xFFFu << 18)},
        {LayerTimer::QUEUE_MIDDLE, 0x1005, (1u << 30) | (5u << 18)},
    };
    uint32_t previous = LayerTimer::GetNextIterator(LayerTimer::QUEUE_FIRST, 0) & 0x3FFFF;
    for (const Case& c : cases) {
        uint32_t id = LayerTimer::GetNextIterator(c.position, c.order);
        EXPECT_EQ(id & ~0x3FFFFu, c.high) << c.position << "/" << c.order;
        // The counter goes up by one per id, process-wide.
        EXPECT_EQ(id & 0x3FFFF, (previous + 1) & 0x3FFFF);
        previous = id & 0x3FFFF;
    }
}

TEST_F(LayerTimerTest, PositionThenOrderDecideTheCallOrderWithinATick)
{
    std::vector<std::string> order;
    struct Named {
        std::vector<std::string>* order;
        std::string name;
        static void Record(void* data, const uint64_t&)
        {
            auto* named = static_cast<Named*>(data);
            named->order->push_back(named->name);
        }
    };
    Named last0{&order, "last 0"};
    Named last1000{&order, "last 1000"};
    Named middle50{&order, "middle 50"};
    Named last1004{&order, "last 1004"};
    Named first100{&order, "first 100"};
    for (auto [position, orderValue, named] :
         {std::tuple{LayerTimer::QUEUE_LAST, 0u, &last0}, std::tuple{LayerTimer::QUEUE_LAST, 1000u, &last1000},
          std::tuple{LayerTimer::QUEUE_MIDDLE, 50u, &middle50}, std::tuple{LayerTimer::QUEUE_LAST, 1004u, &last1004},
          std::tuple{LayerTimer::QUEUE_FIRST, 100u, &first100}}) {
        mTimer.SetTimer(position, orderValue, &Named::Record, named, 1, nullptr, named->name);
    }
    Step();
    EXPECT_EQ(order, (std::vector<std::string>{"first 100", "middle 50", "last 1004", "last 1000", "last 0"}));
}

TEST_F(LayerTimerTest, CountdownOnActivationSpreadsTimersOverTicks)
{
    // The counted ticks start at 1 and grow by one per tick, so the ninth
    // tick activates at a count of 10.
    Step(8);
    Calls every4(&mTickIndex);
    Calls every5(&mTickIndex);
    mTimer.SetTimer(LayerTimer::QUEUE_MIDDLE, 0, &Calls::Record, &every4, 4, nullptr, "every 4");
    mTimer.SetTimer(LayerTimer::QUEUE_MIDDLE, 0, &Calls::Record, &every5, 5, nullptr, "every 5");
    Step(12);
    // 10 % 4 = 2: two ticks after activation; 10 % 5 = 0: at once.
    EXPECT_EQ(every4.ticks, (std::vector<int>{10, 14, 18}));
    EXPECT_EQ(every5.ticks, (std::vector<int>{8, 13, 18}));
}

TEST_F(LayerTimerTest, IntervalBelowOneRunsEveryTick)
{
    Calls calls(&mTickIndex);
    mTimer.SetTimer(LayerTimer::QUEUE_MIDDLE, 0, &Calls::Record, &calls, 0, nullptr, "zero");
    Step(3);
    EXPECT_EQ(calls.ticks, (std::vector<int>{0, 1, 2}));
}

// Holds a lock on a thread of its own until told to let go.
class LockHolder {
public:
    explicit LockHolder(const hx::threading::Lockable& lock)
        : mThread([this, &lock] {
              lock.acquire_write();
              mHeld = true;
              hx::test::WaitUntil([this] { return mRelease.load(); });
              lock.release();
          })
    {
        hx::test::WaitUntil([this] { return mHeld.load(); });
    }
    ~LockHolder() { Release(); }
    void Release()
    {
        mRelease = true;
        if (mThread.joinable()) {
            mThread.join();
        }
    }

private:
    std::atomic<bool> mHeld{false};
    std::atomic<bool> mRelease{false};
    std::thread mThread;
};

TEST_F(LayerTimerTest, EventRunsOnlyWhenPromptedAndPromptsCollapse)
{
    Calls calls(&mTickIndex);
    const unsigned id = mTimer.SetEvent(LayerTimer::QUEUE_MIDDLE, 0, &Calls::Record, &calls, nullptr, "event");
    Step(3);
    // Events take no part in the ticks' schedule.
    EXPECT_GT(mTimer.IdleTicks(), 1000u);
    EXPECT_TRUE(calls.ticks.empty());
    mTimer.Prompt(id);
    mTimer.Prompt(id);
    ASSERT_TRUE(mTimer.RunEvents());
    ASSERT_TRUE(mTimer.RunEvents());
    EXPECT_EQ(calls.ticks, (std::vector<int>{3}));
    // A prompt that a tick meets first runs there, once.
    mTimer.Prompt(id);
    Step();
    mTimer.RunEvents();
    EXPECT_EQ(calls.ticks, (std::vector<int>{3, 3}));
}

TEST_F(LayerTimerTest, PromptedTimerRunsBetweenTicksAndKeepsItsSchedule)
{
    Calls calls(&mTickIndex);
    // Activated at a count of 2: due at the third tick, then every third.
    const unsigned id = mTimer.SetTimer(LayerTimer::QUEUE_MIDDLE, 0, &Calls::Record, &calls, 3, nullptr, "every 3");
    Step();
    std::ostringstream before;
    before << mTimer;
    mTimer.Prompt(id);
    mTimer.RunEvents();
    std::ostringstream after;
    after << mTimer;
    // An event pass counts no tick.
    EXPECT_EQ(before.str(), after.str());
    Step(6);
    EXPECT_EQ(calls.ticks, (std::vector<int>{1, 2, 5}));
}

TEST_F(LayerTimerTest, PromptBehindABusyLockRunsOnceTheLockIsFree)
{
    hx::threading::Lockable lock;
    Calls calls(&mTickIndex);
    const unsigned id = mTimer.SetEvent(LayerTimer::QUEUE_MIDDLE, 0, &Calls::Record, &calls, &lock, "locked event");
    mTimer.Prompt(id);
    {
        LockHolder holder(lock);
        mTimer.RunEvents();
        Step();
        EXPECT_TRUE(calls.ticks.empty());
    }
    mTimer.RunEvents();
    mTimer.RunEvents();
    EXPECT_EQ(calls.ticks, (std::vector<int>{1}));
}

TEST_F(LayerTimerTest, IdleTicksSpanTheTicksAtWhichNoTimerIsDue)
{
    // The profile timer runs at the third tick and then after 1250.
    Step(3);
    Calls every5(&mTickIndex);
    Calls everyTick(&mTickIndex);
    mTimer.SetTimer(LayerTimer::QUEUE_MIDDLE, 0, &Calls::Record, &every5, 5, nullptr, "every 5");
    const unsigned each =
        mTimer.SetTimer(LayerTimer::QUEUE_MIDDLE, 1, &Calls::Record, &everyTick, 1, nullptr, "every tick");
    EXPECT_EQ(mTimer.IdleTicks(), 0u);
    mTimer.Hold(each);
    // Activated at a count of 4: the timer of five is due four ticks on.
    EXPECT_EQ(mTimer.IdleTicks(), 4u);
    Step(5);
    EXPECT_EQ(every5.ticks, (std::vector<int>{7}));
    EXPECT_EQ(mTimer.IdleTicks(), 4u);
    EXPECT_TRUE(everyTick.ticks.empty());
    // Held, it still runs when prompted, between ticks.
    mTimer.Prompt(each);
    mTimer.RunEvents();
    EXPECT_EQ(everyTick.ticks, (std::vector<int>{8}));
    mTimer.Resume(each);
    EXPECT_EQ(mTimer.IdleTicks(), 0u);
    Step(2);
    EXPECT_EQ(everyTick.ticks, (std::vector<int>{8, 8, 9}));
}

// An event that reads the eventfd it watches and counts its runs.
struct DescriptorReader {
    int fd;
    int runs = 0;
    static void Run(void* data, const uint64_t&)
    {
        auto* self = static_cast<DescriptorReader*>(data);
        uint64_t count = 0;
        EXPECT_EQ(::read(self->fd, &count, sizeof(count)), static_cast<ssize_t>(sizeof(count)));
        ++self->runs;
    }
};

TEST_F(LayerTimerTest, ReadableDescriptorPromptsItsEvent)
{
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    DescriptorReader reader{fd};
    const auto signal = [&](bool byTick) {
        const uint64_t one = 1;
        ASSERT_EQ(::write(fd, &one, sizeof(one)), static_cast<ssize_t>(sizeof(one)));
        if (byTick) {
            Step();
        } else {
            mTimer.RunEvents();
        }
    };
    unsigned id = mTimer.SetEvent(LayerTimer::QUEUE_FIRST, 0, &DescriptorReader::Run, &reader, nullptr, "reader");
    mTimer.WatchDescriptor(fd, id);
    mTimer.RunEvents();
    EXPECT_EQ(reader.runs, 0);
    signal(false);
    signal(true);
    EXPECT_EQ(reader.runs, 2);
    // Forgotten for another event, the watch stays; for its own it goes.
    mTimer.ForgetDescriptor(fd, id + 1);
    signal(false);
    EXPECT_EQ(reader.runs, 3);
    mTimer.ForgetDescriptor(fd, id);
    signal(false);
    EXPECT_EQ(reader.runs, 3);
    uint64_t unread = 0;
    ASSERT_EQ(::read(fd, &unread, sizeof(unread)), static_cast<ssize_t>(sizeof(unread)));
    // An owner that went idle drops its event while another thread gives it
    // a new one for the same descriptor: the new event watches first, the
    // old one is forgotten and killed after.
    mTimer.WatchDescriptor(fd, id);
    unsigned next = mTimer.SetEvent(LayerTimer::QUEUE_FIRST, 0, &DescriptorReader::Run, &reader, nullptr, "next");
    mTimer.WatchDescriptor(fd, next);
    mTimer.ForgetDescriptor(fd, id);
    mTimer.KillTimer(id, nullptr);
    signal(false);
    signal(true);
    EXPECT_EQ(reader.runs, 5) << "the new event lost its descriptor";
    mTimer.ForgetDescriptor(fd, next);
    mTimer.KillTimer(next, nullptr);
    ::close(fd);
}

TEST_F(LayerTimerTest, BusyLockSkipsTheTickAndRetriesUntilFree)
{
    // Activated at a count of 4, so due in its first tick.
    Step(2);
    hx::threading::Lockable lock;
    Calls calls(&mTickIndex);
    mTimer.SetTimer(LayerTimer::QUEUE_MIDDLE, 0, &Calls::Record, &calls, 4, &lock, "locked");
    {
        LockHolder holder(lock);
        Step(3);
        EXPECT_TRUE(calls.ticks.empty());
    }
    Step(6);
    // Retried at 5, then its schedule from the reload at 2 goes on.
    EXPECT_EQ(calls.ticks, (std::vector<int>{5, 6, 10}));
}

struct SelfKiller {
    LayerTimer* timer;
    unsigned id;
    const hx::threading::Lockable* lock;
    int calls = 0;
    hx::ErrorID result = hx::sl_GeneralException;
    std::chrono::steady_clock::duration took{};
    static void Kill(void* data, const uint64_t&)
    {
        auto* self = static_cast<SelfKiller*>(data);
        ++self->calls;
        auto start = std::chrono::steady_clock::now();
        self->result = self->timer->KillTimer(self->id, self->lock);
        self->took = std::chrono::steady_clock::now() - start;
    }
};

TEST_F(LayerTimerTest, KillFromInsideTheCallbackReturnsAtOnce)
{
    for (bool ownLock : {false, true}) {
        hx::threading::Lockable lock;
        SelfKiller killer{&mTimer, 0, ownLock ? &lock : nullptr};
        killer.id = mTimer.SetTimer(LayerTimer::QUEUE_MIDDLE, 0, &SelfKiller::Kill, &killer, 1, killer.lock, "self");
        Step(4);
        EXPECT_EQ(killer.calls, 1);
        EXPECT_EQ(killer.result, hx::NoError);
        EXPECT_EQ(killer.id, LayerTimer::INVALID_HANDLE);
        EXPECT_LT(killer.took, 100ms);
    }
    std::ostringstream os;
    os << mTimer;
    EXPECT_NE(os.str().find("currently 1 active timer(s)."), std::string::npos) << os.str();
}

// A callback that blocks until released, counting its calls.
struct Blocking {
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    static void Run(void* data, const uint64_t&)
    {
        auto* self = static_cast<Blocking*>(data);
        ++self->calls;
        self->inside = true;
        hx::test::WaitUntil([self] { return self->release.load(); });
        self->inside = false;
    }
};

TEST(LayerTimerKillTest, KillFromAnotherThreadWaitsForTheRunningCallback)
{
    // Given the registered lock the killer waits on it; given none it waits
    // for the timer thread to see the request.
    for (bool passLock : {true, false}) {
        ManualClock clock;
        LayerTimer timer(16, clock);
        hx::threading::Lockable lock;
        Blocking blocking;
        unsigned id = timer.SetTimer(LayerTimer::QUEUE_MIDDLE, 0, &Blocking::Run, &blocking, 1, &lock, "blocking");
        std::atomic<bool> stop{false};
        std::thread ticker([&] {
            while (!stop) {
                clock.Advance(timer.GetResolution());
                timer.Tick();
                std::this_thread::sleep_for(1ms);
            }
        });
        EXPECT_TRUE(hx::test::WaitUntil([&] { return blocking.inside.load(); }));
        std::atomic<bool> killed{false};
        std::thread killer([&] {
            EXPECT_EQ(timer.KillTimer(id, passLock ? &lock : nullptr), hx::NoError);
            EXPECT_FALSE(blocking.inside);
            killed = true;
        });
        std::this_thread::sleep_for(passLock ? 50ms : 700ms);
        EXPECT_FALSE(killed);
        blocking.release = true;
        killer.join();
        int calls = blocking.calls;
        std::this_thread::sleep_for(50ms);
        stop = true;
        ticker.join();
        EXPECT_TRUE(killed);
        EXPECT_EQ(blocking.calls, calls);
        EXPECT_EQ(id, LayerTimer::INVALID_HANDLE);
    }
}

TEST_F(LayerTimerTest, TwoThreadsKillingOneTimerAreBothToldByTheNextTick)
{
    Calls calls(&mTickIndex);
    const unsigned id = mTimer.SetTimer(LayerTimer::QUEUE_MIDDLE, 0, &Calls::Record, &calls, 1, nullptr, "shared");
    Step();
    // Each shuts the timer down with its own copy of the id.
    std::atomic<pid_t> tids[2] = {0, 0};
    std::atomic<std::chrono::steady_clock::time_point> returned[2];
    std::vector<std::thread> killers;
    for (int k = 0; k < 2; ++k) {
        killers.emplace_back([&, k] {
            tids[k] = hx::test::KernelThreadId();
            unsigned own = id;
            EXPECT_EQ(mTimer.KillTimer(own, nullptr), hx::NoError);
            returned[k] = std::chrono::steady_clock::now();
        });
    }
    for (auto& tid : tids) {
        ASSERT_TRUE(hx::test::WaitUntil([&] { return tid.load() != 0; }));
        EXPECT_TRUE(hx::test::WaitUntilSleeping(tid.load()));
    }
    const auto tick = std::chrono::steady_clock::now();
    Step();
    for (auto& killer : killers) {
        killer.join();
    }
    // Well before the half second after which a killer without a
    // confirmation looks on its own.
    for (auto& at : returned) {
        EXPECT_LT(at.load() - tick, 250ms);
    }
    // Ran in the first tick only.
    EXPECT_EQ(calls.ticks, std::vector<int>{0});
}

TEST_F(LayerTimerTest, KillOfNoTimerIsRefusedAndOfAnUnknownOneReturnsAfterItsWait)
{
    unsigned none = LayerTimer::INVALID_HANDLE;
    EXPECT_EQ(mTimer.KillTimer(none, nullptr), hx::sl_GeneralException);

    // From a thread that does not tick: nothing confirms the request.
    unsigned unknown = 12345;
    hx::ErrorID result = hx::sl_GeneralException;
    auto start = std::chrono::steady_clock::now();
    std::thread([&] { result = mTimer.KillTimer(unknown, nullptr); }).join();
    EXPECT_EQ(result, hx::NoError);
    EXPECT_EQ(unknown, LayerTimer::INVALID_HANDLE);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);
}

TEST_F(LayerTimerTest, WrappedCounterDoesNotReuseALiveId)
{
    Calls calls(&mTickIndex);
    unsigned first = mTimer.SetTimer(LayerTimer::QUEUE_MIDDLE, 7, &Calls::Record, &calls, 1, nullptr, "old");
    Step();
    for (uint32_t i = 0; i < (1u << 18) - 1; ++i) {
        LayerTimer::GetNextIterator(LayerTimer::QUEUE_FIRST, 0);
    }
    Calls again(&mTickIndex);
    unsigned second = mTimer.SetTimer(LayerTimer::QUEUE_MIDDLE, 7, &Calls::Record, &again, 1, nullptr, "new");
    EXPECT_NE(second, first);
    Step();
    EXPECT_EQ(again.ticks, std::vector<int>{1});
}

TEST(LayerTimerPeriodTest, PeriodAndProfileInterval)
{
    struct Case {
        unsigned ms;
        uint32_t periodQs;
        int profileTicks;
    };
    const Case cases[] = {{16, 16000, 1250}, {5, 5000, 4000}, {4, 4000, 5000}, {3, 4000, 5000}, {1, 4000, 5000}};
    for (const Case& c : cases) {
        LogCapture profiles(hx::LogProfile);
        ManualClock clock;
        LayerTimer timer(c.ms, clock);
        EXPECT_EQ(timer.GetResolution(), c.periodQs);
        // Activated with a count of 2, the profile first runs in the third tick.
        for (int i = 0; i < 2 + c.profileTicks; ++i) {
            clock.Advance(c.periodQs);
            timer.Tick();
        }
        EXPECT_EQ(profiles.Get().size(), 1u) << c.ms;
        timer.Tick();
        EXPECT_EQ(profiles.Get().size(), 2u) << c.ms;
    }
}

TEST_F(LayerTimerTest, ProfileTimesTheCallbacksAndStartsAfresh)
{
    // Each callback takes as long as it moves the timer's clock on.
    struct Worker {
        static void Slow(void* clock, const uint64_t&) { static_cast<ManualClock*>(clock)->Advance(2000); }
        static void Quick(void* clock, const uint64_t&) { static_cast<ManualClock*>(clock)->Advance(1); }
    };
    // Past the profile timer's own first run, which took no time.
    Step(3);
    mTimer.SetTimer(LayerTimer::QUEUE_MIDDLE, 0, &Worker::Slow, &mClock, 1, nullptr, "slow");
    mTimer.SetTimer(LayerTimer::QUEUE_MIDDLE, 1, &Worker::Quick, &mClock, 1, nullptr, "");
    Step(3);
    LogCapture profiles(hx::LogProfile);
    LayerTimer::DumpProfile(&mTimer, 0);
    Step(1);
    LayerTimer::DumpProfile(&mTimer, 0);
    std::vector<std::string> logs = profiles.Get();
    ASSERT_EQ(logs.size(), 2u);

    const hx::test::TextPattern head("^manager/src/time/LayerTimer: 427: P-T: \\$[0-9a-f]+-\\$0x[0-9a-f]+ : ");
    EXPECT_TRUE(head.Find(logs[0])) << logs[0];
    // From the largest total down; 6003 qs of 20 s, 60 qs a percent.
    const std::string first =
        "LayerTimer used 0.030015 percent of the available time of a single processor, in detail:\n"
        "    100 percent relative usage by \"slow\"\n"
        "        frequency: 3, max. spent time: 2000qs, min. spent time: 2000qs\n"
        "    0.05 percent relative usage by \"undefined\"\n"
        "        frequency: 3, max. spent time: 1qs, min. spent time: 1qs\n"
        "    0 percent relative usage by \"hx::LayerTimer::LayerTimer (Line 60)\"\n"
        "        frequency: 1, max. spent time: 0qs, min. spent time: 0qs\n";
    EXPECT_NE(logs[0].find(first), std::string::npos) << logs[0];
    // Counting started afresh: one tick since.
    EXPECT_NE(logs[1].find("\"slow\"\n        frequency: 1, max. spent time: 2000qs"), std::string::npos) << logs[1];
}

TEST_F(LayerTimerTest, StreamReportsTicksDeviationAndActiveTimers)
{
    Step(2);
    mClock.Advance(300);
    Step(1);
    std::ostringstream os;
    os << mTimer;
    // Three measured ticks, the last one 300 µs late.
    EXPECT_EQ(os.str(),
              "layer timer rised 4 events, herby a average variation of: 75qs, max. variation: 300qs, currently 1 "
              "active timer(s).");
}

TEST_F(LayerTimerTest, DesktopIsTheOneOfThisPlatform)
{
    Step();
    EXPECT_EQ(mTimer.GetDesktopName(), "Workspace1");
    EXPECT_TRUE(mTimer.WithinStartSessionAndDesktop());
    EXPECT_TRUE(mTimer.WithinConsoleSessionAndDesktop());
}

TEST_F(LayerTimerTest, AnotherInputSessionIsOutsideTheStartSession)
{
    Step();
    platform::SessionState sessions;
    sessions.currentInputSession = 1;
    platform::SetSessions(sessions);
    EXPECT_FALSE(mTimer.WithinStartSessionAndDesktop());
    EXPECT_FALSE(mTimer.WithinConsoleSessionAndDesktop());
    platform::ResetSessions();
    EXPECT_TRUE(mTimer.WithinStartSessionAndDesktop());
    EXPECT_TRUE(mTimer.WithinConsoleSessionAndDesktop());
}

// Arms a timer from a thread of its own the moment the timer's thread has
// ended inside the timer's destructor: the singleton stays published while
// its destructor runs, so other threads still reach it then.
struct LateArming {
    static inline std::atomic<pthread_t> timerThread{};
    static inline std::atomic<LayerTimer*> timer{nullptr};
    static inline std::atomic<unsigned> armed{0};
    static inline std::atomic<bool> returned{false};
    static inline std::thread armer;

    static void Nothing(void*, const uint64_t&) {}
    static void OnThreadState(pthread_t id, hx::threading::ThreadObj::STATE_T state)
    {
        if (state != hx::threading::ThreadObj::THREAD_ENDED || !pthread_equal(id, timerThread.load()) ||
            armer.joinable()) {
            return;
        }
        std::atomic<pid_t> tid{0};
        armer = std::thread([&tid] {
            tid = hx::test::KernelThreadId();
            armed = timer.load()->SetTimer(LayerTimer::QUEUE_MIDDLE, 0, &Nothing, nullptr, 1, nullptr, "late");
            returned = true;
        });
        // Until the arming returned or blocks behind the destructor.
        int sleepingLooks = 0;
        hx::test::WaitUntil([&] {
            sleepingLooks = tid.load() != 0 && hx::test::IsSleeping(tid.load()) ? sleepingLooks + 1 : 0;
            return returned.load() || sleepingLooks == 3;
        });
    }
};

TEST(LayerTimerEndTest, TimerArmedWhileItsDestructorRunsStartsNoThread)
{
    LogCapture errors(hx::LogError);
    auto* timer = new LayerTimer(16);
    ASSERT_TRUE(hx::test::WaitUntil([&] { return timer->GetState() == LayerTimer::THREAD_RUNNING; }));
    LateArming::timer = timer;
    LateArming::timerThread = timer->GetThreadInfo()->mThreadId;
    LateArming::armed = 0;
    LateArming::returned = false;
    hx::threading::GetThreadEvent().connect(&LateArming::OnThreadState);
    delete timer;
    hx::threading::GetThreadEvent().disconnect(&LateArming::OnThreadState);
    ASSERT_TRUE(LateArming::armer.joinable());
    LateArming::armer.join();
    EXPECT_TRUE(LateArming::returned);
    EXPECT_EQ(LateArming::armed, LayerTimer::INVALID_HANDLE);
    const std::vector<std::string> logged = errors.Get();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("timer \"late\" refused: the layer timer ends"), std::string::npos) << logged[0];
}

// An event that counts its runs, prompted from a thread of its own.
struct CountedEvent {
    std::atomic<uint32_t> runs{0};
    static void Run(void* data, const uint64_t&) { ++static_cast<CountedEvent*>(data)->runs; }
};

TEST(LayerTimerWakeTest, PromptsFromThreadsThatRaceTheTimersWakeAreAllServedSoon)
{
    // Each thread prompts its event and waits for the run: the wakes of
    // the two meet the timer thread while it takes in the other's. A wake
    // lost there leaves the idle timer asleep for many ticks.
    auto* timer = new LayerTimer(16);
    constexpr int kRounds = 20000;
    constexpr auto kServedWithin = std::chrono::milliseconds(2000);
    CountedEvent events[2];
    std::atomic<int> late{0};
    std::vector<std::thread> prompters;
    for (CountedEvent& event : events) {
        const unsigned id = timer->SetEvent(LayerTimer::QUEUE_FIRST, 0, &CountedEvent::Run, &event, nullptr, "counted");
        prompters.emplace_back([&, id] {
            for (int round = 0; round < kRounds && late.load() == 0; ++round) {
                const uint32_t before = event.runs.load();
                timer->Prompt(id);
                // Spins, so that the next prompt comes while the timer may
                // still take in this one's wake.
                const auto deadline = std::chrono::steady_clock::now() + kServedWithin;
                while (event.runs.load() == before && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::yield();
                }
                if (event.runs.load() == before) {
                    ++late;
                }
            }
        });
    }
    for (std::thread& prompter : prompters) {
        prompter.join();
    }
    EXPECT_EQ(late.load(), 0) << "a prompt waited for the timer's idle wake-up";
    delete timer;
}

// A callback that waits on the timer thread, as a stack's close does.
struct NestedWait {
    static inline std::atomic<bool> inside{false};

    static void Run(void*, const uint64_t&)
    {
        inside = true;
        hx::threading::SleepEx(200);
    }
};

TEST(LayerTimerEndTest, AFinishTakenByAWaitInsideACallbackStillEndsTheThread)
{
    auto* timer = new LayerTimer(16);
    NestedWait::inside = false;
    timer->SetTimer(LayerTimer::QUEUE_MIDDLE, 0, &NestedWait::Run, nullptr, 1, nullptr, "nested");
    ASSERT_TRUE(hx::test::WaitUntil([] { return NestedWait::inside.load(); }));
    // The request reaches the thread inside the callback's wait.
    std::atomic<bool> deleted{false};
    std::thread ender([&] {
        delete timer;
        deleted = true;
    });
    const bool ended = hx::test::WaitUntil([&] { return deleted.load(); });
    if (!ended) {
        ender.detach();
        FAIL() << "the timer thread did not end";
    }
    ender.join();
}

// Counts the ticks of a process's layer timer that is still running when
// the process exits, and holds the exit until two more came.
struct ExitTicks {
    static inline std::atomic<uint32_t> ticks{0};

    static void Count(void*, const uint64_t&) { ++ticks; }
    static void WaitForTwoMore()
    {
        const uint32_t seen = ticks.load();
        if (!hx::test::WaitUntil([seen] { return ticks.load() >= seen + 2; })) {
            std::_Exit(3);
        }
    }
};

TEST(LayerTimerEndTest, TimerLeftRunningTicksOnWhileTheStaticsAreDestroyed)
{
    // A fresh process, so that the exit handler comes before the statics the
    // timer makes and runs after their destruction.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(&ExitTicks::WaitForTwoMore);
            LayerTimer* timer = LayerTimer::GetDynamicSingletonPtr();
            timer->SetTimer(LayerTimer::QUEUE_MIDDLE, 0, &ExitTicks::Count, nullptr, 1, nullptr, "exit");
            const bool ticked = hx::test::WaitUntil([] { return ExitTicks::ticks.load() != 0; });
            // Left main without releasing the library.
            std::exit(ticked ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

TEST(LayerTimerRealTimeTest, MeanTickStaysAtTheSixteenMillisecondPeriod)
{
    LayerTimer timer(16);
    struct Stamps {
        std::mutex lock;
        std::vector<uint64_t> now;
        static void Record(void* data, const uint64_t& now)
        {
            auto* stamps = static_cast<Stamps*>(data);
            std::lock_guard<std::mutex> guard(stamps->lock);
            stamps->now.push_back(now);
        }
    } stamps;
    unsigned id = timer.SetTimer(LayerTimer::QUEUE_MIDDLE, 0, &Stamps::Record, &stamps, 1, nullptr, "stamps");
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(timer.KillTimer(id, nullptr), hx::NoError);
    std::lock_guard<std::mutex> guard(stamps.lock);
    ASSERT_GE(stamps.now.size(), 50u);
    // The pacer makes up at most ten periods of one stall (a loaded machine
    // can stall the thread longer); what it lets go is left out here.
    const uint64_t forgottenAfterQs = 10 * 16000;
    uint64_t paced = 0;
    for (size_t i = 1; i < stamps.now.size(); ++i) {
        paced += std::min(stamps.now[i] - stamps.now[i - 1], forgottenAfterQs);
    }
    double meanQs = double(paced) / double(stamps.now.size() - 1);
    EXPECT_NEAR(meanQs, 16000.0, 1000.0);
}

// Context switches of a thread of this process so far.
uint64_t ContextSwitches(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    uint64_t total = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("ctxt_switches:") != std::string::npos) {
            total += std::stoull(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

TEST(LayerTimerRealTimeTest, IdleThreadSleepsThroughTicksAndWakesForAPrompt)
{
    LayerTimer timer(16);
    struct Runs {
        std::atomic<int> count{0};
        std::atomic<pid_t> tid{0};
        static void Run(void* data, const uint64_t&)
        {
            auto* runs = static_cast<Runs*>(data);
            runs->tid = hx::test::KernelThreadId();
            ++runs->count;
        }
    } event, each;
    const unsigned eventId = timer.SetEvent(LayerTimer::QUEUE_MIDDLE, 0, &Runs::Run, &event, nullptr, "event");
    const unsigned eachId = timer.SetTimer(LayerTimer::QUEUE_MIDDLE, 1, &Runs::Run, &each, 1, nullptr, "each");
    ASSERT_TRUE(hx::test::WaitUntil([&] { return each.count.load() > 0; }));
    timer.Hold(eachId);
    timer.Prompt(eventId);
    ASSERT_TRUE(hx::test::WaitUntil([&] { return event.count.load() == 1; }));
    const pid_t tid = event.tid.load();
    std::this_thread::sleep_for(50ms);
    const int eachRuns = each.count.load();
    const uint64_t before = ContextSwitches(tid);
    std::this_thread::sleep_for(1s);
    // About 62 at a tick of 16 ms; a loaded machine adds some.
    EXPECT_LT(ContextSwitches(tid) - before, 20u);
    EXPECT_EQ(each.count.load(), eachRuns);
    // A prompt still wakes it, and a prompt made by the prompted callback
    // runs before the thread sleeps again, not at a tick.
    struct Chain {
        LayerTimer* timer;
        unsigned next;
        static void Run(void* data, const uint64_t&)
        {
            auto* chain = static_cast<Chain*>(data);
            chain->timer->Prompt(chain->next);
        }
    } chain{&timer, eventId};
    const unsigned chainId = timer.SetEvent(LayerTimer::QUEUE_LAST, 0, &Chain::Run, &chain, nullptr, "chain");
    timer.Prompt(chainId);
    EXPECT_TRUE(hx::test::WaitUntil([&] { return event.count.load() == 2; }, 1s));
    // A resumed timer runs again at its ticks.
    timer.Resume(eachId);
    EXPECT_TRUE(hx::test::WaitUntil([&] { return each.count.load() >= eachRuns + 3; }));
    unsigned ids[] = {eventId, eachId, chainId};
    for (unsigned& id : ids) {
        EXPECT_EQ(timer.KillTimer(id, nullptr), hx::NoError);
    }
}

}  // namespace
