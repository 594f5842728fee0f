#pragma once

#include "ErrorID.h"
#include "SmartPtr.h"
#include "stack/ControlConnector.h"

namespace al {

// The session engine's one protocol stack as the providers reach it: each
// attaches its domain's channel to the stack's top connectors. Open,
// closing and closed are the stack's states; the peer connection keeps no
// state of its own, and destroying it only drops its reference.
// Any thread: the stack locks itself.
class PeerConnection : public hx::smart_ptr::Obj {
public:
    explicit PeerConnection(hx::smart_ptr::Ptr<sl::ControlConnector>& stack);
    ~PeerConnection() override;
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    // Closes the stack for sl_UserCancelsConnection and answers Close's
    // result; sl_ConnectionClosed, touching nothing, when the stack is
    // closed or closing already (or there is none).
    hx::ErrorID Disconnect();

    hx::smart_ptr::Ptr<sl::ControlConnector> mStack;
};

}  // namespace al
