#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "ErrorID.h"
#include "Lockable.h"
#include "MachineLock.h"
#include "recording/SessionRecords.h"
#include "SmartPtr.h"
#include "control/TimedGrantHold.h"
#include "reflection/Handle.h"

namespace varno {
class FlatInterfaceFacade;
}

namespace hx::threading {
class ThreadPoolBase;
}

class DesktopSharingAccessorInterface;
class SessionStateAccessorInterface;
class UserStateAccessorInterface;
class VurorCoreInterface;

// One participant on the meeting stage while a session runs: who shows and
// who sees, asking and being asked to show, granting, withdrawing and
// following remote control, and the pointer and voice transfers. Three
// machines share the object: the main machine, the showing sub-machine
// (remote control of my screen while I show) and the seeing sub-machine (my
// remote control of the screen I see). The session start-up machine owns
// the life cycle and the session elements; the control commands call the
// GUI operations; the session component reports its transfer events to the
// four callbacks.
// Threads: the GUI operations on the control thread, the callbacks on the
// component thread, the automatic grant on a pool thread, the life cycle and
// element operations on the start-up machine's thread. The recursive mLock
// guards every field; each entry point holds it until its machine call has
// returned.
class InSessionFsmForMeeting {
public:
    // Indexes mSessionElements.
    enum SessionElementType : int {
        NoSessionElement = 0,
        EntranceRoom = 1,
        EntranceScreen = 2,  // the start-up machine's own
        SessionRoom = 3,
        DesktopServicePoint = 4,
        RemoteControlServicePoint = 5,
        PointerMouseServicePoint = 6,
        FileTransferServicePoint = 7,
        ClipboardServicePoint = 8,
        VoiceServicePoint = 9,
        XmlServicePoint = 10,
    };
    static constexpr int kSessionElementCount = 11;

    enum InSessionEvents : int {
        Event_Start = 1,
        Event_Stop = 2,
        Event_StateEntered = 4,
        Event_StopShowMyScreen = 101,
        Event_AskToShowOtherScreen = 102,
        Event_OtherAsksToSeeMyScreen = 103,
        Event_ShowMyScreen = 104,
        Event_ShowingUserStopped = 105,
        Event_OtherStartedShowing = 106,
        Event_StageAsksMeToStopShowing = 107,
        Event_MyShowingTransferEstablished = 108,
        Event_MyShowingTransferFailed = 109,
        Event_PendingRequestAccepted = 110,
        Event_PendingRequestRefused = 111,
        Event_ShowQuestionYes = 112,
        Event_ShowQuestionNo = 113,
        Event_GrantRemoteControl = 114,
        Event_GrantRequestAccepted = 115,
        Event_RemoteControlEndedOrRefused = 116,
        Event_CancelRequestAccepted = 117,
        Event_WithdrawRemoteControl = 118,
        Event_RemoteControlOffered = 119,
        Event_ThirdStartedControlling = 120,
        Event_StageAsksMeToStopControlling = 121,
        Event_MyControlEnded = 122,
        Event_ThirdStoppedControlling = 123,
        Event_PauseShowing = 124,
        Event_ResumeShowing = 125,
        Event_UrlPushStarted = 126,
        Event_UrlPushStopped = 127,
    };

    // Main machine.
    static constexpr int State_NobodyShowing = 101;
    static constexpr int State_MeShowing = 102;
    static constexpr int State_MeShowingPaused = 103;
    static constexpr int State_OtherShowing = 104;
    static constexpr int State_F0_AskToShow = 105;
    static constexpr int State_AskToShowWhileOtherShows = 106;
    static constexpr int State_WaitForCancelThenShowOnRequest = 108;
    static constexpr int State_WaitForCancelThenShowWoRequest = 109;
    static constexpr int State_WaitForMyTransfer = 110;
    // Showing sub-machine.
    static constexpr int ShowState_NotControlled = 111;
    static constexpr int ShowState_Controlled = 112;
    static constexpr int ShowState_WaitForControlRequestAnswer = 113;
    static constexpr int ShowState_WaitForCancelThenGrant = 114;
    static constexpr int ShowState_WaitForCancelAnswer = 115;
    // Seeing sub-machine.
    static constexpr int SeeState_Watching = 116;
    static constexpr int SeeState_Controlling = 117;
    static constexpr int SeeState_OtherControlling = 118;

    // How long the automatic grant waits before it grants.
    static constexpr uint32_t kAutoGrantDelayMs = 500;
    // Waits the given milliseconds on the grant job's thread.
    using GrantWait = TimedGrantHold::GrantWait;

    InSessionFsmForMeeting(varno::FlatInterfaceFacade& facade, VurorCoreInterface& core,
                           SessionStateAccessorInterface& sessionState, bool internalViewer);
    // Drops every grant job not yet run; cancels no transfer.
    virtual ~InSessionFsmForMeeting();
    InSessionFsmForMeeting(const InSessionFsmForMeeting&) = delete;
    InSessionFsmForMeeting& operator=(const InSessionFsmForMeeting&) = delete;

    // ---- life cycle (the session start-up machine)

    // The four component-wide registrations of the callbacks; true when all
    // six succeeded.
    bool InitFsm();
    // The service-point monitors, then the start event, then one more query
    // of the desktop service point: a partner who started showing after the
    // start-up's answer and before the monitors were registered is heard of
    // by no event.
    hx::ErrorID Start();
    // The answer to that query named a sender: started as if its event had
    // come, unless it is my own transfer or the one already being shown.
    void DesktopSenderFound(varno::Handle transfer, varno::Handle user);
    // Removes every registration, cancels the open transfers and drops the
    // grant jobs not yet run; true when every call succeeded.
    bool UninitFsm();
    // Forgets every handle and session element and resets the template
    // properties; cancels nothing.
    void ClearAllSessionElements();

    // ---- session elements

    varno::Handle GetSessionElement(SessionElementType element) const;
    // An element this client made: stored, and awaited until confirmed.
    void SetSessionElement(varno::Handle handle, SessionElementType element);
    // An element found: stored, and one placeholder is no longer awaited.
    void SetAndConfirmEmptySessionElement(varno::Handle handle, SessionElementType element);
    void AddEmptySessionElements(int count);
    void ConfirmSessionElement(varno::Handle handle);
    // True once when nothing is awaited any more, until UninitFsm.
    bool AllSessionElementsConfirmed();

    // ---- GUI operations

    hx::ErrorID GuiEventStartShowMyScreen();
    hx::ErrorID GuiEventStopShowMyScreen();
    hx::ErrorID GuiEventStartShowOtherScreen(varno::Handle user);
    hx::ErrorID GuiEventAllowRemoteControl(varno::Handle user);
    hx::ErrorID GuiEventDisallowRemoteControl();
    hx::ErrorID GuiShowScreenQuestionYes(bool allowControl, varno::Handle user);
    hx::ErrorID GuiShowScreenQuestionNo();
    hx::ErrorID GuiEventPauseShowing();
    hx::ErrorID GuiEventResumeShowing();
    hx::ErrorID GuiEventStartUrlPush(const std::string& url);
    hx::ErrorID GuiEventStopUrlPush();
    hx::ErrorID VurorEventStartUrlPush(const std::string& url);
    hx::ErrorID VurorEventStopUrlPush();
    // "UrlPush:" and the address with its zero byte to every user of the
    // session, the own one included.
    void DoPushUrl2All(const std::string& url);

    // ---- component callbacks (the user pointer is the machine)

    static void OnSingleHandleEvent(varno::FlatInterfaceFacade* facade, varno::Handle transfer, varno::EventId id,
                                    hx::ErrorID err, void* self);
    static void OnDoubleHandleEvent(varno::FlatInterfaceFacade* facade, varno::Handle servicePoint,
                                    varno::Handle transfer, varno::EventId id, hx::ErrorID err, void* self);
    static void DesktopTransferMonitor(varno::FlatInterfaceFacade* facade, varno::Handle servicePoint,
                                       varno::Handle transfer, varno::Handle user, varno::EventId id, hx::ErrorID err,
                                       void* self);
    static void RemoteControlTransferMonitor(varno::FlatInterfaceFacade* facade, varno::Handle servicePoint,
                                             varno::Handle transfer, varno::Handle user, varno::EventId id,
                                             hx::ErrorID err, void* self);

    // ---- the machines

    hx::ErrorID InSessionStateMachine(InSessionEvents event);
    hx::ErrorID InSessionShowingStateMachine(InSessionEvents event);
    hx::ErrorID InSessionSeeingStateMachine(InSessionEvents event);

    // Where the automatic grant runs and how it waits: by default the
    // process-wide pool and a real sleep; tests give a pool and a clock of
    // their own. Set before Start.
    void SetGrantScheduling(hx::threading::ThreadPoolBase& pool, GrantWait wait);

    // ---- state, for the control mediator and the tests

    int GetState() const;
    int GetShowingState() const;
    int GetSeeingState() const;

protected:
    // ---- actions of the main machine
    hx::ErrorID StartMyDisplay();
    hx::ErrorID StopMyDisplay();
    // The internal viewer's window on screen or not (a partner shows his
    // screen or nobody does).
    void ShowViewer(bool shown);
    hx::ErrorID A1_StopSendingMyDesktopWoRequest();
    hx::ErrorID A5_StopSendingMyDesktopOnRequest();
    hx::ErrorID A4_StartSendingMyDesktopWoRequest();
    // A stop before my transfer is established: as A1, but the accessor
    // never heard that I show.
    hx::ErrorID CancelMyStartingTransfer();
    hx::ErrorID A3i_StartSendingMyDesktopOnRequest();
    hx::ErrorID A3j_DontStartSendingMyDesktopOnRequest();
    hx::ErrorID A6_RequestStopSendingDesktop();
    hx::ErrorID A7_RequestStartSendingDesktop();
    hx::ErrorID AE_PauseShowing();
    hx::ErrorID AE_ResumeShowing();
    hx::ErrorID GU_AskQuestion();
    hx::ErrorID StartSendingPointerMouse();
    hx::ErrorID StopSendingPointerMouse();
    hx::ErrorID StartReceivingPointerMouse();
    hx::ErrorID StopReceivingPointerMouse();
    hx::ErrorID StartReceivingVoip();
    hx::ErrorID StartSendingVoip();
    hx::ErrorID StopSendingReceivingVoip();

    // ---- actions of the sub-machines
    hx::ErrorID RC_PauseReceivingPointerMouse();
    hx::ErrorID RC_ResumeReceivingPointerMouse();
    hx::ErrorID RC_A1_StartReceivingRc();
    hx::ErrorID RC_A4_RequestRcTransferToRcSp();
    hx::ErrorID RC_A2_RequestCancelRcSendTransfer();
    hx::ErrorID RC_A3_StopReceivingRc();
    hx::ErrorID RC_A1_StartRcSendTransfer();
    hx::ErrorID RC_A2_CancelRcSendTransfer();

    // The handles the machines hold; the tests and the fuzz target read them.
    std::array<varno::Handle, kSessionElementCount> mSessionElements;
    std::multiset<varno::Handle> mUnconfirmedElements;
    varno::FlatInterfaceFacade& mFacade;
    SessionStateAccessorInterface& mSessionState;
    VurorCoreInterface& mCore;
    bool mAutoAllowControl = false;
    varno::Handle mAutoAllowUser;
    varno::Handle mDisplayTransfer;
    varno::Handle mShowingTransfer;
    std::multiset<varno::Handle> mPendingRequests;
    varno::Handle mRequestedShowTransfer;
    varno::Handle mRcRequestTransfer;
    varno::Handle mRcCancelTransfer;
    varno::Handle mRcSendTransfer;
    varno::Handle mRcReceiveTransfer;
    varno::Handle mIncomingRcTransfer;
    varno::Handle mPartnerUser;
    varno::Handle mEventTransfer;
    varno::Handle mPointerReceiveTransfer;
    varno::Handle mPointerSendTransfer;
    varno::Handle mVoiceReceiveTransfer;
    varno::Handle mVoiceSendTransfer;
    int mState = 0;
    int mShowingState = 0;
    int mSeeingState = 0;
    mutable MachineLock mLock;
    std::string mUrlPushUrl;
    bool mAllConfirmedReported = false;
    const bool mInternalViewer;

private:
    using LockGuard = hx::threading::BasicLock<MachineLock>;
    static constexpr char kLogPath[] = "shared_app_elements/src/InSessionFsmForMeeting";

    // Steps of the machines, one per state group.
    void GoTo(int state, hx::ErrorID& result);
    void ShowingGoTo(int state);
    void SeeingGoTo(int state);
    void MainStateStep(InSessionEvents event, hx::ErrorID& result);
    void MainShowingStep(InSessionEvents event, hx::ErrorID& result);
    void MainOtherShowingStep(InSessionEvents event, hx::ErrorID& result);
    void MainAskingStep(InSessionEvents event, hx::ErrorID& result);
    void MainWaitingStep(InSessionEvents event, hx::ErrorID& result);
    void EnterOtherShowing();
    // My showing transfer and the remote control of it, paused or resumed.
    hx::ErrorID EnableMyShowing(bool enable);
    void LogIllegal(InSessionEvents event, const char* state) const;

    // The automatic grant: scheduled at the showing sub-machine's idle
    // state, run on the pool through mGrantHold.
    void ScheduleAutomaticGrant();
    void RunAutomaticGrant(uint64_t epoch, varno::Handle user);

    // The callbacks' bodies, under mLock.
    void SingleHandleEvent(varno::Handle transfer, varno::EventId id, hx::ErrorID err);
    void TransferEstablished(varno::Handle transfer);
    void DoubleHandleEvent(varno::Handle servicePoint, varno::Handle transfer, varno::EventId id, hx::ErrorID err);
    void DesktopTransferEvent(varno::Handle transfer, varno::Handle user, varno::EventId id, hx::ErrorID err);
    void RemoteControlTransferEvent(varno::Handle transfer, varno::Handle user, varno::EventId id, hx::ErrorID err);
    void LogCallbackError(hx::ErrorID err, const char* handler) const;

    DesktopSharingAccessorInterface& Desktop() const;
    UserStateAccessorInterface& Users() const;
    static bool IsSet(varno::Handle handle) { return handle != varno::Handle(); }
    // Removes one occurrence; false when there was none.
    static bool TakeOne(std::multiset<varno::Handle>& set, varno::Handle handle);

    // Guarded by mLock. Raised by UninitFsm, so that a grant job scheduled
    // for an earlier session finds itself outdated.
    uint64_t mGrantEpoch = 0;
    hx::threading::ThreadPoolBase* mGrantPool = nullptr;  // null: the process-wide pool
    // Counted by every grant job; the destructor revokes it, so a job that
    // runs later finds no machine.
    hx::smart_ptr::Ptr<TimedGrantHold> mGrantHold;
};
