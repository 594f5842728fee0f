#pragma once

// A desktop-switching service whose answers a test sets and whose calls it
// reads, and the channel hooks that count their calls; and the session
// stand-in's cases.

#include <atomic>
#include <mutex>
#include <vector>

#include "system/Sessions.h"
#include "applicationsharing/IDesktopSwitching.h"
#include "rpc/RPC_Server.h"

namespace service_layer::test {

// Any thread: one lock guards the answers and the calls.
class ScriptedDesktopSwitching : public service::applicationsharing::IDesktopSwitching {
public:
    int AskUserForAccess() override
    {
        std::lock_guard<std::mutex> guard(mLock);
        ++mAsked;
        return 0;
    }
    int DisconnectSession(int) override { return 0; }
    int ConnectToSession(int session, sl::RPC_Server*& server, int& channel) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mConnects.push_back(session);
        server = mServer;
        channel = mChannel;
        return mStatus;
    }
    int GetConnectedSession() override { return -1; }
    int GetState() override
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mState;
    }

    void Answer(int status, sl::RPC_Server* server, int channel)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStatus = status;
        mServer = server;
        mChannel = channel;
    }
    std::vector<int> Connects() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mConnects;
    }

private:
    mutable std::mutex mLock;
    int mStatus = 0;
    sl::RPC_Server* mServer = nullptr;
    int mChannel = -2;
    int mState = kEnabled;
    int mAsked = 0;
    std::vector<int> mConnects;
};

// The calls a hook received: (channel, server, client, context).
struct HookCall {
    int channel;
    sl::RPC_Server* server;
    sl::IExternizable* client;
    void* context;

    bool operator==(const HookCall&) const = default;
};

// Hooks that note their calls in the HookLog their context points to.
struct HookLog {
    std::vector<HookCall> transport;
    std::vector<HookCall> presentation;

    static void Transport(int channel, sl::RPC_Server* server, sl::IExternizable* client, void* context)
    {
        static_cast<HookLog*>(context)->transport.push_back({channel, server, client, context});
    }
    static void Presentation(int channel, sl::RPC_Server* server, sl::IExternizable* client, void* context)
    {
        static_cast<HookLog*>(context)->presentation.push_back({channel, server, client, context});
    }
};

// The process outside its start session: another session gets the input.
inline void LeaveStartSession(int start = 0)
{
    platform::SessionState state;
    state.startSession = start;
    state.currentInputSession = start + 1;
    platform::SetSessions(state);
}

}  // namespace service_layer::test
