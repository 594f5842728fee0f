#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "SmartPtr.h"
#include "facade/UserInformation.h"
#include "reflection/Handle.h"
#include "reflection/TypeInfo.h"
#include "rpc/IExternizable.h"

// The users of the current session as a remotely observable object: every
// user the client heard of, those in authentication and those in the
// session (the one remote property), the local user's handle and two
// counts. This class is also the bare mirror of a remote accessor: its six
// changing operations do nothing here, and its two events keep a mirror's
// session set in step.
// Any thread: the object's lock guards the sets, the handle and the counts.
// Records are shared with whoever holds them; a record's own lock guards its
// members, so a holder reads a handed-out record under its read lock.
class UserStateAccessorInterface : public sl::IExternizable {
public:
    using UserInfoPtr = hx::smart_ptr::Ptr<varno::UserInformation>;
    // Orders records by handle, both words unsigned; null records first. A
    // handle alone is a key.
    struct LesserUserInfo {
        using is_transparent = void;
        bool operator()(const UserInfoPtr& a, const UserInfoPtr& b) const;
        bool operator()(const UserInfoPtr& a, const varno::Handle& b) const;
        bool operator()(const varno::Handle& a, const UserInfoPtr& b) const;
    };
    using UserSet = std::set<UserInfoPtr, LesserUserInfo>;
    using HandleList = std::vector<varno::Handle>;

    UserStateAccessorInterface();
    ~UserStateAccessorInterface() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static sl::IExternizable* CreateClass_(const std::string& name, bool autoLifeCycle, unsigned int lifeCycleValue,
                                           unsigned int subscribeRetry);

    virtual void AddNewUser(varno::Handle handle);
    virtual void SetUserInfo(varno::Handle handle, const varno::UserInformation& info);
    virtual void MoveUserToAuthentication(varno::Handle handle);
    virtual void MoveUserToSession(varno::Handle handle);
    virtual void RemoveUser(varno::Handle handle);
    virtual void RemoveAllUsers();
    // Files the record in the session set unless its handle is there.
    virtual void OnNewUserInSession(UserInfoPtr user);
    // Takes the record of the user's handle out of the session set.
    virtual void OnUserLeftSession(UserInfoPtr user);

    varno::Handle GetLocalUserHandle() const;
    void SetLocalUserHandle(varno::Handle handle);
    // The filed record itself, or null for an unknown handle.
    UserInfoPtr GetUserInfo(varno::Handle handle) const;
    UserInfoPtr GetLocalUserInfo() const;
    bool IsUserInSession(varno::Handle handle) const;
    // Handles in ascending order, in lists the caller owns.
    HandleList GetUsersInSession() const;
    HandleList GetAllUsers() const;
    // Without the local user's first entry.
    HandleList GetOtherUsersInSession() const;
    // All known users, not only those in the session.
    int32_t GetNoUsersInSession() const;
    int32_t GetAndResetNumberOfNewUsersInSession() const;
    int32_t GetAndResetNumberOfRemovedUsers() const;

    static UserSet::iterator FindInfoByHandle(UserSet& set, varno::Handle handle);
    static UserSet::const_iterator FindInfoByHandleConst(const UserSet& set, varno::Handle handle);
    static HandleList BuildListFromInfos(const UserSet& set);

    UserSet mAllUsers;
    UserSet mUsersInAuthentication;
    UserSet mUsersInSession;
    varno::Handle mLocalUserHandle;
    mutable int32_t mNumberOfNewUsersInSession = 0;
    mutable int32_t mNumberOfRemovedUsers = 0;
};
