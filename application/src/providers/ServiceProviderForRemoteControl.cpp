#include "ServiceProviderForRemoteControl.h"

namespace al {

ServiceProviderForRemoteControl::ServiceProviderForRemoteControl(
    sl::RPC_Server*, hx::smart_ptr::Ptr<service::remote_control::InputControlServer> input, varno::Handle own,
    hx::VarnoHandleManager& handles)
    : OneDomainProvider(own), mChannel(service_layer::RemoteControlPeerClient::Create(false, input)), mHandles(handles)
{
}

ServiceProviderForRemoteControl::~ServiceProviderForRemoteControl() = default;

hx::smart_ptr::Ptr<hx::threading::ThreadInfo> ServiceProviderForRemoteControl::DeliveryThread()
{
    return mChannel->mWorkThread;
}

void ServiceProviderForRemoteControl::BeforeAttaching(ServiceDirection)
{
    mChannel->SetOwnHandle(mHandles.GetOwnHandle());
}

void ServiceProviderForRemoteControl::BeforeDetaching(ServiceDirection direction)
{
    if (Receives(direction)) {
        mChannel->DenyRemoteControl();
    }
}

hx::ErrorID ServiceProviderForRemoteControl::StartSending()
{
    mChannel->StartRemoteControling();
    return hx::NoError;
}

hx::ErrorID ServiceProviderForRemoteControl::StopSending()
{
    mChannel->StopRemoteControling();
    return hx::NoError;
}

hx::ErrorID ServiceProviderForRemoteControl::StartReceiving()
{
    const varno::Handle participant = GetGrantedParticipant();
    if (participant == varno::Handle()) {
        mChannel->AllowRemoteControl();
    } else {
        mChannel->AllowRemoteControl(participant);
    }
    return hx::NoError;
}

hx::ErrorID ServiceProviderForRemoteControl::StopReceiving()
{
    mChannel->DenyRemoteControl();
    return hx::NoError;
}

void ServiceProviderForRemoteControl::Deactivate()
{
    mChannel->DenyRemoteControl();
    StreamServiceProviderWithoutProperties::Deactivate();
}

void ServiceProviderForRemoteControl::SetGrantedParticipant(varno::Handle participant)
{
    std::lock_guard<std::mutex> guard(mLock);
    mGrantedParticipant = participant;
}

varno::Handle ServiceProviderForRemoteControl::GetGrantedParticipant() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mGrantedParticipant;
}

}  // namespace al
