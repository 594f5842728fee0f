#include "unix/UserToken.h"

namespace hx {

smart_ptr::Ptr<UserToken> UserToken::CurrentUser()
{
    return {};
}

smart_ptr::Ptr<UserToken> UserToken::CredentialUser(const char*, const char*, const char*)
{
    return {};
}

}  // namespace hx
