#include "SerialDomain.h"

namespace sl {

SerialDomain::SerialDomain(DomainProperty property, uint32_t rate)
    : SerialDomain(property, hx::smart_ptr::Ptr<TransportProperties>(new TransportProperties()), rate)
{
}

SerialDomain::SerialDomain(DomainProperty property, const hx::smart_ptr::Ptr<TransportProperties>& properties,
                           uint32_t)
    : Serial(this, properties), mDomainProperty(property)
{
    mKind = kDomain;
}

uint16_t SerialDomain::GetPort() const
{
    uint16_t port = mPort.load(std::memory_order_relaxed);
    if (port == SerialScatterGather::kNoPort) {
        port = GetClassId() & SerialScatterGather::kPortMask;
        mPort.store(port, std::memory_order_relaxed);
    }
    return port;
}

}  // namespace sl
