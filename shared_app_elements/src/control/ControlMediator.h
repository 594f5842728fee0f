#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "facade/ProxyLoginSettings.h"
#include "SmartPtr.h"
#include "statemachines/TemplatedCoreInterface.h"
#include "TimedGrantHold.h"
#include "TransferControls.h"
#include "facade/UserInformation.h"
#include "accessors/VurorAccessInterface.h"
#include "frame/VurorCoreInterface.h"
#include "presentation/AuthenticationLayerBase.h"
#include "reflection/Handle.h"
#include "unix/SharedDisplayWatch.h"

class AbstractUi;
class DesktopSharingAccessorInterface;
class Settings;
class UserStateAccessorInterface;

namespace hx::threading {
class ThreadPoolBase;
}

// Joins the user interface, the session component and the state machines:
// the user's commands become machine events and facade calls, the
// machines' hooks become user-interface updates, and the client loop runs
// the start-up, refreshes the status and leaves the session at quit.
// Threads: the commands on the thread that emits the interface's signal
// (the main thread), Run and its refreshes on the client-loop thread, the
// hooks on the thread that drives the calling machine, the timed grant on a
// pool thread. mQuit, mInSession, mLastSessionState, mRemoteControlAllowed
// and the two marks are atomic; mLock guards mOwnUser, mAnnouncedUser,
// mGrantedUser, mShowingEpoch and mProxyLoginSettings, mSettingsLock every
// use of mSettings. Both are leaf locks: neither the machines, the facade
// nor the interface is called while one is held.
class ControlMediator : public VurorCoreInterface {
public:
    // The interface's command signals, in member order.
    enum CommandSignal : int {
        Command_Quit = 0,
        Command_ConnectSession = 1,
        Command_CreateSession = 2,
        Command_CloseConnection = 3,
        Command_ShowMy = 4,
        Command_StopShowMy = 5,
        Command_ShowOther = 6,
        Command_AllowRemoteControl = 7,
        Command_DisallowRemoteControl = 8,
        Command_SendFile = 9,
        Command_PasswordEntered = 10,
        Command_PasswordDenied = 11,
        Command_ChangeZoom = 12,
        Command_ShowScreenResponse = 13,
        Command_ProxySettingsDenied = 14,
        Command_ProxySettingsEntered = 15,
    };
    static constexpr int kCommandCount = 16;

    // The client loop's step and the wait before a timed grant.
    static constexpr uint32_t kLoopStepMs = 100;
    static constexpr uint32_t kTimedGrantDelayMs = 3000;
    // The passwords one connection may try; a question after the first says
    // the last one was wrong.
    static constexpr int kPasswordTries = sl::AuthenticationLayerBase::kMaxPasswordFailures + 1;
    // How long a joiner waits for the session's creator before the user
    // interface is told so: every join waits a moment for its session.
    static constexpr uint64_t kCreatorWaitNoticeMs = 2000;
    // How long the leave at quit waits for the session to go, unless the
    // setting kLeaveWaitSetting gives other whole seconds.
    static constexpr uint32_t kDefaultLeaveWaitSeconds = 30;
    static constexpr const char* kLeaveWaitSetting = "LeaveSessionWaitSeconds";
    // How long an attempt waits for the create or enter answer, and then for
    // the session's elements, in whole seconds (the machine's defaults when
    // not stored).
    static constexpr const char* kEnterWaitSetting = "EnterAnswerWaitSeconds";
    static constexpr const char* kElementsWaitSetting = "SessionElementsWaitSeconds";
    // After how many whole seconds in which nothing came from the server a
    // connection is lost (the stack's maximum time-out when not stored).
    static constexpr const char* kSilenceSetting = "ConnectionSilenceSeconds";

    // Waits the given milliseconds; the loop's clock in milliseconds; starts
    // a program (absolute path, its argument vector) without waiting.
    using Sleeper = std::function<void(uint32_t ms)>;
    using Clock = std::function<uint64_t()>;
    using GrantWait = TimedGrantHold::GrantWait;
    using Launcher = std::function<bool(const std::string& file, const std::vector<std::string>& arguments)>;

    ControlMediator(varno::FlatInterfaceFacade& facade, varno::ApplicationId applicationId,
                    quorvel::ApplicationRole role, Settings* settings, AbstractUi* ui);
    // Removes what the mediator and its machines registered with the
    // component and detaches the transfer controls, so that no event finds
    // the mediator gone; drops the grants not yet made.
    ~ControlMediator() override;
    ControlMediator(const ControlMediator&) = delete;
    ControlMediator& operator=(const ControlMediator&) = delete;

    // ---- construction, initialisation, client loop

    bool Init() override;
    bool Uninit() override;
    void Run() override;
    virtual void Run(bool autoCreate);
    VurorAccessInterface* GetVurorAccessInterface() override;

    // ---- closing and start-up hooks: each writes its name to the log

    bool CanClose() override;
    bool IsClosing() override;
    bool IsFirstStart() override;
    bool HasZeroFootprint() override;
    bool IsUpToDate() override;
    void ClearSecuritySettings() override;
    void StartClosingApp(bool automatedClosing) override;
    virtual void StartClosingApp();
    void RearrangeControls() override;

    // ---- the user's commands (the slots of the interface's signals)

    void ControlQuit();
    void ControlConnectSession();
    void ControlCreateSession();
    void ControlCloseConnection();
    void ControlShowMy();
    void ControlStopShowMy();
    void ControlShowOther();
    void ControlAllowRemoteControl();
    // The timed grant, run on a pool thread kTimedGrantDelayMs after the
    // own showing started: control goes to user only while he is still in
    // the session and the showing that decided it (showingEpoch) goes on.
    void ControlTimedAllowRemoteControl(varno::Handle user, uint64_t showingEpoch);
    void ControlDisallowRemoteControl();
    void ControlSendFile(const std::string& path);
    void ControlPasswordEntered(const std::string& password);
    void ControlPasswordDenied();
    void ControlChangeZoom(bool zoom);
    void ControlShowScreenResponse(bool yes);
    void ControlProxySettingsEntered(const varno::ProxyLoginSettings& settings);
    void ControlProxySettingsDenied();

    // ---- component events and user-interface updates

    void OnOwnUserInformation(varno::UserInformation& user) override;
    void OnApplicationStartupFinished() override;
    void OnEnteringSession() override;
    void OnMeStoppedSeeing() override;
    void OnUserStartedRemoteControlling(varno::Handle user) override;
    void OnUserStoppedRemoteControlling(varno::Handle user) override;
    void OnUserMountedFile(varno::BlockInformation block) override;
    void OnUserDownloadedFile(varno::BlockInformation block) override;
    void OnNewFileAvailable(varno::BlockInformation block) override;
    void OnNewClipboardAvailable(varno::BlockInformation block) override;
    void DoFirstStartDialog() override;
    void DoDisplayUpdateQuestion() override;

    void OnUserEntered(varno::UserInformation& user) override;
    void OnUserLeft(const varno::UserInformation& user) override;
    void OnEnteredSession() override;
    void OnLeavingSession() override;
    void OnLeftSession() override;
    void OnMeStartedSeeing() override;
    void OnUserStartedShowing(varno::Handle user) override;
    void OnUserStoppedShowing(varno::Handle user) override;
    void OnUserStartedRemoteControlled(varno::Handle user) override;
    void OnUserStoppedRemoteControlled(varno::Handle user) override;
    void DoUpdateGui() override;
    void DoSessionStartGuiAction() override;
    void DoSessionEndGuiAction() override;
    void DoAskSessionPassword(bool remoteSession) override;
    void DoAskProxyLoginData(varno::ProxyLoginSettings settings) override;
    void DoDisplayShowScreenQuestion() override;
    void DoDisplayUserAnnouncement(varno::Handle user) override;
    void DoDisplayStartSplash() override;
    void DoDisplayEndSplash() override;
    bool HandleError(hx::ErrorID error, hx::ErrorID hxError, hx::MessageID context, int detail) const override;

    static void OnWindowCreateStatic(varno::FlatInterfaceFacade* facade, varno::Handle window, varno::EventId id,
                                     hx::ErrorID error, void* mediator);
    void OnWindowCreate(varno::Handle window, varno::EventId id, hx::ErrorID error);

    // ---- read access for front ends and tests

    // The handle the session machines hold for a room or service point.
    varno::Handle GetSessionElement(InSessionFsmForMeeting::SessionElementType element) const;
    // The block connections of the clipboard and file-transfer controls.
    varno::Handle GetClipboardConnection() const;
    varno::Handle GetFileTransferConnection() const;
    StandardStateMachineChain& GetStateMachines() { return mStateMachines; }
    bool IsQuitRequested() const { return mQuit.load(); }
    bool IsInSession() const { return mInSession.load(); }
    bool IsRemoteControlAllowed() const { return mRemoteControlAllowed.load(); }
    int GetLastSessionState() const { return mLastSessionState.load(); }
    varno::Handle GetAnnouncedUser() const;
    // The participant remote control was last granted to, none after a withdrawal.
    varno::Handle GetGrantedUser() const;
    int GetClipboardMountMode() const { return mClipboardControl.mMountMode.load(); }

    // ---- what tests replace; set before Init

    void SetLoopTiming(Sleeper sleep, Clock clock);
    // The pool and the wait of the timed grant (by default the process-wide
    // pool and a real sleep).
    void SetGrantScheduling(hx::threading::ThreadPoolBase& pool, GrantWait wait);
    void SetProcessLauncher(Launcher launcher);

protected:
    // Connects one command signal of the interface to its slot; Init calls
    // it for every member in the order the machines expect.
    virtual void ConnectCommand(CommandSignal member);

private:
    // Text and flag settings, read and written under mSettingsLock.
    std::string SettingText(const std::string& key) const;
    bool SettingFlag(const std::string& key, bool fallback) const;
    // Whether key is stored with exactly text.
    bool SettingIs(const std::string& key, const std::string& text) const;
    void StoreSetting(const std::string& key, const std::string& text);
    // A setting of whole seconds from least to a day, in milliseconds;
    // fallbackMs when it is not stored or no such number (logged).
    uint64_t SettingWaitMs(const char* key, uint64_t fallbackMs, uint32_t least) const;
    // The attempt's waits from the settings, for the machine, and the
    // silence bound of its connection, for the component.
    void PrepareStartupWaits();

    void Log(const std::string& line) const;
    UserStateAccessorInterface* Users() const;
    DesktopSharingAccessorInterface* Desktop() const;
    varno::Handle LocalUser() const;
    bool IsKnownUser(varno::Handle user) const;
    // The user name into mOwnUser and the machine's copy of it.
    std::string PrepareOwnUser();
    // The participant the own showing's grant goes to, or none (logged).
    varno::Handle DecideGrantTarget();
    void ScheduleTimedGrant(varno::Handle user, uint64_t showingEpoch);
    // Remembers a grant to user unless the showing that decided it
    // (showingEpoch, none for the user's own command) has ended since.
    void RecordGrant(varno::Handle user, const uint64_t* showingEpoch);
    // What the user allowed in a session ends with it: control, the
    // participant it went to, a timed grant still waiting, clipboard
    // sharing and the announced participant, whose handle a participant of
    // the next session may get; the interface's own showing and controlled
    // marks go off.
    void EndSessionConsents();
    void RunStartupCommand(const std::string& accessId);
    // The second phase of the client loop: the session left at quit.
    void LeaveAtQuit();
    // A new attempt to create or enter a session: the causes and password
    // questions of the last one are forgotten.
    void StartAttempt();
    // Tells the interface when a joiner's wait for the session's creator
    // begins and ends: a step of the client loop, on its thread.
    void UpdateCreatorWait();
    // The end action of a left session, fed to the start-up machine.
    void FeedLeaveDone();
    // The shared display changed, each change with one line: it went away
    // (the own showing ends, with a message), it answers again (showing may
    // start again, and does with "AutoSelfShow" in a session, as at the
    // session's start), it does not answer (the showing waits, with a
    // message) or it answers once more. Main thread.
    void OnSharedDisplay(platform::SharedDisplayChange change, const std::string& display);
    // The body of HandleError: the log line, the cause and the alert.
    void ShowHandledError(hx::ErrorID error, hx::ErrorID hxError, hx::MessageID context, int detail) const;

    Settings* mSettings;
    AbstractUi* mUi;
    std::atomic<bool> mQuit{false};
    varno::UserInformation mOwnUser;
    VurorAccessInterface mAccessInterface;
    StandardStateMachineChain mStateMachines;
    ClipboardControl mClipboardControl;
    FileTransferControl mFileTransferControl;
    varno::Handle mAnnouncedUser;
    std::atomic<int> mLastSessionState{200};
    std::atomic<bool> mRemoteControlAllowed{false};
    std::atomic<bool> mInSession{false};
    // Password questions of the current attempt.
    std::atomic<int> mPasswordQuestions{0};
    // A password question waits for the user's answer.
    std::atomic<bool> mPasswordAsked{false};
    // Client-loop thread only: since when the joiner waits (0 for not), and
    // whether the interface was told.
    uint64_t mCreatorWaitSince = 0;
    bool mCreatorWaitShown = false;
    varno::ProxyLoginSettings mProxyLoginSettings;

    // The participant control was granted to by the user, for the renewal
    // when the own showing starts again.
    varno::Handle mGrantedUser;
    // Counts the starts and stops of the own showing and the ends of
    // sessions: a timed grant runs only within the showing that decided it.
    uint64_t mShowingEpoch = 0;
    // The interface was told that I show, that I am controlled.
    std::atomic<bool> mMeShowingMarked{false};
    std::atomic<bool> mMeControlledMarked{false};
    mutable std::mutex mLock;
    mutable std::mutex mSettingsLock;
    Sleeper mSleep;
    Clock mClock;
    Launcher mLauncher;
    hx::threading::ThreadPoolBase* mGrantPool = nullptr;  // null: the process-wide pool
    hx::smart_ptr::Ptr<TimedGrantHold> mGrantHold;
    // Last: it goes first, and its handler with it.
    SharedDisplayWatch mDisplayWatch{[this](platform::SharedDisplayChange change, const std::string& display) {
        OnSharedDisplay(change, display);
    }};
};
