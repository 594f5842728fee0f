#include "SessionStartupFsmForStandard.h"

#include <atomic>
#include <functional>
#include <iomanip>
#include <mutex>
#include <set>
#include <sstream>

#include "AllUsersFsmForStandard.h"
#include "accessors/DesktopSharingAccessorInterface.h"
#include "engine/EventIds.h"
#include "engine/FlatInterfaceFacade.h"
#include "FullLog.h"
#include "engine/GlobalProperties.h"
#include "InSessionFsmForMeeting.h"
#include "accessors/SessionStateAccessorInterface.h"
#include "accessors/UserStateAccessorInterface.h"
#include "frame/VurorCoreInterface.h"
#include "configuration/PropertyStoreInterface.h"
#include "log/LogManipulators.h"
#include "threading/ThreadCallBackBase.h"
#include "threading/ThreadInfo.h"
#include "threading/ThreadObj.h"
#include "time/Time.h"

namespace events = varno::events;

struct SessionStartupPostedHold {
    // Held while a re-posted event runs: a machine's lock, so that what
    // the event leaves for the user comes after it, and the next event,
    // which an alert's modal loop may run on this thread, passes.
    MachineLock lock;
    // Null once the machine is gone.
    void* machine;
};

namespace {

// Event ids of the component's callbacks.
constexpr varno::EventId kStartupConnectionStateEvents[] = {
    events::kSessionCreated,        events::kSessionClosed, events::kSessionEntered,
    events::kSessionLeft,           events::kDetectionDone, events::kSessionPasswordRequested,
    events::kEncryptionKeyRequested};
constexpr varno::EventId kStartupSessionElementEvents[] = {events::kRoomEvent, events::kRoomCreated,
                                                           events::kServicePointCreated, events::kServicePointEvent};

// Where a failed step is reported to the user.
constexpr hx::ErrorID kStartupReportedFamily = static_cast<hx::ErrorID>(0x20000);
constexpr hx::MessageID kStartupReportedContext = 0x8065;
constexpr char kStartupErrorEventText[] = "Session startup state machine error";

constexpr varno::ServiceTypeId kStartupDesktopService = 1;
constexpr char kStartupUrlPushPrefix[] = "UrlPush:";
constexpr size_t kStartupUrlPushPrefixLength = 8;
constexpr char kStartupUrlPushProperty[] = "InternalViewerSimpleUrlPush";
constexpr char kStartupRemoteAnswerCommand[] = "remoteanswer";
// How much of a refused initial text a log line shows.
constexpr size_t kStartupLoggedTextLength = 200;

std::atomic<void*> gSessionStartupFakeThis{nullptr};

// One re-posted event; it runs only while its machine lives.
class SessionStartupPostedEvent : public hx::threading::ThreadCallBackBase {
public:
    SessionStartupPostedEvent(std::shared_ptr<SessionStartupPostedHold> hold, std::function<void(void*)> run)
        : mHold(std::move(hold)), mRun(std::move(run))
    {
    }
    void emit() const override
    {
        std::lock_guard<MachineLock> guard(mHold->lock);
        if (mHold->machine != nullptr) {
            mRun(mHold->machine);
        }
    }

private:
    std::shared_ptr<SessionStartupPostedHold> mHold;
    std::function<void(void*)> mRun;
};

bool IsStartupHandleSet(varno::Handle handle)
{
    return handle != varno::Handle();
}

std::string StartupHandleText(varno::Handle handle)
{
    std::ostringstream text;
    text << "0x" << std::hex << std::setfill('0') << std::setw(8) << handle.mWord0 << std::setw(8) << handle.mWord1;
    return text.str();
}

// An address a participant's viewer may be sent to: none (the push ends) or
// a web page; anything else could start another program or run script.
bool IsPushableStartupAddress(const std::string& address)
{
    if (address.empty()) {
        return true;
    }
    std::string scheme;
    for (char c : address.substr(0, 8)) {
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return scheme.rfind("http://", 0) == 0 || scheme.rfind("https://", 0) == 0;
}

// The block's bytes up to its first zero byte, or all of them.
std::string StartupBlockText(const varno::MemoryBlock& block)
{
    if (block.mData == nullptr || block.mSize == 0) {
        return std::string();
    }
    const char* bytes = static_cast<const char*>(block.mData);
    size_t length = 0;
    while (length < block.mSize && bytes[length] != '\0') {
        ++length;
    }
    return std::string(bytes, length);
}

}  // namespace

template <class InSessionType, class AllUsersType>
SessionStartupFsmForStandard<InSessionType, AllUsersType>::SessionStartupFsmForStandard(
    varno::FlatInterfaceFacade& facade, VurorCoreInterface& core, SessionStateAccessorInterface& sessionState,
    const std::string& entranceScreenName, int createParameter, int sessionTimeout, bool firstFlag, bool secondFlag,
    bool internalViewer)
    : InSessionType(facade, core, sessionState, internalViewer),
      AllUsersType(facade, core, *sessionState.GetUserStateAccessor()),
      mStartupFacade(&facade),
      mStartupSessionState(&sessionState),
      mStartupCore(&core),
      mEntranceScreenName(entranceScreenName),
      mCreateParameter(createParameter),
      mSessionTimeout(sessionTimeout),
      mFirstFlag(firstFlag),
      mSecondFlag(secondFlag),
      mPostedHold(std::make_shared<SessionStartupPostedHold>())
{
    mPostedHold->machine = this;
}

template <class InSessionType, class AllUsersType>
SessionStartupFsmForStandard<InSessionType, AllUsersType>::~SessionStartupFsmForStandard()
{
    // A machine that goes is no longer the recorded one.
    void* self = this;
    gSessionStartupFakeThis.compare_exchange_strong(self, nullptr);
    std::lock_guard<MachineLock> guard(mPostedHold->lock);
    mPostedHold->machine = nullptr;
}

template <class InSessionType, class AllUsersType>
template <class Event>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::AfterDelivery(varno::FlatInterfaceFacade* facade,
                                                                            Machine* machine, Event event)
{
    const hx::smart_ptr::Ptr<hx::threading::ThreadInfo> component =
        facade != nullptr ? facade->GetInternalMsgThreadInfo() : hx::smart_ptr::Ptr<hx::threading::ThreadInfo>();
    const auto run = [event](void* target) {
        Machine* self = static_cast<Machine*>(target);
        std::lock_guard<MachineLock> guard(self->mStartupLock);
        event(*self);
    };
    if (component && component->mThreadNumber == hx::threading::GetCurrentThreadNumber()) {
        const hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase> posted(
            new SessionStartupPostedEvent(machine->mPostedHold, run));
        if (hx::threading::ThreadObj::ScheduleOperation(*component, posted)) {
            return;
        }
    }
    run(machine);
}

template <class InSessionType, class AllUsersType>
SessionStartupFsmForStandard<InSessionType, AllUsersType>*
SessionStartupFsmForStandard<InSessionType, AllUsersType>::GetSetFakeThis(SessionStartupFsmForStandard* instance)
{
    if (instance != nullptr) {
        gSessionStartupFakeThis.store(instance);
        return instance;
    }
    return static_cast<SessionStartupFsmForStandard*>(gSessionStartupFakeThis.load());
}

template <class InSessionType, class AllUsersType>
bool SessionStartupFsmForStandard<InSessionType, AllUsersType>::InitFsm()
{
    GetSetFakeThis(this);
    varno::FlatInterfaceFacade& facade = *mStartupFacade;
    bool ok = facade.SessionManagement_RegisterProxyLoginRequestEventHandler(&OnVurorProxyLoginEvent, this) ==
              hx::NoError;
    for (const varno::EventId id : kStartupConnectionStateEvents) {
        ok = facade.RegisterEventHandler(id, static_cast<varno::SingleHandleCallback>(&OnVurorConnectionStateEvent),
                                         this, false) == hx::NoError &&
             ok;
    }
    ok = facade.RegisterMemoryBlockEventHandler(events::kInitialText, &OnInitString, this) == hx::NoError && ok;
    for (const varno::EventId id : kStartupSessionElementEvents) {
        ok = facade.RegisterEventHandler(id, static_cast<varno::SingleHandleCallback>(&OnVurorSessionElementEvent),
                                         this, false) == hx::NoError &&
             ok;
    }
    ok = facade.SessionManagement_RegisterSessionInformationEventHandler(
             events::kSessionInformation, &OnVurorSessionInformation, this) == hx::NoError &&
         ok;
    ok = facade.RoomManagement_RegisterRoomInformationEventHandler(events::kRoomInformation, &OnVurorRoomInformation,
                                                                   this) == hx::NoError &&
         ok;
    ok = facade.ServicePointManagement_RegisterServicePointInformationEventHandler(
             events::kServicePointInformation, &OnVurorServicePointInformation, this) == hx::NoError &&
         ok;
    using Tags = al::GlobalProperties::template_data_tags;
    for (const std::string* name :
         {&Tags::CustomData1Pn, &Tags::SessionIdPn, &Tags::SessionPasswordPn, &Tags::UserNamePn,
          &Tags::ShowingUserNamePn}) {
        facade.SetPropertyAsString(*name, "-");
    }
    const bool inSession = InSessionType::InitFsm();
    const bool users = AllUsersType::InitFsm();
    return ok && inSession && users;
}

template <class InSessionType, class AllUsersType>
bool SessionStartupFsmForStandard<InSessionType, AllUsersType>::UninitFsm()
{
    const bool users = AllUsersType::UninitFsm();
    const bool inSession = InSessionType::UninitFsm();
    varno::FlatInterfaceFacade& facade = *mStartupFacade;
    bool ok = facade.SessionManagement_RegisterProxyLoginRequestEventHandler(nullptr, this) == hx::NoError;
    for (const varno::EventId id : kStartupConnectionStateEvents) {
        ok = facade.RegisterEventHandler(id, static_cast<varno::SingleHandleCallback>(nullptr), nullptr, false) ==
                 hx::NoError &&
             ok;
    }
    ok = facade.RegisterMemoryBlockEventHandler(events::kInitialText, nullptr, nullptr) == hx::NoError && ok;
    for (const varno::EventId id : kStartupSessionElementEvents) {
        ok = facade.RegisterEventHandler(id, static_cast<varno::SingleHandleCallback>(nullptr), nullptr, false) ==
                 hx::NoError &&
             ok;
    }
    ok = facade.SessionManagement_RegisterSessionInformationEventHandler(events::kSessionInformation, nullptr,
                                                                         nullptr) == hx::NoError &&
         ok;
    ok = facade.RoomManagement_RegisterRoomInformationEventHandler(events::kRoomInformation, nullptr, nullptr) ==
             hx::NoError &&
         ok;
    ok = facade.ServicePointManagement_RegisterServicePointInformationEventHandler(events::kServicePointInformation,
                                                                                   nullptr, nullptr) == hx::NoError &&
         ok;
    return ok && users && inSession;
}

template <class InSessionType, class AllUsersType>
hx::ErrorID SessionStartupFsmForStandard<InSessionType, AllUsersType>::SessionStartupStateMachine(
    SessionStartupEvents event)
{
    std::lock_guard<MachineLock> guard(mStartupLock);
    hx::ErrorID result = hx::NoError;
    Feed(event, result);
    if (result != hx::NoError) {
        ReportFailure(result);
    }
    return result;
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::Feed(SessionStartupEvents event, hx::ErrorID& result)
{
    if (event == SessionStartupEvent_Start) {
        GoTo(State_Idle, result);
        return;
    }
    if (event == SessionStartupEvent_None) {
        return;
    }
    if (event == SessionStartupEvent_Entry) {
        EntryAction(result);
        return;
    }
    if (event == SessionStartupEvent_QuestionAnswered) {
        // The wait starts again: the time the user took was not the server's.
        mQuestionOpen = false;
        mWaitStart = StartupNow();
        return;
    }
    switch (mState) {
    case State_Invalid:
        hx::FullLog(hx::LogError) << hx::LogPosition(kLogSource, 2003) << " got the message " << std::dec
                                  << static_cast<int32_t>(event) << " in state State_Invalid!!";
        break;
    case State_Idle:
        if (event == SessionStartupEvent_CreateSession) {
            GoTo(State_CreateRequested, result);
        } else if (event == SessionStartupEvent_EnterSession) {
            GoTo(State_Entering, result);
        }
        break;
    case State_CreateRequested:
        if (event == SessionStartupEvent_StartActionDone) {
            GoTo(State_Creating, result);
        }
        break;
    case State_Entering:
    case State_Creating:
        if (event == SessionStartupEvent_RequestUnderWay) {
            GoTo(mState == State_Entering ? State_EnterUnderWay : State_CreateUnderWay, result);
        } else if (event == SessionStartupEvent_Error) {
            result = mLastError;
            GoTo(State_Idle, result);
        } else if (event == SessionStartupEvent_LeaveSession) {
            result = mState == State_Entering ? mStartupFacade->SessionManagement_ExitSession()
                                              : mStartupFacade->SessionManagement_CloseSession();
            GoTo(State_Ended, result);
        }
        break;
    case State_CreateUnderWay:
        if (event == SessionStartupEvent_SessionCreated || event == SessionStartupEvent_SessionEntered) {
            RegisterOwnUser();
            GoTo(State_InitializingCreated, result);
        } else if (event == SessionStartupEvent_Error) {
            result = mLastError;
            GoTo(State_Idle, result);
        } else {
            EndsAttempt(event, result);
        }
        break;
    case State_EnterUnderWay:
        if (event == SessionStartupEvent_SessionEntered) {
            RegisterOwnUser();
            GoTo(State_InitializingEntered, result);
        } else if (event == SessionStartupEvent_Error) {
            result = mLastError;
            GoTo(State_Idle, result);
        } else {
            EndsAttempt(event, result);
        }
        break;
    case State_InitializingCreated:
        if (event == SessionStartupEvent_CreatedElementsConfirmed) {
            GoTo(State_InSession, result);
        } else if (event == SessionStartupEvent_Error) {
            result = mLastError;
            GoTo(State_Closing, result);
        } else {
            EndsAttempt(event, result);
        }
        break;
    case State_InitializingEntered:
        if (event == SessionStartupEvent_EnteredElementsConfirmed) {
            GoTo(State_InSession, result);
        } else if (event == SessionStartupEvent_Error) {
            EndAttempt(mLastError, result);
        } else {
            EndsAttempt(event, result);
        }
        break;
    case State_InSession:
        if (event == SessionStartupEvent_LeaveSession) {
            GoTo(State_Leaving, result);
        } else if (event == SessionStartupEvent_SessionClosed || event == SessionStartupEvent_Disconnected) {
            mStartupCore->OnLeavingSession();
            GoTo(State_Ended, result);
        } else if (event == SessionStartupEvent_Error) {
            result = mLastError;
            mStartupCore->OnLeavingSession();
            GoTo(State_Ended, result);
        }
        break;
    case State_Leaving:
    case State_Closing:
        if (event == SessionStartupEvent_SessionClosed || event == SessionStartupEvent_Disconnected) {
            GoTo(State_Ended, result);
        } else if (event == SessionStartupEvent_Error) {
            result = mLastError;
            GoTo(State_Ended, result);
        }
        break;
    case State_Ended:
        if (event == SessionStartupEvent_EndActionDone) {
            GoTo(State_Idle, result);
        }
        break;
    default:
        break;
    }
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::GoTo(int32_t state, hx::ErrorID& result)
{
    SetState(state);
    Feed(SessionStartupEvent_Entry, result);
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::SetState(int32_t state)
{
    mState = state;
    switch (state) {
    case State_CreateUnderWay:
    case State_EnterUnderWay: ArmWait(mEnterWaitMs, hx::vuror_EnterNotAnswered); break;
    case State_InitializingCreated: ArmWait(mElementsWaitMs, hx::vuror_EnterNotAnswered); break;
    case State_InitializingEntered: ArmWait(mElementsWaitMs, hx::vuror_SessionCreatorMissing); break;
    default: mWaitArmed = false; break;
    }
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::ArmWait(uint64_t ms, hx::ErrorID error)
{
    mWaitArmed = true;
    mWaitStart = StartupNow();
    mWaitMs = ms;
    mWaitError = error;
}

template <class InSessionType, class AllUsersType>
uint64_t SessionStartupFsmForStandard<InSessionType, AllUsersType>::StartupNow() const
{
    return mStartupClock ? mStartupClock() : hx::time::time_ms();
}

template <class InSessionType, class AllUsersType>
bool SessionStartupFsmForStandard<InSessionType, AllUsersType>::EndsAttempt(SessionStartupEvents event,
                                                                           hx::ErrorID& result)
{
    switch (event) {
    case SessionStartupEvent_LeaveSession: EndAttempt(hx::NoError, result); return true;
    case SessionStartupEvent_SessionClosed:
    case SessionStartupEvent_Disconnected:
        // Nothing here asked for it: the connection was lost.
        EndAttempt(mLastError != hx::NoError ? mLastError : hx::vuror_ConnectionClosed, result);
        return true;
    case SessionStartupEvent_WaitRanOut: EndAttempt(mWaitError, result); return true;
    default: return false;
    }
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::EndAttempt(hx::ErrorID error, hx::ErrorID& result)
{
    if (mState == State_InitializingCreated || mState == State_InitializingEntered) {
        mStartupCore->OnLeavingSession();
    }
    // Written first: a close report that the exit raises finds the attempt ended.
    SetState(State_Ended);
    const hx::ErrorID exited = mStartupFacade->SessionManagement_ExitSession();
    result = error != hx::NoError ? error : exited;
    Feed(SessionStartupEvent_Entry, result);
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::EntryAction(hx::ErrorID& result)
{
    VurorCoreInterface& core = *mStartupCore;
    SessionStateAccessorInterface& session = *mStartupSessionState;
    varno::FlatInterfaceFacade& facade = *mStartupFacade;
    switch (mState) {
    case State_Idle:
        IdleEntry();
        break;
    case State_CreateRequested:
        core.DoSessionStartGuiAction();
        break;
    case State_Entering:
    case State_Creating:
        RequestEntry(mState == State_Creating, result);
        break;
    case State_CreateUnderWay:
        session.SetConnectionState(SessionStateAccessorInterface::CreatingSession);
        core.UpdateGui();
        break;
    case State_EnterUnderWay:
        session.SetConnectionState(SessionStateAccessorInterface::ConnectingToSession);
        core.UpdateGui();
        break;
    case State_InitializingCreated: {
        session.SetConnectionState(SessionStateAccessorInterface::InitializingSession);
        core.UpdateGui();
        AllUsersType::Start();
        facade.SessionManagement_QuerySessionInformation();
        // Each room starts from none, so a failed creation files no other
        // room's handle.
        varno::Handle room;
        if (mCreateEntranceRoom) {
            facade.RoomManagement_CreateRoom(mEntranceRoomName, room, false);
            InSessionType::SetSessionElement(room, InSessionType::EntranceRoom);
            room = varno::Handle();
        }
        facade.RoomManagement_CreateRoom(mSessionRoomName, room, false);
        InSessionType::SetSessionElement(room, InSessionType::SessionRoom);
        break;
    }
    case State_InitializingEntered:
        session.SetConnectionState(SessionStateAccessorInterface::InitializingSession);
        core.UpdateGui();
        AllUsersType::Start();
        facade.SessionManagement_QuerySessionInformation();
        break;
    case State_InSession:
        InSessionType::Start();
        AllUsersType::Start();
        core.OnEnteredSession();
        session.SetConnectionState(SessionStateAccessorInterface::ConnectedInteractiveSession);
        core.UpdateGui();
        break;
    case State_Leaving:
        core.OnLeavingSession();
        session.SetConnectionState(SessionStateAccessorInterface::LeavingSession);
        core.UpdateGui();
        result = facade.SessionManagement_ExitSession();
        break;
    case State_Closing:
        core.OnLeavingSession();
        session.SetConnectionState(SessionStateAccessorInterface::ClosingSession);
        core.UpdateGui();
        if (mLastError != hx::NoError) {
            GoTo(State_Ended, result);
        } else {
            result = facade.SessionManagement_CloseSession();
        }
        break;
    case State_Ended:
        core.DoSessionEndGuiAction();
        break;
    default:
        break;
    }
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::IdleEntry()
{
    VurorCoreInterface& core = *mStartupCore;
    SessionStateAccessorInterface& session = *mStartupSessionState;
    if (DesktopSharingAccessorInterface* desktop = session.GetDesktopSharingAccessor()) {
        if (desktop->IsSomeOneShowing()) {
            desktop->ShowingStopped();
        }
        if (desktop->IsRemoteControlActive()) {
            desktop->RemoteControllingStopped();
        }
    }
    if (UserStateAccessorInterface* users = session.GetUserStateAccessor()) {
        users->RemoveAllUsers();
    }
    mQuestionOpen = false;
    session.SetConnectionState(SessionStateAccessorInterface::NotConnected);
    session.SetAccessId("");
    session.SetSessionLink("");
    session.SetDetailLogLocation("");
    session.SetDetailLogAsXML("");
    AllUsersType::UninitFsm();
    InSessionType::UninitFsm();
    InSessionType::ClearAllSessionElements();
    if (!mFirstIdle) {
        core.OnLeftSession();
    }
    AllUsersType::InitFsm();
    InSessionType::InitFsm();
    if (!core.IsClosing()) {
        core.UpdateGui();
    }
    mFirstIdle = false;
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::RequestEntry(bool create, hx::ErrorID& result)
{
    VurorCoreInterface& core = *mStartupCore;
    SessionStateAccessorInterface& session = *mStartupSessionState;
    core.OnEnteringSession();
    if (create) {
        core.ClearSecuritySettings();
        session.SetConnectionState(SessionStateAccessorInterface::DetectingConnection);
        core.UpdateGui();
    } else {
        session.SetConnectionState(SessionStateAccessorInterface::DetectingConnection);
        core.UpdateGui();
        core.ClearSecuritySettings();
    }
    ReadConnectionFlag();
    result = create ? mStartupFacade->SessionManagement_CreateSession(mSessionSettings, mOwnUser, mConnectionSettings)
                    : mStartupFacade->SessionManagement_EnterSession(mSessionSettings, mOwnUser, mConnectionSettings);
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::RegisterOwnUser()
{
    UserStateAccessorInterface* users = mStartupSessionState->GetUserStateAccessor();
    const varno::Handle own = mOwnUser.mUserHandle;
    if (users != nullptr) {
        users->SetLocalUserHandle(own);
    }
    AllUsersType::AddNewUser(own);
    if (users != nullptr) {
        users->AddNewUser(own);
        users->SetUserInfo(own, mOwnUser);
    }
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::ReadConnectionFlag()
{
    int32_t useAutoDetection = 0;
    if (hx::configuration::PropertyStoreInterface* store = mStartupCore->GetConfigPropertyStore()) {
        store->GetPropertyAsInt(al::GlobalProperties::connection_settings::UseAutoDetectionPn, useAutoDetection, true);
    }
    mConnectionSettings.mAutoDetect = useAutoDetection != 0;
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::InitConnectionSettingsFromProperties(
    varno::ConnectionSettings& settings)
{
    int32_t hasProxy = 0;
    std::string address;
    std::string port;
    if (hx::configuration::PropertyStoreInterface* store = mStartupCore->GetConfigPropertyStore()) {
        store->GetPropertyAsInt(al::GlobalProperties::connection_settings::UseProxyConnectionPn, hasProxy, true);
        store->GetPropertyAsString(al::GlobalProperties::connection_settings::ProxyAddressPn, address, true);
        store->GetPropertyAsString(al::GlobalProperties::connection_settings::ProxyPortPn, port, true);
    }
    settings.mDirectConnection = hasProxy == 0;
    settings.mProxyAddress = address;
    settings.mProxyPort = port;
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::CreateSessionServicepoints()
{
    std::lock_guard<MachineLock> guard(mStartupLock);
    std::string pauseScreen;
    if (hx::configuration::PropertyStoreInterface* store = mStartupCore->GetConfigPropertyStore()) {
        store->GetPropertyAsString(al::GlobalProperties::misc_settings::PauseScreenNamePn, pauseScreen, true);
    }
    mPauseScreenName = pauseScreen;
    struct Row {
        const std::string& name;
        varno::ServiceTypeId type;
        typename InSessionType::SessionElementType element;
    };
    const Row rows[] = {
        {mPauseScreenName, kStartupDesktopService, InSessionType::DesktopServicePoint},
        {mServicePointNames[0], 3, InSessionType::RemoteControlServicePoint},
        {mServicePointNames[1], 4, InSessionType::PointerMouseServicePoint},
        {mServicePointNames[3], 7, InSessionType::FileTransferServicePoint},
        {mServicePointNames[2], 5, InSessionType::ClipboardServicePoint},
        {mServicePointNames[4], 8, InSessionType::VoiceServicePoint},
        {mServicePointNames[5], 10, InSessionType::XmlServicePoint},
    };
    const varno::Handle room = InSessionType::GetSessionElement(InSessionType::SessionRoom);
    for (const Row& row : rows) {
        // Each starts from none, so a failed creation files no other
        // service point's handle.
        varno::Handle servicePoint;
        mStartupFacade->ServicePointManagement_CreateServicePoint(room, row.name, row.type, servicePoint);
        InSessionType::SetSessionElement(servicePoint, row.element);
    }
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::ReportFailure(hx::ErrorID result)
{
    mStartupSessionState->ErrorEvent(result, true, false, kStartupErrorEventText);
    mStartupCore->HandleError(result, kStartupReportedFamily, kStartupReportedContext, 0);
}

template <class InSessionType, class AllUsersType>
bool SessionStartupFsmForStandard<InSessionType, AllUsersType>::OnOverrideUserList(varno::FlatInterfaceFacade*,
                                                                                 varno::Handle,
                                                                                 const std::vector<varno::Handle>&,
                                                                                 varno::EventId, hx::ErrorID)
{
    return false;
}

template <class InSessionType, class AllUsersType>
bool SessionStartupFsmForStandard<InSessionType, AllUsersType>::OnOverrideUserInformation(
    varno::FlatInterfaceFacade*, varno::Handle, const varno::UserInformation&, varno::EventId, hx::ErrorID)
{
    return false;
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::SetStartupWaits(uint64_t enterMs, uint64_t elementsMs)
{
    std::lock_guard<MachineLock> guard(mStartupLock);
    mEnterWaitMs = enterMs;
    mElementsWaitMs = elementsMs;
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::SetStartupClock(std::function<uint64_t()> clock)
{
    std::lock_guard<MachineLock> guard(mStartupLock);
    mStartupClock = std::move(clock);
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::CheckStartupWaits()
{
    std::lock_guard<MachineLock> guard(mStartupLock);
    if (!mWaitArmed || mQuestionOpen || StartupNow() - mWaitStart < mWaitMs) {
        return;
    }
    const bool answer = mState == State_CreateUnderWay || mState == State_EnterUnderWay;
    hx::FullLog(hx::LogError) << HX_LOG_POS
                              << (answer ? "the server did not answer the request within "
                                         : "the session's rooms and service points did not all come within ")
                              << std::dec << mWaitMs << " ms; the attempt ends with " << mWaitError;
    SessionStartupStateMachine(SessionStartupEvent_WaitRanOut);
}

template <class InSessionType, class AllUsersType>
int32_t SessionStartupFsmForStandard<InSessionType, AllUsersType>::GetStartupState() const
{
    std::lock_guard<MachineLock> guard(mStartupLock);
    return mState;
}

template <class InSessionType, class AllUsersType>
std::string SessionStartupFsmForStandard<InSessionType, AllUsersType>::GetRemoteCommand() const
{
    std::lock_guard<MachineLock> guard(mStartupLock);
    return mRemoteCommand;
}

template <class InSessionType, class AllUsersType>
std::vector<std::string> SessionStartupFsmForStandard<InSessionType, AllUsersType>::GetRemoteArguments() const
{
    std::lock_guard<MachineLock> guard(mStartupLock);
    return mRemoteArguments;
}

// ---- component callbacks

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::OnVurorProxyLoginEvent(
    varno::FlatInterfaceFacade*, const varno::ProxyLoginSettings& settings, void* machine)
{
    auto* self = static_cast<Machine*>(machine);
    self->mQuestionOpen = true;
    self->mStartupCore->AskProxyLoginData(varno::ProxyLoginSettings(settings));
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::OnVurorConnectionStateEvent(
    varno::FlatInterfaceFacade* facade, varno::Handle handle, varno::EventId id, hx::ErrorID error, void* machine)
{
    AfterDelivery(facade, static_cast<Machine*>(machine),
                  [handle, id, error](Machine& self) { self.ConnectionStateEvent(handle, id, error); });
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::ConnectionStateEvent(varno::Handle handle,
                                                                                   varno::EventId id,
                                                                                   hx::ErrorID error)
{
    mLastError = error;
    if (error != hx::NoError) {
        if (id <= events::kDetectionDone) {
            SessionStartupStateMachine(SessionStartupEvent_Error);
        } else if (id == events::kEncryptionKeyRequested) {
            // An encryption key is asked for; the server waits for it, not we for the server.
            mQuestionOpen = true;
            mStartupCore->AskSessionPassword(false);
        }
        return;
    }
    switch (id) {
    case events::kSessionCreated:
        mOwnUser.mUserHandle = handle;
        mOwnUser.mUserNumber = 0;
        mOwnUser.mUserSessionIndex = 0;
        SessionStartupStateMachine(SessionStartupEvent_SessionCreated);
        break;
    case events::kSessionClosed:
        SessionStartupStateMachine(SessionStartupEvent_SessionClosed);
        break;
    case events::kSessionEntered:
        mOwnUser.mUserHandle = handle;
        mOwnUser.mUserNumber = 0xFFFFFFFF;
        mOwnUser.mUserSessionIndex = 0xFFFFFFFF;
        SessionStartupStateMachine(SessionStartupEvent_SessionEntered);
        break;
    case events::kSessionLeft:
        SessionStartupStateMachine(SessionStartupEvent_Disconnected);
        break;
    case events::kDetectionDone:
        SessionStartupStateMachine(SessionStartupEvent_RequestUnderWay);
        break;
    default:
        break;
    }
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::OnInitString(varno::FlatInterfaceFacade*,
                                                                           varno::Handle from, varno::Handle,
                                                                           const varno::MemoryBlock& block,
                                                                           varno::EventId, hx::ErrorID,
                                                                           void* machine)
{
    auto* self = static_cast<Machine*>(machine);
    std::lock_guard<MachineLock> guard(self->mStartupLock);
    self->InitString(from, block);
}

// Only the server, which sends the text with no user as its sender, may
// hand the component a connect string or a remote command; a participant
// may only push a web page to the viewer.
template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::InitString(varno::Handle from,
                                                                         const varno::MemoryBlock& block)
{
    const std::string text = StartupBlockText(block);
    if (text.compare(0, kStartupUrlPushPrefixLength, kStartupUrlPushPrefix) == 0) {
        const std::string address = text.substr(kStartupUrlPushPrefixLength);
        if (!IsPushableStartupAddress(address)) {
            hx::FullLog(hx::LogWarning) << hx::LogPosition(kLogSource, __LINE__) << "refused the pushed address \""
                                        << hx::EscapeLogText(address, kStartupLoggedTextLength) << "\" from "
                                        << StartupHandleText(from);
            return;
        }
        mStartupFacade->SetPropertyAsString(kStartupUrlPushProperty, address);
        return;
    }
    if (IsStartupHandleSet(from)) {
        hx::FullLog(hx::LogWarning) << hx::LogPosition(kLogSource, __LINE__) << "dropped the initial text \""
                                    << hx::EscapeLogText(text, kStartupLoggedTextLength) << "\" relayed by user "
                                    << StartupHandleText(from);
        return;
    }
    mRemoteCommand.clear();
    mRemoteArguments.clear();
    if (text.size() >= kRemoteCommandPrefixLength &&
        text.compare(0, kRemoteCommandPrefixLength, kRemoteCommandPrefix, kRemoteCommandPrefixLength) == 0) {
        ReadRemoteCommand(text);
        if (mRemoteCommand == kStartupRemoteAnswerCommand && mRemoteArguments.size() >= 3) {
            mStartupFacade->InjectConnectionString(mRemoteArguments[2]);
        }
        SessionStartupStateMachine(SessionStartupEvent_RemoteCommand);
        return;
    }
    mStartupFacade->InjectConnectionString(text);
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::ReadRemoteCommand(const std::string& text)
{
    size_t at = kRemoteCommandPrefixLength;
    while (at < text.size() && text[at] != '\x01') {
        mRemoteCommand += text[at++];
    }
    while (at < text.size() && text[at] == '\x01') {
        ++at;
        mRemoteArguments.emplace_back();
        while (at < text.size() && text[at] != '\x01') {
            mRemoteArguments.back() += text[at++];
        }
    }
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::OnVurorSessionElementEvent(
    varno::FlatInterfaceFacade* facade, varno::Handle handle, varno::EventId id, hx::ErrorID error, void* machine)
{
    AfterDelivery(facade, static_cast<Machine*>(machine),
                  [handle, id, error](Machine& self) { self.SessionElementEvent(handle, id, error); });
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::SessionElementEvent(varno::Handle handle,
                                                                                  varno::EventId id,
                                                                                  hx::ErrorID error)
{
    mLastError = error;
    if (error != hx::NoError) {
        for (const varno::EventId listed : kStartupSessionElementEvents) {
            if (id == listed) {
                SessionStartupStateMachine(SessionStartupEvent_Error);
                return;
            }
        }
        return;
    }
    if (id == events::kRoomCreated) {
        if (handle == InSessionType::GetSessionElement(InSessionType::EntranceRoom)) {
            InSessionType::ConfirmSessionElement(handle);
            varno::Handle screen;
            mStartupFacade->ServicePointManagement_CreateServicePoint(handle, mEntranceScreenName, kStartupDesktopService,
                                                                      screen);
            InSessionType::SetSessionElement(screen, InSessionType::EntranceScreen);
        } else if (handle == InSessionType::GetSessionElement(InSessionType::SessionRoom)) {
            InSessionType::ConfirmSessionElement(handle);
            CreateSessionServicepoints();
        }
    } else if (id == events::kServicePointCreated) {
        static constexpr typename InSessionType::SessionElementType kCreated[] = {
            InSessionType::EntranceScreen,         InSessionType::DesktopServicePoint,
            InSessionType::RemoteControlServicePoint, InSessionType::PointerMouseServicePoint,
            InSessionType::FileTransferServicePoint,  InSessionType::ClipboardServicePoint,
            InSessionType::VoiceServicePoint,         InSessionType::XmlServicePoint,
        };
        for (const auto element : kCreated) {
            if (handle == InSessionType::GetSessionElement(element)) {
                InSessionType::ConfirmSessionElement(handle);
                if (InSessionType::AllSessionElementsConfirmed()) {
                    SessionStartupStateMachine(SessionStartupEvent_CreatedElementsConfirmed);
                }
                return;
            }
        }
    }
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::OnVurorSessionInformation(
    varno::FlatInterfaceFacade*, const varno::SessionInformation& info, varno::EventId id, hx::ErrorID error,
    void* machine)
{
    auto* self = static_cast<Machine*>(machine);
    std::lock_guard<MachineLock> guard(self->mStartupLock);
    self->SessionInfoArrived(info, id, error);
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::SessionInfoArrived(
    const varno::SessionInformation& info, varno::EventId id, hx::ErrorID error)
{
    mLastError = error;
    if (error != hx::NoError) {
        if (id == events::kSessionInformation) {
            hx::FullLog(hx::LogError) << hx::LogPosition(kLogSource, 876) << "got error " << error
                                      << " while querying session info.";
        }
        return;
    }
    using Tags = al::GlobalProperties::template_data_tags;
    mStartupSessionState->SetAccessId(info.mSessionId);
    mStartupFacade->SetPropertyAsString(Tags::SessionIdPn, info.mSessionId);
    std::string key;
    if (hx::configuration::PropertyStoreInterface* store = mStartupCore->GetConfigPropertyStore()) {
        store->GetPropertyAsString(al::GlobalProperties::private_settings::EncryptionKeyPn, key, true);
    }
    if (!key.empty()) {
        mStartupFacade->SetPropertyAsString(Tags::SessionPasswordPn, key);
    }
    // A record may name a room many times; each is asked about once.
    std::set<varno::Handle> asked;
    for (const varno::Handle& room : info.mRooms) {
        if (asked.insert(room).second) {
            mStartupFacade->RoomManagement_QueryRoomInformation(room);
        }
    }
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::OnVurorRoomInformation(
    varno::FlatInterfaceFacade*, varno::Handle room, const varno::RoomInformation& info, varno::EventId id,
    hx::ErrorID error, void* machine)
{
    auto* self = static_cast<Machine*>(machine);
    std::lock_guard<MachineLock> guard(self->mStartupLock);
    self->RoomInfoArrived(info, room, id, error);
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::RoomInfoArrived(const varno::RoomInformation& info,
                                                                              varno::Handle room,
                                                                              varno::EventId id, hx::ErrorID error)
{
    mLastError = error;
    if (error != hx::NoError) {
        if (id == events::kRoomInformation) {
            hx::FullLog(hx::LogError) << hx::LogPosition(kLogSource, 944) << "got error " << error
                                      << " while querying room info for room " << StartupHandleText(room);
        }
        return;
    }
    if (info.mName == mEntranceRoomName) {
        InSessionType::SetAndConfirmEmptySessionElement(info.mRoom, InSessionType::EntranceRoom);
    } else if (info.mName == mSessionRoomName) {
        InSessionType::SetAndConfirmEmptySessionElement(info.mRoom, InSessionType::SessionRoom);
        InSessionType::AddEmptySessionElements(static_cast<int>(info.mServicePoints.size()));
        for (const varno::Handle& servicePoint : info.mServicePoints) {
            mStartupFacade->ServicePointManagement_QueryServicePointInformation(servicePoint);
        }
    }
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::OnVurorServicePointInformation(
    varno::FlatInterfaceFacade*, varno::Handle servicePoint, const varno::ServicePointInformation& info,
    varno::EventId id, hx::ErrorID error, void* machine)
{
    auto* self = static_cast<Machine*>(machine);
    std::lock_guard<MachineLock> guard(self->mStartupLock);
    self->ServicePointInfoArrived(info, servicePoint, id, error);
}

template <class InSessionType, class AllUsersType>
void SessionStartupFsmForStandard<InSessionType, AllUsersType>::ServicePointInfoArrived(
    const varno::ServicePointInformation& info, varno::Handle servicePoint, varno::EventId id, hx::ErrorID error)
{
    mLastError = error;
    if (error != hx::NoError) {
        if (id == events::kServicePointInformation) {
            hx::FullLog(hx::LogError) << hx::LogPosition(kLogSource, 997) << "got error " << error
                                      << " while querying servicepoint info for servicepoint "
                                      << StartupHandleText(servicePoint);
        }
        return;
    }
    UserStateAccessorInterface* users = mStartupSessionState->GetUserStateAccessor();
    DesktopSharingAccessorInterface* desktop = mStartupSessionState->GetDesktopSharingAccessor();
    const auto userRecord = [users](varno::Handle user) {
        return users != nullptr ? users->GetUserInfo(user) : UserStateAccessorInterface::UserInfoPtr();
    };
    const varno::Handle found = info.mServicePoint;
    const std::string& name = info.mName;
    if (name == mEntranceScreenName) {
        InSessionType::SetAndConfirmEmptySessionElement(found, InSessionType::EntranceScreen);
    } else if (info.mServiceType == kStartupDesktopService) {
        InSessionType::SetAndConfirmEmptySessionElement(found, InSessionType::DesktopServicePoint);
        if (!info.mSendingUsers.empty() && desktop != nullptr) {
            const varno::Handle transfer =
                info.mSendingTransfers.empty() ? varno::Handle() : info.mSendingTransfers.front();
            if (mState == State_InSession) {
                // The in-session machine's own query, made once its monitors listen.
                InSessionType::DesktopSenderFound(transfer, info.mSendingUsers.front());
            } else {
                desktop->ShowingStarted(userRecord(info.mSendingUsers.front()), transfer);
            }
        }
    } else if (name == mServicePointNames[0]) {
        InSessionType::SetAndConfirmEmptySessionElement(found, InSessionType::RemoteControlServicePoint);
        if (!info.mSendingUsers.empty()) {
            const varno::Handle controller = info.mSendingUsers.front();
            const varno::Handle transfer =
                info.mSendingTransfers.empty() ? varno::Handle() : info.mSendingTransfers.front();
            mStartupCore->OnUserStartedRemoteControlling(controller);
            if (desktop != nullptr) {
                desktop->RemoteControllerStarted(userRecord(controller), transfer);
            }
        }
        if (!info.mReceivingUsers.empty()) {
            const varno::Handle controlled = info.mReceivingUsers.front();
            const varno::Handle transfer =
                info.mReceivingTransfers.empty() ? varno::Handle() : info.mReceivingTransfers.front();
            mStartupCore->OnUserStartedRemoteControlled(controlled);
            if (desktop != nullptr) {
                desktop->RemoteControlledStarted(userRecord(controlled), transfer);
            }
        }
    } else {
        const std::pair<const std::string*, typename InSessionType::SessionElementType> byName[] = {
            {&mServicePointNames[1], InSessionType::PointerMouseServicePoint},
            {&mServicePointNames[3], InSessionType::FileTransferServicePoint},
            {&mServicePointNames[2], InSessionType::ClipboardServicePoint},
            {&mServicePointNames[4], InSessionType::VoiceServicePoint},
            {&mServicePointNames[5], InSessionType::XmlServicePoint},
        };
        for (const auto& [listed, element] : byName) {
            if (name == *listed) {
                InSessionType::SetAndConfirmEmptySessionElement(found, element);
                break;
            }
        }
    }
    if (InSessionType::AllSessionElementsConfirmed()) {
        SessionStartupStateMachine(SessionStartupEvent_EnteredElementsConfirmed);
    }
}

template class SessionStartupFsmForStandard<InSessionFsmForMeeting, AllUsersFsmForStandard>;
