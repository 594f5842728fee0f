#pragma once

// The pointer channels' clients joined directly: a sender connected on the
// channel's port to a recording sink of the packages, a recording peer that
// keeps the calls' arguments and a client of the same class as the partner.
// A pointer log keeps what a client's pointer signal raises.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Lockable.h"
#include "ReaderWriterLockable.h"
#include "pointer/RemoteOverlayPeerClient.h"
#include "pointer/ShowOwnMouseClient.h"
#include "support/TestSinks.h"
#include "graphic/Rect.h"
#include "reflection/Handle.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/InputEvents.h"
#include "remote_control/PeerChannelTestPeers.h"

namespace pointer_test {

namespace ie = service_layer::InputEvents;

using Pointer = service_layer::test::PointerLog::Pointer;
using service_layer::test::PointerLog;

// What the overlay's provider does when it starts and stops sending. The
// signal is connected and disconnected outside the domain lock: a viewer
// event under way holds the signal's list while its send waits for that lock.
inline void StartSending(service_layer::RemoteOverlayPeerClient& client)
{
    bool started;
    {
        hx::threading::BasicLock guard(client.GetDomainLock());
        started = !client.mSending.exchange(true);
    }
    if (started) {
        ie::GetRemoteMouseEvent().connect(&client, &service_layer::RemoteOverlayPeerClient::SendMouseEvent);
    }
}
inline void StopSending(service_layer::RemoteOverlayPeerClient& client)
{
    bool stopped;
    {
        hx::threading::BasicLock guard(client.GetDomainLock());
        stopped = client.mSending.exchange(false);
    }
    if (stopped) {
        ie::GetRemoteMouseEvent().disconnect(&client, &service_layer::RemoteOverlayPeerClient::SendMouseEvent);
    }
}

// The sender's sinks on the channel's port; the wire only from now on.
template <class Client, class Recorder>
void Join(Client& sender, Client& partner, sl::test::RecordingSink& wire, Recorder& recorder)
{
    const uint16_t port = sender.GetPort();
    EXPECT_EQ(sender.ConnectSink(port, wire), hx::NoError);
    EXPECT_EQ(sender.ConnectSink(port, recorder), hx::NoError);
    EXPECT_EQ(sender.ConnectSink(port, partner), hx::NoError);
    wire.Clear();
}

struct JoinedOverlay {
    JoinedOverlay()
        : sender(std::make_unique<service_layer::RemoteOverlayPeerClient>(kSenderHandle)),
          partner(std::make_unique<service_layer::RemoteOverlayPeerClient>(varno::Handle()))
    {
        Join(*sender, *partner, wire, recorder);
        partner->mPointerEvent.connect(&log, &PointerLog::OnPointer);
    }
    ~JoinedOverlay()
    {
        partner.reset();
        sender.reset();
    }

    static constexpr varno::Handle kSenderHandle{0x01000001, 7};

    std::unique_ptr<service_layer::RemoteOverlayPeerClient> sender;
    std::unique_ptr<service_layer::RemoteOverlayPeerClient> partner;
    sl::test::RecordingSink wire;
    service_layer::test::OverlayPeer recorder;
    PointerLog log;
};

// The shared input-control object's recorded pointer, as its pointer events
// leave it; source is the id of the event's source.
inline void SetPointer(service::remote_control::InputControlServer& server, ie::MOUSE_SHAPE_NAME shape,
                       hx::Point position, unsigned long long source = ~0ull)
{
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(&server);
    server.mMouseShape = static_cast<short>(shape);
    server.mMousePos = position;
    server.mLastEventSource = source;
}

struct JoinedOwnMouse {
    explicit JoinedOwnMouse(hx::smart_ptr::Ptr<service::remote_control::InputControlServer>& server)
        : sender(std::make_unique<service_layer::ShowOwnMouseClient>(server)),
          partner(std::make_unique<service_layer::ShowOwnMouseClient>(server))
    {
        Join(*sender, *partner, wire, recorder);
        partner->mPartnerPointerEvent.connect(&log, &PointerLog::OnPointer);
    }
    ~JoinedOwnMouse()
    {
        partner.reset();
        sender.reset();
    }

    std::unique_ptr<service_layer::ShowOwnMouseClient> sender;
    std::unique_ptr<service_layer::ShowOwnMouseClient> partner;
    sl::test::RecordingSink wire;
    service_layer::test::OwnMousePeer recorder;
    PointerLog log;
};

}  // namespace pointer_test
