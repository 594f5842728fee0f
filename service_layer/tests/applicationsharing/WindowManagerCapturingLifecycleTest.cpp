// Construction and teardown of the capturing manager: its settings, the
// meta timer's interval, the initial feed of the window list, the work
// thread, and the end of all of it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "CapturingManagerFixture.h"
#include "LogCapture.h"
#include "ThreadTestSupport.h"
#include "threading/ThreadObj.h"
#include "threading/ThreadPool.h"

namespace service_layer::test {
namespace {

using hx::Point;
using hx::Rect;

class CapturingLifecycleTest : public CapturingManagerFixture {};

TEST_F(CapturingLifecycleTest, SettingsAreKeptAsStoredAndMissingOnesAre100)
{
    struct Case {
        std::optional<int32_t> quiet;
        std::optional<int32_t> own;
        std::optional<int32_t> windows;
    };
    const Case cases[] = {
        {0, -5, std::nullopt},
        {std::nullopt, 250, 0},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        hx::configuration::MapPropertyStore settings;
        const std::pair<const std::string*, std::optional<int32_t>> stored[] = {
            {&CaptureManager::kQuietPeriodKey, c.quiet},
            {&CaptureManager::kTransparencyOwnWindowsKey, c.own},
            {&CaptureManager::kTransparencyWindowsKey, c.windows},
        };
        for (const auto& [key, value] : stored) {
            if (value) {
                ASSERT_TRUE(settings.SetPropertyAsInt(*key, *value, true));
            }
        }
        hx::smart_ptr::Ptr<CaptureManager> manager(new CaptureManager(settings, sl::SerialDomain::kNoRateLimit));
        EXPECT_EQ(manager->mQuietPeriodBeforeGrabMs, c.quiet.value_or(100));
        EXPECT_EQ(manager->mTransparencyOwnWindows, c.own.value_or(100));
        EXPECT_EQ(manager->mTransparencyWindows, c.windows.value_or(100));
    }
}

TEST_F(CapturingLifecycleTest, TheMetaPassRunsEveryThirdTick)
{
    EXPECT_EQ(hx::LayerTimer::IntervalTicks(CaptureManager::kMetaIntervalUs, 16000), 3);
    Make();
    mManager->mGrabbingState = CaptureManager::GRABBING_ACTIVE;
    const int32_t start = mManager->mMetaPassCount.load();
    mTimer->Step(12);
    EXPECT_EQ(mManager->mMetaPassCount.load() - start, 4);
}

TEST_F(CapturingLifecycleTest, AfterConstructionNothingGrabsAndTheDesktopsAreParked)
{
    mList->Put(7, 0, Point(10, 10), Rect(0, 0, 100, 80));
    Make();
    EXPECT_FALSE(mManager->IsGrabbing());
    EXPECT_FALSE(mManager->IsGrabbingPausing());
    EXPECT_TRUE(mManager->mDesktops.empty());
    ASSERT_TRUE(Root("Workspace1"));
    EXPECT_EQ(mManager->GetWindowNode(7), Root("Workspace1")->FindApplicationWindow(7));
    EXPECT_NE(mManager->GetWindowNode(7), nullptr);
    EXPECT_EQ(mManager->mDesktopToSelect, "QuorvelInvalidDesktop");
    EXPECT_EQ(mManager->mDesktopSwitchingManager, nullptr);
    // started; its own thread marks it running once it is scheduled
    const auto state = mManager->hx::threading::ThreadObj::GetState();
    EXPECT_TRUE(state == hx::threading::ThreadObj::THREAD_STARTED ||
                state == hx::threading::ThreadObj::THREAD_RUNNING)
        << state;
}

TEST_F(CapturingLifecycleTest, AnEmptyWindowListFeedsNothing)
{
    Make();
    EXPECT_TRUE(mManager->mParkedDesktops.empty());
    EXPECT_EQ(mManager->mWindowEventCount.load(), 0);
}

TEST_F(CapturingLifecycleTest, ThePlatformsSingleWindowIsFedOnceAsCreated)
{
    // The platform's own list: one window, handle 1, over all displays.
    mList.reset();
    Make();
    ASSERT_EQ(mManager->mParkedDesktops.size(), 1u);
    const ManagedNodePtr root = Root("Workspace1");
    ASSERT_TRUE(root);
    ASSERT_EQ(root->mChildren.size(), 1u);
    EXPECT_EQ(root->mChildren.front()->CapGetWindowInfoPtr()->GetSystemWindowHandle(), 1u);
    EXPECT_EQ(mManager->mWindowEventCount.load(), 1);
}

TEST_F(CapturingLifecycleTest, EveryListedWindowIsFedInListOrder)
{
    for (unsigned int id : {30u, 10u, 20u}) {
        mList->Put(id, static_cast<int32_t>(id), Point(0, 0), Rect(0, 0, 50, 50));
    }
    Make();
    const ManagedNodePtr root = Root("Workspace1");
    ASSERT_TRUE(root);
    ASSERT_EQ(root->mChildren.size(), 3u);
    for (unsigned int id : {10u, 20u, 30u}) {
        EXPECT_NE(root->FindApplicationWindow(id), nullptr) << id;
    }
    EXPECT_EQ(mManager->mWindowEventCount.load(), 3);
}

TEST_F(CapturingLifecycleTest, TearingDownANeverStartedManagerEndsEverything)
{
    auto window = mList->Put(7, 0, Point(10, 10), Rect(0, 0, 100, 80));
    Make();
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto where = std::make_shared<std::thread::id>();
    mManager->mSystemCapturing = std::make_unique<WatchedCapturer>(gone, where);
    const hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread = mManager->hx::threading::ThreadObj::GetThreadInfo();
    ASSERT_TRUE(thread);
    ASSERT_TRUE(hx::threading::ThreadObj::IsAlive(*thread));
    hx::test::LogCapture log;
    mManager = nullptr;
    EXPECT_TRUE(gone->load());
    EXPECT_FALSE(hx::threading::ThreadObj::IsAlive(*thread));
    EXPECT_FALSE(log.Contains("encountered problems stopping work thread!"));
    // Neither the timer nor the signals reach the manager any more.
    mTimer->Step(6);
    mList->Raise(hx::windows::TopLevelWindowInfo::WindowMoved, 7);
    Description().GetMonitorSettingsChangedEvent()();
    EXPECT_TRUE(mListener.mEvents.empty());
}

// Holds keep until go is set (a bounded wait), then lets it go with the
// operation.
void HoldUntil(hx::smart_ptr::Ptr<hx::smart_ptr::Obj>, std::shared_ptr<std::atomic<bool>> go)
{
    hx::test::WaitUntil([&go] { return go->load(); });
}

TEST_F(CapturingLifecycleTest, ALastCountDroppedOnTheWorkThreadEndsTheManagerElsewhere)
{
    Make();
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto where = std::make_shared<std::thread::id>();
    mManager->mSystemCapturing = std::make_unique<WatchedCapturer>(gone, where);
    const hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread = mManager->hx::threading::ThreadObj::GetThreadInfo();
    auto go = std::make_shared<std::atomic<bool>>(false);
    const std::thread::id workThread = [&] {
        auto seen = std::make_shared<std::thread::id>();
        auto read = std::make_shared<std::atomic<bool>>(false);
        mManager->hx::threading::ThreadObj::Execute(
            +[](std::shared_ptr<std::thread::id> id, std::shared_ptr<std::atomic<bool>> done) {
                *id = std::this_thread::get_id();
                done->store(true);
            },
            seen, read);
        EXPECT_TRUE(hx::test::WaitUntil([&read] { return read->load(); }));
        return *seen;
    }();
    hx::test::LogCapture log;
    mManager->hx::threading::ThreadObj::Execute(&HoldUntil,
                                                hx::smart_ptr::Ptr<hx::smart_ptr::Obj>(mManager.get()), go);
    mListener.disconnect_all();
    mManager = nullptr;
    EXPECT_FALSE(gone->load());
    go->store(true);
    ASSERT_TRUE(hx::test::WaitUntil([&gone] { return gone->load(); }));
    // The pool's helper is done with the rest of the teardown.
    EXPECT_TRUE(hx::test::WaitUntil(
        [] { return hx::threading::ThreadPool::GetDynamicSingletonPtr()->NumberThreads().first == 0; }));
    EXPECT_NE(*where, workThread);
    EXPECT_TRUE(hx::test::WaitUntil([&thread] { return !hx::threading::ThreadObj::IsAlive(*thread); }));
    EXPECT_FALSE(log.Contains("encountered problems stopping work thread!"));
}

}  // namespace
}  // namespace service_layer::test
