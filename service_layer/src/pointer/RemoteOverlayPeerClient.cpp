#include "RemoteOverlayPeerClient.h"

#include <cstdint>

#include "capture/DisplayDescription.h"
#include "Lockable.h"
#include "graphic/Int32.h"

namespace service_layer {

RemoteOverlayPeerClient::RemoteOverlayPeerClient(varno::Handle ownHandle)
    : RemoteOverlayPeerRMI(this, DomainProperty{7}, kNoRateLimit), mOwnHandle(ownHandle)
{
}

RemoteOverlayPeerClient::~RemoteOverlayPeerClient()
{
    // No viewer event may reach the client while its parts go.
    disconnect_all();
}

void RemoteOverlayPeerClient::SendMouseEvent(varno::Handle, InputEvents::MODIFIERS modifiers, short, hx::Point point)
{
    if (!mSending.load(std::memory_order_acquire)) {
        return;
    }
    hx::threading::BasicLock guard(GetDomainLock());
    const varno::Handle own = mOwnHandle;
    // Nobody connected yet is no fault: the position goes nowhere.
    mMouseCall.Update(-1, own, modifiers, point);
}

void RemoteOverlayPeerClient::HandleRcpOverlayPeerMouse(varno::Handle& sender, InputEvents::MODIFIERS& modifiers,
                                                        hx::Point& point)
{
    if (!mReceiving.load(std::memory_order_acquire)) {
        return;
    }
    const hx::Point origin = DisplayDescription::GetDynamicSingletonPtr()->GetVirtualOrigin();
    const hx::Point local(hx::Wrap32(int64_t{point.x} + origin.x), hx::Wrap32(int64_t{point.y} + origin.y));
    mPointerEvent(sender, modifiers, local, static_cast<unsigned char>(InputEvents::ARROW), false);
}

void RemoteOverlayPeerClient::SetOwnHandle(varno::Handle handle)
{
    hx::threading::BasicLock guard(GetDomainLock());
    mOwnHandle = handle;
}

varno::Handle RemoteOverlayPeerClient::GetOwnHandle() const
{
    hx::threading::BasicLock guard(GetDomainLock());
    return mOwnHandle;
}

}  // namespace service_layer
