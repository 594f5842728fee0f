#include "InSessionFsmForMeeting.h"

#include <vector>

#include "accessors/DesktopSharingAccessorInterface.h"
#include "facade/EventIds.h"
#include "facade/FlatInterfaceFacade.h"
#include "FullLog.h"
#include "facade/GlobalProperties.h"
#include "ReaderWriterLockable.h"
#include "accessors/SessionStateAccessorInterface.h"
#include "accessors/UserStateAccessorInterface.h"
#include "providers/VirtualMouseManager.h"
#include "frame/VurorCoreInterface.h"

namespace events = varno::events;

namespace {

// The events of this side's transfers, their requests, and those watched per
// service point.
constexpr varno::EventId kTransferEvents[] = {events::kTransferEstablished, events::kRequestAccepted,
                                              events::kRequestRefused, events::kTransferStopAsked};
constexpr varno::EventId kTransferRequests[] = {events::kSendingRequested, events::kReceivingRequested};
constexpr varno::EventId kDesktopPointEvents[] = {events::kTransferEnded, events::kTransferBegan};
constexpr varno::EventId kRemoteControlPointEvents[] = {events::kTransferEnded, events::kTransferBegan,
                                                        events::kTransferEnded2, events::kTransferBegan2};

}  // namespace

DesktopSharingAccessorInterface& InSessionFsmForMeeting::Desktop() const
{
    return *mSessionState.GetDesktopSharingAccessor();
}

UserStateAccessorInterface& InSessionFsmForMeeting::Users() const
{
    return *mSessionState.GetUserStateAccessor();
}

bool InSessionFsmForMeeting::TakeOne(std::multiset<varno::Handle>& set, varno::Handle handle)
{
    const auto found = set.find(handle);
    if (found == set.end()) {
        return false;
    }
    set.erase(found);
    return true;
}

int InSessionFsmForMeeting::GetState() const
{
    LockGuard guard(mLock);
    return mState;
}

int InSessionFsmForMeeting::GetShowingState() const
{
    LockGuard guard(mLock);
    return mShowingState;
}

int InSessionFsmForMeeting::GetSeeingState() const
{
    LockGuard guard(mLock);
    return mSeeingState;
}

// ---- life cycle

// The registrations are made without mLock: the component delivers
// single-handle events under the lock that registering takes, and the
// callbacks take mLock.
bool InSessionFsmForMeeting::InitFsm()
{
    bool ok = true;
    for (const varno::EventId id : kTransferEvents) {
        ok = mFacade.RegisterEventHandler(id, &OnSingleHandleEvent, this, false) == hx::NoError && ok;
    }
    for (const varno::EventId id : kTransferRequests) {
        ok = mFacade.RegisterEventHandler(id, &OnDoubleHandleEvent, this, false) == hx::NoError && ok;
    }
    return ok;
}

hx::ErrorID InSessionFsmForMeeting::Start()
{
    struct Monitor {
        SessionElementType element;
        varno::EventId id;
        varno::TripleHandleCallback fn;
    };
    const Monitor monitors[] = {
        {DesktopServicePoint, events::kTransferEnded, &DesktopTransferMonitor},
        {DesktopServicePoint, events::kTransferBegan, &DesktopTransferMonitor},
        {RemoteControlServicePoint, events::kTransferEnded, &RemoteControlTransferMonitor},
        {RemoteControlServicePoint, events::kTransferBegan, &RemoteControlTransferMonitor},
        {RemoteControlServicePoint, events::kTransferEnded2, &RemoteControlTransferMonitor},
        {RemoteControlServicePoint, events::kTransferBegan2, &RemoteControlTransferMonitor},
    };
    for (const Monitor& monitor : monitors) {
        const hx::ErrorID error = mFacade.ServicePointManagement_RegisterServicePointEventHandler(
            GetSessionElement(monitor.element), monitor.id, monitor.fn, this);
        if (error != hx::NoError) {
            return error;
        }
    }
    const hx::ErrorID result = InSessionStateMachine(Event_Start);
    const varno::Handle desktop = GetSessionElement(DesktopServicePoint);
    if (IsSet(desktop)) {
        mFacade.ServicePointManagement_QueryServicePointInformation(desktop);
    }
    return result;
}

void InSessionFsmForMeeting::DesktopSenderFound(varno::Handle transfer, varno::Handle user)
{
    LockGuard guard(mLock);
    if (!IsSet(transfer) || !IsSet(user) || user == Users().GetLocalUserHandle() || transfer == mShowingTransfer ||
        transfer == Desktop().GetShowingTransfer()) {
        return;
    }
    DesktopTransferEvent(transfer, user, 26, hx::NoError);
}

bool InSessionFsmForMeeting::UninitFsm()
{
    varno::Handle desktop;
    varno::Handle remoteControl;
    {
        LockGuard guard(mLock);
        mAllConfirmedReported = false;
        // Grant jobs scheduled so far belong to the session that ends here.
        ++mGrantEpoch;
        desktop = mSessionElements[DesktopServicePoint];
        remoteControl = mSessionElements[RemoteControlServicePoint];
    }
    bool ok = true;
    const auto check = [&ok](hx::ErrorID error) { ok = error == hx::NoError && ok; };
    for (const varno::EventId id : kTransferEvents) {
        check(mFacade.RegisterEventHandler(id, static_cast<varno::SingleHandleCallback>(nullptr), this, false));
    }
    for (const varno::EventId id : kTransferRequests) {
        check(mFacade.RegisterEventHandler(id, static_cast<varno::DoubleHandleCallback>(nullptr), this, false));
    }
    for (const varno::EventId id : kDesktopPointEvents) {
        check(mFacade.ServicePointManagement_RegisterServicePointEventHandler(
            desktop, id, static_cast<varno::TripleHandleCallback>(nullptr), this));
    }
    for (const varno::EventId id : kRemoteControlPointEvents) {
        check(mFacade.ServicePointManagement_RegisterServicePointEventHandler(
            remoteControl, id, static_cast<varno::TripleHandleCallback>(nullptr), this));
    }
    LockGuard guard(mLock);
    for (varno::Handle* transfer :
         {&mDisplayTransfer, &mShowingTransfer, &mRcSendTransfer, &mRcReceiveTransfer, &mPointerReceiveTransfer,
          &mPointerSendTransfer, &mVoiceReceiveTransfer, &mVoiceSendTransfer}) {
        if (IsSet(*transfer)) {
            check(mFacade.StreamServices_CancelTransfer(*transfer));
            *transfer = varno::Handle();
        }
    }
    return ok;
}

void InSessionFsmForMeeting::ClearAllSessionElements()
{
    LockGuard guard(mLock);
    mAutoAllowControl = false;
    for (varno::Handle* handle :
         {&mAutoAllowUser, &mDisplayTransfer, &mShowingTransfer, &mRequestedShowTransfer, &mRcRequestTransfer,
          &mRcCancelTransfer, &mRcSendTransfer, &mRcReceiveTransfer, &mIncomingRcTransfer, &mPartnerUser,
          &mEventTransfer, &mPointerReceiveTransfer, &mPointerSendTransfer, &mVoiceReceiveTransfer,
          &mVoiceSendTransfer}) {
        *handle = varno::Handle();
    }
    mPendingRequests.clear();
    using Tags = al::GlobalProperties::template_data_tags;
    for (const std::string* name :
         {&Tags::CustomData1Pn, &Tags::SessionIdPn, &Tags::SessionPasswordPn, &Tags::UserNamePn,
          &Tags::ShowingUserNamePn}) {
        mFacade.SetPropertyAsString(*name, "-");
    }
    mUnconfirmedElements.clear();
    mSessionElements.fill(varno::Handle());
}

// ---- session elements

varno::Handle InSessionFsmForMeeting::GetSessionElement(SessionElementType element) const
{
    LockGuard guard(mLock);
    if (element < 0 || element >= kSessionElementCount) {
        return varno::Handle();
    }
    return mSessionElements[element];
}

void InSessionFsmForMeeting::SetSessionElement(varno::Handle handle, SessionElementType element)
{
    LockGuard guard(mLock);
    if (element < 0 || element >= kSessionElementCount) {
        return;
    }
    mSessionElements[element] = handle;
    mUnconfirmedElements.insert(handle);
}

void InSessionFsmForMeeting::SetAndConfirmEmptySessionElement(varno::Handle handle, SessionElementType element)
{
    LockGuard guard(mLock);
    if (element < 0 || element >= kSessionElementCount) {
        return;
    }
    mSessionElements[element] = handle;
    TakeOne(mUnconfirmedElements, varno::Handle());
}

void InSessionFsmForMeeting::AddEmptySessionElements(int count)
{
    LockGuard guard(mLock);
    for (int i = 0; i < count; ++i) {
        mUnconfirmedElements.insert(varno::Handle());
    }
}

void InSessionFsmForMeeting::ConfirmSessionElement(varno::Handle handle)
{
    LockGuard guard(mLock);
    TakeOne(mUnconfirmedElements, handle);
}

bool InSessionFsmForMeeting::AllSessionElementsConfirmed()
{
    LockGuard guard(mLock);
    if (!mUnconfirmedElements.empty() || mAllConfirmedReported) {
        return false;
    }
    mAllConfirmedReported = true;
    return true;
}

// ---- GUI operations

hx::ErrorID InSessionFsmForMeeting::GuiEventStartShowMyScreen()
{
    return InSessionStateMachine(Event_ShowMyScreen);
}

hx::ErrorID InSessionFsmForMeeting::GuiEventStopShowMyScreen()
{
    return InSessionStateMachine(Event_StopShowMyScreen);
}

hx::ErrorID InSessionFsmForMeeting::GuiEventStartShowOtherScreen(varno::Handle user)
{
    LockGuard guard(mLock);
    mPartnerUser = user;
    return InSessionStateMachine(Event_AskToShowOtherScreen);
}

hx::ErrorID InSessionFsmForMeeting::GuiEventAllowRemoteControl(varno::Handle user)
{
    LockGuard guard(mLock);
    mPartnerUser = user;
    return InSessionStateMachine(Event_GrantRemoteControl);
}

hx::ErrorID InSessionFsmForMeeting::GuiEventDisallowRemoteControl()
{
    return InSessionStateMachine(Event_WithdrawRemoteControl);
}

hx::ErrorID InSessionFsmForMeeting::GuiShowScreenQuestionYes(bool allowControl, varno::Handle user)
{
    LockGuard guard(mLock);
    mAutoAllowControl = allowControl;
    mAutoAllowUser = user;
    return InSessionStateMachine(Event_ShowQuestionYes);
}

hx::ErrorID InSessionFsmForMeeting::GuiShowScreenQuestionNo()
{
    return InSessionStateMachine(Event_ShowQuestionNo);
}

hx::ErrorID InSessionFsmForMeeting::GuiEventPauseShowing()
{
    return InSessionStateMachine(Event_PauseShowing);
}

hx::ErrorID InSessionFsmForMeeting::GuiEventResumeShowing()
{
    return InSessionStateMachine(Event_ResumeShowing);
}

hx::ErrorID InSessionFsmForMeeting::GuiEventStartUrlPush(const std::string& url)
{
    LockGuard guard(mLock);
    mUrlPushUrl = url;
    DoPushUrl2All(url);
    return InSessionStateMachine(Event_UrlPushStarted);
}

hx::ErrorID InSessionFsmForMeeting::GuiEventStopUrlPush()
{
    LockGuard guard(mLock);
    mUrlPushUrl.clear();
    DoPushUrl2All("");
    return InSessionStateMachine(Event_UrlPushStopped);
}

hx::ErrorID InSessionFsmForMeeting::VurorEventStartUrlPush(const std::string& url)
{
    LockGuard guard(mLock);
    mUrlPushUrl = url;
    return InSessionStateMachine(Event_UrlPushStarted);
}

hx::ErrorID InSessionFsmForMeeting::VurorEventStopUrlPush()
{
    LockGuard guard(mLock);
    mUrlPushUrl.clear();
    return InSessionStateMachine(Event_UrlPushStopped);
}

void InSessionFsmForMeeting::DoPushUrl2All(const std::string& url)
{
    const std::string text = "UrlPush:" + url;
    // c_str carries the terminating zero byte.
    const varno::MemoryBlock block(text.c_str(), static_cast<uint32_t>(text.size() + 1), std::string());
    for (const varno::Handle user : Users().GetUsersInSession()) {
        mFacade.SendCustomMessage(user, block);
    }
}

// ---- the main machine

hx::ErrorID InSessionFsmForMeeting::InSessionStateMachine(InSessionEvents event)
{
    LockGuard guard(mLock);
    hx::ErrorID result = hx::NoError;
    MainStateStep(event, result);
    if (result != hx::NoError) {
        Desktop().ErrorEvent(result, true, false, "Conferencing state machine error");
        mCore.HandleError(result, hx::sl_GeneralException, 0x8065, 0);
    }
    return result;
}

void InSessionFsmForMeeting::GoTo(int state, hx::ErrorID& result)
{
    mState = state;
    MainStateStep(Event_StateEntered, result);
}

void InSessionFsmForMeeting::MainStateStep(InSessionEvents event, hx::ErrorID& result)
{
    if (event == Event_Start) {
        result = StartMyDisplay();
        StartSendingPointerMouse();
        StartReceivingVoip();
        StartSendingVoip();
        if (IsSet(Desktop().GetShowingUser())) {
            InSessionShowingStateMachine(Event_Stop);
            result = InSessionSeeingStateMachine(Event_Start);
            GoTo(State_OtherShowing, result);
        } else {
            GoTo(State_NobodyShowing, result);
        }
        return;
    }
    switch (mState) {
    case State_NobodyShowing:
        switch (event) {
        case Event_StateEntered:
            InSessionShowingStateMachine(Event_Stop);
            InSessionSeeingStateMachine(Event_Stop);
            StartMyDisplay();
            mCore.OnMeStartedSeeing();
            break;
        case Event_AskToShowOtherScreen:
            A7_RequestStartSendingDesktop();
            break;
        case Event_OtherAsksToSeeMyScreen:
            GoTo(State_F0_AskToShow, result);
            break;
        case Event_ShowMyScreen:
            result = A4_StartSendingMyDesktopWoRequest();
            if (result == hx::NoError) {
                GoTo(State_WaitForMyTransfer, result);
            }
            break;
        case Event_OtherStartedShowing:
            InSessionShowingStateMachine(Event_Stop);
            result = InSessionSeeingStateMachine(Event_Start);
            GoTo(State_OtherShowing, result);
            break;
        default:
            break;
        }
        break;
    case State_MeShowing:
    case State_MeShowingPaused:
        MainShowingStep(event, result);
        break;
    case State_OtherShowing:
        MainOtherShowingStep(event, result);
        break;
    case State_F0_AskToShow:
    case State_AskToShowWhileOtherShows:
        MainAskingStep(event, result);
        break;
    case State_WaitForCancelThenShowOnRequest:
    case State_WaitForCancelThenShowWoRequest:
    case State_WaitForMyTransfer:
        MainWaitingStep(event, result);
        break;
    default:
        break;
    }
}

void InSessionFsmForMeeting::MainShowingStep(InSessionEvents event, hx::ErrorID& result)
{
    const bool paused = mState == State_MeShowingPaused;
    const varno::Handle own = Users().GetLocalUserHandle();
    switch (event) {
    case Event_StateEntered:
        if (!paused) {
            InSessionSeeingStateMachine(Event_Stop);
            result = InSessionShowingStateMachine(Event_Start);
            mCore.OnMeStoppedSeeing();
            mCore.OnUserStartedShowing(own);
        }
        return;
    case Event_StopShowMyScreen:
    case Event_StageAsksMeToStopShowing:
        result = event == Event_StopShowMyScreen ? A1_StopSendingMyDesktopWoRequest()
                                                 : A5_StopSendingMyDesktopOnRequest();
        if (!paused) {
            mCore.OnUserStoppedShowing(own);
        }
        GoTo(State_NobodyShowing, result);
        return;
    case Event_AskToShowOtherScreen:
        A7_RequestStartSendingDesktop();
        return;
    default:
        break;
    }
    if (paused) {
        if (event == Event_ResumeShowing) {
            AE_ResumeShowing();
            GoTo(State_MeShowing, result);
        }
        return;
    }
    if (event == Event_ShowMyScreen) {
        return;
    }
    if (event == Event_PauseShowing) {
        AE_PauseShowing();
        GoTo(State_MeShowingPaused, result);
        return;
    }
    result = InSessionShowingStateMachine(event);
}

void InSessionFsmForMeeting::MainOtherShowingStep(InSessionEvents event, hx::ErrorID& result)
{
    switch (event) {
    case Event_StateEntered:
        EnterOtherShowing();
        break;
    case Event_AskToShowOtherScreen:
        A7_RequestStartSendingDesktop();
        break;
    case Event_OtherAsksToSeeMyScreen:
        GoTo(State_AskToShowWhileOtherShows, result);
        break;
    case Event_ShowMyScreen:
        A6_RequestStopSendingDesktop();
        GoTo(State_WaitForCancelThenShowWoRequest, result);
        break;
    case Event_ShowingUserStopped:
        ShowViewer(false);
        mCore.OnUserStoppedShowing(Desktop().GetShowingUser());
        Desktop().ShowingStopped();
        mCore.UpdateGui();
        GoTo(State_NobodyShowing, result);
        break;
    default:
        result = InSessionSeeingStateMachine(event);
        break;
    }
}

void InSessionFsmForMeeting::EnterOtherShowing()
{
    StartMyDisplay();
    mCore.OnMeStartedSeeing();
    const varno::Handle user = Desktop().GetShowingUser();
    if (const UserStateAccessorInterface::UserInfoPtr info = Users().GetUserInfo(user)) {
        std::string name;
        {
            hx::threading::ReaderLock read(info.get());
            name = info->mUserName;
        }
        mFacade.SetPropertyAsString(al::GlobalProperties::template_data_tags::ShowingUserNamePn, name);
    }
    ShowViewer(true);
    mCore.OnUserStartedShowing(user);
}

void InSessionFsmForMeeting::MainAskingStep(InSessionEvents event, hx::ErrorID& result)
{
    const bool otherShows = mState == State_AskToShowWhileOtherShows;
    switch (event) {
    case Event_StateEntered:
        GU_AskQuestion();
        break;
    case Event_ShowingUserStopped:
        if (otherShows) {
            GoTo(State_NobodyShowing, result);
        } else {
            LogIllegal(event, "State_F0_AskToShow");
        }
        break;
    case Event_OtherStartedShowing:
        GoTo(State_OtherShowing, result);
        break;
    case Event_ShowQuestionYes:
        if (otherShows) {
            GoTo(State_WaitForCancelThenShowOnRequest, result);
        } else {
            result = A3i_StartSendingMyDesktopOnRequest();
            GoTo(result == hx::NoError ? State_WaitForMyTransfer : State_NobodyShowing, result);
        }
        break;
    case Event_ShowQuestionNo:
        A3j_DontStartSendingMyDesktopOnRequest();
        GoTo(otherShows ? State_OtherShowing : State_NobodyShowing, result);
        break;
    default:
        break;
    }
}

void InSessionFsmForMeeting::MainWaitingStep(InSessionEvents event, hx::ErrorID& result)
{
    if (mState == State_WaitForMyTransfer) {
        switch (event) {
        case Event_StateEntered:
            InSessionSeeingStateMachine(Event_Stop);
            break;
        case Event_MyShowingTransferEstablished:
            GoTo(State_MeShowing, result);
            break;
        case Event_MyShowingTransferFailed:
            // Back to the stage as it is: seeing another's screen only when
            // someone else shows.
            GoTo(IsSet(Desktop().GetShowingUser()) ? State_OtherShowing : State_NobodyShowing, result);
            break;
        case Event_StopShowMyScreen:
            // The user's stop holds while the component still sets up the
            // transfer: its establishment then finds it forgotten.
            result = CancelMyStartingTransfer();
            GoTo(IsSet(Desktop().GetShowingUser()) ? State_OtherShowing : State_NobodyShowing, result);
            break;
        default:
            break;
        }
        return;
    }
    const bool onRequest = mState == State_WaitForCancelThenShowOnRequest;
    switch (event) {
    case Event_StateEntered:
        if (onRequest) {
            A6_RequestStopSendingDesktop();
        }
        break;
    case Event_ShowingUserStopped:
        if (mPendingRequests.find(mEventTransfer) == mPendingRequests.end()) {
            LogIllegal(event, "State_E3_WaitForCancelRequestAnswer");
        }
        break;
    case Event_OtherStartedShowing:
        GoTo(State_OtherShowing, result);
        break;
    case Event_StopShowMyScreen:
        // The user no longer wants to show: the answer to the cancel request
        // then changes nothing, and a partner's request is refused.
        if (onRequest) {
            A3j_DontStartSendingMyDesktopOnRequest();
        }
        GoTo(State_OtherShowing, result);
        break;
    case Event_PendingRequestAccepted:
        if (onRequest) {
            result = A3i_StartSendingMyDesktopOnRequest();
            GoTo(result == hx::NoError ? State_WaitForMyTransfer : State_NobodyShowing, result);
        } else {
            result = A4_StartSendingMyDesktopWoRequest();
            if (result == hx::NoError) {
                GoTo(State_WaitForMyTransfer, result);
            }
        }
        break;
    default:
        break;
    }
}

void InSessionFsmForMeeting::LogIllegal(InSessionEvents event, const char* state) const
{
    hx::FullLog(hx::LogError) << hx::LogPosition(kLogPath, __LINE__) << "state machine "
                              << static_cast<const void*>(this) << "  - "
                              << "ignoring illegal message-state combination " << static_cast<int>(event)
                              << " in state " << state;
}

// ---- actions of the main machine

hx::ErrorID InSessionFsmForMeeting::StartMyDisplay()
{
    if (IsSet(mDisplayTransfer)) {
        return hx::NoError;
    }
    hx::ErrorID error =
        mFacade.StreamServices_StartTransferFromServicePoint(mSessionElements[DesktopServicePoint], mDisplayTransfer);
    if (error != hx::NoError) {
        return error;
    }
    error = mFacade.Services_SetServicePropertyAsString(mDisplayTransfer, "ViewerMode",
                                                        mInternalViewer ? "InternalViewer" : "SharedMemory");
    if (error != hx::NoError) {
        return error;
    }
    // No window while nobody shows: it opens when a partner starts.
    const varno::Handle showing = Desktop().GetShowingUser();
    ShowViewer(IsSet(showing) && showing != Users().GetLocalUserHandle());
    error = mFacade.StreamServices_ApplyDataTransfer(mDisplayTransfer);
    Desktop().SeeingStarted(mDisplayTransfer);
    return error;
}

void InSessionFsmForMeeting::ShowViewer(bool shown)
{
    if (IsSet(mDisplayTransfer)) {
        mFacade.Services_SetServicePropertyAsInt(mDisplayTransfer, "InternalViewerShown", shown ? 1 : 0);
    }
}

hx::ErrorID InSessionFsmForMeeting::StopMyDisplay()
{
    const hx::ErrorID error = mFacade.StreamServices_CancelTransfer(mDisplayTransfer);
    if (error != hx::NoError) {
        return error;
    }
    mDisplayTransfer = varno::Handle();
    Desktop().SeeingStopped();
    return hx::NoError;
}

hx::ErrorID InSessionFsmForMeeting::A1_StopSendingMyDesktopWoRequest()
{
    StopReceivingPointerMouse();
    const varno::Handle showing = mShowingTransfer;
    mShowingTransfer = varno::Handle();
    Desktop().ShowingStopped();
    hx::ErrorID error = mFacade.StreamServices_CancelTransfer(showing);
    if (error == hx::NoError) {
        error = StartMyDisplay();
    }
    mCore.UpdateGui();
    return error;
}

hx::ErrorID InSessionFsmForMeeting::A5_StopSendingMyDesktopOnRequest()
{
    return A1_StopSendingMyDesktopWoRequest();
}

hx::ErrorID InSessionFsmForMeeting::CancelMyStartingTransfer()
{
    StopReceivingPointerMouse();
    const varno::Handle starting = mShowingTransfer;
    mShowingTransfer = varno::Handle();
    hx::ErrorID error = mFacade.StreamServices_CancelTransfer(starting);
    if (error == hx::NoError) {
        error = StartMyDisplay();
    }
    mCore.UpdateGui();
    return error;
}

hx::ErrorID InSessionFsmForMeeting::A4_StartSendingMyDesktopWoRequest()
{
    hx::ErrorID error = StopMyDisplay();
    if (error == hx::NoError) {
        error = mFacade.StreamServices_StartTransferToServicePoint(mSessionElements[DesktopServicePoint],
                                                                   mShowingTransfer);
    }
    if (error == hx::NoError) {
        error = StartReceivingPointerMouse();
    }
    if (error != hx::NoError) {
        mFacade.StreamServices_CancelTransfer(mShowingTransfer);
        mShowingTransfer = varno::Handle();
        StartMyDisplay();
    }
    mCore.UpdateGui();
    return error;
}

hx::ErrorID InSessionFsmForMeeting::A3i_StartSendingMyDesktopOnRequest()
{
    hx::ErrorID error = StopMyDisplay();
    if (error == hx::NoError) {
        mShowingTransfer = mRequestedShowTransfer;
        error = mFacade.StreamServices_StartTransfer(mRequestedShowTransfer);
        if (error == hx::NoError) {
            mRequestedShowTransfer = varno::Handle();
        }
    }
    if (error == hx::NoError) {
        error = StartReceivingPointerMouse();
    }
    if (error != hx::NoError) {
        mFacade.StreamServices_CancelTransfer(mShowingTransfer);
        mShowingTransfer = varno::Handle();
        mRequestedShowTransfer = varno::Handle();
        StartMyDisplay();
    }
    mCore.UpdateGui();
    return error;
}

hx::ErrorID InSessionFsmForMeeting::A3j_DontStartSendingMyDesktopOnRequest()
{
    const hx::ErrorID error = mFacade.StreamServices_NotStartTransfer(mRequestedShowTransfer);
    if (error == hx::NoError) {
        mRequestedShowTransfer = varno::Handle();
    }
    mCore.UpdateGui();
    return error;
}

hx::ErrorID InSessionFsmForMeeting::A6_RequestStopSendingDesktop()
{
    const varno::Handle transfer = Desktop().GetShowingTransfer();
    const hx::ErrorID error = mFacade.StreamServices_RequestCancelTransfer(Desktop().GetShowingUser(), transfer);
    if (error == hx::NoError) {
        mPendingRequests.insert(transfer);
    }
    mCore.UpdateGui();
    return error;
}

hx::ErrorID InSessionFsmForMeeting::A7_RequestStartSendingDesktop()
{
    varno::Handle transfer;
    const hx::ErrorID error = mFacade.StreamServices_RequestTransferToServicePoint(
        mPartnerUser, mSessionElements[DesktopServicePoint], transfer);
    if (error == hx::NoError) {
        mPendingRequests.insert(transfer);
    }
    mCore.UpdateGui();
    return error;
}

hx::ErrorID InSessionFsmForMeeting::AE_PauseShowing()
{
    return EnableMyShowing(false);
}

hx::ErrorID InSessionFsmForMeeting::AE_ResumeShowing()
{
    return EnableMyShowing(true);
}

hx::ErrorID InSessionFsmForMeeting::EnableMyShowing(bool enable)
{
    const hx::ErrorID error = mFacade.StreamServices_EnableTransfer(mShowingTransfer, enable);
    if (error != hx::NoError) {
        return error;
    }
    return IsSet(mRcReceiveTransfer) ? mFacade.StreamServices_EnableTransfer(mRcReceiveTransfer, enable)
                                     : hx::NoError;
}

hx::ErrorID InSessionFsmForMeeting::GU_AskQuestion()
{
    mCore.DisplayShowScreenQuestion();
    return hx::NoError;
}

hx::ErrorID InSessionFsmForMeeting::StartSendingPointerMouse()
{
    if (IsSet(mPointerSendTransfer)) {
        return hx::NoError;
    }
    return mFacade.StreamServices_StartTransferToServicePoint(mSessionElements[PointerMouseServicePoint],
                                                              mPointerSendTransfer);
}

hx::ErrorID InSessionFsmForMeeting::StopSendingPointerMouse()
{
    const varno::Handle held = mPointerSendTransfer;
    mPointerSendTransfer = varno::Handle();
    return mFacade.StreamServices_CancelTransfer(held);
}

hx::ErrorID InSessionFsmForMeeting::StartReceivingPointerMouse()
{
    return mFacade.StreamServices_StartTransferFromServicePoint(mSessionElements[PointerMouseServicePoint],
                                                                mPointerReceiveTransfer);
}

hx::ErrorID InSessionFsmForMeeting::StopReceivingPointerMouse()
{
    if (!IsSet(mPointerReceiveTransfer)) {
        return hx::NoError;
    }
    const varno::Handle held = mPointerReceiveTransfer;
    mPointerReceiveTransfer = varno::Handle();
    return mFacade.StreamServices_CancelTransfer(held);
}

hx::ErrorID InSessionFsmForMeeting::StartReceivingVoip()
{
    mFacade.StreamServices_StartTransferFromServicePoint(mSessionElements[VoiceServicePoint], mVoiceReceiveTransfer);
    return mFacade.StreamServices_ApplyDataTransfer(mVoiceReceiveTransfer);
}

hx::ErrorID InSessionFsmForMeeting::StartSendingVoip()
{
    return mFacade.StreamServices_StartTransferToServicePoint(mSessionElements[VoiceServicePoint],
                                                              mVoiceSendTransfer);
}

hx::ErrorID InSessionFsmForMeeting::StopSendingReceivingVoip()
{
    for (varno::Handle* transfer : {&mVoiceSendTransfer, &mVoiceReceiveTransfer}) {
        if (!IsSet(*transfer)) {
            continue;
        }
        const hx::ErrorID error = mFacade.StreamServices_CancelTransfer(*transfer);
        *transfer = varno::Handle();
        if (error != hx::NoError) {
            return error;
        }
    }
    return hx::NoError;
}
