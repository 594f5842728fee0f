#include "Manager.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "FullLog.h"
#include "Singleton.h"
#include "ThreadTestSupport.h"
#include "log/LogTiming.h"
#include "threading/ThreadPool.h"
#include "threading/mac_osx/MessageLoop_macosx.h"
#include "time/LayerTimer.h"
#include "unix/BasicService.h"

namespace {

TEST(ManagerTest, OnlyTheFirstStartAndTheLastReleaseAct)
{
    static char program[] = "first";
    static char other[] = "second";
    static char* firstArgv[] = {program, nullptr};
    static char* secondArgv[] = {other, nullptr};
    hx::ResetTiming(hx::START_UP);

    EXPECT_FALSE(hx::IsManagerInitialized());
    EXPECT_EQ(hx::GetArgc(), 0);
    EXPECT_EQ(hx::GetArgv(), nullptr);
    EXPECT_EQ(hx::ReleaseManager(), hx::hx_CouldNotInitializeLib);
    EXPECT_EQ(hx::g_managerInitialized.load(), 0);

    EXPECT_EQ(hx::InitializeManager(false, 1, firstArgv), hx::NoError);
    EXPECT_TRUE(hx::IsManagerInitialized());
    EXPECT_TRUE(hx::basic_service::IsInitialized);
    hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr();
    hx::threading::ThreadPool* pool = hx::threading::ThreadPool::GetSingletonPtr();
    hx::MessageLoop* loop = hx::MessageLoop::GetSingletonPtr();
    ASSERT_TRUE(timer && pool && loop);
    EXPECT_TRUE(hx::LayerTimer::IsDynamic());
    EXPECT_TRUE(hx::threading::ThreadPool::IsDynamic());
    // The starting thread became the loop's thread.
    EXPECT_TRUE(loop->IsCurrentThread());
    EXPECT_EQ(loop->GetState(), hx::threading::ThreadObj::THREAD_RUNNING);
    EXPECT_EQ(hx::InitializeManager(true, 1, secondArgv), hx::NoError);
    EXPECT_EQ(hx::GetArgc(), 1);
    EXPECT_EQ(hx::GetArgv(), firstArgv);
    EXPECT_EQ(hx::TimingSampleCount(hx::START_UP), 1u);
    std::ostringstream dump;
    hx::DumpTiming(dump, hx::START_UP);
    EXPECT_NE(dump.str().find("qs at \"hx::InitializeManager (Line "), std::string::npos) << dump.str();

    EXPECT_EQ(hx::ReleaseManager(), hx::hx_CouldNotInitializeLib);
    EXPECT_TRUE(hx::IsManagerInitialized());
    EXPECT_EQ(hx::LayerTimer::GetSingletonPtr(), timer);
    EXPECT_EQ(hx::ReleaseManager(), hx::NoError);
    EXPECT_FALSE(hx::IsManagerInitialized());
    EXPECT_EQ(hx::LayerTimer::GetSingletonPtr(), nullptr);
    EXPECT_EQ(hx::threading::ThreadPool::GetSingletonPtr(), nullptr);
    // The loop stays, without its thread.
    EXPECT_EQ(hx::MessageLoop::GetSingletonPtr(), loop);
    EXPECT_EQ(loop->GetState(), hx::threading::ThreadObj::THREAD_ENDED);
    EXPECT_EQ(hx::GetArgv(), nullptr);
    EXPECT_EQ(hx::ReleaseManager(), hx::hx_CouldNotInitializeLib);
    EXPECT_EQ(hx::g_managerInitialized.load(), 0);

    // A stopped library starts again.
    EXPECT_EQ(hx::InitializeManager(false, 1, secondArgv), hx::NoError);
    EXPECT_EQ(hx::GetArgv(), secondArgv);
    EXPECT_EQ(hx::ReleaseManager(), hx::NoError);
    hx::ResetTiming(hx::START_UP);
}

TEST(ManagerTest, AStartWhileAnotherStartRunsReturnsOnceTheLibraryIsStarted)
{
    static char program[] = "app";
    static char* argv[] = {program, nullptr};
    ASSERT_FALSE(hx::IsManagerInitialized());
    // Holding the singleton lock holds the first start where it makes the
    // layer timer; one that another test left would let it pass.
    hx::LayerTimer::ReleaseSingleton();
    std::promise<void> held;
    std::atomic<bool> secondReturned{false};
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> guard(hx::StaticObjectLock());
        held.set_value();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (!secondReturned.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    held.get_future().wait();
    bool startedWhenReturned = false;
    std::thread second([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (hx::g_managerInitialized.load() == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        EXPECT_EQ(hx::InitializeManager(false, 1, argv), hx::NoError);
        startedWhenReturned = hx::LayerTimer::GetSingletonPtr() != nullptr;
        secondReturned.store(true);
    });
    EXPECT_EQ(hx::InitializeManager(false, 1, argv), hx::NoError);
    second.join();
    holder.join();
    EXPECT_TRUE(startedWhenReturned);
    EXPECT_EQ(hx::ReleaseManager(), hx::hx_CouldNotInitializeLib);
    EXPECT_EQ(hx::ReleaseManager(), hx::NoError);
    hx::ResetTiming(hx::START_UP);
}

// A job that the layer timer's thread hands to the pool once the release has
// ended the pool, as a connection closed by its poller hands over its end.
struct LateJob {
    std::atomic<bool> taken{false};
    std::atomic<int> ends{0};

    static void End(LateJob* late) { ++late->ends; }
    static void Tick(void* data, const uint64_t&)
    {
        auto* late = static_cast<LateJob*>(data);
        if (late->taken.exchange(true)) {
            return;
        }
        hx::test::WaitUntil([] { return hx::threading::ThreadPool::GetSingletonPtr() == nullptr; });
        hx::threading::ThreadPool::GetDynamicSingletonPtr()->ExecuteEnd(&End, late);
    }
};

TEST(ManagerTest, AJobHandedToThePoolWhileTheTimerEndsIsEndedByTheRelease)
{
    static char program[] = "app";
    static char* argv[] = {program, nullptr};
    ASSERT_EQ(hx::InitializeManager(false, 1, argv), hx::NoError);
    LateJob late;
    hx::LayerTimer::GetDynamicSingletonPtr()->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &LateJob::Tick, &late, 1,
                                                      nullptr, "late job");
    ASSERT_TRUE(hx::test::WaitUntil([&] { return late.taken.load(); }));
    EXPECT_EQ(hx::ReleaseManager(), hx::NoError);
    EXPECT_EQ(late.ends, 1);
    // No pool is left behind with a thread of its own.
    EXPECT_EQ(hx::threading::ThreadPool::GetSingletonPtr(), nullptr);
    hx::ResetTiming(hx::START_UP);
}

TEST(ManagerTest, AutoStartedMessageLoopRunsOnAThreadOfItsOwn)
{
    // In a child: the loop's thread must not outlive this test's process state.
    const pid_t child = ::fork();
    if (child == 0) {
        hx::smart_ptr::Ptr<hx::threading::CountableEvent> started(new hx::threading::CountableEvent);
        started->IncrementTicks(1);
        const bool ok = hx::AutoStartMessageLoop(started) && started->GetRemainingTicks() == 0 &&
                        !hx::MessageLoop::GetSingletonPtr()->IsCurrentThread();
        hx::MessageLoop::GetSingletonPtr()->FinishThread(0);
        ::_exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ManagerTest, ReleaseEndsLogging)
{
    static char program[] = "app";
    static char* argv[] = {program, nullptr};
    hx::InitializeManager(false, 1, argv);
    hx::FullLog::Configure(hx::LogSettings{});
    EXPECT_TRUE(hx::FullLog::IsInitialized());
    hx::FullLog(hx::LogError) << "counted\n";
    const int32_t errors = hx::FullLog::NumberErrors();
    EXPECT_GT(errors, 0);
    EXPECT_EQ(hx::ReleaseManager(), hx::NoError);
    EXPECT_FALSE(hx::FullLog::IsInitialized());
    EXPECT_EQ(hx::FullLog::NumberErrors(), 0);
    hx::FullLog(hx::LogError) << "dropped\n";
    hx::ResetTiming(hx::START_UP);
}

}  // namespace
