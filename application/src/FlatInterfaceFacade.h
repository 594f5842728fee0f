#pragma once

#include <string>

#include "ErrorID.h"
#include "ProxyLoginSettings.h"
#include "SessionRecords.h"
#include "SmartPtr.h"
#include "UserInformation.h"
#include "reflection/Handle.h"
#include "threading/ThreadInfo.h"

namespace hx::configuration {
class PropertyStoreInterface;
}

namespace varno {

// The flat interface of the session component: operations on plain values
// whose results are vuror_ codes (0 success), called on the caller's thread;
// the component guards its own state. No data of its own. The operations
// with bodies here are the defaults an implementation may keep.
class FlatInterfaceFacade {
public:
    virtual ~FlatInterfaceFacade() = default;

    // vuror_ComponentIsConnected while a session is entered, else 0.
    virtual hx::ErrorID Uninit() = 0;
    virtual hx::ErrorID DownloadComponentApplicationUpdate(int, int, int, int, const std::string&,
                                                           const std::string&) = 0;
    virtual hx::ErrorID InstallComponentApplicationUpdate(const std::string&, const std::string&) = 0;
    virtual hx::ErrorID ApplicationServer_Login(const ApplicationServerLoginData&, const ConnectionSettings&) = 0;

    virtual hx::ErrorID SessionManagement_CreateSession(const SessionSettings& session, const UserInformation& user,
                                                        const ConnectionSettings& connection) = 0;
    virtual hx::ErrorID SessionManagement_CloseSession() = 0;
    virtual hx::ErrorID SessionManagement_EnterSession(const SessionSettings& session, const UserInformation& user,
                                                       const ConnectionSettings& connection) = 0;
    virtual hx::ErrorID SessionManagement_ExitSession() = 0;
    virtual hx::ErrorID SessionManagement_DisconnectUser(Handle user) = 0;
    virtual hx::ErrorID SessionManagement_DetectConnectionSettings(const ConnectionSettings& connection,
                                                                   const SessionSettings& session) = 0;
    virtual hx::ErrorID SessionManagement_QuerySessionInformation() = 0;
    // Answer a pending question of the connection.
    virtual hx::ErrorID SessionManagement_SetSessionPassword(const std::string& password, bool accepted) = 0;
    virtual hx::ErrorID SessionManagement_SetEncryptionKey(const std::string& key, bool accepted) = 0;
    // Answers a proxy-login request: true with the data the user entered,
    // false when the user refused.
    virtual hx::ErrorID SessionManagement_SetProxyLoginData(const ProxyLoginSettings& record, bool accepted) = 0;
    virtual hx::ErrorID SessionManagement_GetLastConnectionSettings(ConnectionSettings& connection) = 0;

    virtual hx::ErrorID SetPropertyAsString(const std::string& name, const std::string& value) = 0;
    // vuror_UnknownProperty when the name is not set.
    virtual hx::ErrorID GetPropertyAsString(const std::string& name, std::string& value) const = 0;
    virtual hx::ErrorID SetPropertyAsInt(const std::string& name, int value) = 0;
    virtual hx::ErrorID GetPropertyAsInt(const std::string& name, int& value) const = 0;

    virtual hx::ErrorID SessionLogging_CreateLogAndRecording(const std::string& name, std::string& location) = 0;
    virtual hx::ErrorID SessionLogging_CloseLogAndRecording() = 0;
    virtual hx::ErrorID SessionLogging_StartStopRecording(bool start) = 0;
    virtual hx::ErrorID SessionLogging_LogUserAction(UserInformation user, const std::string& action) = 0;
    virtual hx::ErrorID SessionLogging_LogSessionComment(const std::string& first, const std::string& second,
                                                         int value) = 0;
    virtual hx::ErrorID SessionLogging_LogFileTransfer(const UserInformation& from, const UserInformation& to,
                                                       const BlockInformation& block, hx::ErrorID result) = 0;
    virtual hx::ErrorID SessionLogging_LogXmlString(const std::string& text) = 0;

    virtual hx::configuration::PropertyStoreInterface* GetPropertyStore() { return nullptr; }
    virtual std::string GetConnectionString() { return std::string(); }
    virtual void InjectConnectionString(const std::string&) {}
    // The calling thread is the component's own.
    virtual bool CurrentIsInternalVarnoThread() { return false; }
    virtual hx::smart_ptr::Ptr<hx::threading::ThreadInfo> GetInternalMsgThreadInfo() = 0;
};

}  // namespace varno
