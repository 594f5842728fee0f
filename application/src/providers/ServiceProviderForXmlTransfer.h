#pragma once

#include <string>

#include "BlockServiceProviderInterface.h"
#include "Delegate.h"
#include "ErrorID.h"
#include "facade/EventIds.h"
#include "OneDomainProvider.h"
#include "ServiceProviderInterface.h"
#include "xmlservice/XmlServiceClient.h"
#include "reflection/Handle.h"
#include "replication/SerialDomain.h"

namespace sl {
class RPC_Server;
}

namespace al {

// One XML transfer: the application's strings go out on the provider's
// own channel, and every string a peer sends arrives as kXmlStringReceived with the
// transfer's handle first, the sender's member handle second and the text
// plus one NUL as the memory block. The state does not gate either way.
// Threads: SendXmlString on the caller's thread; OnXmlString on the
// channel's delivery thread under its domain lock. The event is raised
// without waiting for the callback, so a callback may send an XML string
// from inside it; its memory block shares the bytes with the queued copies.
// No lock of its own.
class ServiceProviderForXmlTransfer : public OneDomainProvider<StreamServiceProviderWithoutProperties>,
                                      public hx::delegate::comfort::CallBack {
public:
    // server is not used; sender is written into every string sent, own
    // names the transfer in every event.
    ServiceProviderForXmlTransfer(sl::RPC_Server* server, varno::Handle sender, varno::Handle own,
                                  service_layer::XmlServiceRMI::ServicePrio prio);
    ~ServiceProviderForXmlTransfer() override;

    hx::ErrorID StartSending() override;
    hx::ErrorID StopSending() override;
    hx::ErrorID StartReceiving() override;
    hx::ErrorID StopReceiving() override;
    // Pauses or resumes from any state, also from inactive; always 0.
    hx::ErrorID PauseService(bool pause) override;

    // Always 0: a string that cannot be sent yet is lost.
    hx::ErrorID SendXmlString(const std::string& text);
    void OnXmlString(varno::Handle own, varno::Handle sender, std::string text);

    sl::OwnedDomain<service_layer::XmlServiceClient> mChannel;
    BlockServiceProviderInterface::MemoryBlockEvent mMemoryBlockEvent;

protected:
    sl::SerialDomain& AttachedDomain() override { return mChannel; }
};

}  // namespace al
