#include "XmlServiceClient.h"

#include "replication/SerialRemoteCallBase.h"

namespace service_layer {

XmlServiceClient::XmlServiceClient(DomainProperty property, varno::Handle own, varno::Handle sender,
                                   ServicePrio prio)
    : XmlServiceRMI(property, prio), mOwnHandle(own), mSenderHandle(sender)
{
}

hx::ErrorID XmlServiceClient::WriteXmlString(const std::string& text)
{
    return mWriteXmlString.Update(sl::kEveryReceiver, mSenderHandle, text);
}

void XmlServiceClient::HandleWriteXmlString(varno::Handle& sender, std::string& text)
{
    mReceivedString(mOwnHandle, sender, text);
}

}  // namespace service_layer
