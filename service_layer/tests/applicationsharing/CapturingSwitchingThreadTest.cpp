// The capturing manager on the running layer timer: window events, meta
// passes, switching connects and the teardown racing; and the remote
// capture region and the access-denied picture over two RPC servers of one
// process, the serving side reached through a scripted switching service.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CapturingTestSupport.h"
#include "DesktopSwitchingTestSupport.h"
#include "LogCapture.h"
#include "ReflectedObjects.h"
#include "Sessions.h"
#include "TestSinks.h"
#include "ThreadTestSupport.h"
#include "applicationsharing/ManageIDesktopSwitching.h"
#include "applicationsharing/WindowEmfContentClient.h"
#include "applicationsharing/WindowEmfContentPainting.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowTypeStores.h"
#include "capture/CaptureTestSupport.h"
#include "capture/WindowListTestSupport.h"
#include "configuration/MapPropertyStore.h"
#include "remote_capturing/RemoteCapturingTestSupport.h"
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
    hx::configuration::MapPropertyStore settings;
    hx::smart_ptr::Ptr<CaptureManager> manager(new CaptureManager(settings, sl::SerialDomain::kNoRateLimit));
    {
        hx::threading::BasicLock guard(manager->GetDomainLock());
        manager->mSystemCapturing = std::make_unique<RecordingCapturer>();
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
    const bool ended = hx::test::RunBounded({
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
        // The teardown, while events still come; the work thread holds a
        // count that it may be the last to drop.
        [&] {
            hx::test::WaitUntil([&] { return switchingDone.load(); });
            auto released = std::make_shared<std::atomic<bool>>(false);
            hx::smart_ptr::Ptr<hx::smart_ptr::Obj> keep(raw);
            raw->hx::threading::ThreadObj::ScheduleOperation(hx::test::Op([keep, released]() mutable {
                keep = nullptr;
                released->store(true);
            }));
            keep = nullptr;
            manager = nullptr;
            hx::test::WaitUntil([&] { return released->load(); });
            managerGone = true;
        },
    });
    ASSERT_TRUE(ended) << "a thread did not return within the bound";
    // The last count went on some thread; the manager's own has ended.
    EXPECT_TRUE(hx::test::WaitUntil([&] { return !hx::threading::ThreadObj::IsAlive(*workThread); }));
    server->DisconnectAll(0);
    list.reset();
}

// Alpha captures outside its start session; beta is the start session's
// side, which serves alpha's capture once alpha's channel is allowed; a
// replica of alpha's window manager watches what the partners see.
class RemoteDesktopLinkTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        platform::ResetSessions();
        platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{1440, 900}}}});
        mAlpha = std::make_unique<sl::test::TestServer>("alpha/");
        mBeta = std::make_unique<sl::test::TestServer>("beta/");
        remote_capturing_test::RegisterServerType(*mBeta->mServer);
        (*mAlpha)->Connect(*mBeta->mServer, *mBeta->mServer);
        RemoteSystemCapturingServer::AllowRemoteCapturing(mBeta->mServer, AlphaChannel(), true);
    }
    void TearDown() override
    {
        RemoteSystemCapturingServer::AllowRemoteCapturing(mBeta->mServer, AlphaChannel(), false);
        if (RemoteSystemCapturingServer* server = remote_capturing_test::ServerAt(*mBeta->mServer, "client")) {
            server->Destroy();
        }
        mAlpha.reset();
        mBeta.reset();
        hx::LayerTimer::ReleaseSingleton();
        platform::ResetSessions();
        CaptureTest::TearDown();
    }

    // Alpha's channel to beta, and beta's to alpha.
    int BetaChannel() const { return (*mBeta)->mSinkId; }
    int AlphaChannel() const { return (*mAlpha)->mSinkId; }

    std::unique_ptr<sl::test::TestServer> mAlpha;
    std::unique_ptr<sl::test::TestServer> mBeta;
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
    }
    auto replicaShowsThePicture = [&viewer] {
        hx::threading::BasicLock guard(viewer.GetDomainLock());
        const auto desktop = viewer.mDesktops.find("Workspace1");
        if (desktop == viewer.mDesktops.end() || !desktop->second.root) {
            return false;
        }
        for (const auto& child : desktop->second.root->mChildren) {
            if (child->mWindowProperties.mZLevel == CaptureManager::kAccessDeniedZ &&
                child->mWindowProperties.mContent) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(hx::test::WaitUntil(replicaShowsThePicture));
    EXPECT_FALSE(remote_capturing_test::ServerAt(*mBeta->mServer, "client"));

    // Connected: the serving side makes the capture server, the client
    // subscribes there, and the desktop window's region is served.
    service.Answer(IDesktopSwitching::kConnected, mAlpha->mServer, BetaChannel());
    ASSERT_TRUE(hx::test::WaitUntil([&] {
        RemoteSystemCapturingServer* server = remote_capturing_test::ServerAt(*mBeta->mServer, "client");
        return server && server->HasCapturingRegion(CaptureManager::kDesktopWindowId);
    }));
    {
        hx::threading::BasicLock guard(manager->GetDomainLock());
        EXPECT_EQ(manager->mActiveDesktop, "session_0");
        EXPECT_EQ(manager->mDesktopSwitchingManager->GetConnectedSession(), 0);
        EXPECT_EQ(manager->mDesktopSwitchingManager->GetChannel(), BetaChannel());
        ASSERT_TRUE(manager->mDesktops.at("session_0").desktopWindowNode);
    }
    EXPECT_TRUE(client->HasCapturingRegion(CaptureManager::kDesktopWindowId));
    manager->DisconnectAll(manager->GetPort());
    manager = nullptr;
    client = nullptr;
}

}  // namespace
}  // namespace service_layer::test
