#pragma once

#include <memory>

#include "SmartPtr.h"

namespace hx {

// An operating-system user identity; this platform has none to offer.
class OSSpecficUserToken {
public:
    virtual ~OSSpecficUserToken() = default;
};

// The user under whom files are opened. On this platform every token stands
// for the process's own user: the factories give empty pointers and
// impersonation does nothing. Immutable once made; any thread.
class UserToken : public smart_ptr::Obj {
public:
    UserToken() = default;
    explicit UserToken(std::unique_ptr<OSSpecficUserToken> token) : mToken(std::move(token)) {}

    static smart_ptr::Ptr<UserToken> CurrentUser();
    static smart_ptr::Ptr<UserToken> CredentialUser(const char* userName, const char* credential2,
                                                    const char* credential3);

    bool ImpersonateToken() const { return false; }
    bool RevertToSelf() { return false; }

private:
    std::unique_ptr<OSSpecficUserToken> mToken;
};

}  // namespace hx
