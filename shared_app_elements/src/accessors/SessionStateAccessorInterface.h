#pragma once

#include <cstdint>
#include <string>

#include "DesktopSharingAccessorInterface.h"
#include "ErrorID.h"
#include "facade/ProxyLoginSettings.h"
#include "SmartPtr.h"
#include "UserStateAccessorInterface.h"
#include "reflection/TypeInfo.h"
#include "rpc/IExternizable.h"

// The client's current session as a remotely observable object: its state
// (200 to 213), id, link, password, the texts of the detailed log and the
// proxy login record, with the user and desktop-sharing accessors as
// children. Abstract: only SessionStateAccessor carries the commands, so no
// bare object of this class is ever made from a message.
// Any thread: the object's lock guards every member; setters write under it
// for writing, getters read under it for reading. The session password
// never leaves the process: its property is written as the empty text.
class SessionStateAccessorInterface : public sl::IExternizable {
public:
    enum SessionState : int32_t {
        Undefined = 200,
        Error = 201,
        NotConnected = 202,
        DetectingConnection = 203,
        WaitingForProxyLogin = 204,
        CreatingSession = 205,
        ConnectingToSession = 206,
        WaitingForPassword = 207,
        WaitingForAuthentication = 208,
        InitializingSession = 209,
        LeavingSession = 210,
        ClosingSession = 211,
        ConnectedInteractiveSession = 212,
        ConnectedRemoteSession = 213,
    };
    static constexpr int SessionState_Undefined = Undefined;
    static constexpr int SessionState_Error = Error;
    static constexpr int SessionState_NotConnected = NotConnected;
    static constexpr int SessionState_DetectingConnection = DetectingConnection;
    static constexpr int SessionState_WaitingForProxyLogin = WaitingForProxyLogin;
    static constexpr int SessionState_CreatingSession = CreatingSession;
    static constexpr int SessionState_ConnectingToSession = ConnectingToSession;
    static constexpr int SessionState_WaitingForPassword = WaitingForPassword;
    static constexpr int SessionState_WaitingForAuthentication = WaitingForAuthentication;
    static constexpr int SessionState_InitializingSession = InitializingSession;
    static constexpr int SessionState_LeavingSession = LeavingSession;
    static constexpr int SessionState_ClosingSession = ClosingSession;
    static constexpr int SessionState_ConnectedInteractiveSession = ConnectedInteractiveSession;
    static constexpr int SessionState_ConnectedRemoteSession = ConnectedRemoteSession;

    using UserAccessorPtr = hx::smart_ptr::Ptr<UserStateAccessorInterface>;
    using DesktopSharingAccessorPtr = hx::smart_ptr::Ptr<DesktopSharingAccessorInterface>;
    using ProxyLoginSettingsPtr = hx::smart_ptr::Ptr<varno::ProxyLoginSettings>;

    SessionStateAccessorInterface();
    explicit SessionStateAccessorInterface(const std::string& name);
    ~SessionStateAccessorInterface() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    // Null: the class is abstract.
    static sl::IExternizable* CreateClass_(const std::string& name, bool autoLifeCycle, unsigned int lifeCycleValue,
                                           unsigned int subscribeRetry);

    // Each stores its value; any value is taken.
    virtual void SetAccessId(const std::string& id);
    virtual void SetSessionLink(const std::string& link);
    virtual void SetDetailLogLocation(const std::string& location);
    virtual void SetDetailLogAsXML(const std::string& text);
    virtual void SetConnectionState(SessionState state);
    virtual void SetSessionPassword(const std::string& password);
    // Gives the held record record's five values through the held record's
    // own setters; without a held record nothing happens.
    virtual void SetProxyLoginSettings(varno::ProxyLoginSettings& record);

    virtual void CreateSession() = 0;
    virtual void ConnectSession(const std::string& id) = 0;
    virtual void UseSessionPassword(const std::string& password) = 0;
    virtual void CloseSession() = 0;
    virtual void LeaveSession() = 0;
    virtual void UseProxyLoginSettings(ProxyLoginSettingsPtr record, bool accepted) = 0;
    virtual void LogXmlString(const std::string& text) = 0;
    virtual void LogCommentString(const std::string& first, const std::string& second) = 0;
    virtual void StartRecording() = 0;
    virtual void PauseReccording() = 0;

    // Sends the report to the subscribers; nothing happens here.
    virtual void ErrorEvent(hx::ErrorID error, bool flag1, bool flag2, const std::string& where);

    virtual void OnSessionId(const std::string& id);
    virtual void OnSessionLink(const std::string& link);
    virtual void OnSessionPassword(const std::string& password);
    virtual void OnSessionState(SessionState state);
    virtual void OnProxyLoginSettings(ProxyLoginSettingsPtr record);
    virtual void OnDetailLogLocation(const std::string& location);
    virtual void OnDetailLogAsXML(const std::string& text);

    virtual void GeneratePassword();
    virtual void OnGeneratedPassword(const std::string& password);

    std::string GetAccessId() const;
    SessionState GetConnectionState() const;
    // The shared children, no reference taken.
    UserStateAccessorInterface* GetUserStateAccessor();
    const UserStateAccessorInterface* GetConstUserStateAccessor() const;
    DesktopSharingAccessorInterface* GetDesktopSharingAccessor();
    const DesktopSharingAccessorInterface* GetConstDesktopSharingAccessor() const;
    std::string GetRemoteSessionPcName() const;
    void SetRemoteSessionPcName(const std::string& name);
    bool HaveAppServerConnection() const;
    void SetAppServerConnection(bool connected);

    UserAccessorPtr mUserStateAccessor;
    DesktopSharingAccessorPtr mDesktopSharingAccessor;
    std::string mSessionId;
    std::string mSessionLink;
    std::string mSessionPassword;
    SessionState mSessionState = Undefined;
    std::string mRemoteSessionPcName;
    bool mAppServerConnection = false;
    std::string mDetailLogLocation;
    std::string mDetailLogAsXML;
    ProxyLoginSettingsPtr mProxyLoginSettings;
};
