#pragma once


#include "ErrorID.h"
#include "OneDomainProvider.h"
#include "ServiceProviderInterface.h"
#include "pointer/ShowOwnMouseClient.h"
#include "SmartPtr.h"
#include "reflection/Handle.h"
#include "remote_control/InputControlServer.h"
#include "replication/SerialDomain.h"

namespace sl {
class RPC_Server;
}

namespace al {

// This member's own pointer for the peers that watch its desktop. The
// owning desktop provider switches the channel's sampling when its own
// sending starts and stops, so the provider's switches do nothing; pausing
// hides the pointer at the peers and stops sampling, resuming starts it,
// each only once the base accepted the change.
// Threads: any; the channel's sampling switch takes its domain lock.
class ServiceProviderForShowOwnMouse : public OneDomainProvider<StreamServiceProviderWithoutProperties> {
public:
    // server is not used.
    ServiceProviderForShowOwnMouse(sl::RPC_Server* server,
                                   hx::smart_ptr::Ptr<service::remote_control::InputControlServer>& input,
                                   varno::Handle own);

    hx::ErrorID StartSending() override;
    hx::ErrorID StopSending() override;
    hx::ErrorID StartReceiving() override;
    hx::ErrorID StopReceiving() override;
    hx::ErrorID PauseService(bool pause) override;

    sl::OwnedDomain<service_layer::ShowOwnMouseClient> mChannel;

protected:
    sl::SerialDomain& AttachedDomain() override { return mChannel; }
};

}  // namespace al
