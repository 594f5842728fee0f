#include "replication/SerializationStartup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "replication/DefaultWorkerThread.h"
#include "rpc/IExternizable.h"
#include "LogCapture.h"
#include "replication/Serial.h"
#include "reflection/SerializationContext.h"
#include "reflection/ThreadSpecificSerializationContext.h"
#include "ThreadTestSupport.h"
#include "time/LayerTimer.h"
#include "transport/ConnectionSettingsManager.h"

namespace {

using sl::DefaultWorkerThread;
using sl::IExternizable;
using sl::InitializeSerialization;
using sl::IsSerializationInitialized;
using sl::ReleaseSerialization;
using sl::ThreadSpecificSerializationContext;

DefaultWorkerThread* Worker()
{
    return hx::ISingleton<DefaultWorkerThread>::GetSingletonPtr();
}

bool Started(const DefaultWorkerThread* worker)
{
    const auto state = worker ? worker->GetState() : hx::threading::ThreadObj::THREAD_NOT_STARTED;
    return state == hx::threading::ThreadObj::THREAD_STARTED || state == hx::threading::ThreadObj::THREAD_RUNNING;
}

// Every test leaves the library released, and no layer timer that the
// library's start made.
class SerializationStartupTest : public ::testing::Test {
protected:
    ~SerializationStartupTest() override
    {
        while (IsSerializationInitialized()) {
            ReleaseSerialization();
        }
        if (!mTimerBefore) {
            hx::LayerTimer::ReleaseSingleton();
        }
    }

    hx::LayerTimer* const mTimerBefore = hx::LayerTimer::GetSingletonPtr();
};

TEST_F(SerializationStartupTest, OnlyTheFirstStartAndTheLastReleaseWork)
{
    const int32_t contextStarts = ThreadSpecificSerializationContext::InitCalls();
    EXPECT_EQ(ReleaseSerialization(), hx::hx_CouldNotInitializeLib) << "a release without a start";
    EXPECT_FALSE(IsSerializationInitialized());
    EXPECT_EQ(Worker(), nullptr);
    EXPECT_EQ(ThreadSpecificSerializationContext::InitCalls(), contextStarts);

    EXPECT_EQ(InitializeSerialization(), hx::NoError);
    DefaultWorkerThread* worker = Worker();
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(Started(worker));
    EXPECT_TRUE(sl::Serial::shiftPriorityLevelMatrixInitialized.load());
    EXPECT_EQ(sl::Serial::ShiftPriorityLevel(sl::PriorityLevel{1}, 1), 5);
    EXPECT_EQ(ThreadSpecificSerializationContext::InitCalls(), contextStarts + 1);

    EXPECT_EQ(InitializeSerialization(), hx::NoError);
    EXPECT_EQ(Worker(), worker) << "a second start makes no second thread";
    EXPECT_EQ(ReleaseSerialization(), hx::hx_CouldNotInitializeLib);
    EXPECT_TRUE(IsSerializationInitialized());
    EXPECT_EQ(Worker(), worker);
    EXPECT_EQ(ThreadSpecificSerializationContext::InitCalls(), contextStarts + 1) << "the contexts start once";
    EXPECT_EQ(ReleaseSerialization(), hx::NoError);
    EXPECT_FALSE(IsSerializationInitialized());
    EXPECT_EQ(Worker(), nullptr);
    EXPECT_EQ(ThreadSpecificSerializationContext::InitCalls(), contextStarts);
    EXPECT_EQ(ReleaseSerialization(), hx::hx_CouldNotInitializeLib);
    EXPECT_EQ(sl::gSerializationInitialized.load(), 0);
}

TEST_F(SerializationStartupTest, ConnectionSettingsManagerLivesFromTheFirstStartToTheLastRelease)
{
    using sl::ConnectionSettingsManager;
    EXPECT_EQ(ConnectionSettingsManager::GetSingletonPtr(), nullptr);
    ASSERT_EQ(InitializeSerialization(), hx::NoError);
    ConnectionSettingsManager* manager = ConnectionSettingsManager::GetSingletonPtr();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(ConnectionSettingsManager::IsDynamic());
    ASSERT_EQ(InitializeSerialization(), hx::NoError);
    EXPECT_EQ(ConnectionSettingsManager::GetSingletonPtr(), manager);
    ASSERT_EQ(ReleaseSerialization(), hx::hx_CouldNotInitializeLib);
    EXPECT_EQ(ConnectionSettingsManager::GetSingletonPtr(), manager);
    ASSERT_EQ(ReleaseSerialization(), hx::NoError);
    EXPECT_EQ(ConnectionSettingsManager::GetSingletonPtr(), nullptr);
}

TEST_F(SerializationStartupTest, ObjectsFindTheDefaultWorkerThreadWhileTheLibraryRuns)
{
    EXPECT_EQ(IExternizable::GetDefaultWorkerThread(), nullptr);
    EXPECT_EQ(IExternizable::GetDefaultWorkerThreadInfo(), nullptr);
    std::vector<uint32_t> threadNumbers;
    for (int cycle = 0; cycle < 2; ++cycle) {
        ASSERT_EQ(InitializeSerialization(), hx::NoError);
        DefaultWorkerThread* worker = Worker();
        ASSERT_NE(worker, nullptr);
        EXPECT_EQ(IExternizable::GetDefaultWorkerThread(), worker);
        const hx::smart_ptr::Ptr<hx::threading::ThreadInfo> info = IExternizable::GetDefaultWorkerThreadInfo();
        ASSERT_NE(info, nullptr);
        std::atomic<uint32_t> ranOn{0};
        ASSERT_TRUE(hx::threading::ThreadObj::ScheduleOperation(
            *info, hx::test::Op([&] { ranOn = hx::threading::GetCurrentThreadNumber(); })));
        ASSERT_TRUE(hx::test::WaitUntil([&] { return ranOn.load() != 0; }));
        EXPECT_EQ(ranOn.load(), info->mThreadNumber) << "the descriptor names the worker's thread";
        threadNumbers.push_back(ranOn.load());
        ASSERT_EQ(ReleaseSerialization(), hx::NoError);
        EXPECT_EQ(IExternizable::GetDefaultWorkerThread(), nullptr);
        EXPECT_EQ(IExternizable::GetDefaultWorkerThreadInfo(), nullptr);
    }
    EXPECT_NE(threadNumbers[0], threadNumbers[1]) << "a new cycle, a new thread";
}

// A call that the worker serves while the library is released keeps its
// context until it returns; every context is gone afterwards.
TEST_F(SerializationStartupTest, ReleaseDestroysTheContextsOnceTheWorkerHasEnded)
{
    ASSERT_EQ(InitializeSerialization(), hx::NoError);
    DefaultWorkerThread* worker = Worker();
    ASSERT_NE(worker, nullptr);
    sl::SerializationContext::GetSerializationContext();
    std::atomic<bool> waiting{false};
    std::atomic<bool> served{false};
    ASSERT_TRUE(worker->ScheduleOperation(hx::test::Op([&] {
        sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
        waiting = true;
        // Returns when the release asks the thread to finish.
        worker->Wait(hx::threading::ThreadObj::gEmptyEventList, hx::test::kBoundMs);
        context->PushOutgoingMessage();
        context->PopOutgoingMessage();
        served = true;
    })));
    ASSERT_TRUE(hx::test::WaitUntil([&] { return waiting.load(); }));
    EXPECT_GE(ThreadSpecificSerializationContext::ContextCount(), 2u);
    ASSERT_EQ(ReleaseSerialization(), hx::NoError);
    EXPECT_TRUE(served.load());
    EXPECT_EQ(ThreadSpecificSerializationContext::ContextCount(), 0u);
}

TEST_F(SerializationStartupTest, EachCycleHasAWorkerThreadOfItsOwnThatServesCalls)
{
    std::vector<uint32_t> threadNumbers;
    for (int cycle = 0; cycle < 2; ++cycle) {
        ASSERT_EQ(InitializeSerialization(), hx::NoError);
        DefaultWorkerThread* worker = Worker();
        ASSERT_NE(worker, nullptr);
        std::atomic<uint32_t> ranOn{0};
        ASSERT_TRUE(worker->ScheduleOperation(
            hx::test::Op([&] { ranOn = hx::threading::GetCurrentThreadNumber(); })));
        ASSERT_TRUE(hx::test::WaitUntil([&] { return ranOn.load() != 0; }));
        EXPECT_EQ(ranOn.load(), worker->GetThreadInfo()->mThreadNumber);
        threadNumbers.push_back(ranOn.load());
        ASSERT_EQ(ReleaseSerialization(), hx::NoError);
    }
    EXPECT_NE(threadNumbers[0], threadNumbers[1]);
}

TEST_F(SerializationStartupTest, StartsOnSeveralThreadsReturnWhenTheLibraryIsUp)
{
    std::atomic<int> sawWorker{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            EXPECT_EQ(InitializeSerialization(), hx::NoError);
            if (Started(Worker())) {
                ++sawWorker;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(sawWorker.load(), 4);
    EXPECT_EQ(sl::gSerializationInitialized.load(), 4);
}

// A thread that only asks whether the library runs, as the session
// component's factory does, finds it whole once the answer is yes.
TEST_F(SerializationStartupTest, StartedMeansTheFirstStartIsDone)
{
    using sl::ConnectionSettingsManager;
    for (int cycle = 0; cycle < 20; ++cycle) {
        std::atomic<bool> whole{false};
        std::thread watcher([&] {
            // Spins rather than sleeps, to see the earliest yes; bounded should the start never come.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!IsSerializationInitialized() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            whole = Started(Worker()) && ConnectionSettingsManager::GetSingletonPtr() != nullptr;
        });
        ASSERT_EQ(InitializeSerialization(), hx::NoError);
        watcher.join();
        EXPECT_TRUE(whole.load()) << "cycle " << cycle;
        ASSERT_EQ(ReleaseSerialization(), hx::NoError);
    }
}

TEST_F(SerializationStartupTest, ReleaseOnTheWorkerThreadLeavesItsThreadObjectAlone)
{
    ASSERT_EQ(InitializeSerialization(), hx::NoError);
    DefaultWorkerThread* worker = Worker();
    ASSERT_NE(worker, nullptr);
    hx::test::LogCapture log;
    std::atomic<int> result{-1};
    worker->ScheduleOperation(hx::test::Op([&] { result = ReleaseSerialization(); }));
    ASSERT_TRUE(hx::test::WaitUntil([&] { return result.load() != -1; }));
    EXPECT_EQ(result.load(), hx::NoError);
    // Only this line: the layer timer's own reports may land in the window.
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("serialisation released on its default worker thread") !=
                                       std::string::npos;
                            }),
              1);
    EXPECT_FALSE(IsSerializationInitialized());
    EXPECT_EQ(Worker(), nullptr);
    EXPECT_TRUE(Started(worker)) << "still serving";
    worker->FinishThread(0);
    delete worker;
}

}  // namespace
