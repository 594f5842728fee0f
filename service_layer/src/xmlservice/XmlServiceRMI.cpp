#include "XmlServiceRMI.h"

#include "SmartPtr.h"
#include "replication/TransportProperties.h"

namespace service_layer {

const sl::Serial::FullId XmlServiceRMI::XmlServiceRMI_fullId =
    sl::Serial::ReportClass(kClassName, &XmlServiceRMI::CreateObject, true);
const sl::ClassVersion XmlServiceRMI::objVersion(sl::ClassVersion::SERIAL_CLASS, kClassName, kRevision,
                                                 kCompatibleRevision);

XmlServiceRMI::XmlServiceRMI(DomainProperty property, ServicePrio prio)
    : SerialDomain(property, hx::smart_ptr::Ptr<sl::TransportProperties>(new sl::TransportProperties(TransportClassOf(prio))),
                   kNoRateLimit),
      mWriteXmlString(this, &XmlServiceRMI::HandleWriteXmlString)
{
    // The call's packages carry the channel's level, and a later change of
    // the channel's record reaches them too.
    mWriteXmlString.mTransportProperties = mTransportProperties;
}

void XmlServiceRMI::Serialize(sl::SerialScatterGather& package) const
{
    package.mDomain->SerializeStaticObject(mWriteXmlString, package);
}

void XmlServiceRMI::Deserialize(sl::SerialScatterGather& package)
{
    package.mDomain->DeserializeStaticObject(mWriteXmlString, package);
}

}  // namespace service_layer
