#pragma once

#include <map>
#include <memory>
#include <vector>

#include "ErrorID.h"
#include "MachineLock.h"
#include "recording/SessionRecords.h"
#include "engine/UserInformation.h"
#include "reflection/Handle.h"

namespace varno {
class FlatInterfaceFacade;
}
class SinglePeerUserFsmForStandard;
class UserStateAccessorInterface;
class VurorCoreInterface;

// The registry of the participants' machines: listens to the component's
// user list and user events, keeps one SinglePeerUserFsmForStandard per
// user handle and routes the user records to it.
// Threads: the callbacks on the component thread, InitFsm, Start, AddNewUser
// and UninitFsm from the session start-up machine. mLock guards mPeers and
// is held across every call into a peer machine.
class AllUsersFsmForStandard {
public:
    AllUsersFsmForStandard(varno::FlatInterfaceFacade& facade, VurorCoreInterface& core,
                           UserStateAccessorInterface& userState);
    // Peer machines still held go with the map; only UninitFsm reports them
    // as gone.
    virtual ~AllUsersFsmForStandard();
    AllUsersFsmForStandard(const AllUsersFsmForStandard&) = delete;
    AllUsersFsmForStandard& operator=(const AllUsersFsmForStandard&) = delete;

    // A true answer means the event was dealt with before the registry.
    virtual bool OnOverrideUserList(varno::FlatInterfaceFacade* facade, varno::Handle handle,
                                    const std::vector<varno::Handle>& users, varno::EventId id, hx::ErrorID error);
    virtual bool OnOverrideUserInformation(varno::FlatInterfaceFacade* facade, varno::Handle user,
                                           const varno::UserInformation& info, varno::EventId id, hx::ErrorID error);

    bool InitFsm();
    // Asks for the user list; it arrives as kAllUsers.
    hx::ErrorID Start();
    void AddNewUser(varno::Handle user);
    // Removes the handlers, then stops and deletes every peer machine, the
    // smallest handle first.
    bool UninitFsm();

    void AddNewUserFsm(varno::Handle user);
    void RemoveOldUserFsm(varno::Handle user);

    static void OnUserList(varno::FlatInterfaceFacade* facade, varno::Handle handle,
                           const std::vector<varno::Handle>& users, varno::EventId id, hx::ErrorID error, void* self);
    static void OnSingleHandleEvent(varno::FlatInterfaceFacade* facade, varno::Handle user, varno::EventId id,
                                    hx::ErrorID error, void* self);
    static void OnUserInformation(varno::FlatInterfaceFacade* facade, varno::Handle user,
                                  const varno::UserInformation& info, varno::EventId id, hx::ErrorID error,
                                  void* self);

    // For tests and the chain: the followed handles, ascending.
    std::vector<varno::Handle> GetFollowedUsers() const;
    // The peer machine's state, 0 when the user has none.
    int32_t GetPeerState(varno::Handle user) const;

protected:
    varno::FlatInterfaceFacade& mFacade;
    UserStateAccessorInterface& mUserState;
    VurorCoreInterface& mCore;
    mutable MachineLock mLock;
    std::map<varno::Handle, std::unique_ptr<SinglePeerUserFsmForStandard>> mPeers;
};
