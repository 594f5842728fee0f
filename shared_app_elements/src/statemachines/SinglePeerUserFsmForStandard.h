#pragma once

#include <cstdint>

#include "ErrorID.h"
#include "facade/UserInformation.h"
#include "reflection/Handle.h"

namespace varno {
class FlatInterfaceFacade;
}
class UserStateAccessorInterface;
class VurorCoreInterface;

// Events of one participant's machine.
enum PeerUserEvents : int32_t {
    PeerUserEvent_Start = 1,
    PeerUserEvent_Stop = 2,
    PeerUserEvent_Entry = 4,
    PeerUserEvent_Leave = 101,
    PeerUserEvent_InfoArrived = 103,
};

// Follows one participant from his appearance to his departure: asks for
// his record, announces him when it arrives, files him in the session list
// of the user-state accessor and reports his departure.
// No lock of its own: the registry (AllUsersFsmForStandard) makes every call
// under its lock.
class SinglePeerUserFsmForStandard {
public:
    enum PeerState : int32_t {
        PeerState_None = 0,
        PeerState_WaitingForInfo = 101,
        PeerState_InfoKnown = 102,
        PeerState_InSession = 104,
        PeerState_Left = 105,
    };

    SinglePeerUserFsmForStandard(varno::FlatInterfaceFacade& facade, VurorCoreInterface& core,
                                 UserStateAccessorInterface& userState, varno::Handle user);
    virtual ~SinglePeerUserFsmForStandard() = default;
    SinglePeerUserFsmForStandard(const SinglePeerUserFsmForStandard&) = delete;
    SinglePeerUserFsmForStandard& operator=(const SinglePeerUserFsmForStandard&) = delete;

    bool InitFsm() { return true; }
    void Start();
    // Keeps the record's values and feeds their arrival.
    void OnUserInfo(const varno::UserInformation& info);
    bool UninitFsm();
    hx::ErrorID PeerUserStateMachine(PeerUserEvents event);

    varno::Handle GetUser() const { return mUser; }
    int32_t GetState() const { return mState; }
    const varno::UserInformation& GetUserInfo() const { return mUserInfo; }

private:
    void GoTo(int32_t state);
    void EntryAction();

    varno::FlatInterfaceFacade& mFacade;
    UserStateAccessorInterface& mUserState;
    VurorCoreInterface& mCore;
    varno::Handle mUser;
    varno::UserInformation mUserInfo;
    int32_t mState = PeerState_None;
};
