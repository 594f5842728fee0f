#pragma once

#include <string>

#include "Lockable.h"

#include "UserStateAccessorInterface.h"
#include "accessors/VurorUrpCoreInterface.h"

// The user state accessor the system instantiates. Each operation runs on
// the caller's thread; operations run one at a time per object, events
// included, and change the sets under the object's lock for writing, which
// is not held while an event is sent (a send may run a receiving server's
// dispatch). It has no commands, and no operation calls the core.
class UserStateAccessor : public UserStateAccessorInterface {
public:
    UserStateAccessor();
    explicit UserStateAccessor(VurorUrpCoreInterface& core);
    ~UserStateAccessor() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static sl::IExternizable* CreateClass_(const std::string& name, bool autoLifeCycle, unsigned int lifeCycleValue,
                                           unsigned int subscribeRetry);

    // Files a default record of an unknown handle.
    void AddNewUser(varno::Handle handle) override;
    // Gives the filed record info's values under the record's own lock; it
    // keeps its handle. An unknown handle is added first.
    void SetUserInfo(varno::Handle handle, const varno::UserInformation& info) override;
    void MoveUserToAuthentication(varno::Handle handle) override;
    // Ends the authentication stage; a known user is filed in the session and
    // announced (again, when already there) and counted.
    void MoveUserToSession(varno::Handle handle) override;
    // Announces a user in the session as gone; every call is counted.
    void RemoveUser(varno::Handle handle) override;
    // Announces each user in the session as gone and empties the sets; the
    // removed count becomes the number of known users.
    void RemoveAllUsers() override;

protected:
    // Kept for the core's own operations; none of this class calls it.
    VurorUrpCoreInterface* const mCore = nullptr;

private:
    // Held for a whole operation: subscribers see the events in the order
    // of the changes.
    hx::threading::Lockable mOperationOrder;
};
