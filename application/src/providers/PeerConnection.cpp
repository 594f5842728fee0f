#include "PeerConnection.h"

namespace al {

PeerConnection::PeerConnection(hx::smart_ptr::Ptr<sl::ControlConnector>& stack) : mStack(stack) {}

PeerConnection::~PeerConnection() = default;

hx::ErrorID PeerConnection::Disconnect()
{
    if (!mStack || mStack->IsClosed() || mStack->IsClosing()) {
        return hx::sl_ConnectionClosed;
    }
    return mStack->Close(hx::sl_UserCancelsConnection);
}

}  // namespace al
