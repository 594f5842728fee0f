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
#include <mutex>
#include <optional>
#include <vector>

#include "Application.h"
#include "DisplayDescription.h"
#include "Displays.h"
#include "EventQueue.h"
#include "InputSink.h"
#include "KeyboardLayouts.h"
#include "PeerConnection.h"
#include "ScreenChangeEvents.h"
#include "TopLevelWindowInfoList.h"
#include "WindowServer.h"
#include "capture/WindowListTestSupport.h"
#include "mac_osx/CocoaWindowHelpers.h"
#include "reflection/Handle.h"
#include "reflection/VarnoHandleManager.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/InputEvents.h"
#include "remote_control/mac_osx/InputEvents_macosx.h"
#include "remote_control/mac_osx/KeyboardMap_macosx.h"
#include "session/SessionTestSupport.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace al::test {

namespace ie = service_layer::InputEvents;

// The viewer's member handle once it entered the session, and another
// participant's.
inline constexpr varno::Handle kViewerUser{0x01000001, 7};
inline constexpr varno::Handle kOtherUser{0x01000001, 9};

// What a pointer signal raised.
class PointerRecord : public hx::delegate::comfort::CallBack {
public:
    struct Pointer {
        varno::Handle handle;
        ie::MODIFIERS modifiers;
        hx::Point point;
        unsigned char shape;
    };

    ~PointerRecord() { disconnect_all(); }

    void OnPointer(varno::Handle handle, ie::MODIFIERS modifiers, hx::Point point, unsigned char shape, bool)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mPointers.push_back({handle, modifiers, point, shape});
    }
    std::vector<Pointer> Pointers() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mPointers;
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mPointers.size();
    }

private:
    mutable std::mutex mMutex;
    std::vector<Pointer> mPointers;
};

class ProviderPairTest : public sl::test::StackPairFixture<sl::test::QoSChain> {
protected:
    void SetUp() override
    {
        ResetStandIns();
        mLoop.emplace();
        mLoop->AssignCurrentThread2();
        ASSERT_TRUE(platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{1440, 900}}},
                                           {2, CGRect{CGPoint{-1280, 124}, CGSize{1280, 1024}}}}));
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
        hx::windows::TopLevelWindowInfoList::Delete();
        hx::ScreenChangeEvents::ReleaseSingleton();
        service_layer::KeyboardMap_macosx::ReleaseSingleton();
        service_layer::DisplayDescription::ReleaseSingleton();
        hx::MessageLoop::ReleaseSingleton();
        platform::EventQueue::Main().Reset();
        platform::ResetInputSink();
        platform::ResetKeyboardLayouts();
        platform::ResetWindowServer();
        platform::ResetApplication();
        platform::ResetDisplays();
        service_layer::SetMouseEventClock(nullptr);
        service_layer::SetIgnoreMouseEvents(0);
        ie::lastInjectedPosition.store(hx::Point());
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
