#include "threading/CrossThreadCallBack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Signal.h"
#include "ThreadTestSupport.h"
#include "threading/ThreadObj.h"
#include "threading/Wait.h"

namespace {

using namespace hx::threading;
using hx::delegate::signal1;
using hx::delegate::comfort::CallBack;
using hx::smart_ptr::Ptr;
using hx::test::kBoundMs;
using hx::test::Op;
using hx::test::ServingThread;
using hx::test::WaitUntil;

struct Call {
    std::string value;
    uint32_t thread;
};

struct Recorder : CallBack {
    ~Recorder() { disconnect_all(); }
    std::mutex lock;
    std::vector<Call> calls;
    void Take(const std::string& s)
    {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back({s, GetCurrentThreadNumber()});
    }
    void TakeTwo(const std::string& s, int n) { Take(s + std::to_string(n)); }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls.size();
    }
};

// Holds a thread's queue until opened.
struct Gate {
    std::atomic<bool> open{false};
    void Close(ThreadObj& thread)
    {
        thread.ScheduleOperation(Op([this] { WaitUntil([this] { return open.load(); }); }));
    }
};

uint32_t NumberOf(ThreadObj& thread)
{
    return thread.GetThreadInfo()->mThreadNumber;
}

TEST(CrossThreadCallTest, SlotRunsOnTargetWithCopiesOfTheArguments)
{
    ServingThread target;
    Recorder r;
    signal1<const std::string&> sig;
    sig.connect(&r, &Recorder::Take, target->GetThreadInfo());
    Gate gate;
    gate.Close(*target);
    {
        std::string text = "first";
        sig(text);
        text = "changed";
    }
    EXPECT_EQ(r.Count(), 0u);  // posted, not run yet
    gate.open = true;
    target.Run([] {});
    ASSERT_EQ(r.Count(), 1u);
    EXPECT_EQ(r.calls[0].value, "first");
    EXPECT_EQ(r.calls[0].thread, NumberOf(*target));
}

TEST(CrossThreadCallTest, SlotRunsAtOnceWhenEmittedOnItsTarget)
{
    ServingThread target;
    Recorder r;
    signal1<const std::string&> sig;
    sig.connect(&r, &Recorder::Take, target->GetThreadInfo());
    size_t seenRightAfter = 0;
    target.Run([&] {
        sig("here");
        seenRightAfter = r.Count();
    });
    EXPECT_EQ(seenRightAfter, 1u);
}

TEST(CrossThreadCallTest, WithoutCrossThreadFlagSlotRunsOnEmitter)
{
    ServingThread target;
    Recorder r;
    signal1<const std::string&, void, false> sig;
    sig.connect(&r, &Recorder::Take, target->GetThreadInfo());
    sig("local");
    ASSERT_EQ(r.Count(), 1u);
    EXPECT_EQ(r.calls[0].thread, GetCurrentThreadNumber());
}

TEST(CrossThreadCallTest, PostedCallToDeadOrCutReceiverRunsNothing)
{
    ServingThread target;
    signal1<const std::string&> sig;
    auto* destroyed = new Recorder;
    Recorder cut;
    Recorder erased;
    sig.connect(destroyed, &Recorder::Take, target->GetThreadInfo());
    sig.connect(&cut, &Recorder::Take, target->GetThreadInfo());
    sig.connect(&erased, &Recorder::Take, target->GetThreadInfo());
    Gate gate;
    gate.Close(*target);
    sig("posted");
    delete destroyed;
    sig.disconnect(&cut);
    // Erasing the signal's own entry leaves calls already posted alive.
    sig.disconnect(&erased, &Recorder::Take);
    gate.open = true;
    target.Run([] {});
    EXPECT_EQ(cut.Count(), 0u);
    EXPECT_EQ(erased.Count(), 1u);
}

struct Tracked : hx::smart_ptr::Obj {};

struct TrackedReceiver : CallBack {
    int calls = 0;
    void Take(Ptr<Tracked>) { ++calls; }
};

TEST(CrossThreadCallTest, CallToEndedThreadIsDroppedWithItsCopies)
{
    ThreadObj target;
    ASSERT_TRUE(target.Start());
    Ptr<ThreadInfo> info = target.GetThreadInfo();
    target.FinishThread(0);

    TrackedReceiver r;
    signal1<Ptr<Tracked>> sig;
    sig.connect(&r, &TrackedReceiver::Take, info);
    Ptr<Tracked> value(new Tracked);
    sig(value);
    EXPECT_EQ(value->GetRefCount(), 1);
    EXPECT_EQ(r.calls, 0);
}

TEST(CrossThreadCallTest, ExecuteRunsAtOnceOnOwnThreadAndLaterFromOthers)
{
    ServingThread target;
    Recorder r;
    bool ranBeforeReturn = false;
    Ptr<CountableEvent> untouched(new CountableEvent);
    target.Run([&] {
        target->Execute(&r, &Recorder::TakeTwo, std::string("own"), 1, untouched);
        ranBeforeReturn = r.Count() == 1;
    });
    EXPECT_TRUE(ranBeforeReturn);
    EXPECT_EQ(WaitForObject(untouched, 0), EVENT_NOTHING);

    Gate gate;
    gate.Close(*target);
    Ptr<CountableEvent> done(new CountableEvent);
    std::string text = "other";
    target->Execute(&r, &Recorder::TakeTwo, text, 2, done);
    text.clear();
    EXPECT_EQ(r.Count(), 1u);
    EXPECT_EQ(done->GetRemainingTicks(), 1);
    gate.open = true;
    EXPECT_EQ(WaitForObject(done, kBoundMs), EVENT_OBJECT);
    ASSERT_EQ(r.Count(), 2u);
    EXPECT_EQ(r.calls[1].value, "other2");
    EXPECT_EQ(r.calls[1].thread, NumberOf(*target));
}

std::atomic<int> gFreeCalls{0};
void FreeFunction()
{
    ++gFreeCalls;
}
void FreeWithArgument(const std::string& s)
{
    gFreeCalls += static_cast<int>(s.size());
}

TEST(CrossThreadCallTest, ExecuteOfFreeFunctions)
{
    gFreeCalls = 0;
    ServingThread target;
    Ptr<CountableEvent> done(new CountableEvent);
    target->Execute(&FreeFunction);
    target->Execute(&FreeWithArgument, std::string("abc"), done);
    EXPECT_EQ(WaitForObject(done, kBoundMs), EVENT_OBJECT);
    EXPECT_EQ(gFreeCalls, 4);
}

TEST(CrossThreadCallTest, ExecuteOnThreadThatDoesNotRunReleasesWaiter)
{
    gFreeCalls = 0;
    ThreadObj never;
    Ptr<CountableEvent> done(new CountableEvent);
    never.Execute(&FreeFunction, done);
    EXPECT_EQ(WaitForObject(done, kBoundMs), EVENT_OBJECT);

    ThreadObj ended;
    ASSERT_TRUE(ended.Start());
    ended.FinishThread(0);
    Ptr<CountableEvent> done2(new CountableEvent);
    ended.Execute(&FreeWithArgument, std::string("x"), done2);
    EXPECT_EQ(WaitForObject(done2, kBoundMs), EVENT_OBJECT);
    EXPECT_EQ(gFreeCalls, 0);
}

TEST(CrossThreadCallTest, OperationNeverRunReleasesItsSlotCopy)
{
    // The receiver's next purge keeps the lists that still hold its slots:
    // connecting to 17 short-lived signals purges once, at the last.
    auto listsAfterPurge = [](Recorder& r) {
        for (int i = 0; i < 17; ++i) {
            signal1<const std::string&> temporary;
            temporary.connect(&r, &Recorder::Take);
        }
        return r.GetObserverCount();
    };
    Recorder held;
    Ptr<ThreadCallBackBase> op = hx::delegate::MakeCrossThreadCall(&held, &Recorder::Take, std::string("held"));
    EXPECT_EQ(listsAfterPurge(held), 2u);

    Recorder dropped;
    hx::delegate::MakeCrossThreadCall(&dropped, &Recorder::Take, std::string("never"));
    EXPECT_EQ(listsAfterPurge(dropped), 1u);
    EXPECT_EQ(dropped.Count(), 0u);
}

}  // namespace

TEST(CrossThreadCallTest, CountedEmissionHoldsATickPerQueuedSlotUntilItRan)
{
    ServingThread target;
    Recorder queued;
    Recorder direct;
    signal1<const std::string&> sig;
    sig.connect(&queued, &Recorder::Take, target->GetThreadInfo());
    sig.connect(&direct, &Recorder::Take);
    Gate gate;
    gate.Close(*target);
    Ptr<CountableEvent> done(new CountableEvent);
    sig("counted", done);
    EXPECT_EQ(direct.Count(), 1u);
    EXPECT_EQ(done->GetRemainingTicks(), 1);
    gate.open = true;
    ASSERT_TRUE(WaitUntil([&] { return done->GetRemainingTicks() == 0; }));
    EXPECT_EQ(queued.Count(), 1u);
}

TEST(CrossThreadCallTest, CountedEmissionToEndedThreadLeavesNoTick)
{
    Ptr<CountableEvent> done(new CountableEvent);
    Recorder r;
    signal1<const std::string&> sig;
    {
        ServingThread target;
        sig.connect(&r, &Recorder::Take, target->GetThreadInfo());
    }
    sig("dropped", done);
    EXPECT_EQ(done->GetRemainingTicks(), 0);
    EXPECT_EQ(r.Count(), 0u);
}
