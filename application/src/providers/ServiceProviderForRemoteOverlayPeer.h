#pragma once


#include "Delegate.h"
#include "ErrorID.h"
#include "Lockable.h"
#include "OneDomainProvider.h"
#include "pointer/RemoteOverlayPeerClient.h"
#include "ServiceProviderInterface.h"
#include "reflection/Handle.h"
#include "reflection/VarnoHandleManager.h"
#include "replication/SerialDomain.h"

namespace sl {
class RPC_Server;
}

namespace al {

// The partner-pointer overlay: while sending, every remote-mouse event of
// the local viewer also goes to the attached peers as a pointer position;
// while receiving, the peers' positions are raised on the channel's pointer
// signal. Pausing switches both off, resuming both on, before the state is
// checked.
// Threads: the engine's calls on any thread. The provider lock serialises the
// switches and PauseService; both switches and the handle copy are written
// under the channel's domain lock and read atomically, and the remote-mouse
// signal is connected and disconnected outside that lock (an event under
// way holds the signal's list while its send waits for the domain lock).
class ServiceProviderForRemoteOverlayPeer : public OneDomainProvider<StreamServiceProviderWithoutProperties>,
                                            public hx::delegate::comfort::CallBack {
public:
    // server is not used.
    ServiceProviderForRemoteOverlayPeer(sl::RPC_Server* server, varno::Handle own, hx::VarnoHandleManager& handles);
    ~ServiceProviderForRemoteOverlayPeer() override;

    // A second start connects nothing more.
    hx::ErrorID StartSending() override;
    hx::ErrorID StopSending() override;
    hx::ErrorID StartReceiving() override;
    hx::ErrorID StopReceiving() override;
    // The switches first, then the base's checks and state change.
    hx::ErrorID PauseService(bool pause) override;

    sl::OwnedDomain<service_layer::RemoteOverlayPeerClient> mChannel;

protected:
    sl::SerialDomain& AttachedDomain() override { return mChannel; }
    // Copies the session's member handle into the channel whatever the
    // direction, then attaches.
    void BeforeAttaching(ServiceDirection direction) override;

private:
    hx::VarnoHandleManager& mHandles;
    hx::threading::Lockable mProviderLock;
};

}  // namespace al
