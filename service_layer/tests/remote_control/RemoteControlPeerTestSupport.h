#pragma once

// Two Mac remote-control peers joined directly: the viewer's domain sends to
// the controlled peer, to a recording peer that keeps the calls as they
// arrive and to a recording sink of the packages, all on the channel's port.

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "coregraphics/InputSink.h"
#include "support/TestSinks.h"
#include "reflection/Handle.h"
#include "remote_control/InputEvents.h"
#include "remote_control/PeerChannelTestPeers.h"
#include "remote_control/mac_osx/RemoteControlPeerClient_macosx.h"

namespace remote_control_test {

// The participant at the viewer's end, as its provider sets it.
inline constexpr varno::Handle kViewerUser{0x01000001, 7};

struct JoinedRemoteControl {
    explicit JoinedRemoteControl(bool keyboardDisabled = false)
        : viewer(std::make_unique<service_layer::RemoteControlPeerClient_macosx>(false)),
          controlled(std::make_unique<service_layer::RemoteControlPeerClient_macosx>(keyboardDisabled))
    {
        const uint16_t port = viewer->GetPort();
        EXPECT_EQ(viewer->ConnectSink(port, wire), hx::NoError);
        EXPECT_EQ(viewer->ConnectSink(port, recorder), hx::NoError);
        EXPECT_EQ(viewer->ConnectSink(port, *controlled), hx::NoError);
        viewer->SetOwnHandle(kViewerUser);
        wire.Clear();
    }
    ~JoinedRemoteControl()
    {
        // The receivers go before the sender whose signal they are connected to.
        controlled.reset();
        viewer.reset();
    }

    // The viewer's signals, as its forwarders raise them.
    static void Mouse(service_layer::InputEvents::MODIFIERS modifiers, short wheel, hx::Point point)
    {
        service_layer::InputEvents::GetRemoteMouseEvent()(varno::Handle(), modifiers, wheel, point);
    }
    static void Key(unsigned short keyCode, uint32_t modifierWord, bool down)
    {
        namespace ie = service_layer::InputEvents;
        const auto modifiers = static_cast<ie::MODIFIERS>(modifierWord | (down ? ie::rfbKeyPressed : ie::rfbKeyReleased));
        ie::GetRemoteKeyEvent()(varno::Handle(), keyCode, modifiers, true);
    }

    std::unique_ptr<service_layer::RemoteControlPeerClient_macosx> viewer;
    std::unique_ptr<service_layer::RemoteControlPeerClient_macosx> controlled;
    sl::test::RecordingSink wire;
    service_layer::test::ControlPeer recorder;
};

// What the injected key events leave held, by key code.
inline std::vector<uint16_t> HeldKeys(const std::vector<platform::PostedInputEvent>& events)
{
    std::vector<uint16_t> held;
    for (const platform::PostedInputEvent& e : events) {
        if (e.kind != platform::PostedInputEvent::Key) {
            continue;
        }
        std::erase(held, e.keyCode);
        if (e.down) {
            held.push_back(e.keyCode);
        }
    }
    return held;
}

}  // namespace remote_control_test
