#include "AllUsersFsmForStandard.h"

#include <mutex>

#include "engine/EventIds.h"
#include "engine/FlatInterfaceFacade.h"
#include "SinglePeerUserFsmForStandard.h"

namespace events = varno::events;

AllUsersFsmForStandard::AllUsersFsmForStandard(varno::FlatInterfaceFacade& facade, VurorCoreInterface& core,
                                               UserStateAccessorInterface& userState)
    : mFacade(facade), mUserState(userState), mCore(core)
{
}

AllUsersFsmForStandard::~AllUsersFsmForStandard() = default;

bool AllUsersFsmForStandard::OnOverrideUserList(varno::FlatInterfaceFacade*, varno::Handle,
                                                const std::vector<varno::Handle>&, varno::EventId, hx::ErrorID)
{
    return false;
}

bool AllUsersFsmForStandard::OnOverrideUserInformation(varno::FlatInterfaceFacade*, varno::Handle,
                                                       const varno::UserInformation&, varno::EventId, hx::ErrorID)
{
    return false;
}

bool AllUsersFsmForStandard::InitFsm()
{
    const hx::ErrorID info =
        mFacade.UserManagement_RegisterUserInformationEventHandler(events::kUserInformation, &OnUserInformation, this);
    const hx::ErrorID arrived = mFacade.RegisterEventHandler(
        events::kUserEntered, static_cast<varno::SingleHandleCallback>(&OnSingleHandleEvent), this, false);
    const hx::ErrorID left = mFacade.RegisterEventHandler(
        events::kUserLeft, static_cast<varno::SingleHandleCallback>(&OnSingleHandleEvent), this, false);
    const hx::ErrorID list = mFacade.RegisterHandleListEventHandler(events::kAllUsers, &OnUserList, this);
    return info == hx::NoError && arrived == hx::NoError && left == hx::NoError && list == hx::NoError;
}

hx::ErrorID AllUsersFsmForStandard::Start()
{
    return mFacade.UserManagement_QueryAllUsers();
}

void AllUsersFsmForStandard::AddNewUser(varno::Handle user)
{
    AddNewUserFsm(user);
}

bool AllUsersFsmForStandard::UninitFsm()
{
    const hx::ErrorID info =
        mFacade.UserManagement_RegisterUserInformationEventHandler(events::kUserInformation, nullptr, nullptr);
    const hx::ErrorID arrived = mFacade.RegisterEventHandler(
        events::kUserEntered, static_cast<varno::SingleHandleCallback>(nullptr), nullptr, false);
    const hx::ErrorID left = mFacade.RegisterEventHandler(
        events::kUserLeft, static_cast<varno::SingleHandleCallback>(nullptr), nullptr, false);
    const hx::ErrorID list = mFacade.RegisterHandleListEventHandler(events::kAllUsers, nullptr, nullptr);
    std::lock_guard<MachineLock> guard(mLock);
    while (!mPeers.empty()) {
        std::unique_ptr<SinglePeerUserFsmForStandard> peer = std::move(mPeers.begin()->second);
        mPeers.erase(mPeers.begin());
        peer->UninitFsm();
    }
    return info == hx::NoError && arrived == hx::NoError && left == hx::NoError && list == hx::NoError;
}

void AllUsersFsmForStandard::AddNewUserFsm(varno::Handle user)
{
    std::lock_guard<MachineLock> guard(mLock);
    if (mPeers.count(user) != 0) {
        return;
    }
    auto peer = std::make_unique<SinglePeerUserFsmForStandard>(mFacade, mCore, mUserState, user);
    peer->InitFsm();
    SinglePeerUserFsmForStandard& started = *peer;
    mPeers.emplace(user, std::move(peer));
    started.Start();
}

void AllUsersFsmForStandard::RemoveOldUserFsm(varno::Handle user)
{
    std::lock_guard<MachineLock> guard(mLock);
    const auto found = mPeers.find(user);
    if (found == mPeers.end()) {
        return;
    }
    std::unique_ptr<SinglePeerUserFsmForStandard> peer = std::move(found->second);
    mPeers.erase(found);
    peer->UninitFsm();
}

void AllUsersFsmForStandard::OnUserList(varno::FlatInterfaceFacade* facade, varno::Handle handle,
                                        const std::vector<varno::Handle>& users, varno::EventId id,
                                        hx::ErrorID error, void* self)
{
    auto* registry = static_cast<AllUsersFsmForStandard*>(self);
    if (registry->OnOverrideUserList(facade, handle, users, id, error)) {
        return;
    }
    if (id != events::kAllUsers || error != hx::NoError) {
        return;
    }
    for (const varno::Handle& user : users) {
        registry->AddNewUserFsm(user);
    }
}

void AllUsersFsmForStandard::OnSingleHandleEvent(varno::FlatInterfaceFacade*, varno::Handle user,
                                                 varno::EventId id, hx::ErrorID, void* self)
{
    auto* registry = static_cast<AllUsersFsmForStandard*>(self);
    if (id == events::kUserEntered) {
        registry->AddNewUserFsm(user);
    } else if (id == events::kUserLeft) {
        registry->RemoveOldUserFsm(user);
    }
}

// A hidden participant's record is forwarded like any other: the user must be
// able to see everyone who can see his screen.
void AllUsersFsmForStandard::OnUserInformation(varno::FlatInterfaceFacade* facade, varno::Handle user,
                                               const varno::UserInformation& info, varno::EventId id,
                                               hx::ErrorID error, void* self)
{
    auto* registry = static_cast<AllUsersFsmForStandard*>(self);
    if (registry->OnOverrideUserInformation(facade, user, info, id, error)) {
        return;
    }
    if (id != events::kUserInformation || error != hx::NoError) {
        return;
    }
    std::lock_guard<MachineLock> guard(registry->mLock);
    const auto found = registry->mPeers.find(user);
    if (found != registry->mPeers.end()) {
        found->second->OnUserInfo(info);
    }
}

std::vector<varno::Handle> AllUsersFsmForStandard::GetFollowedUsers() const
{
    std::lock_guard<MachineLock> guard(mLock);
    std::vector<varno::Handle> users;
    for (const auto& [user, peer] : mPeers) {
        users.push_back(user);
    }
    return users;
}

int32_t AllUsersFsmForStandard::GetPeerState(varno::Handle user) const
{
    std::lock_guard<MachineLock> guard(mLock);
    const auto found = mPeers.find(user);
    return found == mPeers.end() ? 0 : found->second->GetState();
}
