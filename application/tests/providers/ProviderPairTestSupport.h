#pragma once

// Two members, each with a peer connection around one end of the in-memory
// stack pair, on the pair's hand-ticked layer timer. The test's thread is
// the main thread (it adopts the message loop, so injected pointer events
// are posted at once); every test starts and ends with fresh stand-ins,
// nothing held and nothing injected. The virtual desktop has a display
// left of the main one, so its origin is (-1280, 0).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "coregraphics/Displays.h"
#include "coregraphics/InputSink.h"
#include "providers/PeerConnection.h"
#include "capture/CaptureTestSupport.h"
#include "capture/WindowListTestSupport.h"
#include "remote_control/InputInjectionTestSupport.h"
#include "remote_control/PeerChannelTestPeers.h"
#include "reflection/Handle.h"
#include "reflection/VarnoHandleManager.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/InputEvents.h"
#include "remote_control/mac_osx/InputEvents_macosx.h"
#include "session/SessionTestSupport.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace al::test {

namespace ie = service_layer::InputEvents;

// The viewer's member handle once it entered the session, and another
// participant's.
inline constexpr varno::Handle kViewerUser{0x01000001, 7};
inline constexpr varno::Handle kOtherUser{0x01000001, 9};

using PointerRecord = service_layer::test::PointerLog;

// The resets of the capture and input-injection fixtures.
struct CaptureResets : capture_test::CaptureTest {
    using CaptureTest::ResetAll;
};
struct InjectionResets : injection_test::InjectionTest {
    using InjectionTest::ResetAll;
};

class ProviderPairTest : public sl::test::StackPairFixture<sl::test::QoSChain> {
protected:
    void SetUp() override
    {
        ResetStandIns();
        mLoop.emplace();
        mLoop->AssignCurrentThread2();
        ASSERT_TRUE(platform::SetDisplays(capture_test::kTwoDisplays));
        StackPairFixture::SetUp();
        mWindows.emplace();
        mInput = service::remote_control::InputControlServer::LocalCreate(nullptr);
        ConnectBoth();
        ASSERT_TRUE(mClient->IsConnected());
        mViewerStack = mClient;
        mPartnerStack = mServer;
        mViewerPeer = hx::smart_ptr::Ptr<PeerConnection>(new PeerConnection(mViewerStack));
        mPartnerPeer = hx::smart_ptr::Ptr<PeerConnection>(new PeerConnection(mPartnerStack));
    }
    void TearDown() override
    {
        mViewerPeer = nullptr;
        mPartnerPeer = nullptr;
        mViewerStack = nullptr;
        mPartnerStack = nullptr;
        StackPairFixture::TearDown();
        ie::ReleaseHeldInput();
        mInput = nullptr;
        service::remote_control::InputControlServer::LocalDestroy();
        mWindows.reset();
        mLoop->EndForAssignedThread();
        mLoop.reset();
        ResetStandIns();
    }

    static void ResetStandIns()
    {
        CaptureResets::ResetAll();
        InjectionResets::ResetAll();
    }

    // Ticks until done says so, at most limit ticks; then two more for
    // anything that would follow.
    bool TickUntil(const std::function<bool()>& done, int limit = 200)
    {
        for (int i = 0; i < limit && !done(); ++i) {
            Tick();
        }
        const bool reached = done();
        Tick(2);
        return reached;
    }

    // The viewer's input signals, as its forwarders raise them.
    static void ViewerMouse(ie::MODIFIERS modifiers, hx::Point point, short wheel = 0)
    {
        ie::GetRemoteMouseEvent()(varno::Handle(5, 6), modifiers, wheel, point);
    }
    static void ViewerKey(unsigned short keyCode, bool down)
    {
        const auto modifiers = static_cast<ie::MODIFIERS>(down ? ie::rfbKeyPressed : ie::rfbKeyReleased);
        ie::GetRemoteKeyEvent()(varno::Handle(), keyCode, modifiers, true);
    }

    std::optional<hx::MessageLoop> mLoop;
    std::optional<capture_test::TestWindowList> mWindows;
    hx::smart_ptr::Ptr<service::remote_control::InputControlServer> mInput;
    hx::VarnoHandleManager mViewerHandles;
    hx::VarnoHandleManager mPartnerHandles;
    hx::smart_ptr::Ptr<sl::ControlConnector> mViewerStack;
    hx::smart_ptr::Ptr<sl::ControlConnector> mPartnerStack;
    hx::smart_ptr::Ptr<PeerConnection> mViewerPeer;
    hx::smart_ptr::Ptr<PeerConnection> mPartnerPeer;
};

}  // namespace al::test
