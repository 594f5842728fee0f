#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "ControlMediator.h"
#include "accessors/DesktopSharingAccessorInterface.h"
#include "ErrorCause.h"
#include "FullLog.h"
#include "accessors/SessionStateAccessorInterface.h"
#include "settings/Settings.h"
#include "frame/StartupCommand.h"
#include "statemachines/MachineLock.h"
#include "accessors/UserStateAccessorInterface.h"
#include "threading/mac_osx/MessageLoop_macosx.h"
#include "unix/AbstractUi.h"

namespace {

// What the status line shows for each session state, and what the refresh
// does with the interface's state around it.
enum class EventsStateAction { None, DisconnectBefore, DisconnectAfter, SessionIdBefore, LeaveDone, Connected };

struct EventsStateRow {
    const char* text;
    EventsStateAction action;
};

constexpr int kEventsFirstState = SessionStateAccessorInterface::SessionState_Undefined;
constexpr std::array<EventsStateRow, 14> kEventsStateRows = {{
    {"Undefined", EventsStateAction::DisconnectBefore},
    {"Error", EventsStateAction::DisconnectBefore},
    {"Not Connected", EventsStateAction::DisconnectAfter},
    {"Detecting Connection", EventsStateAction::None},
    {"", EventsStateAction::None},
    {"Creating Session", EventsStateAction::None},
    {"Connecting to Session", EventsStateAction::SessionIdBefore},
    {"Waiting for Password", EventsStateAction::None},
    {"Waiting for Authentication", EventsStateAction::None},
    {"Initializing Session", EventsStateAction::None},
    {"Leaving Session", EventsStateAction::LeaveDone},
    {"Closing Session", EventsStateAction::None},
    {"Connected Interactive Session", EventsStateAction::Connected},
    {"Connected Remote Session", EventsStateAction::Connected},
}};

constexpr const char* kEventsViewerCaption = "quorvel";

}  // namespace

// ---- hooks that only log their names

void ControlMediator::OnOwnUserInformation(varno::UserInformation&)
{
    Log("OnOwnUserInformation");
}

void ControlMediator::OnApplicationStartupFinished()
{
    Log("OnApplicationStartupFinished");
}

void ControlMediator::OnEnteringSession()
{
    Log("OnEnteringSession");
}

void ControlMediator::OnMeStoppedSeeing()
{
    Log("OnMeStoppedSeeing");
}

void ControlMediator::OnUserStartedRemoteControlling(varno::Handle)
{
    Log("OnUserStartedRemoteControlling");
}

void ControlMediator::OnUserStoppedRemoteControlling(varno::Handle)
{
    // Front ends read this text for both hooks.
    Log("OnUserStartedRemoteControlling");
}

void ControlMediator::OnUserMountedFile(varno::BlockInformation)
{
    Log("OnUserMountedFile");
}

void ControlMediator::OnUserDownloadedFile(varno::BlockInformation)
{
    Log("OnUserDownloadedFile");
}

void ControlMediator::OnNewFileAvailable(varno::BlockInformation)
{
    Log("OnNewFileAvaiable");
}

void ControlMediator::OnNewClipboardAvailable(varno::BlockInformation)
{
    Log("OnNewClipboardAvaiable");
}

void ControlMediator::DoFirstStartDialog()
{
    Log("DoFirstStartDialog");
}

void ControlMediator::DoDisplayUpdateQuestion()
{
    Log("DoDisplayUpdateQuestion ()");
}

// ---- users in the list

void ControlMediator::OnUserEntered(varno::UserInformation& user)
{
    mUi->UserEntered(user.mUserHandle, user.mUserName);
    Log("OnUserEntered");
}

void ControlMediator::OnUserLeft(const varno::UserInformation& user)
{
    mUi->UserLeft(user.mUserHandle);
    Log("OnUserLeft");
}

// ---- entering and leaving the session

void ControlMediator::OnEnteredSession()
{
    mInSession = true;
    const std::string accessId = mAccessInterface.mSessionStateAccessor->GetAccessId();
    Log("OnEnteredSession " + accessId);
    mClipboardControl.AttachToServicePoint(GetSessionElement(InSessionFsmForMeeting::ClipboardServicePoint));
    // Sharing the clipboard is the user's choice: off unless the setting says so.
    if (SettingIs("AutoShareClipboard", "1")) {
        mClipboardControl.mMountMode = 1;
    }
    mFileTransferControl.AttachToServicePoint(GetSessionElement(InSessionFsmForMeeting::FileTransferServicePoint));
    RunStartupCommand(accessId);
    std::string ownName;
    {
        std::lock_guard<std::mutex> guard(mLock);
        ownName = mOwnUser.mUserName;
    }
    mUi->SetOwnUser(LocalUser());
    mUi->UserEntered(LocalUser(), ownName);
}

void ControlMediator::RunStartupCommand(const std::string& accessId)
{
    std::string command;
    {
        std::lock_guard<std::mutex> guard(mSettingsLock);
        if (mSettings && mSettings->IsSet("StartupCommand")) {
            command = mSettings->Get<std::string>("StartupCommand");
        }
    }
    if (command.empty()) {
        return;
    }
    Launcher launch;
    {
        std::lock_guard<std::mutex> guard(mLock);
        launch = mLauncher;
    }
    StartupCommand::Run(command, accessId, launch);
}

void ControlMediator::OnLeavingSession()
{
    Log("OnLeavingSession");
    EndSessionConsents();
    mUi->ClearUsers();
    mUi->SetOwnUser(varno::Handle());
    mClipboardControl.DetachFromServicePoint();
    mFileTransferControl.DetachFromServicePoint();
}

void ControlMediator::OnLeftSession()
{
    Log("OnLeftSession");
    // An attempt that ends while the user is asked for the password (the
    // server lost, a wait run out) takes its question with it.
    if (mPasswordAsked.exchange(false)) {
        mUi->EndPasswordQuestion();
    }
    EndSessionConsents();
    mInSession = false;
}

void ControlMediator::EndSessionConsents()
{
    {
        std::lock_guard<std::mutex> guard(mLock);
        ++mShowingEpoch;
        mGrantedUser = varno::Handle();
        mAnnouncedUser = varno::Handle();
        mRemoteControlAllowed = false;
    }
    mClipboardControl.mMountMode = 0;
    if (mMeShowingMarked.exchange(false)) {
        mUi->OnMeShowing(false);
    }
    if (mMeControlledMarked.exchange(false)) {
        mUi->OnMeGettingControlled(false);
    }
}

// ---- seeing and showing

void ControlMediator::OnMeStartedSeeing()
{
    Log("OnMeStartedSeeing");
    ControlChangeZoom(SettingFlag("EnableZoom", true));
    const DesktopSharingAccessorInterface* desktop = Desktop();
    mFacade.Services_SetServicePropertyAsString(desktop ? desktop->GetSeeingTransfer() : varno::Handle(),
                                                "InternalViewerCaption", kEventsViewerCaption);
}

varno::Handle ControlMediator::DecideGrantTarget()
{
    if (mLastSessionState.load() != SessionStateAccessorInterface::SessionState_ConnectedInteractiveSession) {
        return varno::Handle();
    }
    if (mRemoteControlAllowed.load()) {
        std::lock_guard<std::mutex> guard(mLock);
        return mGrantedUser;
    }
    if (!SettingFlag("AutoAllowControl", false)) {
        return varno::Handle();
    }
    const varno::Handle announced = GetAnnouncedUser();
    const UserStateAccessorInterface* users = Users();
    const UserStateAccessorInterface::HandleList others =
        users ? users->GetOtherUsersInSession() : UserStateAccessorInterface::HandleList();
    if (others.size() > 1) {
        hx::FullLog(hx::LogInfo) << HX_LOG_POS << "AutoAllowControl grants nobody: " << others.size()
                                 << " other participants are in the session";
        return varno::Handle();
    }
    if (others.size() == 1 && others.front() == announced) {
        return announced;
    }
    return varno::Handle();
}

void ControlMediator::OnUserStartedShowing(varno::Handle user)
{
    Log("OnUserStartedShowing");
    if (user == LocalUser()) {
        uint64_t epoch = 0;
        {
            std::lock_guard<std::mutex> guard(mLock);
            epoch = ++mShowingEpoch;
        }
        const varno::Handle target = DecideGrantTarget();
        if (target != varno::Handle()) {
            ScheduleTimedGrant(target, epoch);
        }
        mMeShowingMarked = true;
        mUi->OnMeShowing(true);
    }
    mUi->UserShowing(user, true);
    const DesktopSharingAccessorInterface* desktop = Desktop();
    mFacade.Services_SetServicePropertyAsString(desktop ? desktop->GetSeeingTransfer() : varno::Handle(),
                                                "InternalViewerCaption", kEventsViewerCaption);
}

void ControlMediator::OnUserStoppedShowing(varno::Handle user)
{
    mUi->UserShowing(user, false);
    Log("OnUserStoppedShowing");
    if (user == LocalUser()) {
        {
            std::lock_guard<std::mutex> guard(mLock);
            ++mShowingEpoch;
        }
        mMeShowingMarked = false;
        mUi->OnMeShowing(false);
    }
}

void ControlMediator::OnUserStartedRemoteControlled(varno::Handle user)
{
    mUi->UserAllowingControl(user, true);
    if (user == LocalUser()) {
        mMeControlledMarked = true;
        mUi->OnMeGettingControlled(true);
    }
    Log("OnUserStartedRemoteControlled");
}

void ControlMediator::OnUserStoppedRemoteControlled(varno::Handle user)
{
    mUi->UserAllowingControl(user, false);
    if (user == LocalUser()) {
        mMeControlledMarked = false;
        mUi->OnMeGettingControlled(false);
    }
    Log("OnUserStoppedRemoteControlled");
}

// ---- requests to the user interface

void ControlMediator::DoDisplayShowScreenQuestion()
{
    Log("DoDisplayShowScreenQuestion");
    mUi->AskShowScreen();
}

void ControlMediator::DoAskSessionPassword(bool remoteSession)
{
    Log(std::string("DoAskSessionPassword (ForRemoteSession:") + (remoteSession ? "1" : "0") + ")");
    // Within one attempt, each question after the first follows a wrong
    // password.
    const int asked = ++mPasswordQuestions;
    mPasswordAsked = true;
    if (asked == 1) {
        mUi->AskPassword();
    } else {
        mUi->AskPasswordAgain(std::max(kPasswordTries - (asked - 1), 0));
    }
}

void ControlMediator::DoAskProxyLoginData(varno::ProxyLoginSettings settings)
{
    Log("DoAskProxyLoginData");
    {
        std::lock_guard<std::mutex> guard(mLock);
        mProxyLoginSettings.SetProxyName(settings.mProxyName);
        mProxyLoginSettings.SetProxyLogin(settings.mProxyLogin);
        mProxyLoginSettings.SetProxyPassword(settings.mProxyPassword);
        mProxyLoginSettings.SetProxyDomain(settings.mProxyDomain);
        mProxyLoginSettings.SetNeedDomain(settings.mNeedDomain);
    }
    mUi->AskProxyLoginData(settings);
}

void ControlMediator::DoDisplayUserAnnouncement(varno::Handle user)
{
    Log("DoDisplayUserAnnouncement");
    {
        std::lock_guard<std::mutex> guard(mLock);
        mAnnouncedUser = user;
    }
    const UserStateAccessorInterface* users = Users();
    const UserStateAccessorInterface::UserInfoPtr info = users ? users->GetUserInfo(user) : nullptr;
    if (info) {
        Log("Username: " + info->mUserName);
    } else {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "Where is my new User?";
    }
    if (SettingFlag("AutoSelfShow", false)) {
        ControlShowMy();
    }
}

void ControlMediator::DoSessionStartGuiAction()
{
    Log("DoSessionStartGuiAction, responding.");
    mStateMachines.SessionStartupStateMachine(SessionStartupEvent_StartActionDone);
}

void ControlMediator::DoSessionEndGuiAction()
{
    Log("DoSessionEndGuiAction, responding");
    mStateMachines.SessionStartupStateMachine(SessionStartupEvent_EndActionDone);
}

void ControlMediator::DoDisplayStartSplash()
{
    Log("DoDisplayStartSplash, kicking it away.");
    mStateMachines.ApplicationStartupStateMachine(ApplicationStartupEvent_SplashClosed);
}

void ControlMediator::DoDisplayEndSplash()
{
    Log("DoDisplayEndSplash, kicking it away.");
    mStateMachines.ApplicationStartupStateMachine(ApplicationStartupEvent_SplashClosed);
}

// ---- the status line

void ControlMediator::FeedLeaveDone()
{
    mStateMachines.SessionStartupStateMachine(SessionStartupEvent_EndActionDone);
}

void ControlMediator::DoUpdateGui()
{
    SessionStateAccessorInterface& session = *mAccessInterface.mSessionStateAccessor;
    const int state = session.GetConnectionState();
    const size_t row = static_cast<size_t>(state - kEventsFirstState);
    const bool known = state >= kEventsFirstState && row < kEventsStateRows.size();
    const std::string text = known ? kEventsStateRows[row].text : "";
    const EventsStateAction action = known ? kEventsStateRows[row].action : EventsStateAction::None;
    switch (action) {
    case EventsStateAction::DisconnectBefore: mUi->SetState(AbstractUi::UiState_Disconnected); break;
    case EventsStateAction::SessionIdBefore: mUi->SetSessionId(session.GetAccessId()); break;
    case EventsStateAction::Connected:
        mUi->SetState(AbstractUi::UiState_Connected);
        mUi->SetSessionId(session.GetAccessId());
        break;
    default: break;
    }
    if (action == EventsStateAction::DisconnectAfter) {
        mUi->SetState(AbstractUi::UiState_Disconnected);
    } else if (action == EventsStateAction::LeaveDone) {
        // A machine's refresh feeds it once the delivery that asked has
        // returned; without a main loop that takes work, nothing would.
        hx::MessageLoop* main = InMachineRefresh() ? hx::ISingleton<hx::MessageLoop>::GetSingletonPtr() : nullptr;
        if (main == nullptr ||
            !main->ScheduleOperation(hx::delegate::MakeCrossThreadCall(this, &ControlMediator::FeedLeaveDone))) {
            FeedLeaveDone();
        }
    }
    const int now = session.GetConnectionState();
    mUi->SetStatus(static_cast<unsigned int>(now), text);
    if (mLastSessionState.exchange(now) != now) {
        Log("New State: " + text);
    }
}

void ControlMediator::UpdateCreatorWait()
{
    using Startup = SessionStartupFsmForStandard<InSessionFsmForMeeting, AllUsersFsmForStandard>;
    // An entered session that is not yet whole waits for its creator's
    // rooms and service points.
    const bool waiting = mStateMachines.GetStartupState() == Startup::State_InitializingEntered;
    if (!waiting) {
        mCreatorWaitSince = 0;
        if (std::exchange(mCreatorWaitShown, false)) {
            mUi->OnWaitingForCreator(false);
        }
        return;
    }
    const uint64_t now = mClock();
    if (mCreatorWaitSince == 0) {
        mCreatorWaitSince = now == 0 ? 1 : now;
    }
    if (!mCreatorWaitShown && now - mCreatorWaitSince >= kCreatorWaitNoticeMs) {
        mCreatorWaitShown = true;
        mUi->OnWaitingForCreator(true);
    }
}

// ---- errors and shared windows

bool ControlMediator::HandleError(hx::ErrorID error, hx::ErrorID hxError, hx::MessageID context, int detail) const
{
    // The machines report from their locked sections, and the alert waits
    // for the user: it is shown once the machines' locks are released.
    MachineLock::AfterMachines(
        [this, error, hxError, context, detail] { ShowHandledError(error, hxError, context, detail); });
    return true;
}

void ControlMediator::ShowHandledError(hx::ErrorID error, hx::ErrorID hxError, hx::MessageID context, int detail) const
{
    hx::FullLog(hx::LogError) << HX_LOG_POS << "Error=" << error << ", hxError==" << hxError
                              << ", messageContext=" << context << ", " << detail << ")";
    // The user's own cancel ends the attempt quietly: no alert tells him of it.
    if (error == hx::sl_UserCancelsConnection) {
        hx::ErrorCause::Clear();
        return;
    }
    // A wait that ran out says which wait it was, where its place did not.
    if (error == hx::vuror_EnterNotAnswered) {
        hx::ErrorCause::Note("the server did not answer the request for the session in time");
    } else if (error == hx::vuror_SessionCreatorMissing) {
        hx::ErrorCause::Note("nobody opened the session: its creator did not come in time");
    } else if (error == hx::vuror_SessionPasswordUnreadable) {
        hx::ErrorCause::Note("the session password cannot be read from the keychain file, so no session was opened");
    }
    mUi->ShowError(error);
}

void ControlMediator::OnWindowCreateStatic(varno::FlatInterfaceFacade*, varno::Handle window, varno::EventId id,
                                           hx::ErrorID error, void* mediator)
{
    static_cast<ControlMediator*>(mediator)->OnWindowCreate(window, id, error);
}

void ControlMediator::OnWindowCreate(varno::Handle window, varno::EventId, hx::ErrorID)
{
    if (SettingFlag("AutoShowWindows", false)) {
        mFacade.ApplicationManagement_ShowWindow(window);
    }
}
