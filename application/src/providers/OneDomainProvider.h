#pragma once

#include "providers/DomainAttachment.h"
#include "ErrorID.h"
#include "ServiceProviderInterface.h"
#include "SmartPtr.h"
#include "replication/SerialDomain.h"
#include "threading/ThreadInfo.h"

namespace al {

// A provider whose whole share of a peer connection is one member domain:
// adding the connection attaches the domain, removing it detaches it, by
// the rules of AttachDomain and DetachDomain. The provider names the domain,
// the thread its received packages are delivered on, and what it does first
// on either side.
// Threads: as AttachDomain; the hooks run on the caller's thread.
template <class Base>
class OneDomainProvider : public Base {
public:
    using Base::Base;

    hx::ErrorID AddPeerConnection(PeerConnection& peer, ServiceNodeInterface::ServiceDirection direction) override
    {
        BeforeAttaching(direction);
        return AttachDomain(peer, direction, AttachedDomain(), DeliveryThread());
    }

    hx::ErrorID RemovePeerConnection(PeerConnection& peer, ServiceNodeInterface::ServiceDirection direction) override
    {
        BeforeDetaching(direction);
        return DetachDomain(peer, direction, AttachedDomain());
    }

protected:
    virtual sl::SerialDomain& AttachedDomain() = 0;
    // Null: the packages are delivered on the stack's own thread.
    virtual hx::smart_ptr::Ptr<hx::threading::ThreadInfo> DeliveryThread() { return nullptr; }
    virtual void BeforeAttaching(ServiceNodeInterface::ServiceDirection) {}
    virtual void BeforeDetaching(ServiceNodeInterface::ServiceDirection) {}
};

}  // namespace al
