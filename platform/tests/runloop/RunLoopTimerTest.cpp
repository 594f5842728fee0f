#include "runloop/RunLoopTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "runloop/EventQueue.h"
#include "support/MainQueueWait.h"

namespace {

using namespace std::chrono_literals;

struct Fires {
    std::atomic<int> count{0};
    std::atomic<bool> inside{false};
    std::atomic<bool> release{true};
};

void Count(CFRunLoopTimerRef, void* info)
{
    auto* fires = static_cast<Fires*>(info);
    fires->inside = true;
    // Bounded: the threaded test lets go within its own bound.
    for (int i = 0; i < 5000 && !fires->release; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ++fires->count;
    fires->inside = false;
}

class RunLoopTimerTest : public ::testing::Test {
protected:
    RunLoopTimerTest() { platform::EventQueue::Main().RunUntilIdle(); }
    ~RunLoopTimerTest() override { platform::EventQueue::Main().RunUntilIdle(); }

    CFRunLoopTimerRef Start(CFAbsoluteTime first, CFTimeInterval interval)
    {
        CFRunLoopTimerContext context{0, &mFires, nullptr, nullptr, nullptr};
        CFRunLoopTimerRef timer = CFRunLoopTimerCreate(kCFAllocatorDefault, first, interval, 0, 0, &Count, &context);
        CFRunLoopAddTimer(CFRunLoopGetMain(), timer, kCFRunLoopCommonModes);
        return timer;
    }
    static void Step(double seconds)
    {
        platform::runloop::AdvanceClock(seconds);
        platform::EventQueue::Main().RunUntilIdle();
    }

    Fires mFires;
};

TEST_F(RunLoopTimerTest, ARepeatingTimerFiresAtOnceThenOncePerPassedPeriod)
{
    CFRunLoopTimerRef timer = Start(0.0, 0.25);
    EXPECT_EQ(mFires.count, 0) << "callouts run only on the main queue";
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(mFires.count, 1);
    Step(0.1);
    EXPECT_EQ(mFires.count, 1);
    Step(0.15);
    EXPECT_EQ(mFires.count, 2);
    Step(1.0);
    EXPECT_EQ(mFires.count, 3) << "missed periods fire once";
    platform::runloop::AdvanceClock(0.25);
    platform::runloop::AdvanceClock(0.25);
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(mFires.count, 4) << "a fire not yet dispatched is not queued twice";
    CFRunLoopTimerInvalidate(timer);
    EXPECT_FALSE(CFRunLoopTimerIsValid(timer));
    Step(1.0);
    EXPECT_EQ(mFires.count, 4);
    CFRelease(timer);
}

TEST_F(RunLoopTimerTest, AnInvalidatedTimerDoesNotRunItsQueuedFire)
{
    const int before = platform::runloop::ActiveTimers();
    CFRunLoopTimerRef timer = Start(0.0, 0.25);
    EXPECT_EQ(platform::runloop::ActiveTimers(), before + 1);
    CFRunLoopTimerInvalidate(timer);
    CFRelease(timer);
    EXPECT_EQ(platform::runloop::ActiveTimers(), before);
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(mFires.count, 0);
}

TEST_F(RunLoopTimerTest, InvalidatingWaitsForARunningCallout)
{
    CFRunLoopTimerRef timer = Start(0.0, 0.25);
    mFires.release = false;
    std::thread mainLoop([] { platform::EventQueue::Main().RunEvents(1, 5s); });
    for (int i = 0; i < 5000 && !mFires.inside; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(mFires.inside);
    std::thread letGo([&] {
        std::this_thread::sleep_for(20ms);
        mFires.release = true;
    });
    CFRunLoopTimerInvalidate(timer);
    EXPECT_FALSE(mFires.inside) << "the callout had ended";
    EXPECT_EQ(mFires.count, 1);
    letGo.join();
    mainLoop.join();
    CFRelease(timer);
}

TEST_F(RunLoopTimerTest, TheNextFireIsTheEarliestFireDateFromTheClock)
{
    ASSERT_EQ(platform::runloop::ActiveTimers(), 0) << "a timer of another test is left";
    EXPECT_FALSE(platform::runloop::UntilNextFire().has_value());
    CFRunLoopTimerRef slow = Start(CFAbsoluteTimeGetCurrent() + 0.5, 0.25);
    CFRunLoopTimerRef fast = Start(CFAbsoluteTimeGetCurrent() + 2.0, 0.0);
    ASSERT_TRUE(platform::runloop::UntilNextFire().has_value());
    EXPECT_DOUBLE_EQ(*platform::runloop::UntilNextFire(), 0.5);
    Step(0.5);
    EXPECT_EQ(mFires.count, 1);
    EXPECT_DOUBLE_EQ(*platform::runloop::UntilNextFire(), 0.25) << "the repeat after the fire";
    CFRunLoopTimerInvalidate(slow);
    CFRelease(slow);
    EXPECT_DOUBLE_EQ(*platform::runloop::UntilNextFire(), 1.5);
    CFRunLoopTimerInvalidate(fast);
    CFRelease(fast);
    EXPECT_FALSE(platform::runloop::UntilNextFire().has_value());
}

// The monotonic clock, as a program runs on, while it lives.
struct OnMonotonicClock {
    OnMonotonicClock() { platform::runloop::UseTestClock(false); }
    ~OnMonotonicClock() { platform::runloop::UseTestClock(true); }
    OnMonotonicClock(const OnMonotonicClock&) = delete;
    OnMonotonicClock& operator=(const OnMonotonicClock&) = delete;
};

// As in a program: the fires follow the monotonic clock by themselves, one
// per period, while the main queue is dispatched; the test clock stands
// again where the monotonic clock left it.
TEST_F(RunLoopTimerTest, OnTheMonotonicClockATimerFiresOnTimeWithoutTheHook)
{
    constexpr CFTimeInterval kPeriod = 0.05;
    auto monotonic = std::make_unique<OnMonotonicClock>();
    const CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
    const auto began = std::chrono::steady_clock::now();
    CFRunLoopTimerRef timer = Start(0.0, kPeriod);
    ASSERT_TRUE(platform::test::DispatchUntil(10s, [&] { return mFires.count >= 4; }));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_GE(seconds, 3 * kPeriod) << "the first fires at once, each other one a period later";
    EXPECT_GE(CFAbsoluteTimeGetCurrent() - start, 3 * kPeriod) << "the clock moved by itself";
    CFRunLoopTimerInvalidate(timer);
    CFRelease(timer);
    monotonic.reset();
    const CFAbsoluteTime stopped = CFAbsoluteTimeGetCurrent();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(CFAbsoluteTimeGetCurrent(), stopped) << "the test clock stands";
    EXPECT_GE(stopped - start, 3 * kPeriod);
}

TEST_F(RunLoopTimerTest, TheHookMovesNothingOnTheMonotonicClock)
{
    const OnMonotonicClock monotonic;
    CFRunLoopTimerRef timer = Start(CFAbsoluteTimeGetCurrent() + 3600.0, 3600.0);
    platform::runloop::AdvanceClock(7200.0);
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(mFires.count, 0);
    CFRunLoopTimerInvalidate(timer);
    CFRelease(timer);
}

}  // namespace
