#include "ServiceProviderForXmlTransfer.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "facade/SessionRecords.h"

namespace al {

ServiceProviderForXmlTransfer::ServiceProviderForXmlTransfer(sl::RPC_Server*, varno::Handle sender, varno::Handle own,
                                                             service_layer::XmlServiceRMI::ServicePrio prio)
    : OneDomainProvider(own), mChannel(sl::SerialDomain::DomainProperty{0}, own, sender, prio)
{
    mChannel.GetReceivedStringEvent().connect(this, &ServiceProviderForXmlTransfer::OnXmlString);
}

ServiceProviderForXmlTransfer::~ServiceProviderForXmlTransfer()
{
    // No string may reach the provider once its parts start to go.
    disconnect_all();
}

hx::ErrorID ServiceProviderForXmlTransfer::StartSending()
{
    return hx::NoError;
}

hx::ErrorID ServiceProviderForXmlTransfer::StopSending()
{
    return hx::NoError;
}

hx::ErrorID ServiceProviderForXmlTransfer::StartReceiving()
{
    return hx::NoError;
}

hx::ErrorID ServiceProviderForXmlTransfer::StopReceiving()
{
    return hx::NoError;
}

hx::ErrorID ServiceProviderForXmlTransfer::PauseService(bool pause)
{
    SetPaused(pause);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForXmlTransfer::SendXmlString(const std::string& text)
{
    mChannel.WriteXmlString(text);
    return hx::NoError;
}

void ServiceProviderForXmlTransfer::OnXmlString(varno::Handle own, varno::Handle sender, std::string text)
{
    const size_t size = text.size() + 1;
    std::shared_ptr<uint8_t[]> bytes(new uint8_t[size]);
    std::memcpy(bytes.get(), text.data(), text.size());
    bytes[text.size()] = 0;
    varno::MemoryBlock block(bytes.get(), static_cast<uint32_t>(size), std::string());
    block.mStorage = std::move(bytes);
    mMemoryBlockEvent(own, sender, block, varno::events::kXmlStringReceived, hx::NoError, false);
}

}  // namespace al
