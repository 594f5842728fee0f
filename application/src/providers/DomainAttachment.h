#pragma once

#include "ErrorID.h"
#include "providers/ServiceProviderInterface.h"
#include "SmartPtr.h"
#include "replication/SerialDomain.h"
#include "threading/ThreadInfo.h"

namespace al {

// How every provider puts its domain's channel (the domain's port) on the
// peer connection's stack and takes it off again.
//
// Attaching: for SEND or SEND_AND_RECEIVE the stack's top sink is
// connected to the domain first, which sends it the domain's full state;
// then for RECEIVE or SEND_AND_RECEIVE the domain is connected to the
// stack's top source, its packages delivered on thread when one is given.
// Any other direction attaches nothing and answers 0. The first failing
// connect's result is answered, with one log line, and the sending side
// made by this call is taken off again, so a failure leaves nothing
// attached.
//
// Detaching mirrors it, sending side first; a side that is not attached is
// logged and skipped. Always 0.
// Any thread: the connectors lock themselves.
hx::ErrorID AttachDomain(PeerConnection& peer, ServiceNodeInterface::ServiceDirection direction,
                         sl::SerialDomain& domain,
                         const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread = nullptr);
hx::ErrorID DetachDomain(PeerConnection& peer, ServiceNodeInterface::ServiceDirection direction,
                         sl::SerialDomain& domain);

}  // namespace al
