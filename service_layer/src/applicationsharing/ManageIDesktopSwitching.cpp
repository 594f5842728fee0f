#include "applicationsharing/ManageIDesktopSwitching.h"

#include "applicationsharing/IDesktopSwitching.h"
#include "rpc/IExternizable.h"
#include "rpc/RPC_Server.h"
#include "unix/BasicService.h"

namespace service::applicationsharing {

ManageIDesktopSwitching::ManageIDesktopSwitching(sl::IExternizable* client, IDesktopSwitching* switching,
                                                 void* context, ChannelHook transportHook,
                                                 ChannelHook presentationHook)
    : mClient(client),
      mContext(context),
      mDesktopSwitching(switching),
      mTransportHook(transportHook),
      mPresentationHook(presentationHook)
{
}

ManageIDesktopSwitching::~ManageIDesktopSwitching()
{
    Disconnect(GetConnectedSession());
    disconnect_all();
}

hx::ErrorID ManageIDesktopSwitching::ConnectToStartSession()
{
    if (!hx::basic_service::IsSessionActive(hx::basic_service::GetStartSession())) {
        return hx::hx_CouldNotStartInSession;
    }
    const int start = hx::basic_service::GetStartSession();
    hx::threading::BasicLock guard(mLock);
    if (!mDesktopSwitching || !mClient) {
        return hx::sl_WrongState;
    }
    if (start == kNoSession) {
        return hx::sl_NoDirectConnectionPossible;
    }
    if (start != mConnectedSession) {
        Disconnect(mConnectedSession);
    }
    sl::RPC_Server* server = nullptr;
    int channel = kNoChannel;
    const int status = mDesktopSwitching->ConnectToSession(start, server, channel);
    // Without a server there is nothing to attach to: not connected, and
    // nothing kept that a later call would have to undo.
    if (!server) {
        return hx::sl_WrongState;
    }
    if (!mServer) {
        mServer = server;
        mServer->GetRemovedSinkConnectorEvent().connect(this, &ManageIDesktopSwitching::OnRemovedSessionConnection);
    }
    if (status != IDesktopSwitching::kConnected) {
        return hx::sl_WrongState;
    }
    mServer->AssignObject(mClient);
    if (channel != mChannel) {
        mChannel = channel;
        if (mTransportHook) {
            mTransportHook(mChannel, mServer, mClient, mContext);
        }
        mClient->Subscribe(mChannel, true);
    }
    if (start != mConnectedSession) {
        if (!IsSubscribed()) {
            return hx::sl_WrongState;
        }
        mConnectedSession = start;
        if (mPresentationHook) {
            mPresentationHook(mChannel, mServer, mClient, mContext);
        }
    }
    return hx::NoError;
}

void ManageIDesktopSwitching::OnRemovedSessionConnection(int channel)
{
    hx::threading::BasicLock guard(mLock);
    if (channel != mChannel || mChannel == kNoChannel) {
        return;
    }
    // Also while still subscribing: the subscription went with the
    // channel, and the next connect must take a channel afresh.
    EndSubscription();
}

int32_t ManageIDesktopSwitching::GetConnectedSession() const
{
    hx::threading::BasicLock guard(mLock);
    return mConnectedSession;
}

int32_t ManageIDesktopSwitching::GetChannel() const
{
    hx::threading::BasicLock guard(mLock);
    return mChannel;
}

sl::RPC_Server* ManageIDesktopSwitching::GetServer() const
{
    hx::threading::BasicLock guard(mLock);
    return mServer;
}

bool ManageIDesktopSwitching::IsSubscribed() const
{
    // The server's thread changes the state under the object's lock.
    hx::threading::ReaderLock guard(mClient);
    return (mClient->mSubscribtionState & sl::IExternizable::STATE_SUBSCRIBED) != 0;
}

void ManageIDesktopSwitching::Disconnect(int32_t session)
{
    hx::threading::BasicLock guard(mLock);
    if (session == kNoSession || session != mConnectedSession) {
        return;
    }
    EndSubscription();
}

void ManageIDesktopSwitching::EndSubscription()
{
    if (mClient && mServer) {
        mClient->Unsubscribe(hx::sl_UserCancelsConnection);
    }
    mConnectedSession = kNoSession;
    mChannel = kNoChannel;
}

}  // namespace service::applicationsharing
