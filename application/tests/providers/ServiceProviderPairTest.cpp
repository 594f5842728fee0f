// The remote-control, overlay, own-pointer and window-manager providers of
// two members over the in-memory stack pair: each provider sends on the
// viewer's side and receives on the partner's.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ProviderPairTestSupport.h"
#include "ReaderWriterLockable.h"
#include "providers/ServiceProviderForRemoteControl.h"
#include "providers/ServiceProviderForRemoteOverlayPeer.h"
#include "providers/ServiceProviderForShowOwnMouse.h"
#include "providers/ServiceProviderForWindowManager.h"
#include "ServiceProviderTestSupport.h"
#include "applicationsharing/WindowBmpContentClient.h"
#include "applicationsharing/WindowBmpContentPainting.h"
#include "applicationsharing/WindowBmpContentRecording.h"
#include "applicationsharing/WindowEmfContentClient.h"
#include "applicationsharing/WindowEmfContentPainting.h"
#include "applicationsharing/WindowEmfContentRecording.h"
#include "applicationsharing/WindowManagerCapturing.h"
#include "applicationsharing/WindowManagerClient.h"
#include "applicationsharing/WindowManagerPainting.h"
#include "applicationsharing/WindowManagerRecording.h"
#include "applicationsharing/WindowNodeCapturing.h"
#include "applicationsharing/WindowNodeClient.h"
#include "applicationsharing/WindowNodePainting.h"
#include "applicationsharing/WindowNodeRecording.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"
#include "configuration/MapPropertyStore.h"
#include "remote_control/mac_osx/RemoteControlPeerClient_macosx.h"

namespace al::test {
namespace {

using platform::PostedInputEvent;
using Direction = ServiceNodeInterface::ServiceDirection;
using FullStore = service_layer::WindowTypeStore4Client_w_Paint_Capturing_Recording;
using FullManager = FullStore::ManagerType;
using FullNode = FullStore::NodeType;

constexpr uint16_t kKeyA = 0x00;

std::vector<PostedInputEvent> OfKind(const std::vector<PostedInputEvent>& events, PostedInputEvent::Kind kind)
{
    std::vector<PostedInputEvent> picked;
    for (const PostedInputEvent& e : events) {
        if (e.kind == kind) {
            picked.push_back(e);
        }
    }
    return picked;
}

// Every provider answers the property operations with 2, outputs untouched.
void ExpectNoProperties(ServiceProviderInterface& provider, const char* name)
{
    ExpectPropertiesRefused(provider, name);
    EXPECT_EQ(provider.GetBlockBasedSpInterface(), nullptr) << name;
    EXPECT_EQ(provider.GetStreamBasedInterface(), &provider) << name;
    EXPECT_TRUE(provider.IsInactive()) << name;
}

class RemoteControlProviderTest : public ProviderPairTest {
protected:
    void SetUp() override
    {
        ProviderPairTest::SetUp();
        mViewer = std::make_unique<ServiceProviderForRemoteControl>(nullptr, mInput, varno::Handle(), mViewerHandles);
        mControlled =
            std::make_unique<ServiceProviderForRemoteControl>(nullptr, mInput, varno::Handle(), mPartnerHandles);
        mViewerHandles.SetOwnHandle(kViewerUser);
        mViewer->Activate();
        ASSERT_EQ(mViewer->AddPeerConnection(*mViewerPeer, ServiceNodeInterface::SEND), hx::NoError);
        ASSERT_EQ(mViewer->StartSending(), hx::NoError);
        ASSERT_EQ(mControlled->AddPeerConnection(*mPartnerPeer, ServiceNodeInterface::RECEIVE), hx::NoError);
        mControlled->Activate();
    }
    void TearDown() override
    {
        mControlled.reset();
        mViewer.reset();
        ProviderPairTest::TearDown();
    }
    // A press and release of A and a click at point; the mouse states that
    // were injected.
    std::vector<PostedInputEvent> ControlOnce(hx::Point point)
    {
        platform::ClearPostedInputEvents();
        ViewerKey(kKeyA, true);
        ViewerKey(kKeyA, false);
        ViewerMouse(ie::rfbButton1MaskDown, point);
        ViewerMouse(ie::rfbButton1MaskUp, point);
        Tick(40);
        return platform::TakePostedInputEvents();
    }
    service_layer::RemoteControlPeerClient_macosx& Controlled()
    {
        return static_cast<service_layer::RemoteControlPeerClient_macosx&>(mControlled->GetChannel());
    }

    std::unique_ptr<ServiceProviderForRemoteControl> mViewer;
    std::unique_ptr<ServiceProviderForRemoteControl> mControlled;
};

TEST_F(RemoteControlProviderTest, ViewerInputReachesTheInputSinkOfTheGrantedPartner)
{
    ExpectNoProperties(*std::make_unique<ServiceProviderForRemoteControl>(nullptr, mInput, varno::Handle(),
                                                                          mPartnerHandles),
                       "remote control");
    mControlled->SetGrantedParticipant(kViewerUser);
    EXPECT_EQ(mControlled->StartReceiving(), hx::NoError);
    const std::vector<PostedInputEvent> events = ControlOnce(hx::Point(300, 200));
    const std::vector<PostedInputEvent> keys = OfKind(events, PostedInputEvent::Key);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].keyCode, kKeyA);
    EXPECT_TRUE(keys[0].down);
    EXPECT_FALSE(keys[1].down);
    const std::vector<PostedInputEvent> mice = OfKind(events, PostedInputEvent::MouseState);
    ASSERT_EQ(mice.size(), 2u);
    EXPECT_TRUE(mice[0].left);
    EXPECT_FALSE(mice[1].left);
    EXPECT_EQ(mice[1].position.x, 300);
    EXPECT_EQ(mice[1].position.y, 200);
}

TEST_F(RemoteControlProviderTest, NothingIsInjectedWithoutTheLocalUsersGrant)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"no participant named", [&] { mControlled->StartReceiving(); }},
        {"another participant granted",
         [&] {
             mControlled->SetGrantedParticipant(kOtherUser);
             mControlled->StartReceiving();
         }},
        {"receiving stopped",
         [&] {
             mControlled->SetGrantedParticipant(kViewerUser);
             mControlled->StartReceiving();
             mControlled->StopReceiving();
         }},
        {"deactivated",
         [&] {
             mControlled->SetGrantedParticipant(kViewerUser);
             mControlled->StartReceiving();
             mControlled->Deactivate();
         }},
    };
    for (const Case& c : cases) {
        mControlled->SetGrantedParticipant(varno::Handle());
        c.arrange();
        EXPECT_TRUE(ControlOnce(hx::Point(10, 20)).empty()) << c.what;
        mControlled->StopReceiving();
    }

    // The receiving side detached: the gate is closed, and attaching again
    // does not open it.
    mControlled->SetGrantedParticipant(kViewerUser);
    mControlled->StartReceiving();
    ASSERT_EQ(mControlled->RemovePeerConnection(*mPartnerPeer, ServiceNodeInterface::RECEIVE), hx::NoError);
    EXPECT_FALSE(Controlled().IsRemoteControlAllowed());
    ASSERT_EQ(mControlled->AddPeerConnection(*mPartnerPeer, ServiceNodeInterface::RECEIVE), hx::NoError);
    EXPECT_TRUE(ControlOnce(hx::Point(10, 20)).empty()) << "attached again";
    mControlled->StartReceiving();
    EXPECT_EQ(OfKind(ControlOnce(hx::Point(10, 20)), PostedInputEvent::Key).size(), 2u) << "granted again";
}

TEST_F(RemoteControlProviderTest, EveryAttachCopiesTheMemberHandleWhateverTheDirection)
{
    ServiceProviderForRemoteControl provider(nullptr, mInput, varno::Handle(), mPartnerHandles);
    const uint16_t port = provider.GetChannel().GetPort();
    for (const int direction : {0, 4, 2, 1, 3}) {
        const varno::Handle member(0x01000001, 100 + direction);
        mPartnerHandles.SetOwnHandle(member);
        EXPECT_EQ(provider.AddPeerConnection(*mPartnerPeer, static_cast<Direction>(direction)), hx::NoError);
        EXPECT_EQ(provider.GetChannel().mOwnHandle, member) << direction;
        EXPECT_EQ(IsAttached(provider.GetChannel(), port, *mServer), direction == 2 || direction == 3) << direction;
        EXPECT_EQ(IsAttached(*mServer, port, provider.GetChannel()), direction == 1 || direction == 3) << direction;
        EXPECT_EQ(provider.RemovePeerConnection(*mPartnerPeer, static_cast<Direction>(direction)), hx::NoError);
        EXPECT_EQ(provider.GetChannel().mOwnHandle, member) << "detaching keeps it";
    }
    EXPECT_EQ(provider.StartReceiving(), hx::NoError) << "the state does not gate it";
    EXPECT_TRUE(provider.IsInactive());
}

class OverlayProviderTest : public ProviderPairTest {
protected:
    void SetUp() override
    {
        ProviderPairTest::SetUp();
        mSender = std::make_unique<ServiceProviderForRemoteOverlayPeer>(nullptr, varno::Handle(), mViewerHandles);
        mReceiver = std::make_unique<ServiceProviderForRemoteOverlayPeer>(nullptr, varno::Handle(), mPartnerHandles);
        ASSERT_EQ(mSender->AddPeerConnection(*mViewerPeer, ServiceNodeInterface::SEND), hx::NoError);
        ASSERT_EQ(mReceiver->AddPeerConnection(*mPartnerPeer, ServiceNodeInterface::RECEIVE), hx::NoError);
        mReceiver->mChannel.mPointerEvent.connect(&mPointers, &PointerRecord::OnPointer);
        mReceiver->StartReceiving();
    }
    void TearDown() override
    {
        mReceiver.reset();
        mSender.reset();
        ProviderPairTest::TearDown();
    }
    // One viewer event; the pointers the partner raised for it.
    std::vector<PointerRecord::Pointer> OnePointer(hx::Point point)
    {
        const size_t before = mPointers.Count();
        ViewerMouse(ie::rfbButton1MaskDown, point);
        TickUntil([&] { return mPointers.Count() > before; }, 40);
        const std::vector<PointerRecord::Pointer> all = mPointers.Pointers();
        return std::vector<PointerRecord::Pointer>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }

    PointerRecord mPointers;
    std::unique_ptr<ServiceProviderForRemoteOverlayPeer> mSender;
    std::unique_ptr<ServiceProviderForRemoteOverlayPeer> mReceiver;
};

TEST_F(OverlayProviderTest, ARemoteMouseEventGivesOnePointerAtThePartner)
{
    ExpectNoProperties(*std::make_unique<ServiceProviderForRemoteOverlayPeer>(nullptr, varno::Handle(),
                                                                              mPartnerHandles),
                       "overlay");
    EXPECT_TRUE(OnePointer(hx::Point(100, 50)).empty()) << "not sending yet";

    EXPECT_EQ(mSender->StartSending(), hx::NoError);
    EXPECT_EQ(mSender->StartSending(), hx::NoError);
    std::vector<PointerRecord::Pointer> raised = OnePointer(hx::Point(100, 50));
    ASSERT_EQ(raised.size(), 1u) << "one call after two starts";
    EXPECT_EQ(raised[0].handle, varno::Handle()) << "before the session: the invalid handle";
    EXPECT_EQ(raised[0].point, hx::Point(100 - 1280, 50)) << "moved by the partner's virtual origin";
    EXPECT_EQ(raised[0].modifiers, ie::rfbButton1MaskDown);
    EXPECT_EQ(raised[0].shape, ie::ARROW);

    // Once in the session, the next attach carries the member's handle,
    // whatever its direction; 0 and 4 attach nothing more.
    const uint16_t port = mSender->mChannel.GetPort();
    for (const int direction : {4, 0}) {
        const varno::Handle member(kViewerUser.mWord0, kViewerUser.mWord1 + static_cast<uint32_t>(direction));
        mViewerHandles.SetOwnHandle(member);
        ASSERT_EQ(mSender->AddPeerConnection(*mViewerPeer, static_cast<Direction>(direction)), hx::NoError);
        EXPECT_EQ(mSender->mChannel.GetOwnHandle(), member) << direction;
        EXPECT_FALSE(IsAttached(*mClient, port, mSender->mChannel)) << direction;
    }
    EXPECT_EQ(port, 0x3AD3);
    raised = OnePointer(hx::Point(1, 2));
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].handle, kViewerUser);

    EXPECT_EQ(mSender->StopSending(), hx::NoError);
    EXPECT_TRUE(OnePointer(hx::Point(3, 4)).empty()) << "stopped";
}

TEST_F(OverlayProviderTest, PausingSwitchesBothWaysBeforeTheStateIsChecked)
{
    mSender->StartSending();
    mSender->StartReceiving();
    EXPECT_EQ(mSender->PauseService(true), hx::vuror_ServiceIsInactive);
    EXPECT_FALSE(mSender->mChannel.mSending);
    EXPECT_FALSE(mSender->mChannel.mReceiving);
    EXPECT_TRUE(mSender->IsInactive());
    EXPECT_TRUE(OnePointer(hx::Point(5, 5)).empty()) << "refused, yet stopped";

    mSender->Activate();
    EXPECT_EQ(mSender->PauseService(false), hx::vuror_ServiceAlreadyRunning);
    EXPECT_TRUE(mSender->mChannel.mSending) << "refused, yet started";
    EXPECT_TRUE(mSender->mChannel.mReceiving);
    EXPECT_EQ(OnePointer(hx::Point(6, 6)).size(), 1u);

    EXPECT_EQ(mSender->PauseService(true), hx::NoError);
    EXPECT_TRUE(mSender->IsPaused());
    EXPECT_FALSE(mSender->mChannel.mSending);
    EXPECT_FALSE(mSender->mChannel.mReceiving);
    EXPECT_TRUE(OnePointer(hx::Point(7, 7)).empty());

    EXPECT_EQ(mSender->PauseService(false), hx::NoError);
    EXPECT_FALSE(mSender->IsPaused());
    EXPECT_TRUE(mSender->mChannel.mSending);
    EXPECT_TRUE(mSender->mChannel.mReceiving);
    EXPECT_EQ(OnePointer(hx::Point(8, 8)).size(), 1u) << "resumed: one call, not two";
}

class OwnMouseProviderTest : public ProviderPairTest {
protected:
    void SetUp() override
    {
        ProviderPairTest::SetUp();
        mInput->mShowOwnMouse = false;
        mSender = std::make_unique<ServiceProviderForShowOwnMouse>(nullptr, mInput, varno::Handle());
        mReceiver = std::make_unique<ServiceProviderForShowOwnMouse>(nullptr, mInput, varno::Handle());
        ASSERT_EQ(mSender->AddPeerConnection(*mViewerPeer, ServiceNodeInterface::SEND), hx::NoError);
        ASSERT_EQ(mReceiver->AddPeerConnection(*mPartnerPeer, ServiceNodeInterface::RECEIVE), hx::NoError);
        mReceiver->mChannel.mPartnerPointerEvent.connect(&mPointers, &PointerRecord::OnPointer);
    }
    void TearDown() override
    {
        mReceiver.reset();
        mSender.reset();
        mInput->mShowOwnMouse = false;
        ProviderPairTest::TearDown();
    }

    PointerRecord mPointers;
    std::unique_ptr<ServiceProviderForShowOwnMouse> mSender;
    std::unique_ptr<ServiceProviderForShowOwnMouse> mReceiver;
};

TEST_F(OwnMouseProviderTest, PausingHidesThePointerAtThePartnerAndStopsSampling)
{
    ExpectNoProperties(*std::make_unique<ServiceProviderForShowOwnMouse>(nullptr, mInput, varno::Handle()),
                       "own pointer");
    for (auto start : {&ServiceProviderInterface::StartSending, &ServiceProviderInterface::StartReceiving}) {
        EXPECT_EQ(((*mSender).*start)(), hx::NoError);
    }
    EXPECT_FALSE(mSender->mChannel.IsShowingOwnMouse()) << "starting does not sample";

    // The owner starts the sampling; an inactive provider's pause leaves it.
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(mInput.get());
        mInput->mMouseShape = static_cast<short>(ie::IBEAM);
        mInput->mMousePos = hx::Point(40, 30);
    }
    mSender->mChannel.EnableShowOwnMouse();
    ASSERT_TRUE(TickUntil([&] { return mPointers.Count() > 0; }));
    EXPECT_EQ(mSender->PauseService(true), hx::vuror_ServiceIsInactive);
    EXPECT_TRUE(mSender->mChannel.IsShowingOwnMouse());

    mSender->Activate();
    EXPECT_EQ(mSender->PauseService(false), hx::vuror_ServiceAlreadyRunning);
    const size_t before = mPointers.Count();
    EXPECT_EQ(mSender->PauseService(true), hx::NoError);
    EXPECT_FALSE(mSender->mChannel.IsShowingOwnMouse());
    TickUntil([&] { return mPointers.Count() > before; });
    std::vector<PointerRecord::Pointer> raised = mPointers.Pointers();
    ASSERT_EQ(raised.size(), before + 1) << "one hiding message";
    EXPECT_EQ(raised.back().shape, ie::NONE);
    Tick(10);
    EXPECT_EQ(mPointers.Count(), before + 1) << "sampling stopped";

    EXPECT_EQ(mSender->PauseService(false), hx::NoError);
    EXPECT_TRUE(mSender->mChannel.IsShowingOwnMouse());
    mSender->mChannel.DisableShowOwnMouse();
    EXPECT_EQ(mSender->PauseService(false), hx::vuror_ServiceAlreadyRunning);
    EXPECT_FALSE(mSender->mChannel.IsShowingOwnMouse()) << "a refused resume does not enable";
}

class WindowManagerProviderTest : public ProviderPairTest {
protected:
    void SetUp() override
    {
        ProviderPairTest::SetUp();
        mSender = std::make_unique<ServiceProviderForWindowManager>(nullptr, nullptr, varno::Handle(), mSenderSettings);
        mReceiver =
            std::make_unique<ServiceProviderForWindowManager>(nullptr, nullptr, varno::Handle(), mReceiverSettings);
        ASSERT_EQ(mSender->AddPeerConnection(*mViewerPeer, ServiceNodeInterface::SEND), hx::NoError);
        ASSERT_EQ(mReceiver->AddPeerConnection(*mPartnerPeer, ServiceNodeInterface::RECEIVE), hx::NoError);
    }
    void TearDown() override
    {
        mReceiver.reset();
        mSender.reset();
        ProviderPairTest::TearDown();
    }
    FullManager& Manager(ServiceProviderForWindowManager& provider)
    {
        return dynamic_cast<FullManager&>(*provider.mWindowManager);
    }
    // A desktop with one window of the list, while grabbing.
    void ShareOneWindow()
    {
        FullManager& sender = Manager(*mSender);
        ASSERT_EQ(sender.ActivateVisualGrabbing(true, nullptr), hx::NoError);
        mWindows->Put(1, 1, hx::Point(0, 0), hx::Rect(0, 0, 192, 240));
        hx::threading::BasicLock guard(sender.GetDomainLock());
        hx::smart_ptr::Ptr<FullNode> root(new FullNode(&sender));
        hx::Region desktop(hx::Rect(0, 0, 320, 240));
        root->HandleRpcSetRegion(desktop);
        sender.AddDesktop("Workspace1", root, 0, hx::RGBQUAD());
        sender.SelectDesktop("Workspace1");
        hx::smart_ptr::Ptr<FullNode> window = FullNode::CreateWindowNode(*mWindows->GetWindow(1), &sender);
        root->AddChild(window);
    }

    hx::configuration::MapPropertyStore mSenderSettings;
    hx::configuration::MapPropertyStore mReceiverSettings;
    std::unique_ptr<ServiceProviderForWindowManager> mSender;
    std::unique_ptr<ServiceProviderForWindowManager> mReceiver;
};

TEST_F(WindowManagerProviderTest, TheWindowTreeReplicatesToThePartner)
{
    ExpectNoProperties(*mReceiver, "window manager");
    EXPECT_TRUE(mSender->mWindowManager->HasCapturingAbilities());
    EXPECT_TRUE(mSender->mWindowManager->HasRecordingAbilities());
    EXPECT_EQ(mSender->mWindowManager->HasPaintingAbilities(), hx::NoError);
    EXPECT_EQ(mSender->mWindowManager->GetOutgoingBandwidth().first, 1000000u) << "no bandwidth model";
    for (auto start : {&ServiceProviderInterface::StartSending, &ServiceProviderInterface::StartReceiving}) {
        EXPECT_EQ(((*mSender).*start)(), hx::NoError);
    }
    EXPECT_FALSE(mSender->mWindowManager->IsGrabbing()) << "starting grabs nothing";

    ShareOneWindow();
    FullManager& sender = Manager(*mSender);
    FullManager& replica = Manager(*mReceiver);
    // The sender's own passes go on adding to the tree (the window list's
    // window, the desktop's fit), so wait until the replica has caught up.
    EXPECT_TRUE(TickUntil([&] {
        hx::threading::BasicLock senderGuard(sender.GetDomainLock());
        hx::threading::BasicLock replicaGuard(replica.GetDomainLock());
        return replica.mDesktops.count("Workspace1") == 1 && replica.mDesktops.at("Workspace1").root &&
               !replica.mDesktops.at("Workspace1").root->mChildren.empty() && replica.Equals(sender);
    }));
}

TEST_F(WindowManagerProviderTest, PausingSwitchesTheGrabbingBetweenTheChecksAndTheStateChange)
{
    service_layer::WindowManagerInterface& manager = *mSender->mWindowManager;
    ASSERT_EQ(manager.ActivateVisualGrabbing(true, nullptr), hx::NoError);
    EXPECT_EQ(mSender->PauseService(true), hx::vuror_ServiceIsInactive);
    EXPECT_FALSE(manager.IsGrabbingPausing()) << "a refused pause leaves the grabbing";

    mSender->Activate();
    EXPECT_EQ(mSender->PauseService(false), hx::vuror_ServiceAlreadyRunning);
    EXPECT_EQ(mSender->PauseService(true), hx::NoError);
    EXPECT_TRUE(manager.IsGrabbingPausing());
    EXPECT_EQ(mSender->PauseService(true), hx::vuror_ServiceAlreadyPaused);
    EXPECT_EQ(mSender->PauseService(false), hx::NoError);
    EXPECT_FALSE(manager.IsGrabbingPausing());
    EXPECT_TRUE(manager.IsGrabbing());

    // Without grabbing the manager answers 0x20003; the service pauses all the same.
    ASSERT_EQ(manager.ActivateVisualGrabbing(false, nullptr), hx::NoError);
    ASSERT_EQ(manager.PauseVisualGrabbing(true), hx::sl_WrongState);
    EXPECT_EQ(mSender->PauseService(true), hx::NoError);
    EXPECT_TRUE(mSender->IsPaused());
    EXPECT_EQ(mSender->PauseService(false), hx::NoError);
    EXPECT_FALSE(mSender->IsPaused());
}

TEST_F(WindowManagerProviderTest, CapturingWindowEventsChangeNothing)
{
    ShareOneWindow();
    FullManager& replica = Manager(*mReceiver);
    ASSERT_TRUE(TickUntil([&] {
        hx::threading::BasicLock guard(replica.GetDomainLock());
        return replica.mDesktops.count("Workspace1") == 1;
    }));
    Tick(20);
    const auto sent = mViewerStack->GetSentPackets(sl::ControlConnector::kAllLevels);
    service_layer::WindowManagerInterface::CapturingWindowEvent& event =
        *mSender->mWindowManager->GetCapturingWindowEvent();
    const auto change = hx::windows::TopLevelWindowInfo::WindowChange{0x10};
    event(change, nullptr);
    event(change, hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo>(
                      new capture_test::TestWindow(77, 1, hx::Point(0, 0), hx::Rect(0, 0, 5, 5))));
    event(change, mWindows->GetWindow(1));
    Tick(20);
    EXPECT_EQ(mViewerStack->GetSentPackets(sl::ControlConnector::kAllLevels), sent);
    FullManager& sender = Manager(*mSender);
    hx::threading::BasicLock senderGuard(sender.GetDomainLock());
    hx::threading::BasicLock replicaGuard(replica.GetDomainLock());
    EXPECT_TRUE(replica.Equals(sender));
    EXPECT_NE(sender.GetWindowNode(1), nullptr);
    EXPECT_EQ(sender.GetWindowNode(77), nullptr);
}

}  // namespace
}  // namespace al::test
