#include "SinglePeerUserFsmForStandard.h"

#include "facade/FlatInterfaceFacade.h"
#include "ReaderWriterLockable.h"
#include "accessors/UserStateAccessorInterface.h"
#include "frame/VurorCoreInterface.h"

SinglePeerUserFsmForStandard::SinglePeerUserFsmForStandard(varno::FlatInterfaceFacade& facade,
                                                           VurorCoreInterface& core,
                                                           UserStateAccessorInterface& userState, varno::Handle user)
    : mFacade(facade), mUserState(userState), mCore(core), mUser(user)
{
}

void SinglePeerUserFsmForStandard::Start()
{
    PeerUserStateMachine(PeerUserEvent_Start);
}

void SinglePeerUserFsmForStandard::OnUserInfo(const varno::UserInformation& info)
{
    mUserInfo = info;
    PeerUserStateMachine(PeerUserEvent_InfoArrived);
}

bool SinglePeerUserFsmForStandard::UninitFsm()
{
    const hx::ErrorID left = PeerUserStateMachine(PeerUserEvent_Leave);
    const hx::ErrorID stopped = PeerUserStateMachine(PeerUserEvent_Stop);
    return left == hx::NoError && stopped == hx::NoError;
}

hx::ErrorID SinglePeerUserFsmForStandard::PeerUserStateMachine(PeerUserEvents event)
{
    if (event == PeerUserEvent_Start) {
        mUserState.AddNewUser(mUser);
        GoTo(PeerState_WaitingForInfo);
        return hx::NoError;
    }
    if (event == PeerUserEvent_Stop) {
        mUserState.RemoveUser(mUser);
        mCore.UpdateGui();
        return hx::NoError;
    }
    if (event == PeerUserEvent_Entry) {
        EntryAction();
        return hx::NoError;
    }
    if (mState == PeerState_WaitingForInfo && event == PeerUserEvent_InfoArrived) {
        GoTo(PeerState_InfoKnown);
    } else if (mState == PeerState_InSession && event == PeerUserEvent_Leave) {
        GoTo(PeerState_Left);
    }
    return hx::NoError;
}

void SinglePeerUserFsmForStandard::GoTo(int32_t state)
{
    mState = state;
    PeerUserStateMachine(PeerUserEvent_Entry);
}

void SinglePeerUserFsmForStandard::EntryAction()
{
    switch (mState) {
    case PeerState_WaitingForInfo:
        // The record arrives as a user-information event.
        mFacade.UserManagement_QueryUserInformation(mUser);
        mCore.UpdateGui();
        break;
    case PeerState_InfoKnown:
        mCore.OnUserEntered(mUserInfo);
        mUserState.SetUserInfo(mUser, mUserInfo);
        GoTo(PeerState_InSession);
        break;
    case PeerState_InSession:
        mUserState.MoveUserToSession(mUser);
        mCore.DisplayUserAnnouncement(mUser);
        mCore.UpdateGui();
        break;
    case PeerState_Left: {
        const UserStateAccessorInterface::UserInfoPtr known = mUserState.GetUserInfo(mUser);
        if (known) {
            varno::UserInformation left;
            {
                hx::threading::ReaderLock guard(known.get());
                left = *known;
            }
            mCore.OnUserLeft(left);
        }
        mUserState.RemoveUser(mUser);
        break;
    }
    default:
        break;
    }
}
