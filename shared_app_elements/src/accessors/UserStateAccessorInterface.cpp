#include "UserStateAccessorInterface.h"

#include <utility>

#include "StateAccessorFrame.h"
#include "reflection/MethodInfo.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"

namespace {

using UserSet = UserStateAccessorInterface::UserSet;

// A set read from a message holds the records it names; a null one (a
// "NULL" reference) is not a user.
void ReadUserSet(void* value, sl::Message& message)
{
    sl::RpcProperty<UserSet>::Deserialize(value, message);
    static_cast<UserSet*>(value)->erase(UserStateAccessorInterface::UserInfoPtr());
}

// The description of a user set: that of any such set, read without null
// records.
const sl::TypeInfo* UserSetType()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    static sl::TypeInfo type(std::string(), std::string(), std::string(), 0);
    return once.Get(type, [](sl::TypeInfo& users) {
        const sl::TypeInfo* plain = sl::RpcProperty<UserSet>::GetStaticTypeInfo();
        users.mScope = plain->mScope;
        users.mXmlName = plain->mXmlName;
        users.mCppName = plain->mCppName;
        users.mTraits = plain->mTraits;
        users.mElementType = plain->mElementType;
        users.mSerialize = plain->mSerialize;
        users.mDeserialize = &ReadUserSet;
    });
}

}  // namespace

bool UserStateAccessorInterface::LesserUserInfo::operator()(const UserInfoPtr& a, const UserInfoPtr& b) const
{
    if (!a || !b) {
        return !a && b;
    }
    return a->mUserHandle < b->mUserHandle;
}

bool UserStateAccessorInterface::LesserUserInfo::operator()(const UserInfoPtr& a, const varno::Handle& b) const
{
    return !a || a->mUserHandle < b;
}

bool UserStateAccessorInterface::LesserUserInfo::operator()(const varno::Handle& a, const UserInfoPtr& b) const
{
    return b && a < b->mUserHandle;
}

UserStateAccessorInterface::UserStateAccessorInterface()
    : sl::IExternizable(sl::IExternizable::GetDefaultWorkerThreadInfo())
{
}

UserStateAccessorInterface::~UserStateAccessorInterface() = default;

sl::TypeInfo* UserStateAccessorInterface::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* UserStateAccessorInterface::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        using U = UserStateAccessorInterface;
        using sl::MethodInfo;
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "UserStateAccessorInterface",
                                              state_accessor::kRevision, state_accessor::kRevision);
        state_accessor::DescribeClass(type, version, &CreateClass_, sl::IExternizable::GetStaticTypeInfo());
        type.mAnnotations[sl::TypeInfo::ClassDocAnnotation] = "Zustandsdaten der User / Sitzungsteilnehmer";
        type.AddMethod(MethodInfo::IS_EVENT, &U::OnNewUserInSession, "OnNewUserInSession");
        type.AddMethod(MethodInfo::IS_EVENT, &U::OnUserLeftSession, "OnUserLeftSession");
        type.AddPropertyRecord(UserSetType(), "mUsersInSession", sl::TypeInfo::MemberOffset(&U::mUsersInSession));
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* UserStateAccessorInterface::CreateClass_(const std::string& name, bool autoLifeCycle,
                                                            unsigned int lifeCycleValue, unsigned int subscribeRetry)
{
    return state_accessor::CreateConfigured<UserStateAccessorInterface>(name, autoLifeCycle, lifeCycleValue,
                                                                        subscribeRetry);
}

void UserStateAccessorInterface::AddNewUser(varno::Handle) {}

void UserStateAccessorInterface::SetUserInfo(varno::Handle, const varno::UserInformation&) {}

void UserStateAccessorInterface::MoveUserToAuthentication(varno::Handle) {}

void UserStateAccessorInterface::MoveUserToSession(varno::Handle) {}

void UserStateAccessorInterface::RemoveUser(varno::Handle) {}

void UserStateAccessorInterface::RemoveAllUsers() {}

void UserStateAccessorInterface::OnNewUserInSession(UserInfoPtr user)
{
    if (!user) {
        return;
    }
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
    mUsersInSession.insert(user);
}

void UserStateAccessorInterface::OnUserLeftSession(UserInfoPtr user)
{
    if (!user) {
        return;
    }
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
    mUsersInSession.erase(user);
}

varno::Handle UserStateAccessorInterface::GetLocalUserHandle() const
{
    hx::threading::ReaderLock guard(this);
    return mLocalUserHandle;
}

void UserStateAccessorInterface::SetLocalUserHandle(varno::Handle handle)
{
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
    mLocalUserHandle = handle;
}

UserStateAccessorInterface::UserInfoPtr UserStateAccessorInterface::GetUserInfo(varno::Handle handle) const
{
    hx::threading::ReaderLock guard(this);
    const auto found = FindInfoByHandleConst(mAllUsers, handle);
    return found == mAllUsers.end() ? UserInfoPtr() : *found;
}

UserStateAccessorInterface::UserInfoPtr UserStateAccessorInterface::GetLocalUserInfo() const
{
    hx::threading::ReaderLock guard(this);
    return GetUserInfo(mLocalUserHandle);
}

bool UserStateAccessorInterface::IsUserInSession(varno::Handle handle) const
{
    hx::threading::ReaderLock guard(this);
    return FindInfoByHandleConst(mUsersInSession, handle) != mUsersInSession.end();
}

UserStateAccessorInterface::HandleList UserStateAccessorInterface::GetUsersInSession() const
{
    hx::threading::ReaderLock guard(this);
    return BuildListFromInfos(mUsersInSession);
}

UserStateAccessorInterface::HandleList UserStateAccessorInterface::GetAllUsers() const
{
    hx::threading::ReaderLock guard(this);
    return BuildListFromInfos(mAllUsers);
}

UserStateAccessorInterface::HandleList UserStateAccessorInterface::GetOtherUsersInSession() const
{
    hx::threading::ReaderLock guard(this);
    HandleList users = BuildListFromInfos(mUsersInSession);
    for (auto it = users.begin(); it != users.end(); ++it) {
        if (*it == mLocalUserHandle) {
            users.erase(it);
            break;
        }
    }
    return users;
}

int32_t UserStateAccessorInterface::GetNoUsersInSession() const
{
    hx::threading::ReaderLock guard(this);
    return static_cast<int32_t>(mAllUsers.size());
}

int32_t UserStateAccessorInterface::GetAndResetNumberOfNewUsersInSession() const
{
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
    return std::exchange(mNumberOfNewUsersInSession, 0);
}

int32_t UserStateAccessorInterface::GetAndResetNumberOfRemovedUsers() const
{
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
    return std::exchange(mNumberOfRemovedUsers, 0);
}

UserStateAccessorInterface::UserSet::iterator UserStateAccessorInterface::FindInfoByHandle(UserSet& set,
                                                                                           varno::Handle handle)
{
    return set.find(handle);
}

UserStateAccessorInterface::UserSet::const_iterator UserStateAccessorInterface::FindInfoByHandleConst(
    const UserSet& set, varno::Handle handle)
{
    return set.find(handle);
}

UserStateAccessorInterface::HandleList UserStateAccessorInterface::BuildListFromInfos(const UserSet& set)
{
    HandleList handles;
    handles.reserve(set.size());
    for (const UserInfoPtr& record : set) {
        if (record) {
            handles.push_back(record->mUserHandle);
        }
    }
    return handles;
}
