#pragma once

#include <cstdint>
#include <set>

#include "Signal.h"
#include "graphic/Rect.h"
#include "reflection/Handle.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/InputEvents.h"
#include "remote_control/RemoteControlPeerRMI.h"

namespace service_layer {

// One end of the remote-control peer channel; both ends run it. The
// controller forwards its viewer's input signals as the channel's calls
// while it controls; the controlled side injects what arrives while it
// allows control, for the participant it allowed. The platform variant does
// both; this class holds what is common: the shown applications, the own
// handle every call carries, and the receive-input-focus connection.
// Threads: the domain lock guards mShownApplications and mOwnHandle (the
// owner writes the handle under it); received calls run under it on the
// domain's delivery thread.
class RemoteControlPeerClient : public RemoteControlPeerRMI<RemoteControlPeerClient> {
public:
    // The platform's peer; the caller owns it. server is not used here.
    static RemoteControlPeerClient* Create(bool keyboardDisabled,
                                           hx::smart_ptr::Ptr<service::remote_control::InputControlServer>& server);

    RemoteControlPeerClient();
    ~RemoteControlPeerClient() override;

    // The gate of the controlled side, 0 on success. Without a participant
    // it opens for nobody: no received call is injected.
    virtual int AllowRemoteControl() = 0;
    virtual int AllowRemoteControl(varno::Handle participant) = 0;
    virtual int DenyRemoteControl() = 0;
    virtual void HideApplication(unsigned int application);
    virtual void ShowApplication(unsigned int application);
    // Connect and disconnect the viewer's remote input signals.
    virtual void StartRemoteControling() = 0;
    virtual void StopRemoteControling() = 0;
    // The viewer's signals, forwarded as calls.
    virtual void SendRemoteControlMouseEvent(varno::Handle user, InputEvents::MODIFIERS modifiers, short wheel,
                                             hx::Point point) = 0;
    virtual void SendControlKeyboardEvent(varno::Handle user, unsigned short keyCode,
                                          InputEvents::MODIFIERS modifiers, bool pressed) = 0;
    // The calls as they arrive.
    virtual void HandleRcpControlPeerKeyboard(varno::Handle& sender, unsigned int& keysym, bool& down,
                                              unsigned int& character, unsigned int& keysymCopy) = 0;
    virtual void HandleRcpControlPeerMouse(varno::Handle& sender, InputEvents::MODIFIERS& modifiers,
                                           hx::Point& point, short& wheel) = 0;
    virtual void SetInputFocus(bool focus) = 0;

    // Under the domain lock.
    std::set<uint32_t> GetShownApplications() const;
    void SetOwnHandle(varno::Handle handle);

    std::set<uint32_t> mShownApplications;
    // The first argument of every call this peer sends.
    varno::Handle mOwnHandle;
};

}  // namespace service_layer
