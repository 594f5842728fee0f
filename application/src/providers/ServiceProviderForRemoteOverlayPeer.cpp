#include "ServiceProviderForRemoteOverlayPeer.h"

#include "remote_control/InputEvents.h"

namespace al {

ServiceProviderForRemoteOverlayPeer::ServiceProviderForRemoteOverlayPeer(sl::RPC_Server*, varno::Handle own,
                                                                         hx::VarnoHandleManager& handles)
    : OneDomainProvider(own), mChannel(own), mHandles(handles)
{
}

ServiceProviderForRemoteOverlayPeer::~ServiceProviderForRemoteOverlayPeer()
{
    StopSending();
}

void ServiceProviderForRemoteOverlayPeer::BeforeAttaching(ServiceDirection)
{
    mChannel.SetOwnHandle(mHandles.GetOwnHandle());
}

hx::ErrorID ServiceProviderForRemoteOverlayPeer::StartSending()
{
    hx::threading::BasicLock switching(mProviderLock);
    bool started;
    {
        hx::threading::BasicLock guard(mChannel.GetDomainLock());
        started = !mChannel.mSending.exchange(true);
    }
    if (started) {
        service_layer::InputEvents::GetRemoteMouseEvent().connect(
            &mChannel, &service_layer::RemoteOverlayPeerClient::SendMouseEvent);
    }
    return hx::NoError;
}

hx::ErrorID ServiceProviderForRemoteOverlayPeer::StopSending()
{
    hx::threading::BasicLock switching(mProviderLock);
    bool stopped;
    {
        hx::threading::BasicLock guard(mChannel.GetDomainLock());
        stopped = mChannel.mSending.exchange(false);
    }
    if (stopped) {
        service_layer::InputEvents::GetRemoteMouseEvent().disconnect(
            &mChannel, &service_layer::RemoteOverlayPeerClient::SendMouseEvent);
    }
    return hx::NoError;
}

hx::ErrorID ServiceProviderForRemoteOverlayPeer::StartReceiving()
{
    hx::threading::BasicLock guard(mChannel.GetDomainLock());
    mChannel.mReceiving.store(true);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForRemoteOverlayPeer::StopReceiving()
{
    hx::threading::BasicLock guard(mChannel.GetDomainLock());
    mChannel.mReceiving.store(false);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForRemoteOverlayPeer::PauseService(bool pause)
{
    hx::ErrorID first;
    hx::ErrorID second;
    {
        hx::threading::BasicLock switching(mProviderLock);
        first = pause ? StopSending() : StartSending();
        second = pause ? StopReceiving() : StartReceiving();
    }
    if (first != hx::NoError) {
        return first;
    }
    if (second != hx::NoError) {
        return second;
    }
    return StreamServiceProviderWithoutProperties::PauseService(pause);
}

}  // namespace al
