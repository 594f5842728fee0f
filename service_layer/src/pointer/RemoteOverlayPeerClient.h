#pragma once

#include <atomic>

#include "Signal.h"
#include "RemoteOverlayPeerRMI.h"
#include "graphic/Rect.h"
#include "reflection/Handle.h"
#include "remote_control/InputEvents.h"

namespace service_layer {

// The session end of the overlay-pointer channel. While sending, the owner
// connects the viewer's remote mouse signal to SendMouseEvent and every
// viewer event goes to the partner as it is; while receiving, each position
// the partner sends is moved onto the local virtual desktop and raised on
// mPointerEvent, with the painting operations' argument list.
// Threads: SendMouseEvent runs on the thread raising the viewer's signal,
// HandleRcpOverlayPeerMouse on the domain's delivery thread under the domain
// lock. The switches are atomic (the owner flips mSending under the domain
// lock, mReceiving without it); the domain lock guards mOwnHandle. The
// owner connects and disconnects the viewer's signal outside the domain
// lock: an event under way holds the signal's list while its send waits for
// that lock.
class RemoteOverlayPeerClient : public RemoteOverlayPeerRMI<RemoteOverlayPeerClient> {
public:
    // (sender's handle, modifiers, point on the local virtual desktop, shape,
    // source flag).
    using PointerEvent = hx::delegate::signal5<varno::Handle, InputEvents::MODIFIERS, hx::Point, unsigned char, bool>;

    explicit RemoteOverlayPeerClient(varno::Handle ownHandle);
    ~RemoteOverlayPeerClient() override;

    // The remote mouse signal's argument list; the handle and the wheel do
    // not travel. Every event is sent, repeats included.
    void SendMouseEvent(varno::Handle handle, InputEvents::MODIFIERS modifiers, short wheel, hx::Point point);
    void HandleRcpOverlayPeerMouse(varno::Handle& sender, InputEvents::MODIFIERS& modifiers, hx::Point& point);

    // Under the domain lock, so that a send never carries half a handle.
    void SetOwnHandle(varno::Handle handle);
    varno::Handle GetOwnHandle() const;

    PointerEvent mPointerEvent;
    std::atomic<bool> mSending{false};
    std::atomic<bool> mReceiving{false};
    // The first argument of every call sent.
    varno::Handle mOwnHandle;
};

}  // namespace service_layer
