// The desktops of the sending side: the current desktop made, selected and
// fitted to the displays by the meta pass's update, the access-denied
// picture outside the start session, the desktop window when switched, and
// the remote capturer's region of the desktop window.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CapturingManagerFixture.h"
#include "DesktopSwitchingTestSupport.h"
#include "runloop/EventQueue.h"
#include "graphic/PixmanRegion.h"
#include "support/ReflectedObjects.h"
#include "graphic/RegionTestUtil.h"
#include "support/TestSinks.h"
#include "applicationsharing/ManageIDesktopSwitching.h"
#include "applicationsharing/RemoteSystemCapturingClient.h"

namespace service_layer::test {
namespace {

using hx::Point;
using hx::Rect;
using hx::Region;
using hx::test::BoxesOf;
using service::applicationsharing::IDesktopSwitching;
using service::applicationsharing::ManageIDesktopSwitching;
using WindowInfo = hx::windows::TopLevelWindowInfo;

// A remote capturer that keeps what it was told.
class RegionKeepingClient : public RemoteSystemCapturingClient {
public:
    using RemoteSystemCapturingClient::RemoteSystemCapturingClient;
    void RegisterCapturingRegion(unsigned int id, const Region& region) override
    {
        mRegistered[id] = region;
        RemoteSystemCapturingClient::RegisterCapturingRegion(id, region);
    }
    void ResetCapturingRegions() override
    {
        ++mResets;
        RemoteSystemCapturingClient::ResetCapturingRegions();
    }
    std::map<unsigned int, Region> mRegistered;
    int mResets = 0;
};

void Reconfigure(const std::vector<platform::VirtualDisplay>& displays)
{
    ASSERT_TRUE(platform::ReconfigureDisplays(displays));
    platform::EventQueue::Main().RunUntilIdle();
}

class CapturingDesktopsTest : public CapturingManagerFixture {
protected:
    void TearDown() override
    {
        if (mManager) {
            mManager->DisconnectAll(mManager->GetPort());
        }
        mSwitchingServer.reset();
        CapturingManagerFixture::TearDown();
    }

    // A grabbing manager whose calls the sink receives.
    void Grab()
    {
        Make();
        mManager->mGrabbingState = CaptureManager::GRABBING_ACTIVE;
        ASSERT_EQ(mManager->ConnectSink(mManager->GetPort(), mSink), hx::NoError);
        mSink.Clear();
    }
    ManagedNodePtr Pass()
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        return mManager->GetUpdatedDesktop();
    }
    CaptureManager::Desktop& Record(const std::string& name) { return mManager->mDesktops.at(name); }

    // A switching manager whose service connects the start session at
    // once; the subscription is confirmed by hand.
    void Switching()
    {
        mSwitchingServer = std::make_unique<sl::test::TestServer>("switching/");
        (*mSwitchingServer)->ConnectSink(0, mSilent);
        mRemote = new RegionKeepingClient(mSwitchingServer->Get(), "capture");
        mManager->mRemoteCapturingClient = mRemote;
        mManager->mDesktopWindowInfo = WindowInfo::Create(CaptureManager::kDesktopWindowId, WindowInfo::IS_DESKTOP);
        mService.Answer(IDesktopSwitching::kConnected, mSwitchingServer->mServer, mSilent.mSinkId);
        mManager->mDesktopSwitchingManager = std::make_unique<ManageIDesktopSwitching>(
            mRemote.get(), &mService, mManager.get(), &CaptureManager::OnTransportChannelConnected,
            &CaptureManager::OnPresentationChannelConnected);
    }
    void ConfirmSubscription()
    {
        mRemote->mSubscribtionState = sl::IExternizable::STATE_OWN | sl::IExternizable::STATE_SUBSCRIBED;
    }

    sl::test::RecordingSink mSink;
    ScriptedDesktopSwitching mService;
    std::unique_ptr<sl::test::TestServer> mSwitchingServer;
    sl::test::RecordingSink mSilent;
    hx::smart_ptr::Ptr<RegionKeepingClient> mRemote;
};

TEST_F(CapturingDesktopsTest, TheFirstPassMakesShowsAndSelectsTheCurrentDesktop)
{
    Grab();
    mManager->mReselectDesktop = true;
    const ManagedNodePtr root = Pass();
    ASSERT_TRUE(root);
    EXPECT_EQ(mManager->mActiveDesktop, "Workspace1");
    EXPECT_EQ(Record("Workspace1").root, root);
    EXPECT_EQ(BoxesOf(root->mWindowProperties.mRegion), std::vector<Rect>{kScreen});
    EXPECT_EQ(static_cast<uint32_t>(root->mWindowProperties.mSystemWindowType), WindowInfo::IS_DESKTOP);
    EXPECT_TRUE(root->mWindowProperties.mColorFilter.IsDisabled());
    EXPECT_EQ(root->mWindowProperties.mShowState, WindowNodeInterface::SHOW_CONTENT);
    EXPECT_FALSE(mManager->mReselectDesktop);
    EXPECT_GE(mSink.Count(), 2u);
    EXPECT_FALSE(Record("Workspace1").accessDeniedNode);
}

TEST_F(CapturingDesktopsTest, APassWithNothingChangedSendsNothing)
{
    Grab();
    const ManagedNodePtr root = Pass();
    mSink.Clear();
    const int32_t layout = mManager->mChangeCollector.mLayoutChanges.value();
    EXPECT_EQ(Pass(), root);
    EXPECT_EQ(Pass(), root);
    EXPECT_EQ(mSink.Count(), 0u);
    EXPECT_EQ(mManager->mChangeCollector.mLayoutChanges.value(), layout);
}

TEST_F(CapturingDesktopsTest, AReselectWithTheSameNameSelectsAgain)
{
    Grab();
    const ManagedNodePtr root = Pass();
    mSink.Clear();
    const int32_t layout = mManager->mChangeCollector.mLayoutChanges.value();
    mManager->mReselectDesktop = true;
    EXPECT_EQ(Pass(), root);
    EXPECT_EQ(mSink.Count(), 1u);
    EXPECT_EQ(mManager->mChangeCollector.mLayoutChanges.value(), layout + 1);
    EXPECT_FALSE(mManager->mReselectDesktop);
}

TEST_F(CapturingDesktopsTest, NewDisplaysRefitTheRootAndPlaceEveryWindowAnew)
{
    mList->Put(5, 1, Point(10, 10), Rect(0, 0, 100, 100));
    mList->Put(6, 2, Point(50, 60), Rect(0, 0, 100, 100));
    Grab();
    const ManagedNodePtr root = Pass();
    mListener.mEvents.clear();
    mSink.Clear();
    Reconfigure(capture_test::kTwoDisplays);
    ASSERT_TRUE(mManager->mMonitorSettingsChanged.load());
    EXPECT_EQ(Pass(), root);
    EXPECT_FALSE(mManager->mMonitorSettingsChanged.load());
    EXPECT_EQ(mListener.Changes(), (std::vector<uint32_t>{WindowInfo::WindowMoved, WindowInfo::WindowMoved}));
    EXPECT_GE(mSink.Count(), 1u);
    // The region in view is the new displays' within the requested one.
    hx::test::PixmanRegion displays;
    for (const auto& display : capture_test::kTwoDisplays) {
        displays.AddRect(Rect(static_cast<int32_t>(display.bounds.origin.x),
                              static_cast<int32_t>(display.bounds.origin.y),
                              static_cast<int32_t>(display.bounds.origin.x + display.bounds.size.width),
                              static_cast<int32_t>(display.bounds.origin.y + display.bounds.size.height)));
    }
    EXPECT_EQ(BoxesOf(mManager->GetVisibleMonitorRegion()), displays.Boxes());
    EXPECT_EQ(root->mWindowProperties.mRegion.GetRgnBox(), Rect(0, 0, 2720, 1148));
}

TEST_F(CapturingDesktopsTest, AVirtualOriginOffZeroKeepsTheRemoteRegionGlobal)
{
    Reconfigure(capture_test::kTwoDisplays);
    Grab();
    mRemote = new RegionKeepingClient(hx::smart_ptr::Ptr<sl::RPC_Server>(), "capture");
    mManager->mRemoteCapturingClient = mRemote;
    const ManagedNodePtr root = Pass();
    ASSERT_TRUE(root);
    hx::test::PixmanRegion screen;
    hx::test::PixmanRegion desktop;
    for (const auto& display : capture_test::kTwoDisplays) {
        const Rect box(static_cast<int32_t>(display.bounds.origin.x), static_cast<int32_t>(display.bounds.origin.y),
                       static_cast<int32_t>(display.bounds.origin.x + display.bounds.size.width),
                       static_cast<int32_t>(display.bounds.origin.y + display.bounds.size.height));
        screen.AddRect(box);
        desktop.AddRect(box.Translate(Point(1280, 0)));
    }
    EXPECT_EQ(BoxesOf(root->mWindowProperties.mRegion), desktop.Boxes());
    EXPECT_EQ(root->mWindowProperties.mRegion.GetRgnBox().TopLeft(), Point(0, 0));
    ASSERT_EQ(mRemote->mRegistered.count(CaptureManager::kDesktopWindowId), 1u);
    EXPECT_EQ(BoxesOf(mRemote->mRegistered[CaptureManager::kDesktopWindowId]), screen.Boxes());
    EXPECT_EQ(mRemote->mResets, 1);
    // Registered once: the next pass finds it.
    Pass();
    EXPECT_EQ(mRemote->mResets, 1);
}

TEST_F(CapturingDesktopsTest, ADeniedDesktopShowsTheAccessDeniedPicture)
{
    LeaveStartSession();
    Grab();
    EXPECT_FALSE(Pass());
    const ManagedNodePtr root = Record("Workspace1").root;
    const ManagedNodePtr denied = Record("Workspace1").accessDeniedNode;
    ASSERT_TRUE(root && denied);
    ASSERT_EQ(root->mChildren.size(), 1u);
    EXPECT_EQ(root->mChildren.front(), denied);
    const auto& p = denied->mWindowProperties;
    EXPECT_EQ(p.mZLevel, 0x70000001);
    EXPECT_EQ(p.mColorFilter.offset[3], 35);
    EXPECT_TRUE(p.mColorFilter.hasOffset);
    EXPECT_FALSE(p.mColorFilter.hasFactor);
    EXPECT_EQ(p.mFillColor, 0u);
    EXPECT_EQ(BoxesOf(p.mRegion), std::vector<Rect>{kScreen});
    EXPECT_EQ(p.mShowState, WindowNodeInterface::SHOW_CONTENT);
    EXPECT_FALSE(denied->IsTracking());
    auto* content = dynamic_cast<CaptureManagerStore::EmfContentType*>(p.mContent.get());
    ASSERT_NE(content, nullptr);
    ASSERT_EQ(content->mEmfTiles.size(), 1u);
    EXPECT_EQ(content->mEmfTiles.begin()->first, 0);
    EXPECT_TRUE(content->mEmfTiles.begin()->second.mFlag);

    // Later denied passes make nothing new.
    mSink.Clear();
    EXPECT_FALSE(Pass());
    EXPECT_EQ(Record("Workspace1").accessDeniedNode, denied);
    EXPECT_EQ(mSink.Count(), 0u);

    // Back in the start session the picture is hidden, not removed.
    platform::ResetSessions();
    EXPECT_EQ(Pass(), root);
    EXPECT_EQ(denied->mWindowProperties.mShowState, WindowNodeInterface::HIDDEN);
    EXPECT_EQ(root->mChildren.size(), 1u);
    // And shown again once denied again.
    LeaveStartSession();
    EXPECT_FALSE(Pass());
    EXPECT_EQ(denied->mWindowProperties.mShowState, WindowNodeInterface::SHOW_CONTENT);
}

// The picture lies over the denied desktop's region, which starts at
// (0, 0) whatever the displays' arrangement: a little larger than the
// region on each side, and the same for the same sizes.
TEST_F(CapturingDesktopsTest, TheAccessDeniedPictureCoversTheDesktopWhereverTheDisplaysLie)
{
    struct Case {
        const char* name;
        std::vector<platform::VirtualDisplay> displays;
        Rect box;  // of the desktop region
    };
    const std::vector<Case> cases = {
        {"at (0, 0)", {{1, CGRect{CGPoint{0, 0}, CGSize{1440, 900}}}}, Rect(0, 0, 1440, 900)},
        {"away from (0, 0)", {{1, CGRect{CGPoint{300, 200}, CGSize{1440, 900}}}}, Rect(0, 0, 1440, 900)},
        {"two displays left of and below (0, 0)", capture_test::kTwoDisplays, Rect(0, 0, 2720, 1148)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reconfigure(c.displays);
        LeaveStartSession();
        Grab();
        EXPECT_FALSE(Pass());
        const ManagedNodePtr denied = Record("Workspace1").accessDeniedNode;
        ASSERT_TRUE(denied);
        const Rect region = denied->mWindowProperties.mRegion.GetRgnBox();
        EXPECT_EQ(region, c.box);
        auto* content = dynamic_cast<CaptureManagerStore::EmfContentType*>(denied->mWindowProperties.mContent.get());
        ASSERT_NE(content, nullptr);
        ASSERT_EQ(content->mEmfTiles.size(), 1u);
        const int32_t w = c.box.right;
        const int32_t h = c.box.bottom;
        EXPECT_EQ(content->mEmfTiles.begin()->second.mPlacement.Absolute(region),
                  Rect(-w * 200 / 10000, -h * 100 / 10000, w + w * 200 / 10000, h + h * 100 / 10000));
        mManager->DisconnectAll(mManager->GetPort());
        mManager = nullptr;
        platform::ResetSessions();
    }
}

TEST_F(CapturingDesktopsTest, ASwitchedDesktopShowsTheDesktopWindow)
{
    LeaveStartSession();
    Grab();
    Switching();
    // Subscribing: still denied.
    EXPECT_FALSE(Pass());
    EXPECT_TRUE(Record("Workspace1").accessDeniedNode);
    ConfirmSubscription();
    const ManagedNodePtr root = Pass();
    ASSERT_TRUE(root);
    EXPECT_EQ(mManager->mActiveDesktop, "session_0");
    EXPECT_EQ(mManager->mDesktops.count("Workspace1"), 1u);
    const ManagedNodePtr window = Record("session_0").desktopWindowNode;
    ASSERT_TRUE(window);
    EXPECT_EQ(window->mWindowProperties.mFillColor, 0x808080u);
    EXPECT_EQ(window->mWindowProperties.mZLevel, 0x70000002);
    EXPECT_EQ(window->mCaptureWindowInfo.GetSystemWindowHandle(), CaptureManager::kDesktopWindowId);
    EXPECT_EQ(window->mWindowProperties.mShowState, WindowNodeInterface::SHOW_CONTENT);
    EXPECT_EQ(BoxesOf(window->mWindowProperties.mRegion), std::vector<Rect>{kScreen});
    ASSERT_EQ(mRemote->mRegistered.count(CaptureManager::kDesktopWindowId), 1u);
    EXPECT_EQ(BoxesOf(mRemote->mRegistered[CaptureManager::kDesktopWindowId]), std::vector<Rect>{kScreen});
    EXPECT_EQ(Pass(), root);
    EXPECT_EQ(Record("session_0").desktopWindowNode, window);
}

TEST_F(CapturingDesktopsTest, TheDesktopNameRule)
{
    Make();
    struct Case {
        int start;
        CaptureManager::DesktopCase where;
        const char* name;
    };
    const Case cases[] = {
        {0, CaptureManager::DesktopCase::kStartSession, "Workspace1"},
        {0, CaptureManager::DesktopCase::kDenied, "Workspace1"},
        {0, CaptureManager::DesktopCase::kSwitched, "session_0"},
        {12, CaptureManager::DesktopCase::kSwitched, "session_12"},
        {-1, CaptureManager::DesktopCase::kSwitched, "QuorvelInvalidDesktop"},
    };
    for (const Case& c : cases) {
        platform::SessionState sessions;
        sessions.startSession = c.start;
        platform::SetSessions(sessions);
        EXPECT_EQ(CaptureManager::DesktopName(c.where), c.name) << c.start;
    }
}

}  // namespace
}  // namespace service_layer::test
