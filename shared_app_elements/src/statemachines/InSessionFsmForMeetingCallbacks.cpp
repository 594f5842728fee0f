// The session component's transfer events: each callback matches the
// transfer or service point it names with the handles the machine holds and
// turns a match into a machine event, an accessor call and a core notice.
// A handle that is not set matches nothing.

#include "accessors/DesktopSharingAccessorInterface.h"
#include "facade/EventIds.h"
#include "facade/FlatInterfaceFacade.h"
#include "FullLog.h"
#include "InSessionFsmForMeeting.h"
#include "accessors/SessionStateAccessorInterface.h"
#include "accessors/UserStateAccessorInterface.h"
#include "frame/VurorCoreInterface.h"

namespace events = varno::events;

void InSessionFsmForMeeting::OnSingleHandleEvent(varno::FlatInterfaceFacade*, varno::Handle transfer,
                                                 varno::EventId id, hx::ErrorID err, void* self)
{
    if (auto* machine = static_cast<InSessionFsmForMeeting*>(self)) {
        LockGuard guard(machine->mLock);
        machine->SingleHandleEvent(transfer, id, err);
    }
}

void InSessionFsmForMeeting::OnDoubleHandleEvent(varno::FlatInterfaceFacade*, varno::Handle servicePoint,
                                                 varno::Handle transfer, varno::EventId id, hx::ErrorID err,
                                                 void* self)
{
    if (auto* machine = static_cast<InSessionFsmForMeeting*>(self)) {
        LockGuard guard(machine->mLock);
        machine->DoubleHandleEvent(servicePoint, transfer, id, err);
    }
}

void InSessionFsmForMeeting::DesktopTransferMonitor(varno::FlatInterfaceFacade*, varno::Handle,
                                                    varno::Handle transfer, varno::Handle user, varno::EventId id,
                                                    hx::ErrorID err, void* self)
{
    if (auto* machine = static_cast<InSessionFsmForMeeting*>(self)) {
        LockGuard guard(machine->mLock);
        machine->DesktopTransferEvent(transfer, user, id, err);
    }
}

void InSessionFsmForMeeting::RemoteControlTransferMonitor(varno::FlatInterfaceFacade*, varno::Handle,
                                                          varno::Handle transfer, varno::Handle user,
                                                          varno::EventId id, hx::ErrorID err, void* self)
{
    if (auto* machine = static_cast<InSessionFsmForMeeting*>(self)) {
        LockGuard guard(machine->mLock);
        machine->RemoteControlTransferEvent(transfer, user, id, err);
    }
}

void InSessionFsmForMeeting::LogCallbackError(hx::ErrorID err, const char* handler) const
{
    hx::FullLog(hx::LogError) << hx::LogPosition(kLogPath, __LINE__) << "state machine "
                              << static_cast<const void*>(this) << "  - "
                              << "got error " << err << " in " << handler << " event handler";
}

void InSessionFsmForMeeting::SingleHandleEvent(varno::Handle transfer, varno::EventId id, hx::ErrorID err)
{
    const bool set = IsSet(transfer);
    if (err != hx::NoError) {
        if (id == events::kTransferEstablished && set && transfer == mShowingTransfer) {
            StopReceivingPointerMouse();
            mShowingTransfer = varno::Handle();
            InSessionStateMachine(Event_MyShowingTransferFailed);
        } else if (id >= events::kTransferStopAsked && id <= events::kRequestRefused) {
            LogCallbackError(err, "single handle");
        }
        return;
    }
    if (!set) {
        if (id == events::kTransferEstablished) {
            mCore.UpdateGui();
        }
        return;
    }
    switch (id) {
    case events::kTransferStopAsked:
        if (transfer == mShowingTransfer) {
            InSessionStateMachine(Event_StageAsksMeToStopShowing);
        } else if (transfer == mRcSendTransfer) {
            InSessionStateMachine(Event_StageAsksMeToStopControlling);
        }
        break;
    case events::kRequestAccepted:
        if (mPendingRequests.count(transfer) != 0) {
            InSessionStateMachine(Event_PendingRequestAccepted);
            TakeOne(mPendingRequests, transfer);
        } else if (transfer == mRcRequestTransfer) {
            InSessionStateMachine(Event_GrantRequestAccepted);
            mRcRequestTransfer = varno::Handle();
        } else if (transfer == mRcCancelTransfer) {
            InSessionStateMachine(Event_CancelRequestAccepted);
            mRcCancelTransfer = varno::Handle();
        }
        break;
    case events::kRequestRefused:
        if (mPendingRequests.count(transfer) != 0) {
            InSessionStateMachine(Event_PendingRequestRefused);
            TakeOne(mPendingRequests, transfer);
        } else if (transfer == mRcRequestTransfer) {
            InSessionStateMachine(Event_RemoteControlEndedOrRefused);
            mRcRequestTransfer = varno::Handle();
        } else if (transfer == mRcCancelTransfer) {
            InSessionStateMachine(Event_RemoteControlEndedOrRefused);
            mRcCancelTransfer = varno::Handle();
        }
        break;
    case events::kTransferEstablished:
        TransferEstablished(transfer);
        mCore.UpdateGui();
        break;
    default:
        break;
    }
}

void InSessionFsmForMeeting::TransferEstablished(varno::Handle transfer)
{
    const varno::Handle own = Users().GetLocalUserHandle();
    if (transfer == mShowingTransfer) {
        Desktop().ShowingStarted(Users().GetLocalUserInfo(), transfer);
        InSessionStateMachine(Event_MyShowingTransferEstablished);
    } else if (transfer == mRcSendTransfer) {
        mCore.OnUserStartedRemoteControlling(own);
        Desktop().RemoteControllerStarted(Users().GetLocalUserInfo(), transfer);
    } else if (transfer == mRcReceiveTransfer) {
        mCore.OnUserStartedRemoteControlled(own);
        Desktop().RemoteControlledStarted(Users().GetLocalUserInfo(), transfer);
        mFacade.StreamServices_ApplyDataTransfer(transfer);
    } else if (transfer == mPointerReceiveTransfer) {
        mFacade.StreamServices_ApplyDataTransfer(transfer);
    }
}

void InSessionFsmForMeeting::DoubleHandleEvent(varno::Handle servicePoint, varno::Handle transfer,
                                               varno::EventId id, hx::ErrorID err)
{
    if (err != hx::NoError) {
        if (id == events::kSendingRequested || id == events::kReceivingRequested) {
            LogCallbackError(err, "double handle");
        }
        return;
    }
    if (id != events::kSendingRequested || !IsSet(servicePoint)) {
        return;
    }
    if (servicePoint == mSessionElements[DesktopServicePoint]) {
        mRequestedShowTransfer = transfer;
        InSessionStateMachine(Event_OtherAsksToSeeMyScreen);
    } else if (servicePoint == mSessionElements[RemoteControlServicePoint]) {
        mIncomingRcTransfer = transfer;
        InSessionStateMachine(Event_RemoteControlOffered);
    }
}

void InSessionFsmForMeeting::DesktopTransferEvent(varno::Handle transfer, varno::Handle user, varno::EventId id,
                                                  hx::ErrorID err)
{
    if (err != hx::NoError) {
        if (id == events::kTransferBegan || id == events::kTransferEnded) {
            LogCallbackError(err, "double handle");
        }
        return;
    }
    if (id == events::kTransferBegan) {
        Desktop().ShowingStarted(Users().GetUserInfo(user), transfer);
        if (transfer != mShowingTransfer) {
            mEventTransfer = transfer;
            mPartnerUser = user;
            InSessionStateMachine(Event_OtherStartedShowing);
        }
        mCore.UpdateGui();
    } else if (id == events::kTransferEnded) {
        if (IsSet(transfer) && transfer == Desktop().GetShowingTransfer()) {
            mEventTransfer = transfer;
            InSessionStateMachine(Event_ShowingUserStopped);
        }
    }
}

void InSessionFsmForMeeting::RemoteControlTransferEvent(varno::Handle transfer, varno::Handle user,
                                                        varno::EventId id, hx::ErrorID err)
{
    if (err != hx::NoError) {
        if (id >= events::kTransferBegan && id <= events::kTransferEnded2) {
            LogCallbackError(err, "double handle");
        }
        return;
    }
    const varno::Handle own = Users().GetLocalUserHandle();
    const varno::Handle showing = Desktop().GetShowingUser();
    const bool iShow = IsSet(showing) && showing == own;
    const bool anotherShows = IsSet(showing) && showing != own;
    switch (id) {
    case events::kTransferBegan:
        if (anotherShows) {
            InSessionStateMachine(Event_ThirdStartedControlling);
        }
        mCore.OnUserStartedRemoteControlling(user);
        Desktop().RemoteControllerStarted(Users().GetUserInfo(user), transfer);
        mCore.UpdateGui();
        break;
    case events::kTransferBegan2:
        mCore.OnUserStartedRemoteControlled(user);
        Desktop().RemoteControlledStarted(Users().GetUserInfo(user), transfer);
        mCore.UpdateGui();
        break;
    case events::kTransferEnded:
        if (iShow) {
            InSessionStateMachine(Event_RemoteControlEndedOrRefused);
        } else if (anotherShows) {
            mCore.OnUserStoppedRemoteControlling(user);
            InSessionStateMachine(Event_ThirdStoppedControlling);
            Desktop().RemoteControllingStopped();
            mCore.UpdateGui();
        }
        break;
    case events::kTransferEnded2:
        if (iShow) {
            mCore.OnUserStoppedRemoteControlled(user);
            Desktop().RemoteControllingStopped();
            mCore.UpdateGui();
        } else if (anotherShows) {
            InSessionStateMachine(Event_MyControlEnded);
        }
        break;
    default:
        break;
    }
}
