// The remote-control sub-machines, their actions and the automatic grant.

#include "accessors/DesktopSharingAccessorInterface.h"
#include "facade/FlatInterfaceFacade.h"
#include "InSessionFsmForMeeting.h"
#include "accessors/SessionStateAccessorInterface.h"
#include "accessors/UserStateAccessorInterface.h"
#include "providers/VirtualMouseManager.h"
#include "frame/VurorCoreInterface.h"
#include "threading/ThreadPool.h"
#include "threading/Wait.h"

InSessionFsmForMeeting::InSessionFsmForMeeting(varno::FlatInterfaceFacade& facade, VurorCoreInterface& core,
                                               SessionStateAccessorInterface& sessionState, bool internalViewer)
    : mFacade(facade),
      mSessionState(sessionState),
      mCore(core),
      mInternalViewer(internalViewer),
      mGrantHold(
          new TimedGrantHold([this](uint64_t epoch, varno::Handle user) { RunAutomaticGrant(epoch, user); }))
{
}

InSessionFsmForMeeting::~InSessionFsmForMeeting()
{
    mGrantHold->Revoke();
}

void InSessionFsmForMeeting::SetGrantScheduling(hx::threading::ThreadPoolBase& pool, GrantWait wait)
{
    {
        LockGuard guard(mLock);
        mGrantPool = &pool;
    }
    mGrantHold->SetWait(std::move(wait));
}

// ---- showing sub-machine

void InSessionFsmForMeeting::ShowingGoTo(int state)
{
    mShowingState = state;
    InSessionShowingStateMachine(Event_StateEntered);
}

hx::ErrorID InSessionFsmForMeeting::InSessionShowingStateMachine(InSessionEvents event)
{
    LockGuard guard(mLock);
    if (event == Event_Start || event == Event_Stop) {
        ShowingGoTo(ShowState_NotControlled);
        return hx::NoError;
    }
    switch (mShowingState) {
    case ShowState_NotControlled:
        if (event == Event_StateEntered) {
            RC_A3_StopReceivingRc();
            RC_ResumeReceivingPointerMouse();
            mCore.UpdateGui();
            ScheduleAutomaticGrant();
        } else if (event == Event_GrantRemoteControl) {
            RC_A1_StartReceivingRc();
            ShowingGoTo(ShowState_WaitForControlRequestAnswer);
        }
        break;
    case ShowState_Controlled:
        if (event == Event_StateEntered) {
            RC_PauseReceivingPointerMouse();
            mCore.UpdateGui();
            if (varno::VirtualMouseManager* pointers = mFacade.GetVirtualMouseManager()) {
                pointers->HideUserPointerMouse(Desktop().GetControllingUser());
            }
        } else if (event == Event_GrantRemoteControl) {
            RC_A2_RequestCancelRcSendTransfer();
            ShowingGoTo(ShowState_WaitForCancelThenGrant);
        } else if (event == Event_RemoteControlEndedOrRefused) {
            ShowingGoTo(ShowState_NotControlled);
        } else if (event == Event_WithdrawRemoteControl) {
            RC_A2_RequestCancelRcSendTransfer();
            ShowingGoTo(ShowState_WaitForCancelAnswer);
        }
        break;
    case ShowState_WaitForControlRequestAnswer:
        if (event == Event_StateEntered) {
            RC_A4_RequestRcTransferToRcSp();
            mCore.UpdateGui();
        } else if (event == Event_GrantRequestAccepted) {
            ShowingGoTo(ShowState_Controlled);
        } else if (event == Event_RemoteControlEndedOrRefused) {
            ShowingGoTo(ShowState_NotControlled);
        } else if (event == Event_WithdrawRemoteControl) {
            RC_A2_RequestCancelRcSendTransfer();
            ShowingGoTo(ShowState_WaitForCancelAnswer);
        }
        break;
    case ShowState_WaitForCancelThenGrant:
        if (event == Event_RemoteControlEndedOrRefused || event == Event_CancelRequestAccepted) {
            ShowingGoTo(ShowState_WaitForControlRequestAnswer);
        } else if (event == Event_WithdrawRemoteControl) {
            ShowingGoTo(ShowState_WaitForCancelAnswer);
        }
        break;
    case ShowState_WaitForCancelAnswer:
        if (event == Event_RemoteControlEndedOrRefused || event == Event_CancelRequestAccepted) {
            ShowingGoTo(ShowState_NotControlled);
        }
        break;
    default:
        break;
    }
    return hx::NoError;
}

// ---- seeing sub-machine

void InSessionFsmForMeeting::SeeingGoTo(int state)
{
    mSeeingState = state;
    InSessionSeeingStateMachine(Event_StateEntered);
}

hx::ErrorID InSessionFsmForMeeting::InSessionSeeingStateMachine(InSessionEvents event)
{
    LockGuard guard(mLock);
    if (event == Event_Start) {
        SeeingGoTo(SeeState_Watching);
        return hx::NoError;
    }
    if (event == Event_Stop) {
        RC_A2_CancelRcSendTransfer();
        return hx::NoError;
    }
    switch (mSeeingState) {
    case SeeState_Watching:
        if (event == Event_StateEntered) {
            StartSendingPointerMouse();
            mCore.UpdateGui();
        } else if (event == Event_RemoteControlOffered) {
            RC_A1_StartRcSendTransfer();
            SeeingGoTo(SeeState_Controlling);
        } else if (event == Event_ThirdStartedControlling) {
            SeeingGoTo(SeeState_OtherControlling);
        }
        break;
    case SeeState_Controlling:
        if (event == Event_StateEntered) {
            StopSendingPointerMouse();
            mCore.UpdateGui();
        } else if (event == Event_StageAsksMeToStopControlling || event == Event_MyControlEnded) {
            RC_A2_CancelRcSendTransfer();
            SeeingGoTo(SeeState_Watching);
        }
        break;
    case SeeState_OtherControlling:
        if (event == Event_ThirdStoppedControlling) {
            SeeingGoTo(SeeState_Watching);
        }
        break;
    default:
        break;
    }
    return hx::NoError;
}

// ---- remote-control actions

hx::ErrorID InSessionFsmForMeeting::RC_PauseReceivingPointerMouse()
{
    return IsSet(mPointerReceiveTransfer) ? mFacade.StreamServices_EnableTransfer(mPointerReceiveTransfer, false)
                                          : hx::NoError;
}

hx::ErrorID InSessionFsmForMeeting::RC_ResumeReceivingPointerMouse()
{
    return IsSet(mPointerReceiveTransfer) ? mFacade.StreamServices_EnableTransfer(mPointerReceiveTransfer, true)
                                          : hx::NoError;
}

hx::ErrorID InSessionFsmForMeeting::RC_A1_StartReceivingRc()
{
    return mFacade.StreamServices_StartTransferFromServicePoint(mSessionElements[RemoteControlServicePoint],
                                                                mRcReceiveTransfer);
}

hx::ErrorID InSessionFsmForMeeting::RC_A4_RequestRcTransferToRcSp()
{
    return mFacade.StreamServices_RequestTransferToServicePoint(
        mPartnerUser, mSessionElements[RemoteControlServicePoint], mRcRequestTransfer);
}

hx::ErrorID InSessionFsmForMeeting::RC_A2_RequestCancelRcSendTransfer()
{
    mRcCancelTransfer = Desktop().GetControllingTransfer();
    return mFacade.StreamServices_RequestCancelTransfer(Desktop().GetControllingUser(), mRcCancelTransfer);
}

hx::ErrorID InSessionFsmForMeeting::RC_A3_StopReceivingRc()
{
    const varno::Handle controlled = Desktop().GetControlledTransfer();
    if (IsSet(controlled)) {
        mFacade.StreamServices_CancelTransfer(controlled);
        Desktop().RemoteControllingStopped();
        mRcReceiveTransfer = varno::Handle();
    }
    return hx::NoError;
}

hx::ErrorID InSessionFsmForMeeting::RC_A1_StartRcSendTransfer()
{
    mRcSendTransfer = mIncomingRcTransfer;
    return mFacade.StreamServices_StartTransfer(mIncomingRcTransfer);
}

hx::ErrorID InSessionFsmForMeeting::RC_A2_CancelRcSendTransfer()
{
    const hx::ErrorID error = mFacade.StreamServices_CancelTransfer(mRcSendTransfer);
    mRcSendTransfer = varno::Handle();
    return error;
}

// ---- the automatic grant

void InSessionFsmForMeeting::ScheduleAutomaticGrant()
{
    if (!mAutoAllowControl) {
        return;
    }
    // Control goes only to the participant the user named: without one,
    // nobody gets it.
    if (IsSet(mAutoAllowUser)) {
        hx::threading::ThreadPoolBase& pool =
            mGrantPool ? *mGrantPool : *hx::threading::ThreadPool::GetDynamicSingletonPtr();
        pool.Execute(&TimedGrantHold::Job, mGrantHold, kAutoGrantDelayMs, mGrantEpoch, mAutoAllowUser);
    }
    mAutoAllowControl = false;
    mAutoAllowUser = varno::Handle();
}

void InSessionFsmForMeeting::RunAutomaticGrant(uint64_t epoch, varno::Handle user)
{
    LockGuard guard(mLock);
    // The session, the participant and my showing must all still be there.
    if (epoch != mGrantEpoch || mState != State_MeShowing || !Users().IsUserInSession(user)) {
        return;
    }
    mPartnerUser = user;
    InSessionStateMachine(Event_GrantRemoteControl);
}
