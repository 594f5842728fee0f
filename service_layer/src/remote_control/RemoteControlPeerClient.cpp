#include "remote_control/RemoteControlPeerClient.h"

#include "remote_control/mac_osx/RemoteControlPeerClient_macosx.h"

namespace service_layer {

RemoteControlPeerClient* RemoteControlPeerClient::Create(
    bool keyboardDisabled, hx::smart_ptr::Ptr<service::remote_control::InputControlServer>&)
{
    return new RemoteControlPeerClient_macosx(keyboardDisabled);
}

RemoteControlPeerClient::RemoteControlPeerClient()
    : RemoteControlPeerRMI(this, DomainProperty{2}, kNoRateLimit)
{
    InputEvents::GetReceiveInputFocusEvent().connect(this, &RemoteControlPeerClient::SetInputFocus);
}

RemoteControlPeerClient::~RemoteControlPeerClient()
{
    disconnect_all();
    hx::threading::BasicLock guard(GetDomainLock());
    mShownApplications.clear();
}

void RemoteControlPeerClient::HideApplication(unsigned int application)
{
    hx::threading::BasicLock guard(GetDomainLock());
    mShownApplications.erase(application);
}

void RemoteControlPeerClient::ShowApplication(unsigned int application)
{
    hx::threading::BasicLock guard(GetDomainLock());
    mShownApplications.insert(application);
}

std::set<uint32_t> RemoteControlPeerClient::GetShownApplications() const
{
    hx::threading::BasicLock guard(GetDomainLock());
    return mShownApplications;
}

void RemoteControlPeerClient::SetOwnHandle(varno::Handle handle)
{
    hx::threading::BasicLock guard(GetDomainLock());
    mOwnHandle = handle;
}

}  // namespace service_layer
