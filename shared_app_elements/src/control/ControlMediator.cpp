#include "ControlMediator.h"
#include "engine/EventIds.h"

#include <array>
#include <charconv>

#include "accessors/DesktopSharingAccessorInterface.h"
#include "FullLog.h"
#include "engine/GlobalProperties.h"
#include "accessors/SessionStateAccessorInterface.h"
#include "settings/Settings.h"
#include "accessors/UserStateAccessorInterface.h"
#include "threading/ThreadPool.h"
#include "threading/Wait.h"
#include "time/Time.h"
#include "unix/AbstractUi.h"
#include "unix/Process.h"

namespace {

// The order in which Init connects the interface's signals.
constexpr std::array<ControlMediator::CommandSignal, ControlMediator::kCommandCount> kMediatorConnectionOrder = {
    ControlMediator::Command_ConnectSession,     ControlMediator::Command_CreateSession,
    ControlMediator::Command_Quit,               ControlMediator::Command_CloseConnection,
    ControlMediator::Command_ShowMy,             ControlMediator::Command_StopShowMy,
    ControlMediator::Command_ShowOther,          ControlMediator::Command_AllowRemoteControl,
    ControlMediator::Command_DisallowRemoteControl, ControlMediator::Command_SendFile,
    ControlMediator::Command_PasswordEntered,    ControlMediator::Command_PasswordDenied,
    ControlMediator::Command_ChangeZoom,         ControlMediator::Command_ShowScreenResponse,
    ControlMediator::Command_ProxySettingsEntered, ControlMediator::Command_ProxySettingsDenied,
};

// A longer wait than a day is taken for a typing error.
constexpr uint32_t kMediatorMaxWaitSeconds = 86400;

}  // namespace

ControlMediator::ControlMediator(varno::FlatInterfaceFacade& facade, varno::ApplicationId applicationId,
                                 quorvel::ApplicationRole role, Settings* settings, AbstractUi* ui)
    : VurorCoreInterface(facade, applicationId, role),
      mSettings(settings),
      mUi(ui),
      mStateMachines(facade, mAccessInterface, *this, facade, *this, *mAccessInterface.mSessionStateAccessor,
                     "EntranceScreen", 4, 86400, true, true, true),
      mClipboardControl(facade),
      mFileTransferControl(facade),
      mSleep([](uint32_t ms) { hx::threading::SleepEx(ms); }),
      mClock(&hx::time::time_ms),
      mLauncher([](const std::string& file, const std::vector<std::string>& arguments) {
          return hx::threading::ExecuteProcess(file, false, arguments);
      }),
      mGrantHold(new TimedGrantHold(
          [this](uint64_t showingEpoch, varno::Handle user) { ControlTimedAllowRemoteControl(user, showingEpoch); }))
{
    // The machine's waits run on the loop's clock.
    mStateMachines.SetStartupClock([this] { return mClock(); });
    using Properties = al::GlobalProperties;
    mAccessInterface.mConfigurationData.SetPropertyAsString(Properties::misc_settings::PauseScreenNamePn,
                                                            "StandardPauseScreen", true);
    mAccessInterface.mConfigurationData.SetPropertyAsInt(Properties::connection_settings::UseAutoDetectionPn, 1,
                                                         true);
}

ControlMediator::~ControlMediator()
{
    mGrantHold->Revoke();
    mStateMachines.UninitFsm();
    mFacade.RegisterEventHandler(varno::events::kWindowAdded, static_cast<varno::SingleHandleCallback>(nullptr),
                                 nullptr, false);
    mClipboardControl.DetachFromServicePoint();
    mFileTransferControl.DetachFromServicePoint();
}

bool ControlMediator::Init()
{
    Log("Initializing ControlMediator");
    mStateMachines.mCreateEntranceRoom = true;
    if (!mStateMachines.InitFsm()) {
        return false;
    }
    for (const CommandSignal member : kMediatorConnectionOrder) {
        ConnectCommand(member);
    }
    mFacade.RegisterEventHandler(varno::events::kWindowAdded,
                                 static_cast<varno::SingleHandleCallback>(&OnWindowCreateStatic), this, false);
    Log("Successfull");
    return true;
}

void ControlMediator::ConnectCommand(CommandSignal member)
{
    AbstractUi& ui = *mUi;
    using M = ControlMediator;
    switch (member) {
    case Command_Quit: ui.SigQuit.connect(this, &M::ControlQuit); break;
    case Command_ConnectSession: ui.SigConnectSession.connect(this, &M::ControlConnectSession); break;
    case Command_CreateSession: ui.SigCreateSession.connect(this, &M::ControlCreateSession); break;
    case Command_CloseConnection: ui.SigCloseConnection.connect(this, &M::ControlCloseConnection); break;
    case Command_ShowMy: ui.SigShowMy.connect(this, &M::ControlShowMy); break;
    case Command_StopShowMy: ui.SigStopShowMy.connect(this, &M::ControlStopShowMy); break;
    case Command_ShowOther: ui.SigShowOther.connect(this, &M::ControlShowOther); break;
    case Command_AllowRemoteControl: ui.SigAllowRemoteControl.connect(this, &M::ControlAllowRemoteControl); break;
    case Command_DisallowRemoteControl:
        ui.SigDisallowRemoteControl.connect(this, &M::ControlDisallowRemoteControl);
        break;
    case Command_SendFile: ui.SigSendFile.connect(this, &M::ControlSendFile); break;
    case Command_PasswordEntered: ui.SigPasswordEntered.connect(this, &M::ControlPasswordEntered); break;
    case Command_PasswordDenied: ui.SigPasswordDenied.connect(this, &M::ControlPasswordDenied); break;
    case Command_ChangeZoom: ui.SigChangeZoom.connect(this, &M::ControlChangeZoom); break;
    case Command_ShowScreenResponse: ui.SigShowScreenResponse.connect(this, &M::ControlShowScreenResponse); break;
    case Command_ProxySettingsDenied: ui.SigProxySettingsDenied.connect(this, &M::ControlProxySettingsDenied); break;
    case Command_ProxySettingsEntered:
        ui.SigProxySettingsEntered.connect(this, &M::ControlProxySettingsEntered);
        break;
    }
}

bool ControlMediator::Uninit()
{
    mStateMachines.UninitFsm();
    return true;
}

void ControlMediator::Run()
{
    Run(false);
}

void ControlMediator::Run(bool autoCreate)
{
    Log("Running ControlMediator");
    mStateMachines.ApplicationStartupStateMachine(ApplicationStartupEvent_Start);
    if (autoCreate) {
        ControlCreateSession();
    }
    while (!mQuit.load()) {
        mSleep(kLoopStepMs);
        mStateMachines.CheckStartupWaits();
        DoUpdateGui();
        UpdateCreatorWait();
    }
    if (mInSession.load()) {
        LeaveAtQuit();
    }
}

void ControlMediator::LeaveAtQuit()
{
    mStateMachines.SessionStartupStateMachine(SessionStartupEvent_LeaveSession);
    const uint64_t limit = SettingWaitMs(kLeaveWaitSetting, uint64_t{kDefaultLeaveWaitSeconds} * 1000, 0);
    const uint64_t start = mClock();
    while (mInSession.load()) {
        if (mClock() - start >= limit) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "The session was not left within " << limit / 1000
                                      << " s of the quit; exiting it";
            mFacade.SessionManagement_ExitSession();
            return;
        }
        mSleep(kLoopStepMs);
    }
}

VurorAccessInterface* ControlMediator::GetVurorAccessInterface()
{
    return &mAccessInterface;
}

// ---- closing and start-up hooks

bool ControlMediator::CanClose()
{
    Log("CanClose");
    return false;
}

bool ControlMediator::IsClosing()
{
    Log("IsClosing");
    return false;
}

bool ControlMediator::IsFirstStart()
{
    Log("IsFirstStart");
    return true;
}

bool ControlMediator::HasZeroFootprint()
{
    Log("HasZeroFootprint");
    return true;
}

bool ControlMediator::IsUpToDate()
{
    Log("IsUpToDate");
    return true;
}

void ControlMediator::ClearSecuritySettings()
{
    Log("ClearSecuritySettings");
}

void ControlMediator::StartClosingApp(bool automatedClosing)
{
    Log(std::string("StartClosingApp automatedClosing:") + (automatedClosing ? "1" : "0"));
}

void ControlMediator::StartClosingApp()
{
    Log("StartClosingApp whatever this is");
}

void ControlMediator::RearrangeControls()
{
    Log("Rearrange Controls");
}

void ControlMediator::ScheduleTimedGrant(varno::Handle user, uint64_t showingEpoch)
{
    hx::threading::ThreadPoolBase* pool = nullptr;
    {
        std::lock_guard<std::mutex> guard(mLock);
        pool = mGrantPool;
    }
    if (!pool) {
        pool = hx::threading::ThreadPool::GetDynamicSingletonPtr();
    }
    pool->Execute(&TimedGrantHold::Job, mGrantHold, kTimedGrantDelayMs, showingEpoch, user);
}

// ---- read access

varno::Handle ControlMediator::GetSessionElement(InSessionFsmForMeeting::SessionElementType element) const
{
    return mStateMachines.GetSessionElement(element);
}

varno::Handle ControlMediator::GetClipboardConnection() const
{
    return mClipboardControl.Connection();
}

varno::Handle ControlMediator::GetFileTransferConnection() const
{
    return mFileTransferControl.Connection();
}

varno::Handle ControlMediator::GetAnnouncedUser() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mAnnouncedUser;
}

varno::Handle ControlMediator::GetGrantedUser() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mGrantedUser;
}

// ---- what tests replace

void ControlMediator::SetLoopTiming(Sleeper sleep, Clock clock)
{
    mSleep = std::move(sleep);
    mClock = std::move(clock);
}

void ControlMediator::SetGrantScheduling(hx::threading::ThreadPoolBase& pool, GrantWait wait)
{
    {
        std::lock_guard<std::mutex> guard(mLock);
        mGrantPool = &pool;
    }
    mGrantHold->SetWait(std::move(wait));
}

void ControlMediator::SetProcessLauncher(Launcher launcher)
{
    std::lock_guard<std::mutex> guard(mLock);
    mLauncher = std::move(launcher);
}

// ---- helpers

std::string ControlMediator::SettingText(const std::string& key) const
{
    std::lock_guard<std::mutex> guard(mSettingsLock);
    return mSettings ? mSettings->Get<std::string>(key) : std::string();
}

bool ControlMediator::SettingFlag(const std::string& key, bool fallback) const
{
    std::lock_guard<std::mutex> guard(mSettingsLock);
    return mSettings ? mSettings->Get<bool>(key, fallback) : fallback;
}

bool ControlMediator::SettingIs(const std::string& key, const std::string& text) const
{
    std::lock_guard<std::mutex> guard(mSettingsLock);
    return mSettings && mSettings->IsSet(key) && mSettings->Get<std::string>(key) == text;
}

void ControlMediator::StoreSetting(const std::string& key, const std::string& text)
{
    std::lock_guard<std::mutex> guard(mSettingsLock);
    if (mSettings) {
        mSettings->Set(key, text);
    }
}

uint64_t ControlMediator::SettingWaitMs(const char* key, uint64_t fallbackMs, uint32_t least) const
{
    std::string text;
    {
        std::lock_guard<std::mutex> guard(mSettingsLock);
        if (mSettings && mSettings->IsSet(key)) {
            text = mSettings->Get<std::string>(key);
        }
    }
    if (text.empty()) {
        return fallbackMs;
    }
    uint32_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || seconds < least ||
        seconds > kMediatorMaxWaitSeconds) {
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "The setting " << key << " is no number of seconds from " << least
                                    << " to "
                                    << kMediatorMaxWaitSeconds << "; waiting " << fallbackMs / 1000 << " s";
        return fallbackMs;
    }
    return uint64_t{seconds} * 1000;
}

void ControlMediator::PrepareStartupWaits()
{
    using Machine = StandardStateMachineChain;
    mStateMachines.SetStartupWaits(SettingWaitMs(kEnterWaitSetting, Machine::kDefaultEnterWaitMs, 1),
                                   SettingWaitMs(kElementsWaitSetting, Machine::kDefaultElementsWaitMs, 1));
    mFacade.SetPropertyAsInt(al::GlobalProperties::internal_vuror_settings::ConnectionSilencePn,
                             static_cast<int>(SettingWaitMs(kSilenceSetting, 0, 1)));
}

void ControlMediator::Log(const std::string& line) const
{
    mUi->AddLog(line);
}

UserStateAccessorInterface* ControlMediator::Users() const
{
    return mAccessInterface.mSessionStateAccessor->GetUserStateAccessor();
}

DesktopSharingAccessorInterface* ControlMediator::Desktop() const
{
    return mAccessInterface.mSessionStateAccessor->GetDesktopSharingAccessor();
}

varno::Handle ControlMediator::LocalUser() const
{
    const UserStateAccessorInterface* users = Users();
    return users ? users->GetLocalUserHandle() : varno::Handle();
}

bool ControlMediator::IsKnownUser(varno::Handle user) const
{
    const UserStateAccessorInterface* users = Users();
    return users && users->GetUserInfo(user);
}
