#include <cstdint>
#include <string>
#include <vector>

#include "ControlMediator.h"
#include "accessors/DesktopSharingAccessorInterface.h"
#include "ErrorCause.h"
#include "FullLog.h"
#include "facade/GlobalProperties.h"
#include "settings/Settings.h"
#include "accessors/UserStateAccessorInterface.h"
#include "io/Path.h"
#include "statemachines/MachineLock.h"
#include "unix/AbstractUi.h"

namespace {

// What tells the session component that a created session's application id is valid.
constexpr uint32_t kCommandsApplicationIdMarker = 0x082416F3;
constexpr uint32_t kCommandsOwnUserColor = 0xFF0000;
// Where a refused command is reported, as the machines report theirs.
constexpr hx::MessageID kCommandsReportedContext = 0x8065;

}  // namespace

void ControlMediator::ControlQuit()
{
    mQuit = true;
}

std::string ControlMediator::PrepareOwnUser()
{
    const std::string name = SettingText("Username");
    varno::UserInformation copy;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mOwnUser.mUserName = name;
        mOwnUser.mPrimaryUserColor = kCommandsOwnUserColor;
        copy = mOwnUser;
    }
    mStateMachines.mOwnUser = copy;
    return name;
}

void ControlMediator::StartAttempt()
{
    hx::ErrorCause::Clear();
    mPasswordQuestions = 0;
}

void ControlMediator::ControlConnectSession()
{
    using Properties = al::GlobalProperties;
    StartAttempt();
    const std::string name = PrepareOwnUser();
    const std::string sessionId = mUi->GetSessionId();
    mStateMachines.mSessionSettings = varno::SessionSettings{};
    mStateMachines.mSessionSettings.mSessionId = sessionId;
    mStateMachines.InitConnectionSettingsFromProperties(mStateMachines.mConnectionSettings);
    std::string pauseScreen;
    mAccessInterface.mConfigurationData.GetPropertyAsString(Properties::misc_settings::PauseScreenNamePn, pauseScreen,
                                                            true);
    mStateMachines.mPauseScreenName = pauseScreen;
    mFacade.SetPropertyAsString(Properties::template_data_tags::UserNamePn, name);
    PrepareStartupWaits();
    mStateMachines.SessionStartupStateMachine(SessionStartupEvent_EnterSession);
}

void ControlMediator::ControlCreateSession()
{
    using Properties = al::GlobalProperties;
    StartAttempt();
    std::string stored;
    Settings::PasswordRead read = Settings::PasswordRead::NotSet;
    {
        std::lock_guard<std::mutex> guard(mSettingsLock);
        if (mSettings) {
            read = mSettings->ReadSessionPassword(stored);
        }
    }
    if (read == Settings::PasswordRead::Unreadable) {
        // A session the user protected is never opened without its password.
        hx::FullLog(hx::LogError) << HX_LOG_POS << "No session is created: its password cannot be read";
        HandleError(hx::vuror_SessionPasswordUnreadable, hx::sl_GeneralException, kCommandsReportedContext, 0);
        return;
    }
    const std::string name = PrepareOwnUser();
    hx::configuration::PropertyStoreInterface& store = mAccessInterface.mConfigurationData;
    store.SetPropertyAsString(Properties::private_settings::EncryptionKeyPn, stored, true);
    std::string password;
    store.GetPropertyAsString(Properties::private_settings::EncryptionKeyPn, password, true);
    varno::SessionSettings& request = mStateMachines.mSessionSettings;
    request = varno::SessionSettings{};
    request.mCreateParameter = static_cast<uint32_t>(mStateMachines.mCreateParameter);
    request.mSessionPassword = password;
    request.mLocalPassword = password;
    request.mApplicationIdMarker = kCommandsApplicationIdMarker;
    request.mApplicationId = mApplicationId;
    mStateMachines.InitConnectionSettingsFromProperties(mStateMachines.mConnectionSettings);
    mFacade.SetPropertyAsString(Properties::template_data_tags::UserNamePn, name);
    if (!password.empty()) {
        mFacade.SetPropertyAsString(Properties::template_data_tags::SessionPasswordPn, password);
    }
    PrepareStartupWaits();
    mStateMachines.SessionStartupStateMachine(SessionStartupEvent_CreateSession);
}

void ControlMediator::ControlCloseConnection()
{
    mStateMachines.SessionStartupStateMachine(SessionStartupEvent_LeaveSession);
}

void ControlMediator::ControlShowMy()
{
    mStateMachines.GuiEventStartShowMyScreen();
    std::vector<varno::Handle> windows;
    mFacade.ApplicationManagement_GetWindowList(windows);
    for (const varno::Handle window : windows) {
        mFacade.ApplicationManagement_ShowWindow(window);
    }
    Log("Showing " + std::to_string(windows.size()) + " windows ...");
}

void ControlMediator::ControlStopShowMy()
{
    mStateMachines.GuiEventStopShowMyScreen();
    Log("Stopping showing...");
}

void ControlMediator::OnSharedDisplay(platform::SharedDisplayChange change, const std::string& display)
{
    using Change = platform::SharedDisplayChange;
    Log(SharedDisplayWatch::Line(change, display));
    switch (change) {
    case Change::WentAway:
        if (mMeShowingMarked.load()) {
            ControlStopShowMy();
        }
        // The message waits for the user, never inside a machine's locked section.
        MachineLock::AfterMachines([this, display] {
            mUi->ShowMessage("Screen sharing ended",
                             "The display " + display +
                                 " this client shares went away. Showing your screen has ended; "
                                 "you can show it again once the display answers.");
        });
        break;
    case Change::Reattached:
        // as when the session's user was announced
        if (mInSession.load() && GetAnnouncedUser() != varno::Handle() && !mMeShowingMarked.load() &&
            SettingFlag("AutoSelfShow", false)) {
            ControlShowMy();
        }
        break;
    case Change::NotAnswering:
        MachineLock::AfterMachines([this, display] {
            mUi->ShowMessage("Screen sharing paused", "Showing your screen waits: the display does not answer (" +
                                                          display + "). It goes on by itself once the display answers.");
        });
        break;
    case Change::AnswersAgain:
        break;
    }
}

void ControlMediator::ControlShowOther()
{
    const varno::Handle user = GetAnnouncedUser();
    if (IsKnownUser(user)) {
        mStateMachines.GuiEventStartShowOtherScreen(user);
    }
}

void ControlMediator::ControlAllowRemoteControl()
{
    const varno::Handle user = GetAnnouncedUser();
    if (IsKnownUser(user)) {
        mStateMachines.GuiEventAllowRemoteControl(user);
        RecordGrant(user, nullptr);
    }
    mRemoteControlAllowed = true;
}

void ControlMediator::ControlTimedAllowRemoteControl(varno::Handle user, uint64_t showingEpoch)
{
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (showingEpoch != mShowingEpoch) {
            return;
        }
    }
    const UserStateAccessorInterface* users = Users();
    if (!users || !users->IsUserInSession(user)) {
        hx::FullLog(hx::LogInfo) << HX_LOG_POS << "The participant left before the timed grant; nobody gets control";
        return;
    }
    mStateMachines.GuiEventAllowRemoteControl(user);
    RecordGrant(user, &showingEpoch);
}

void ControlMediator::RecordGrant(varno::Handle user, const uint64_t* showingEpoch)
{
    std::lock_guard<std::mutex> guard(mLock);
    if (showingEpoch && *showingEpoch != mShowingEpoch) {
        return;
    }
    mGrantedUser = user;
    mRemoteControlAllowed = true;
}

void ControlMediator::ControlDisallowRemoteControl()
{
    if (IsKnownUser(GetAnnouncedUser())) {
        mStateMachines.GuiEventDisallowRemoteControl();
    }
    {
        std::lock_guard<std::mutex> guard(mLock);
        mGrantedUser = varno::Handle();
    }
    mRemoteControlAllowed = false;
}

void ControlMediator::ControlSendFile(const std::string& path)
{
    const uint32_t flags = hx::io::Path(path, true).GetFileAttributeFlags();
    if (flags & hx::io::PATH_IS_DIRECTORY) {
        mFileTransferControl.MountDirectory(path);
    }
    if (flags & hx::io::PATH_IS_FILE) {
        mFileTransferControl.MountFile(path);
    }
}

void ControlMediator::ControlPasswordEntered(const std::string& password)
{
    mPasswordAsked = false;
    mFacade.SessionManagement_SetEncryptionKey(password, true);
    mStateMachines.SessionStartupStateMachine(SessionStartupEvent_QuestionAnswered);
}

void ControlMediator::ControlPasswordDenied()
{
    mPasswordAsked = false;
    // A refusal ends the attempt: no empty password is tried for the user.
    mFacade.SessionManagement_SetEncryptionKey("", false);
    mStateMachines.SessionStartupStateMachine(SessionStartupEvent_QuestionAnswered);
}

void ControlMediator::ControlChangeZoom(bool zoom)
{
    const DesktopSharingAccessorInterface* desktop = Desktop();
    const varno::Handle seeing = desktop ? desktop->GetSeeingTransfer() : varno::Handle();
    mFacade.Services_SetServicePropertyAsInt(seeing, "InternalViewerZoom", zoom ? 1 : 0);
    StoreSetting("EnableZoom", zoom ? "1" : "0");
}

void ControlMediator::ControlShowScreenResponse(bool yes)
{
    if (yes) {
        // The yes lets the partner see the screen; control is a question of its own.
        mStateMachines.GuiShowScreenQuestionYes(false, varno::Handle());
        ControlShowMy();
    } else {
        mStateMachines.GuiShowScreenQuestionNo();
    }
}

void ControlMediator::ControlProxySettingsEntered(const varno::ProxyLoginSettings& settings)
{
    mFacade.SessionManagement_SetProxyLoginData(settings, true);
    mStateMachines.SessionStartupStateMachine(SessionStartupEvent_QuestionAnswered);
}

void ControlMediator::ControlProxySettingsDenied()
{
    std::unique_lock<std::mutex> guard(mLock);
    const varno::ProxyLoginSettings asked(mProxyLoginSettings);
    guard.unlock();
    mFacade.SessionManagement_SetProxyLoginData(asked, false);
    mStateMachines.SessionStartupStateMachine(SessionStartupEvent_QuestionAnswered);
}
