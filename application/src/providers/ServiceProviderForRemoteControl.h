#pragma once

#include <memory>
#include <mutex>

#include "ErrorID.h"
#include "OneDomainProvider.h"
#include "ServiceProviderInterface.h"
#include "SmartPtr.h"
#include "reflection/Handle.h"
#include "reflection/VarnoHandleManager.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/RemoteControlPeerClient.h"

namespace sl {
class RPC_Server;
}

namespace al {

// The remote-control service: this member controlling a peer (sending) and
// a peer controlling this member (receiving), over the remote-control peer
// channel. Control is let in only for the participant the local user
// granted it to: the engine names that participant before it starts
// receiving, and stopping, detaching the receiving side or deactivating
// closes the gate again. Nothing a peer sends opens it.
// Threads: the engine's calls on any thread; the peer's input is handled
// on the channel's work thread. mLock guards mGrantedParticipant; the
// channel's handle copy is made under its domain lock.
class ServiceProviderForRemoteControl : public OneDomainProvider<StreamServiceProviderWithoutProperties> {
public:
    // server is not used.
    ServiceProviderForRemoteControl(sl::RPC_Server* server,
                                    hx::smart_ptr::Ptr<service::remote_control::InputControlServer> input,
                                    varno::Handle own, hx::VarnoHandleManager& handles);
    ~ServiceProviderForRemoteControl() override;

    hx::ErrorID StartSending() override;
    hx::ErrorID StopSending() override;
    // Opens the gate for the granted participant; for nobody while none is
    // named.
    hx::ErrorID StartReceiving() override;
    hx::ErrorID StopReceiving() override;
    // Closes the gate, then the state goes inactive.
    void Deactivate() override;

    // The participant the local user granted control of this side to, for
    // the next StartReceiving; the unset handle for nobody.
    void SetGrantedParticipant(varno::Handle participant);
    varno::Handle GetGrantedParticipant() const;

    service_layer::RemoteControlPeerClient& GetChannel() { return *mChannel; }

protected:
    sl::SerialDomain& AttachedDomain() override { return *mChannel; }
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> DeliveryThread() override;
    // Copies the session's member handle into the channel whatever the
    // direction, then attaches; the receiving side is delivered on the
    // channel's work thread.
    void BeforeAttaching(ServiceDirection direction) override;
    // Detaching the receiving side closes the gate first.
    void BeforeDetaching(ServiceDirection direction) override;

private:
    std::unique_ptr<service_layer::RemoteControlPeerClient> mChannel;
    hx::VarnoHandleManager& mHandles;
    mutable std::mutex mLock;
    varno::Handle mGrantedParticipant;
};

}  // namespace al
