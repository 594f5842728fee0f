#include "SerializationStartup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "DefaultWorkerThread.h"
#include "LogCapture.h"
#include "Serial.h"
#include "ThreadTestSupport.h"

namespace {

using sl::DefaultWorkerThread;
using sl::InitializeSerialization;
using sl::IsSerializationInitialized;
using sl::ReleaseSerialization;

DefaultWorkerThread* Worker()
{
    return hx::ISingleton<DefaultWorkerThread>::GetSingletonPtr();
}

bool Started(const DefaultWorkerThread* worker)
{
    const auto state = worker ? worker->GetState() : hx::threading::ThreadObj::THREAD_NOT_STARTED;
    return state == hx::threading::ThreadObj::THREAD_STARTED || state == hx::threading::ThreadObj::THREAD_RUNNING;
}

// Every test leaves the library released.
class SerializationStartupTest : public ::testing::Test {
protected:
    ~SerializationStartupTest() override
    {
        while (IsSerializationInitialized()) {
            ReleaseSerialization();
        }
    }
};

TEST_F(SerializationStartupTest, OnlyTheFirstStartAndTheLastReleaseWork)
{
    EXPECT_EQ(ReleaseSerialization(), hx::hx_CouldNotInitializeLib) << "a release without a start";
    EXPECT_FALSE(IsSerializationInitialized());
    EXPECT_EQ(Worker(), nullptr);

    EXPECT_EQ(InitializeSerialization(), hx::NoError);
    DefaultWorkerThread* worker = Worker();
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(Started(worker));
    EXPECT_TRUE(sl::Serial::shiftPriorityLevelMatrixInitialized.load());
    EXPECT_EQ(sl::Serial::ShiftPriorityLevel(sl::PriorityLevel{1}, 1), 5);

    EXPECT_EQ(InitializeSerialization(), hx::NoError);
    EXPECT_EQ(Worker(), worker) << "a second start makes no second thread";
    EXPECT_EQ(ReleaseSerialization(), hx::hx_CouldNotInitializeLib);
    EXPECT_TRUE(IsSerializationInitialized());
    EXPECT_EQ(Worker(), worker);
    EXPECT_EQ(ReleaseSerialization(), hx::NoError);
    EXPECT_FALSE(IsSerializationInitialized());
    EXPECT_EQ(Worker(), nullptr);
    EXPECT_EQ(ReleaseSerialization(), hx::hx_CouldNotInitializeLib);
    EXPECT_EQ(sl::gSerializationInitialized.load(), 0);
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
    EXPECT_EQ(log.count(), 1);
    EXPECT_FALSE(IsSerializationInitialized());
    EXPECT_EQ(Worker(), nullptr);
    EXPECT_TRUE(Started(worker)) << "still serving";
    worker->FinishThread(0);
    delete worker;
}

}  // namespace
