// The capturing manager on the running layer timer: window events, meta
// passes, switching connects and the teardown racing; and the remote
// capture region and the access-denied picture over two RPC servers of one
// process, the serving side reached through a scripted switching service.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CapturingManagerFixture.h"
#include "CapturingTestSupport.h"
#include "runloop/EventQueue.h"
#include "DesktopSwitchingTestSupport.h"
#include "LogCapture.h"
#include "support/ReflectedObjects.h"
#include "time/SteppedLayerTimer.h"
#include "system/Sessions.h"
#include "support/TestSinks.h"
#include "ThreadTestSupport.h"
#include "applicationsharing/ManageIDesktopSwitching.h"
#include "applicationsharing/WindowEmfContentClient.h"
#include "applicationsharing/WindowEmfContentPainting.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"
#include "capture/CaptureTestSupport.h"
#include "capture/WindowListTestSupport.h"
#include "configuration/MapPropertyStore.h"
#include "applicationsharing/RemoteCapturingTestSupport.h"
#include "applicationsharing/SocketBridge.h"
#include "threading/mac_osx/MessageLoop_macosx.h"
#include "time/LayerTimer.h"

namespace service_layer::test {
namespace {

using hx::Point;
using hx::Rect;
using service::applicationsharing::IDesktopSwitching;
using service::applicationsharing::ManageIDesktopSwitching;
using WindowInfo = hx::windows::TopLevelWindowInfo;
using WindowInfoPtr = hx::smart_ptr::Ptr<WindowInfo>;

// A window list that several threads change and read: every access under
// the list's own lock. Its windows do not change once made.
class SharedWindowList : public hx::windows::OnlyOneWindowTLWIL {
public:
    SharedWindowList() { RegisterSingleton(); }

    void Put(const hx::smart_ptr::Ptr<capture_test::TestWindow>& window)
    {
        hx::threading::BasicLock guard(*this);
        mWindows[window->GetSystemWindowHandle()] = window;
    }
    void Remove(unsigned int id)
    {
        hx::threading::BasicLock guard(*this);
        mWindows.erase(id);
    }
    void GetWindowList(std::list<unsigned int>& ids) const override
    {
        hx::threading::BasicLock guard(*this);
        ids.clear();
        for (const auto& entry : mWindows) {
            ids.push_back(entry.first);
        }
    }
    WindowInfoPtr GetWindow(unsigned int id) const override
    {
        hx::threading::BasicLock guard(*this);
        const auto it = mWindows.find(id);
        return it == mWindows.end() ? WindowInfoPtr() : WindowInfoPtr(it->second);
    }
    WindowEvent& GetWindowEvent() override { return mEvent; }

private:
    std::map<unsigned int, hx::smart_ptr::Ptr<capture_test::TestWindow>> mWindows;
    WindowEvent mEvent;
};

class CapturingSwitchingThreadTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        platform::ResetSessions();
        platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{1440, 900}}}});
    }
    void TearDown() override
    {
        platform::ResetSessions();
        hx::LayerTimer::ReleaseSingleton();
        CaptureTest::TearDown();
    }
};

TEST_F(CapturingSwitchingThreadTest, EventsPassesConnectsAndTheTeardownRace)
{
    constexpr unsigned int kWindows = 12;
    std::vector<hx::smart_ptr::Ptr<capture_test::TestWindow>> windows;
    for (unsigned int i = 0; i < kWindows; ++i) {
        windows.emplace_back(new capture_test::TestWindow(100 + i, static_cast<int32_t>(i),
                                                          Point(static_cast<int32_t>(i) * 50, 20),
                                                          Rect(0, 0, 200, 150)));
        windows.back()->SetDesktopName(i % 4 == 0 ? "Elsewhere" : "Workspace1");
    }
    auto list = std::make_unique<SharedWindowList>();
    for (unsigned int i = 0; i < kWindows / 2; ++i) {
        list->Put(windows[i]);
    }
    sl::test::TestServer server("switching/");
    sl::test::RecordingSink silent;
    server->ConnectSink(0, silent);
    ScriptedDesktopSwitching service;
    service.Answer(IDesktopSwitching::kConnected, server.mServer, silent.mSinkId);
    // The main message loop runs on this thread, here in the test's pumps.
    hx::MessageLoop& loop = *hx::MessageLoop::GetDynamicSingletonPtr();
    loop.AssignCurrentThread2();
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto where = std::make_shared<std::thread::id>();
    hx::configuration::MapPropertyStore settings;
    hx::smart_ptr::Ptr<CaptureManager> manager(new CaptureManager(settings, sl::SerialDomain::kNoRateLimit));
    manager->StartWorkThread();
    {
        hx::threading::BasicLock guard(manager->GetDomainLock());
        manager->mSystemCapturing = std::make_unique<WatchedCapturer>(gone, where);
        manager->mRemoteCapturingClient = new RemoteSystemCapturingClient(server.Get(), "capture");
        manager->mDesktopWindowInfo = WindowInfo::Create(CaptureManager::kDesktopWindowId, WindowInfo::IS_DESKTOP);
        manager->mDesktopSwitchingManager = std::make_unique<ManageIDesktopSwitching>(
            manager->mRemoteCapturingClient.get(), &service, manager.get(),
            &CaptureManager::OnTransportChannelConnected, &CaptureManager::OnPresentationChannelConnected);
        manager->mGrabbingState = CaptureManager::GRABBING_ACTIVE;
    }
    ManageIDesktopSwitching* switching = manager->mDesktopSwitchingManager.get();
    CaptureManager* raw = manager.get();
    const hx::smart_ptr::Ptr<hx::threading::ThreadInfo> workThread = raw->hx::threading::ThreadObj::GetThreadInfo();
    std::atomic<bool> managerGone{false};
    std::atomic<bool> switchingDone{false};
    std::atomic<bool> directDone{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> finished{false};
    std::thread runner([&] {
    ended = hx::test::RunBounded({
        // The list's events and direct calls, until the manager is gone.
        [&] {
            std::mt19937 rng(3);
            const uint32_t changes[] = {WindowInfo::WindowCreated, WindowInfo::WindowDestroyed,
                                        WindowInfo::WindowMoved, WindowInfo::WindowZOrderChanged};
            while (!managerGone.load()) {
                const unsigned int i = static_cast<unsigned int>(rng() % kWindows);
                const uint32_t change = changes[rng() % 4];
                if (change == WindowInfo::WindowCreated) {
                    list->Put(windows[i]);
                } else if (change == WindowInfo::WindowDestroyed) {
                    list->Remove(100 + i);
                }
                list->GetWindowEvent()(static_cast<WindowInfo::WindowChange>(change), WindowInfoPtr(windows[i]));
            }
        },
        [&] {
            std::mt19937 rng(8);
            while (!switchingDone.load()) {
                const unsigned int i = static_cast<unsigned int>(rng() % kWindows);
                raw->OnWindowEvent(WindowInfo::WindowMoved, WindowInfoPtr(windows[i]));
                raw->OnWindowEvent(WindowInfo::WindowEnumEnd, WindowInfoPtr());
            }
            directDone = true;
        },
        // Switching connects beside the passes' own, and lost channels;
        // the process leaves and re-enters its start session meanwhile.
        [&] {
            std::mt19937 rng(11);
            for (int n = 0; n < 400; ++n) {
                switching->ConnectToStartSession();
                if (rng() % 3 == 0) {
                    switching->OnRemovedSessionConnection(silent.mSinkId);
                }
                if (rng() % 5 == 0) {
                    LeaveStartSession();
                } else if (rng() % 5 == 0) {
                    platform::ResetSessions();
                }
            }
            switchingDone = true;
        },
        // The teardown, while events still come: the work thread drops the
        // last count, and the manager goes on the main message loop.
        [&] {
            // The direct callers hold no count: they are done first.
            hx::test::WaitUntil([&] { return switchingDone.load() && directDone.load(); });
            auto dropped = std::make_shared<std::atomic<bool>>(false);
            hx::smart_ptr::Ptr<hx::smart_ptr::Obj> keep(raw);
            raw->hx::threading::ThreadObj::ScheduleOperation(hx::test::Op([keep, dropped]() mutable {
                hx::test::WaitUntil([&dropped] { return dropped->load(); });
                keep = nullptr;
            }));
            keep = nullptr;
            manager = nullptr;
            dropped->store(true);
            hx::test::WaitUntil([&] { return gone->load(); });
            managerGone = true;
        },
    });
    finished = true;
    });
    // The main message loop runs here while the threads race.
    hx::test::WaitUntil([&] {
        platform::EventQueue::Main().RunUntilIdle();
        return finished.load();
    });
    runner.join();
    loop.EndForAssignedThread();
    ASSERT_TRUE(ended.load()) << "a thread did not return within the bound";
    EXPECT_TRUE(gone->load());
    EXPECT_EQ(*where, std::this_thread::get_id());
    // The last count went on some thread; the manager's own has ended.
    EXPECT_TRUE(hx::test::WaitUntil([&] { return !hx::threading::ThreadObj::IsAlive(*workThread); }));
    server->DisconnectAll(0);
    list.reset();
}

// Alpha captures outside its start session; beta is the start session's
// side, which serves alpha's capture once alpha's channel is allowed; the
// two talk through a socket pair, each end read on a thread of its own. A
// replica of alpha's window manager sees what the partners see. The layer
// timer is stepped by the test, which runs the desktop updates itself.
class RemoteDesktopLinkTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        platform::ResetSessions();
        platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{1440, 900}}}});
        mTimer = std::make_unique<hx::test::SteppedLayerTimer>();
        mTimer->Step(1);
        mAlpha = std::make_unique<sl::test::TestServer>("alpha/");
        mBeta = std::make_unique<sl::test::TestServer>("beta/");
        remote_capturing_test::RegisterServerType(*mBeta->mServer);
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        mAlphaEnd = std::make_unique<remote_capturing_test::SocketBridge>(ends[0]);
        mBetaEnd = std::make_unique<remote_capturing_test::SocketBridge>(ends[1]);
        mAlphaEnd->Attach(*mAlpha->mServer);
        mBetaEnd->Attach(*mBeta->mServer);
        mAlphaEnd->Start();
        mBetaEnd->Start();
        RemoteSystemCapturingServer::AllowRemoteCapturing(mBeta->mServer, AlphaChannel(), true);
    }
    void TearDown() override
    {
        RemoteSystemCapturingServer::AllowRemoteCapturing(mBeta->mServer, AlphaChannel(), false);
        mAlphaEnd->Detach(*mAlpha->mServer);
        mBetaEnd->Detach(*mBeta->mServer);
        mAlphaEnd.reset();
        mBetaEnd.reset();
        if (RemoteSystemCapturingServer* server = remote_capturing_test::ServerAt(*mBeta->mServer, "client")) {
            server->Destroy();
        }
        mAlpha.reset();
        mBeta.reset();
        mTimer.reset();
        platform::ResetSessions();
        CaptureTest::TearDown();
    }

    // Alpha's channel to beta, and beta's to alpha.
    int BetaChannel() const { return mAlphaEnd->mSinkId; }
    int AlphaChannel() const { return mBetaEnd->mSinkId; }

    std::unique_ptr<hx::test::SteppedLayerTimer> mTimer;
    std::unique_ptr<sl::test::TestServer> mAlpha;
    std::unique_ptr<sl::test::TestServer> mBeta;
    std::unique_ptr<remote_capturing_test::SocketBridge> mAlphaEnd;
    std::unique_ptr<remote_capturing_test::SocketBridge> mBetaEnd;
};

TEST_F(RemoteDesktopLinkTest, TheDeniedPictureThenTheDesktopWindowsRegionReachTheServingSide)
{
    LeaveStartSession();
    hx::configuration::MapPropertyStore settings;
    // The partner's manager, of the store that shows metafiles.
    const WindowManager::Result made = WindowManager::CreateClient_w_Painting(settings, sl::SerialDomain::kNoRateLimit);
    auto& viewer = static_cast<WindowTypeStore4Client_w_Paint::ManagerType&>(*made);
    hx::smart_ptr::Ptr<CaptureManager> manager(new CaptureManager(settings, sl::SerialDomain::kNoRateLimit));
    ASSERT_EQ(manager->ConnectSink(manager->GetPort(), viewer), hx::NoError);
    hx::smart_ptr::Ptr<remote_capturing_test::SubscribingClient> client(
        new remote_capturing_test::SubscribingClient(mAlpha->Get(), "client"));
    std::future<hx::ErrorID> subscribed = client->mSubscribed.get_future();
    ScriptedDesktopSwitching service;
    // Not connected yet: the partners see the access-denied picture.
    service.Answer(3, mAlpha->mServer, BetaChannel());
    {
        hx::threading::BasicLock guard(manager->GetDomainLock());
        manager->mSystemCapturing = std::make_unique<RecordingCapturer>();
        manager->mRemoteCapturingClient = client;
        manager->mDesktopWindowInfo = WindowInfo::Create(CaptureManager::kDesktopWindowId, WindowInfo::IS_DESKTOP);
        manager->mDesktopSwitchingManager = std::make_unique<ManageIDesktopSwitching>(
            client.get(), &service, manager.get(), &CaptureManager::OnTransportChannelConnected,
            &CaptureManager::OnPresentationChannelConnected);
        manager->mGrabbingState = CaptureManager::GRABBING_ACTIVE;
        EXPECT_FALSE(manager->GetUpdatedDesktop());
        {
            hx::threading::BasicLock replica(viewer.GetDomainLock());
            ASSERT_EQ(viewer.mActiveDesktop, "Workspace1");
            const auto& root = viewer.mDesktops.at("Workspace1").root;
            ASSERT_TRUE(root);
            ASSERT_EQ(root->mChildren.size(), 1u);
            const auto& denied = root->mChildren.front();
            EXPECT_EQ(denied->mWindowProperties.mZLevel, CaptureManager::kAccessDeniedZ);
            auto* content = dynamic_cast<WindowTypeStore4Client_w_Paint::EmfContentType*>(
                denied->mWindowProperties.mContent.get());
            ASSERT_NE(content, nullptr);
            EXPECT_EQ(content->mEmfTiles.count(0), 1u);
        }

        // Connected: the serving side makes the capture server, the client
        // subscribes there, and the desktop window's region is served.
        service.Answer(IDesktopSwitching::kConnected, mAlpha->mServer, BetaChannel());
        EXPECT_FALSE(manager->GetUpdatedDesktop());
        ASSERT_EQ(subscribed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        ASSERT_EQ(subscribed.get(), hx::NoError);
        ASSERT_TRUE(manager->GetUpdatedDesktop());
        EXPECT_EQ(manager->mActiveDesktop, "session_0");
        EXPECT_EQ(manager->mDesktopSwitchingManager->GetConnectedSession(), 0);
        EXPECT_EQ(manager->mDesktopSwitchingManager->GetChannel(), BetaChannel());
        ASSERT_TRUE(manager->mDesktops.at("session_0").desktopWindowNode);
        EXPECT_TRUE(client->HasCapturingRegion(CaptureManager::kDesktopWindowId));
        RemoteSystemCapturingServer* const server = remote_capturing_test::ServerAt(*mBeta->mServer, "client");
        ASSERT_NE(server, nullptr);
        EXPECT_TRUE(
            hx::test::WaitUntil([server] { return server->HasCapturingRegion(CaptureManager::kDesktopWindowId); }));
    }
    manager->DisconnectAll(manager->GetPort());
}

}  // namespace
}  // namespace service_layer::test
