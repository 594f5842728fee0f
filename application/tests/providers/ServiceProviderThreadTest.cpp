// The providers switched, paused and fed from several threads while the
// stack pair delivers on the test's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ProviderPairTestSupport.h"
#include "ReaderWriterLockable.h"
#include "providers/ServiceProviderForRemoteControl.h"
#include "providers/ServiceProviderForRemoteOverlayPeer.h"
#include "providers/ServiceProviderForShowOwnMouse.h"
#include "providers/ServiceProviderForWindowManager.h"
#include "ServiceProviderTestSupport.h"
#include "ThreadTestSupport.h"
#include "configuration/MapPropertyStore.h"
#include "threading/ThreadObj.h"

namespace al::test {
namespace {

constexpr int kRounds = 500;

// One member's four providers.
struct MemberProviders {
    MemberProviders(hx::smart_ptr::Ptr<service::remote_control::InputControlServer>& input,
                    hx::VarnoHandleManager& handles)
        : control(nullptr, input, varno::Handle(), handles),
          overlay(nullptr, varno::Handle(), handles),
          ownMouse(nullptr, input, varno::Handle()),
          windows(nullptr, nullptr, varno::Handle(), settings)
    {
    }
    std::vector<ServiceProviderInterface*> All() { return {&control, &overlay, &ownMouse, &windows}; }
    void Attach(PeerConnection& peer, ServiceNodeInterface::ServiceDirection direction)
    {
        for (ServiceProviderInterface* provider : All()) {
            EXPECT_EQ(provider->AddPeerConnection(peer, direction), hx::NoError);
            provider->Activate();
        }
    }

    hx::configuration::MapPropertyStore settings;
    ServiceProviderForRemoteControl control;
    ServiceProviderForRemoteOverlayPeer overlay;
    ServiceProviderForShowOwnMouse ownMouse;
    ServiceProviderForWindowManager windows;
};

class ServiceProviderThreadTest : public ProviderPairTest {};

TEST_F(ServiceProviderThreadTest, ProvidersSwitchedAndPausedFromThreeThreadsWhileEventsFlow)
{
    mViewerHandles.SetOwnHandle(kViewerUser);
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(mInput.get());
        mInput->mMouseShape = static_cast<short>(ie::ARROW);
    }
    auto viewer = std::make_unique<MemberProviders>(mInput, mViewerHandles);
    auto partner = std::make_unique<MemberProviders>(mInput, mPartnerHandles);
    viewer->Attach(*mViewerPeer, ServiceNodeInterface::SEND);
    partner->Attach(*mPartnerPeer, ServiceNodeInterface::RECEIVE);
    PointerRecord overlayPointers;
    PointerRecord ownPointers;
    partner->overlay.mChannel.mPointerEvent.connect(&overlayPointers, &PointerRecord::OnPointer);
    partner->ownMouse.mChannel.mPartnerPointerEvent.connect(&ownPointers, &PointerRecord::OnPointer);
    partner->control.SetGrantedParticipant(kViewerUser);
    partner->control.StartReceiving();
    partner->overlay.StartReceiving();
    ASSERT_EQ(viewer->windows.mWindowManager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    viewer->ownMouse.mChannel.EnableShowOwnMouse();

    std::atomic<int> running{3};
    std::thread switches([&] {
        for (int i = 0; i < kRounds; ++i) {
            viewer->control.StartSending();
            viewer->overlay.StartSending();
            viewer->overlay.StopSending();
            viewer->control.StopSending();
            partner->control.StopReceiving();
            partner->control.StartReceiving();
            partner->overlay.StopReceiving();
            partner->overlay.StartReceiving();
        }
        --running;
    });
    std::thread pauses([&] {
        for (int i = 0; i < kRounds; ++i) {
            for (MemberProviders* member : {viewer.get(), partner.get()}) {
                for (ServiceProviderInterface* provider : member->All()) {
                    provider->PauseService(i % 2 == 0);
                    if (i % 7 == 0) {
                        provider->Activate();
                    }
                }
            }
        }
        --running;
    });
    std::thread events([&] {
        const hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> window(
            new capture_test::TestWindow(5, 1, hx::Point(0, 0), hx::Rect(0, 0, 8, 8)));
        auto& capturing = *viewer->windows.mWindowManager->GetCapturingWindowEvent();
        for (int i = 0; i < kRounds; ++i) {
            ViewerMouse(i % 2 ? ie::rfbButton1MaskDown : ie::rfbButton1MaskUp, hx::Point(i, 2 * i));
            ViewerKey(0x00, i % 2 == 0);
            capturing(hx::windows::TopLevelWindowInfo::WindowChange{0x10}, i % 3 ? window : nullptr);
            hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(mInput.get());
            mInput->mMousePos = hx::Point(i, i);
        }
        --running;
    });
    for (int ticks = 0; running.load() > 0 && ticks < 200000; ++ticks) {
        Tick();
    }
    switches.join();
    pauses.join();
    events.join();
    EXPECT_EQ(running.load(), 0);

    // Settled: a resumed overlay carries the next event, a paused own
    // pointer is hidden at the partner.
    viewer->overlay.Activate();
    EXPECT_EQ(viewer->overlay.PauseService(false), hx::vuror_ServiceAlreadyRunning);
    const size_t before = overlayPointers.Count();
    ViewerMouse(ie::rfbNone, hx::Point(9, 9));
    EXPECT_TRUE(TickUntil([&] { return overlayPointers.Count() > before; }));
    EXPECT_EQ(overlayPointers.Pointers().back().handle, kViewerUser);

    viewer->ownMouse.Activate();
    viewer->ownMouse.mChannel.EnableShowOwnMouse();
    ASSERT_EQ(viewer->ownMouse.PauseService(true), hx::NoError);
    EXPECT_TRUE(TickUntil([&] { return ownPointers.Count() > 0 && ownPointers.Pointers().back().shape == ie::NONE; }));

    viewer->overlay.StopSending();
    viewer->control.StopSending();
    partner->control.StopReceiving();
    partner.reset();
    viewer.reset();
    mInput->mShowOwnMouse = false;
}

// A viewer event is under way on one thread, its slots not yet at the
// overlay channel's, which takes the channel's domain lock, when the overlay
// stops sending on another: disconnecting the slot waits for the event, so
// the stop must not hold the domain lock meanwhile.
TEST_F(ServiceProviderThreadTest, TheOverlayStopsWhileAViewerEventIsUnderWayWithoutWaitingForIt)
{
    // A slot that holds the event up. The signal calls its slots in the
    // order of their receivers' addresses: it lies before the overlay.
    struct HoldingSlot : hx::delegate::comfort::CallBack {
        ~HoldingSlot() { disconnect_all(); }
        void OnMouse(varno::Handle, ie::MODIFIERS, short, hx::Point)
        {
            entered = true;
            hx::test::WaitUntil([this] { return release.load(); });
        }
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
    };
    struct HeldOverlay {
        explicit HeldOverlay(hx::VarnoHandleManager& handles) : overlay(nullptr, varno::Handle(), handles) {}
        HoldingSlot holding;
        ServiceProviderForRemoteOverlayPeer overlay;
    };
    mViewerHandles.SetOwnHandle(kViewerUser);
    // Left behind should a thread hang: the threads still use it.
    auto* held = new HeldOverlay(mViewerHandles);
    ServiceProviderForRemoteOverlayPeer& overlay = held->overlay;
    ASSERT_EQ(overlay.AddPeerConnection(*mViewerPeer, ServiceNodeInterface::SEND), hx::NoError);
    overlay.Activate();
    ie::GetRemoteMouseEvent().connect(&held->holding, &HoldingSlot::OnMouse);
    overlay.StartSending();
    std::atomic<pid_t> stopping{0};
    const bool ended = hx::test::RunBounded({
        [] { ViewerMouse(ie::rfbNone, hx::Point(1, 1)); },
        [&] {
            if (hx::test::WaitUntil([&] { return held->holding.entered.load(); })) {
                stopping = hx::test::KernelThreadId();
                overlay.StopSending();
            }
        },
        [&] {
            if (hx::test::WaitUntil([&] { return stopping.load() != 0; })) {
                hx::test::WaitUntilSleeping(stopping.load());
            }
            held->holding.release = true;
        },
    });
    if (!ended) {
        ADD_FAILURE() << "stopping the overlay waited for a viewer event that waited for it";
        return;
    }
    overlay.RemovePeerConnection(*mViewerPeer, ServiceNodeInterface::SEND);
    delete held;
}

TEST_F(ServiceProviderThreadTest, AReceivingSideThatCannotBeAttachedTakesTheSendingSideOffAgain)
{
    hx::threading::ThreadObj ended;
    ASSERT_TRUE(ended.Start());
    ended.FinishThread(0);
    AttachOrderDomain domain;
    const uint16_t port = domain.GetPort();
    hx::test::LogCapture log;
    EXPECT_NE(AttachDomain(*mViewerPeer, ServiceNodeInterface::SEND_AND_RECEIVE, domain, ended.GetThreadInfo()),
              hx::NoError);
    EXPECT_TRUE(log.Contains("receiving side not attached"));
    EXPECT_EQ(domain.mSeen, (std::vector<std::string>{"send"})) << "the sending side was made first";
    EXPECT_FALSE(IsAttached(domain, port, *mClient)) << "and taken off again";
    EXPECT_FALSE(IsAttached(*mClient, port, domain));

    EXPECT_NE(AttachDomain(*mViewerPeer, ServiceNodeInterface::RECEIVE, domain, ended.GetThreadInfo()),
              hx::NoError);
    EXPECT_FALSE(IsAttached(*mClient, port, domain));
}

}  // namespace
}  // namespace al::test
