#include "SessionStateAccessorInterface.h"

#include "facade/SecretText.h"
#include "StateAccessorFrame.h"
#include "reflection/MethodInfo.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"

namespace {

using SessionWriteGuard = hx::threading::BasicLock<hx::threading::ReaderWriterLockable>;

}  // namespace

SessionStateAccessorInterface::SessionStateAccessorInterface()
    : sl::IExternizable(sl::IExternizable::GetDefaultWorkerThreadInfo())
{
}

SessionStateAccessorInterface::SessionStateAccessorInterface(const std::string& name)
    : sl::IExternizable(name, sl::IExternizable::GetDefaultWorkerThreadInfo())
{
}

SessionStateAccessorInterface::~SessionStateAccessorInterface() = default;

sl::TypeInfo* SessionStateAccessorInterface::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* SessionStateAccessorInterface::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        using S = SessionStateAccessorInterface;
        using sl::MethodInfo;
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "SessionStateAccessorInterface",
                                              state_accessor::kRevision, state_accessor::kRevision);
        state_accessor::DescribeClass(type, version, &CreateClass_, sl::IExternizable::GetStaticTypeInfo());
        type.mAnnotations[sl::TypeInfo::ClassDocAnnotation] = "Zustandsdaten der Sitzung";
        type.AddMethod(MethodInfo::IS_REQUEST, &S::CreateSession, "CreateSession");
        type.AddMethod(MethodInfo::IS_REQUEST, &S::ConnectSession, "ConnectSession");
        type.AddMethod(MethodInfo::IS_REQUEST, &S::UseSessionPassword, "UseSessionPassword");
        type.AddMethod(MethodInfo::IS_REQUEST, &S::CloseSession, "CloseSession");
        type.AddMethod(MethodInfo::IS_REQUEST, &S::LeaveSession, "LeaveSession");
        type.AddMethod(MethodInfo::IS_EVENT, &S::OnSessionId, "OnSessionId");
        type.AddMethod(MethodInfo::IS_EVENT, &S::OnSessionLink, "OnSessionLink");
        type.AddMethod(MethodInfo::IS_EVENT, &S::OnSessionPassword, "OnSessionPassword");
        type.AddMethod(MethodInfo::IS_EVENT, &S::OnSessionState, "OnSessionState");
        type.AddProperty(&S::mUserStateAccessor, "mUserStateAccessor");
        type.AddProperty(&S::mDesktopSharingAccessor, "mDesktopSharingAccessor");
        type.AddProperty(&S::mSessionId, "mSessionId");
        type.AddProperty(&S::mSessionLink, "mSessionLink");
        type.AddPropertyRecord(varno::SecretTextType(), "mSessionPassword",
                               sl::TypeInfo::MemberOffset(&S::mSessionPassword));
        type.AddProperty(&S::mSessionState, "mSessionState");
        type.AddProperty(&S::SessionState_Undefined, "SessionState_Undefined");
        type.AddProperty(&S::SessionState_Error, "SessionState_Error");
        type.AddProperty(&S::SessionState_NotConnected, "SessionState_NotConnected");
        type.AddProperty(&S::SessionState_DetectingConnection, "SessionState_DetectingConnection");
        type.AddProperty(&S::SessionState_CreatingSession, "SessionState_CreatingSession");
        type.AddProperty(&S::SessionState_ConnectingToSession, "SessionState_ConnectingToSession");
        type.AddProperty(&S::SessionState_WaitingForPassword, "SessionState_WaitingForPassword");
        type.AddProperty(&S::SessionState_WaitingForAuthentication, "SessionState_WaitingForAuthentication");
        type.AddProperty(&S::SessionState_InitializingSession, "SessionState_InitializingSession");
        type.AddProperty(&S::SessionState_LeavingSession, "SessionState_LeavingSession");
        type.AddProperty(&S::SessionState_ClosingSession, "SessionState_ClosingSession");
        type.AddProperty(&S::SessionState_ConnectedInteractiveSession, "SessionState_ConnectedInteractiveSession");
        type.AddProperty(&S::SessionState_ConnectedRemoteSession, "SessionState_ConnectedRemoteSession");
        type.AddMethod(MethodInfo::IS_REQUEST, &S::GeneratePassword, "GeneratePassword");
        type.AddMethod(MethodInfo::IS_RESPONSE, &S::OnGeneratedPassword, "OnGeneratedPassword");
        type.AddMethod(MethodInfo::IS_EVENT, &S::OnProxyLoginSettings, "OnProxyLoginSettings");
        type.AddMethod(MethodInfo::IS_REQUEST, &S::UseProxyLoginSettings, "UseProxyLoginSettings");
        type.AddProperty(&S::mProxyLoginSettings, "mProxyLoginSettings");
        type.AddProperty(&S::SessionState_WaitingForProxyLogin, "SessionState_WaitingForProxyLogin");
        type.AddProperty(&S::mDetailLogLocation, "mDetailLogLocation");
        type.AddProperty(&S::mDetailLogAsXML, "mDetailLogAsXML");
        type.AddMethod(MethodInfo::IS_EVENT, &S::OnDetailLogLocation, "OnDetailLogLocation");
        type.AddMethod(MethodInfo::IS_EVENT, &S::OnDetailLogAsXML, "OnDetailLogAsXML");
        type.AddMethod(MethodInfo::IS_REQUEST, &S::LogXmlString, "LogXmlString");
        type.AddMethod(MethodInfo::IS_REQUEST, &S::LogCommentString, "LogCommentString");
        type.AddMethod(MethodInfo::IS_REQUEST, &S::StartRecording, "StartRecording");
        type.AddMethod(MethodInfo::IS_REQUEST, &S::PauseReccording, "PauseReccording");
        type.AddMethod(MethodInfo::IS_EVENT, &S::ErrorEvent, "ErrorEvent");
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* SessionStateAccessorInterface::CreateClass_(const std::string&, bool, unsigned int, unsigned int)
{
    return nullptr;
}

void SessionStateAccessorInterface::SetAccessId(const std::string& id)
{
    SessionWriteGuard guard(this);
    mSessionId = id;
}

void SessionStateAccessorInterface::SetSessionLink(const std::string& link)
{
    SessionWriteGuard guard(this);
    mSessionLink = link;
}

void SessionStateAccessorInterface::SetDetailLogLocation(const std::string& location)
{
    SessionWriteGuard guard(this);
    mDetailLogLocation = location;
}

void SessionStateAccessorInterface::SetDetailLogAsXML(const std::string& text)
{
    SessionWriteGuard guard(this);
    mDetailLogAsXML = text;
}

void SessionStateAccessorInterface::SetConnectionState(SessionState state)
{
    SessionWriteGuard guard(this);
    mSessionState = state;
}

void SessionStateAccessorInterface::SetSessionPassword(const std::string& password)
{
    SessionWriteGuard guard(this);
    mSessionPassword = password;
}

void SessionStateAccessorInterface::SetProxyLoginSettings(varno::ProxyLoginSettings& record)
{
    SessionWriteGuard guard(this);
    if (!mProxyLoginSettings) {
        return;
    }
    // The argument may be the held record itself: its values are taken first.
    const std::string name = record.mProxyName;
    const std::string login = record.mProxyLogin;
    const std::string password = record.mProxyPassword;
    const std::string domain = record.mProxyDomain;
    const bool needDomain = record.mNeedDomain;
    varno::ProxyLoginSettings& held = *mProxyLoginSettings;
    held.SetProxyName(name);
    held.SetProxyLogin(login);
    held.SetProxyPassword(password);
    held.SetProxyDomain(domain);
    held.SetNeedDomain(needDomain);
}

void SessionStateAccessorInterface::ErrorEvent(hx::ErrorID error, bool flag1, bool flag2, const std::string& where)
{
    state_accessor::PushToSubscribers(*this, &SessionStateAccessorInterface::ErrorEvent, error, flag1, flag2, where);
}

void SessionStateAccessorInterface::OnSessionId(const std::string&) {}
void SessionStateAccessorInterface::OnSessionLink(const std::string&) {}
void SessionStateAccessorInterface::OnSessionPassword(const std::string&) {}
void SessionStateAccessorInterface::OnSessionState(SessionState) {}
void SessionStateAccessorInterface::OnProxyLoginSettings(ProxyLoginSettingsPtr) {}
void SessionStateAccessorInterface::OnDetailLogLocation(const std::string&) {}
void SessionStateAccessorInterface::OnDetailLogAsXML(const std::string&) {}
void SessionStateAccessorInterface::GeneratePassword() {}
void SessionStateAccessorInterface::OnGeneratedPassword(const std::string&) {}

std::string SessionStateAccessorInterface::GetAccessId() const
{
    hx::threading::ReaderLock guard(this);
    return mSessionId;
}

SessionStateAccessorInterface::SessionState SessionStateAccessorInterface::GetConnectionState() const
{
    hx::threading::ReaderLock guard(this);
    return mSessionState;
}

UserStateAccessorInterface* SessionStateAccessorInterface::GetUserStateAccessor()
{
    hx::threading::ReaderLock guard(this);
    return mUserStateAccessor.get();
}

const UserStateAccessorInterface* SessionStateAccessorInterface::GetConstUserStateAccessor() const
{
    hx::threading::ReaderLock guard(this);
    return mUserStateAccessor.get();
}

DesktopSharingAccessorInterface* SessionStateAccessorInterface::GetDesktopSharingAccessor()
{
    hx::threading::ReaderLock guard(this);
    return mDesktopSharingAccessor.get();
}

const DesktopSharingAccessorInterface* SessionStateAccessorInterface::GetConstDesktopSharingAccessor() const
{
    hx::threading::ReaderLock guard(this);
    return mDesktopSharingAccessor.get();
}

std::string SessionStateAccessorInterface::GetRemoteSessionPcName() const
{
    hx::threading::ReaderLock guard(this);
    return mRemoteSessionPcName;
}

void SessionStateAccessorInterface::SetRemoteSessionPcName(const std::string& name)
{
    SessionWriteGuard guard(this);
    mRemoteSessionPcName = name;
}

bool SessionStateAccessorInterface::HaveAppServerConnection() const
{
    hx::threading::ReaderLock guard(this);
    return mAppServerConnection;
}

void SessionStateAccessorInterface::SetAppServerConnection(bool connected)
{
    SessionWriteGuard guard(this);
    mAppServerConnection = connected;
}
