#include "replication/SerialRemoteCallBase.h"

#include "replication/TransportProperties.h"

namespace sl {

const Serial::FullId SerialRemoteCallBase::SerialRemoteCallBase_fullId =
    Serial::ReportClass("class SerialRemoteCallBase", &SerialRemoteCallBase::CreateObject, true);

SerialRemoteCallBase::SerialRemoteCallBase(SerialDomain* domain) : Serial(domain)
{
    mKind = kRemoteCall;
    if (domain) {
        const TransportProperties* own = domain->mTransportProperties.get();
        mTransportProperties = new TransportProperties(own ? own->GetPriority() : 0);
    }
}

Serial* SerialRemoteCallBase::CreateObject(SerialDomain* domain)
{
    return new SerialRemoteCallBase(domain);
}

}  // namespace sl
