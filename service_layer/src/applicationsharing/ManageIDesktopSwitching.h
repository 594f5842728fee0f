#pragma once

#include <cstdint>

#include "Delegate.h"
#include "ErrorID.h"
#include "Lockable.h"

namespace sl {
class IExternizable;
class RPC_Server;
}  // namespace sl

namespace service::applicationsharing {

class IDesktopSwitching;

// Keeps the remote capture client connected to the start session through
// the desktop-switching service: asks the service for the session, attaches
// the client to the RPC server it returns, subscribes it on the transport
// channel and tells the capturing manager through two hooks when the
// channel is taken and when the session is connected. Idle (no session, no
// channel), subscribing (a channel, no session) or connected (both).
// Threads: ConnectToStartSession on the capture and layer-timer threads,
// OnRemovedSessionConnection where the server removes its sinks, the
// destructor on the manager's destroying thread. mLock guards every member;
// it is held while the service, the server, the client and the hooks are
// called, so none of them may wait for a thread that takes it.
class ManageIDesktopSwitching : public hx::delegate::comfort::CallBack {
public:
    using ChannelHook = void (*)(int channel, sl::RPC_Server* server, sl::IExternizable* client, void* context);

    static constexpr int32_t kNoSession = -1;
    static constexpr int32_t kNoChannel = -2;

    ManageIDesktopSwitching(sl::IExternizable* client, IDesktopSwitching* switching, void* context,
                            ChannelHook transportHook, ChannelHook presentationHook);
    // Disconnects the session and stops listening to the server.
    ~ManageIDesktopSwitching();
    ManageIDesktopSwitching(const ManageIDesktopSwitching&) = delete;
    ManageIDesktopSwitching& operator=(const ManageIDesktopSwitching&) = delete;

    // Advances the connection as far as it goes: 0 once the client is
    // connected to the start session; hx_CouldNotStartInSession for an
    // inactive start session, sl_NoDirectConnectionPossible without one,
    // sl_WrongState without a service, before the subscription is
    // established or when the service yields no server.
    hx::ErrorID ConnectToStartSession();
    // Slot of the server's sink-removed signal: the loss of the stored
    // channel ends the subscription and makes the manager idle.
    void OnRemovedSessionConnection(int channel);

    int32_t GetConnectedSession() const;
    int32_t GetChannel() const;
    sl::RPC_Server* GetServer() const;

private:
    // Ends the client's subscription and goes idle when session is the
    // connected one.
    void Disconnect(int32_t session);
    void EndSubscription();
    bool IsSubscribed() const;

    hx::threading::Lockable mLock;
    int32_t mConnectedSession = kNoSession;
    int32_t mChannel = kNoChannel;
    sl::IExternizable* const mClient;
    sl::RPC_Server* mServer = nullptr;
    void* const mContext;
    IDesktopSwitching* const mDesktopSwitching;
    const ChannelHook mTransportHook;
    const ChannelHook mPresentationHook;
};

}  // namespace service::applicationsharing
