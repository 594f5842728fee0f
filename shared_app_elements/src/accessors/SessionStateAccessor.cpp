#include "SessionStateAccessor.h"

#include <vector>

#include "DesktopSharingAccessor.h"
#include "facade/FlatInterfaceFacade.h"
#include "StateAccessorFrame.h"
#include "UserStateAccessor.h"
#include "presentation/EncryptionHelper.h"
#include "reflection/AdressLabel.h"
#include "reflection/SerializationContext.h"

namespace {

using SessionOrderGuard = hx::threading::BasicLock<hx::threading::Lockable>;
using SessionStoreGuard = hx::threading::BasicLock<hx::threading::ReaderWriterLockable>;

// The positions the commands report, as front ends know them.
constexpr char kSelectCreateWhere[] = "shared_app_elements/src/SessionStateAccessor: 141";
constexpr char kStartCreateWhere[] = "shared_app_elements/src/SessionStateAccessor: 143";
constexpr char kSelectConnectWhere[] = "shared_app_elements/src/SessionStateAccessor: 157";
constexpr char kStartConnectWhere[] = "shared_app_elements/src/SessionStateAccessor: 159";
constexpr char kUseSessionPasswordWhere[] = "shared_app_elements/src/SessionStateAccessor: 173";
constexpr char kCloseSessionWhere[] = "shared_app_elements/src/SessionStateAccessor: 187";
constexpr char kLeaveSessionWhere[] = "shared_app_elements/src/SessionStateAccessor: 201";
constexpr char kUseProxyLoginWhere[] = "shared_app_elements/src/SessionStateAccessor: 217";
constexpr char kLogXmlStringWhere[] = "shared_app_elements/src/SessionStateAccessor: 232";
constexpr char kLogCommentWhere[] = "shared_app_elements/src/SessionStateAccessor: 246";
constexpr char kStartRecordingWhere[] = "shared_app_elements/src/SessionStateAccessor: 260";
constexpr char kPauseRecordingWhere[] = "shared_app_elements/src/SessionStateAccessor: 274";
// The unit's own position form, for the statements the table above lacks.
constexpr char kSessionUnit[] = "shared_app_elements/src/SessionStateAccessor: ";

}  // namespace

SessionStateAccessor::SessionStateAccessor()
{
    mUserStateAccessor = new UserStateAccessor();
    mDesktopSharingAccessor = new DesktopSharingAccessor();
    mProxyLoginSettings = new varno::ProxyLoginSettings();
}

SessionStateAccessor::SessionStateAccessor(VurorUrpCoreInterface& core) : mCore(&core)
{
    mUserStateAccessor = new UserStateAccessor(core);
    mDesktopSharingAccessor = new DesktopSharingAccessor(core);
    mProxyLoginSettings = new varno::ProxyLoginSettings();
}

SessionStateAccessor::~SessionStateAccessor() = default;

sl::TypeInfo* SessionStateAccessor::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* SessionStateAccessor::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "SessionStateAccessor",
                                              state_accessor::kRevision, state_accessor::kRevision);
        state_accessor::DescribeClass(type, version, &CreateClass_,
                                      SessionStateAccessorInterface::GetStaticTypeInfo());
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* SessionStateAccessor::CreateClass_(const std::string& name, bool autoLifeCycle,
                                                      unsigned int lifeCycleValue, unsigned int subscribeRetry)
{
    return state_accessor::CreateConfigured<SessionStateAccessor>(name, autoLifeCycle, lifeCycleValue,
                                                                  subscribeRetry);
}

void SessionStateAccessor::SetAccessId(const std::string& id)
{
    SessionOrderGuard order(mEventOrder);
    SessionStateAccessorInterface::SetAccessId(id);
    state_accessor::PushToSubscribers(*this, &SessionStateAccessorInterface::OnSessionId, id);
}

void SessionStateAccessor::SetSessionLink(const std::string& link)
{
    SessionOrderGuard order(mEventOrder);
    SessionStateAccessorInterface::SetSessionLink(link);
    state_accessor::PushToSubscribers(*this, &SessionStateAccessorInterface::OnSessionLink, link);
}

void SessionStateAccessor::SetDetailLogLocation(const std::string& location)
{
    SessionOrderGuard order(mEventOrder);
    SessionStateAccessorInterface::SetDetailLogLocation(location);
    state_accessor::PushToSubscribers(*this, &SessionStateAccessorInterface::OnDetailLogLocation, location);
}

void SessionStateAccessor::SetDetailLogAsXML(const std::string& text)
{
    SessionOrderGuard order(mEventOrder);
    SessionStateAccessorInterface::SetDetailLogAsXML(text);
    state_accessor::PushToSubscribers(*this, &SessionStateAccessorInterface::OnDetailLogAsXML, text);
}

void SessionStateAccessor::SetConnectionState(SessionState state)
{
    SessionOrderGuard order(mEventOrder);
    SessionStateAccessorInterface::SetConnectionState(state);
    state_accessor::PushToSubscribers(*this, &SessionStateAccessorInterface::OnSessionState, state);
}

void SessionStateAccessor::SetProxyLoginSettings(varno::ProxyLoginSettings& record)
{
    SessionOrderGuard order(mEventOrder);
    SessionStateAccessorInterface::SetProxyLoginSettings(record);
    ProxyLoginSettingsPtr held;
    {
        hx::threading::ReaderLock guard(this);
        held = mProxyLoginSettings;
    }
    state_accessor::PushToSubscribers(*this, &SessionStateAccessorInterface::OnProxyLoginSettings, held);
}

template <class Call>
void SessionStateAccessor::CallFacade(const char* where, Call call)
{
    state_accessor::CallCore(*this, mCore, where, [&](VurorUrpCoreInterface& core) {
        // Nothing is called through a missing facade.
        varno::FlatInterfaceFacade* facade = core.GetFacade();
        return facade ? call(*facade) : hx::vuror_NotImplemented;
    });
}

void SessionStateAccessor::CreateSession()
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&SessionStateAccessor::CreateSession);
        return;
    }
    state_accessor::CallCore(*this, mCore, kSelectCreateWhere,
                             [](VurorUrpCoreInterface& core) { return core.SelectSessionCommand(kCreateSessionCommand); });
    state_accessor::CallCore(*this, mCore, kStartCreateWhere,
                             [](VurorUrpCoreInterface& core) { return core.StartSessionCommand(std::string()); });
}

void SessionStateAccessor::ConnectSession(const std::string& id)
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&SessionStateAccessor::ConnectSession, id);
        return;
    }
    state_accessor::CallCore(*this, mCore, kSelectConnectWhere, [](VurorUrpCoreInterface& core) {
        return core.SelectSessionCommand(kConnectSessionCommand);
    });
    state_accessor::CallCore(*this, mCore, kStartConnectWhere,
                             [&id](VurorUrpCoreInterface& core) { return core.StartSessionCommand(id); });
}

void SessionStateAccessor::UseSessionPassword(const std::string& password)
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&SessionStateAccessor::UseSessionPassword, password);
        return;
    }
    state_accessor::CallCore(*this, mCore, kUseSessionPasswordWhere,
                             [&password](VurorUrpCoreInterface& core) { return core.UseSessionPassword(password); });
}

void SessionStateAccessor::CloseSession()
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&SessionStateAccessor::CloseSession);
        return;
    }
    state_accessor::CallCore(*this, mCore, kCloseSessionWhere,
                             [](VurorUrpCoreInterface& core) { return core.CloseSession(); });
}

void SessionStateAccessor::LeaveSession()
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&SessionStateAccessor::LeaveSession);
        return;
    }
    state_accessor::CallCore(*this, mCore, kLeaveSessionWhere,
                             [](VurorUrpCoreInterface& core) { return core.LeaveSession(); });
}

void SessionStateAccessor::UseProxyLoginSettings(ProxyLoginSettingsPtr record, bool accepted)
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&SessionStateAccessor::UseProxyLoginSettings, record, accepted);
        return;
    }
    if (!mCore) {
        state_accessor::ReportNotImplemented(*this, kUseProxyLoginWhere);
        return;
    }
    if (!record) {
        state_accessor::ReportFailure(*this, hx::sl_DataContentError, kUseProxyLoginWhere);
        return;
    }
    {
        SessionStoreGuard guard(this);
        mProxyLoginSettings = record;
    }
    CallFacade(kUseProxyLoginWhere, [&](varno::FlatInterfaceFacade& facade) {
        return facade.SessionManagement_SetProxyLoginData(*record, accepted);
    });
}

void SessionStateAccessor::LogXmlString(const std::string& text)
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&SessionStateAccessor::LogXmlString, text);
        return;
    }
    CallFacade(kLogXmlStringWhere,
               [&text](varno::FlatInterfaceFacade& facade) { return facade.SessionLogging_LogXmlString(text); });
}

void SessionStateAccessor::LogCommentString(const std::string& first, const std::string& second)
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&SessionStateAccessor::LogCommentString, first, second);
        return;
    }
    CallFacade(kLogCommentWhere, [&](varno::FlatInterfaceFacade& facade) {
        return facade.SessionLogging_LogSessionComment(first, second, -1);
    });
}

void SessionStateAccessor::StartRecording()
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&SessionStateAccessor::StartRecording);
        return;
    }
    state_accessor::CallCore(*this, mCore, kStartRecordingWhere,
                             [](VurorUrpCoreInterface& core) { return core.StartRecording(); });
}

void SessionStateAccessor::PauseReccording()
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&SessionStateAccessor::PauseReccording);
        return;
    }
    state_accessor::CallCore(*this, mCore, kPauseRecordingWhere,
                             [](VurorUrpCoreInterface& core) { return core.PauseReccording(); });
}

void SessionStateAccessor::GeneratePassword()
{
    // Named now: by the time the worker runs, another peer's request may be
    // the one the server is handling.
    const int32_t requester =
        IsInvokedByPeer("GeneratePassword") ? sl::SerializationContext::GetSender() : sl::AdressLabel::kNoChannel;
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&SessionStateAccessor::AnswerGeneratedPassword, requester);
        return;
    }
    AnswerGeneratedPassword(requester);
}

void SessionStateAccessor::AnswerGeneratedPassword(int32_t requester)
{
    std::vector<char> characters;
    sl::EncryptionHelper::generatePassword(characters, kGeneratedPasswordLength);
    if (characters.size() != kGeneratedPasswordLength) {
        ErrorEvent(hx::sl_GeneralException, true, false, kSessionUnit + std::to_string(__LINE__));
        return;
    }
    if (requester < 0) {
        return;
    }
    const std::string password(characters.begin(), characters.end());
    RemoteInvoke(sl::AdressLabel(requester), &SessionStateAccessorInterface::OnGeneratedPassword, password);
}
