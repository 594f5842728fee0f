#pragma once

namespace sl {
class RPC_Server;
}

namespace service::applicationsharing {

// The desktop-switching service: what lets a process outside its start
// session reach the start session's desktop. The program calls it and
// implements nothing of it; whatever implements it decides how a session
// is reached and how the user is asked.
class IDesktopSwitching {
public:
    // The answer of ConnectToSession when connected and of GetState when
    // switching is enabled.
    static constexpr int kConnected = 16;
    static constexpr int kEnabled = 16;

    virtual ~IDesktopSwitching() = default;

    // Asks the local user to grant access to the desktop; the result is not
    // used.
    virtual int AskUserForAccess() = 0;
    // Ends the connection to session.
    virtual int DisconnectSession(int session) = 0;
    // Connects to session: server is the RPC server through which it is
    // reached and channel the transport channel there; both are set on
    // every call. kConnected when connected.
    virtual int ConnectToSession(int session, sl::RPC_Server*& server, int& channel) = 0;
    // The session connected last, -1 for none.
    virtual int GetConnectedSession() = 0;
    // kEnabled while desktop switching is enabled.
    virtual int GetState() = 0;
};

}  // namespace service::applicationsharing
