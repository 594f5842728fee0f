#include "UserStateAccessor.h"

#include "StateAccessorFrame.h"

using WriteGuard = hx::threading::BasicLock<hx::threading::ReaderWriterLockable>;
using OrderGuard = hx::threading::BasicLock<hx::threading::Lockable>;

UserStateAccessor::UserStateAccessor() = default;

UserStateAccessor::UserStateAccessor(VurorUrpCoreInterface& core) : mCore(&core) {}

UserStateAccessor::~UserStateAccessor() = default;

sl::TypeInfo* UserStateAccessor::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* UserStateAccessor::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "UserStateAccessor",
                                              state_accessor::kRevision, state_accessor::kRevision);
        state_accessor::DescribeClass(type, version, &CreateClass_, UserStateAccessorInterface::GetStaticTypeInfo());
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* UserStateAccessor::CreateClass_(const std::string& name, bool autoLifeCycle,
                                                   unsigned int lifeCycleValue, unsigned int subscribeRetry)
{
    return state_accessor::CreateConfigured<UserStateAccessor>(name, autoLifeCycle, lifeCycleValue, subscribeRetry);
}

void UserStateAccessor::AddNewUser(varno::Handle handle)
{
    OrderGuard order(mOperationOrder);
    WriteGuard guard(this);
    if (FindInfoByHandle(mAllUsers, handle) != mAllUsers.end()) {
        return;
    }
    UserInfoPtr record(new varno::UserInformation());
    record->mUserHandle = handle;
    mAllUsers.insert(record);
}

void UserStateAccessor::SetUserInfo(varno::Handle handle, const varno::UserInformation& info)
{
    OrderGuard order(mOperationOrder);
    WriteGuard guard(this);
    auto found = FindInfoByHandle(mAllUsers, handle);
    if (found == mAllUsers.end()) {
        AddNewUser(handle);
        found = FindInfoByHandle(mAllUsers, handle);
        if (found == mAllUsers.end()) {
            return;
        }
    }
    varno::UserInformation& record = **found;
    // The sets are ordered by the handle: a filed record keeps its own.
    WriteGuard recordGuard(&record);
    const varno::Handle filed = record.mUserHandle;
    record = info;
    record.mUserHandle = filed;
}

void UserStateAccessor::MoveUserToAuthentication(varno::Handle handle)
{
    OrderGuard order(mOperationOrder);
    WriteGuard guard(this);
    const auto found = FindInfoByHandle(mAllUsers, handle);
    if (found != mAllUsers.end()) {
        mUsersInAuthentication.insert(*found);
    }
}

void UserStateAccessor::MoveUserToSession(varno::Handle handle)
{
    OrderGuard order(mOperationOrder);
    UserInfoPtr record;
    {
        WriteGuard guard(this);
        const auto found = FindInfoByHandle(mAllUsers, handle);
        if (const auto authenticating = FindInfoByHandle(mUsersInAuthentication, handle);
            authenticating != mUsersInAuthentication.end()) {
            mUsersInAuthentication.erase(authenticating);
        }
        if (found == mAllUsers.end()) {
            return;
        }
        record = *found;
        ++mNumberOfNewUsersInSession;
    }
    state_accessor::PushToSubscribers(*this, &UserStateAccessorInterface::OnNewUserInSession, record);
    UserStateAccessorInterface::OnNewUserInSession(record);
}

void UserStateAccessor::RemoveUser(varno::Handle handle)
{
    OrderGuard order(mOperationOrder);
    UserInfoPtr leaving;
    {
        WriteGuard guard(this);
        if (const auto authenticating = FindInfoByHandle(mUsersInAuthentication, handle);
            authenticating != mUsersInAuthentication.end()) {
            mUsersInAuthentication.erase(authenticating);
        }
        if (const auto inSession = FindInfoByHandle(mUsersInSession, handle); inSession != mUsersInSession.end()) {
            leaving = *inSession;
        }
        if (const auto known = FindInfoByHandle(mAllUsers, handle); known != mAllUsers.end()) {
            mAllUsers.erase(known);
        }
        ++mNumberOfRemovedUsers;
    }
    if (leaving) {
        // Sent, then run here: the session set loses the user.
        AllInvoke(&UserStateAccessorInterface::OnUserLeftSession, leaving);
    }
}

void UserStateAccessor::RemoveAllUsers()
{
    OrderGuard order(mOperationOrder);
    UserSet leaving;
    {
        WriteGuard guard(this);
        mNumberOfRemovedUsers = static_cast<int32_t>(mAllUsers.size());
        leaving.swap(mUsersInSession);
        mAllUsers.clear();
        mUsersInAuthentication.clear();
    }
    for (const UserInfoPtr& record : leaving) {
        state_accessor::PushToSubscribers(*this, &UserStateAccessorInterface::OnUserLeftSession, record);
    }
}
