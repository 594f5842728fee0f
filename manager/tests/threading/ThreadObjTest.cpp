#include "threading/ThreadObj.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ErrorID.h"
#include "FullLog.h"
#include "ThreadTestSupport.h"
#include "threading/Wait.h"

namespace {

using namespace hx::threading;
using hx::smart_ptr::Ptr;
using hx::test::kBoundMs;
using hx::test::Op;
using hx::test::WaitUntil;

// A body that records what it sees of itself, then serves its queue.
class ProbeThread : public ThreadObj {
public:
    std::atomic<bool> sawCurrent{false};
    std::atomic<bool> sawSameDescriptor{false};
    int result = 0;

protected:
    int OnBeginThread() override
    {
        sawCurrent = IsCurrentThread();
        sawSameDescriptor = ThreadObj::GetThreadInfo(GetCurrentThreadId()) == GetThreadInfo();
        ThreadObj::OnBeginThread();
        return result;
    }
};

// Collects the thread-state signal's calls: (reported thread, state, thread that ran the slot).
struct StateLog {
    struct Call {
        pthread_t reported;
        ThreadObj::STATE_T state;
        pthread_t ranOn;
    };
    static inline std::mutex lock;
    static inline std::vector<Call> calls;

    static void Record(pthread_t thread, ThreadObj::STATE_T state)
    {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back({thread, state, pthread_self()});
    }
    static void Clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        calls.clear();
    }
    // Listens from its construction to its destruction, starting afresh:
    // system identifiers are reused, so older calls could name the same thread.
    struct Listening {
        Listening()
        {
            Clear();
            GetThreadEvent().connect(&StateLog::Record);
        }
        ~Listening() { GetThreadEvent().disconnect(&StateLog::Record); }
        Listening(const Listening&) = delete;
        Listening& operator=(const Listening&) = delete;
    };
    static std::vector<Call> For(pthread_t thread)
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Call> out;
        for (const Call& call : calls) {
            if (pthread_equal(call.reported, thread)) {
                out.push_back(call);
            }
        }
        return out;
    }
};

TEST(ThreadObjTest, StartedThreadKnowsItselfAndFinishReturnsBodyResult)
{
    ProbeThread thread;
    thread.result = 7;
    EXPECT_EQ(thread.GetState(), ThreadObj::THREAD_NOT_STARTED);
    ASSERT_TRUE(thread.Start());
    Ptr<ThreadInfo> info = thread.GetThreadInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mThreadObj, &thread);
    EXPECT_FALSE(thread.IsCurrentThread());
    EXPECT_TRUE(WaitUntil([&] { return thread.GetState() == ThreadObj::THREAD_RUNNING; }));
    EXPECT_TRUE(ThreadObj::IsAlive(*info));

    EXPECT_EQ(thread.FinishThread(0), 7);
    EXPECT_TRUE(thread.sawCurrent);
    EXPECT_TRUE(thread.sawSameDescriptor);
    EXPECT_EQ(thread.GetState(), ThreadObj::THREAD_ENDED);
    EXPECT_FALSE(ThreadObj::IsAlive(*info));
    EXPECT_FALSE(ThreadObj::GetThreadInfo(info->mThreadId));
    // A second join has nothing left to wait for.
    EXPECT_EQ(thread.Join(0), 7);
}

TEST(ThreadObjTest, RestartGetsNewDescriptorWithHigherInstance)
{
    ThreadObj thread;
    ASSERT_TRUE(thread.Start());
    Ptr<ThreadInfo> first = thread.GetThreadInfo();
    EXPECT_GE(first->mInstance, 2);
    thread.FinishThread(0);

    ASSERT_TRUE(thread.Start());
    Ptr<ThreadInfo> second = thread.GetThreadInfo();
    EXPECT_GT(second->mInstance, first->mInstance);
    EXPECT_NE(second->mThreadNumber, first->mThreadNumber);
    EXPECT_FALSE(ThreadObj::IsAlive(*first));
    EXPECT_TRUE(ThreadObj::IsAlive(*second));
    EXPECT_EQ(thread.FinishThread(0), 0);
    EXPECT_FALSE(ThreadObj::IsAlive(*second));
}

// A finish request given while no run of the thread is going on ends no run.
struct StaleFinishCase {
    const char* name;
    bool runBefore;  // a first run that ended by itself before the request
};

void PrintTo(const StaleFinishCase& c, std::ostream* os)
{
    *os << c.name;
}

class ThreadObjStaleFinish : public ::testing::TestWithParam<StaleFinishCase> {};

TEST_P(ThreadObjStaleFinish, NextStartIgnoresIt)
{
    std::atomic<int> runs{0};
    std::atomic<EVENT> got{EVENT_NONE};
    hx::test::ScenarioThread thread([&](hx::test::ScenarioThread& self) {
        if (runs++ == 0 && GetParam().runBefore) {
            return;
        }
        got = self.Wait(ThreadObj::gEmptyEventList, 100);
    });
    if (GetParam().runBefore) {
        ASSERT_TRUE(thread.Start());
        thread.Join(0);
    }
    thread.FinishThread(0);
    ASSERT_TRUE(thread.Start());
    thread.Join(0);
    EXPECT_EQ(got, EVENT_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadObjStaleFinish,
                         ::testing::Values(StaleFinishCase{"NeverStarted", false}, StaleFinishCase{"Ended", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadObjTest, FinishRequestedAsTheThreadStartsIsNeitherLostNorKept)
{
    for (int i = 0; i < 100; ++i) {
        auto* thread = new ThreadObj;  // left behind if a side hangs
        ASSERT_TRUE(hx::test::RunBounded({[thread] { thread->Start(); }, [thread] { thread->FinishThread(0); }}));
        // The request ended the new run, or came before it and a second one ends it.
        thread->FinishThread(0);
        EXPECT_EQ(thread->GetState(), ThreadObj::THREAD_ENDED);
        delete thread;
    }
}

TEST(ThreadObjTest, SecondStartWhileRunningIsRefused)
{
    hx::test::ServingThread thread;
    Ptr<ThreadInfo> info = thread->GetThreadInfo();
    EXPECT_FALSE(thread->Start());
    EXPECT_EQ(thread->GetThreadInfo(), info);
}

TEST(ThreadObjTest, ThreadNumbersAreNeverShared)
{
    std::vector<uint32_t> numbers(16);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        // Each thread ends before the next starts, so system identifiers may repeat.
        std::thread([&numbers, i] { numbers[i] = GetCurrentThreadNumber(); }).join();
    }
    numbers.push_back(GetCurrentThreadNumber());
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
    EXPECT_EQ(GetCurrentThreadNumber(), GetCurrentThreadNumber());
}

TEST(ThreadObjTest, ForeignThreadDescriptorHasNoInstanceAndNoObject)
{
    std::thread([] {
        ThreadInfo info;
        EXPECT_TRUE(pthread_equal(info.mThreadId, pthread_self()));
        EXPECT_EQ(info.mInstance, -1);
        EXPECT_EQ(info.mThreadObj, nullptr);
        std::ostringstream os;
        os << info << ' ' << 10;
        EXPECT_EQ(os.str().rfind("thread id: 0x", 0), 0u);
        EXPECT_NE(os.str().find(", thread handle: 0x"), std::string::npos);
        EXPECT_NE(os.str().find(" 10"), std::string::npos);
    }).join();
}

TEST(ThreadObjTest, JoinOnOwnThreadIsRefused)
{
    hx::test::ServingThread thread;
    int joinResult = 0;
    int joinAndDelete = 0;
    int finishAndDelete = 0;
    thread.Run([&] {
        joinResult = thread->Join(kBoundMs);
        joinAndDelete = thread->JoinAndDelete(0);
        finishAndDelete = thread->FinishThreadAndDelete(0);
    });
    EXPECT_EQ(joinResult, hx::sl_GeneralException);
    EXPECT_EQ(joinAndDelete, hx::sl_GeneralException);
    EXPECT_EQ(finishAndDelete, hx::sl_GeneralException);
    // Nothing was deleted or finished: the thread still serves.
    EXPECT_EQ(thread->GetState(), ThreadObj::THREAD_RUNNING);
    bool ran = false;
    thread.Run([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(ThreadObjTest, FinishThreadAndDeleteFromAnotherThreadDeletes)
{
    static std::atomic<int> destroyed{0};
    struct Counted : ThreadObj {
        ~Counted() override { ++destroyed; }
    };
    destroyed = 0;
    auto* thread = new Counted;
    ASSERT_TRUE(thread->Start());
    EXPECT_EQ(thread->FinishThreadAndDelete(0), 0);
    EXPECT_EQ(destroyed, 1);
}

// Thread creation that always fails.
class Unstartable : public ThreadObj {
protected:
    int CreateSystemThread(pthread_t*) override { return EAGAIN; }
};

TEST(ThreadObjTest, FailedStartRollsBackToNotStarted)
{
    hx::LogSink old = hx::SetLogSink([](int, const std::string&) {});
    Unstartable thread;
    EXPECT_FALSE(thread.Start());
    hx::SetLogSink(old);
    EXPECT_EQ(thread.GetState(), ThreadObj::THREAD_NOT_STARTED);
    EXPECT_FALSE(thread.GetThreadInfo());

    Ptr<CountableEvent> done(new CountableEvent);
    done->IncrementTicks(1);
    EXPECT_FALSE(thread.ScheduleOperation(Op([] {}), done));
    EXPECT_EQ(WaitForObject(done, kBoundMs), EVENT_OBJECT);
    // Nothing to join.
    EXPECT_EQ(thread.FinishThread(0), 0);
}

TEST(ThreadObjTest, StateSignalOncePerStartOnTheThreadItself)
{
    std::optional<StateLog::Listening> listening(std::in_place);
    ThreadObj thread;
    ASSERT_TRUE(thread.Start());
    pthread_t id = thread.GetThreadInfo()->mThreadId;
    thread.FinishThread(0);

    std::vector<StateLog::Call> calls = StateLog::For(id);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].state, ThreadObj::THREAD_RUNNING);
    EXPECT_EQ(calls[1].state, ThreadObj::THREAD_ENDED);
    for (const auto& call : calls) {
        EXPECT_TRUE(pthread_equal(call.ranOn, id));
    }

    // Adopted threads never emit. (System identifiers are reused, so start afresh.)
    StateLog::Clear();
    pthread_t adoptedId;
    std::thread([&] {
        adoptedId = pthread_self();
        ThreadObj adopted;
        adopted.AssignCurrentThread2();
        adopted.EndForAssignedThread();
        ThreadObj adoptedToRun;
        adoptedToRun.AssignCurrentThread();
        adoptedToRun.FinishThread(0);  // asks the body to end at once
        adoptedToRun.Start();
        adoptedToRun.EndForAssignedThread();
    }).join();
    listening.reset();
    EXPECT_TRUE(StateLog::For(adoptedId).empty());
}

TEST(ThreadObjTest, AdoptedThreadServesQueueUntilReleased)
{
    ThreadObj loop;
    std::atomic<bool> adopted{false};
    std::atomic<bool> release{false};
    std::atomic<int> ran{0};
    std::thread main([&] {
        loop.AssignCurrentThread2();
        EXPECT_EQ(loop.GetState(), ThreadObj::THREAD_RUNNING);
        EXPECT_TRUE(loop.IsCurrentThread());
        adopted = true;
        while (!release) {
            loop.WaitEx(ThreadObj::gEmptyEventList, 5);
        }
        loop.EndForAssignedThread();
    });
    ASSERT_TRUE(WaitUntil([&] { return adopted.load(); }));
    Ptr<ThreadInfo> info = loop.GetThreadInfo();
    Ptr<CountableEvent> done(new CountableEvent);
    done->IncrementTicks(1);
    EXPECT_TRUE(ThreadObj::ScheduleOperation(*info, Op([&] { ++ran; }), done));
    EXPECT_EQ(WaitForObject(done, kBoundMs), EVENT_OBJECT);
    EXPECT_EQ(ran, 1);
    release = true;
    main.join();
    EXPECT_EQ(loop.GetState(), ThreadObj::THREAD_ENDED);
    EXPECT_FALSE(ThreadObj::IsAlive(*info));
    EXPECT_FALSE(loop.ScheduleOperation(Op([&] { ++ran; })));
}

TEST(ThreadObjTest, PriorityMovesOneStepWithinPolicyRange)
{
    // This system's time-sharing range is a single value, so the steps are
    // shown on a wider one.
    struct Case {
        int current;
        int step;
        int expected;
    };
    const Case cases[] = {
        {20, +1, 21}, {46, +1, 47}, {47, +1, 47}, {20, -1, 19}, {16, -1, 15}, {15, -1, 15},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::StepPriority(c.current, c.step, 15, 47), c.expected) << c.current << " " << c.step;
    }

    hx::test::ServingThread thread;
    int before = thread->GetPriority();
    int raised = thread->IncreasePriority(5);
    EXPECT_EQ(raised, detail::StepPriority(before, +1, sched_get_priority_min(SCHED_OTHER),
                                           sched_get_priority_max(SCHED_OTHER)));
    EXPECT_EQ(thread->GetPriority(), raised);
    int lowered = thread->DecreasePriority(5);
    EXPECT_EQ(thread->GetPriority(), lowered);

    ThreadObj never;
    EXPECT_EQ(never.GetPriority(), -1);
}

TEST(ThreadObjTest, TryRegisterAnnouncesEachForeignThreadOnce)
{
    std::optional<StateLog::Listening> listening(std::in_place);
    int32_t before = ThreadObj::gNumberExternalThreads.load();
    // One after the other, so the second usually gets the first one's
    // identifier; it is a new thread all the same.
    pthread_t ids[2];
    for (pthread_t& id : ids) {
        std::thread([&id] {
            id = pthread_self();
            EXPECT_TRUE(ThreadObj::TryRegisterCurrentThread());
            EXPECT_TRUE(ThreadObj::TryRegisterCurrentThread());
            // Still a foreign thread for the waits.
            EXPECT_EQ(ThreadInfo().mThreadObj, nullptr);
        }).join();
    }
    listening.reset();
    EXPECT_EQ(ThreadObj::gNumberExternalThreads.load(), before + 2);
    size_t expected = pthread_equal(ids[0], ids[1]) ? 2u : 1u;
    EXPECT_EQ(StateLog::For(ids[0]).size(), expected);
    EXPECT_EQ(StateLog::For(ids[1]).size(), expected);
}

}  // namespace
