// Call packages from peers reach the accessors: the published originals and
// mirrors whose subscription to channel 1 is pending, so that channel 1's
// "Copy" and events reach them. Reading must end on every input, take no
// null user and no more records than the message carries, and leave the
// thread's context and the originals' bookkeeping as sound as it found them.
// Input: the sender's channel (1 byte), then the message text.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "accessors/ApplicationStateAccessor.h"
#include "AccessorFuzzSupport.h"
#include "FullLog.h"
#include "support/ReflectedObjects.h"
#include "accessors/UserStateAccessor.h"
#include "reflection/TypeRepository.h"
#include "rpc/RPC_Server.h"

namespace {

struct AccessorWorld {
    AccessorWorld()
        : mServer("node/"),
          mApplication(new ApplicationStateAccessor()),
          mUsers(new UserStateAccessor()),
          mApplicationMirror(new ApplicationStateAccessorInterface()),
          mUserMirror(new UserStateAccessorInterface())
    {
        mApplication->SetPath("app");
        mUsers->SetPath("users");
        mApplicationMirror->SetPath("peer/app");
        mUserMirror->SetPath("peer/users");
        for (sl::IExternizable* object : std::initializer_list<sl::IExternizable*>{
                 mApplication.get(), mUsers.get(), mApplicationMirror.get(), mUserMirror.get()}) {
            mServer.Publish(object);
        }
        for (const sl::TypeInfo* type :
             {ApplicationStateAccessorInterface::GetStaticTypeInfo(), ApplicationStateAccessor::GetStaticTypeInfo(),
              UserStateAccessorInterface::GetStaticTypeInfo(), UserStateAccessor::GetStaticTypeInfo(),
              varno::UserInformation::GetStaticTypeInfo()}) {
            mServer->GetTypeRepository()->AddType(type);
        }
        mServer->ConnectSink(0, mPeer);
        mUsers->AddNewUser({1, 1});
        mUsers->AddNewUser({1, 2});
        mUsers->MoveUserToSession({1, 1});
    }
    // Every record of a session set is a user, and the original's are known.
    bool Sound() const
    {
        for (const UserStateAccessorInterface* users : std::initializer_list<const UserStateAccessorInterface*>{
                 mUsers.get(), mUserMirror.get()}) {
            hx::threading::ReaderLock guard(users);
            if (users->mUsersInSession.count(UserStateAccessorInterface::UserInfoPtr()) != 0) {
                return false;
            }
        }
        hx::threading::ReaderLock guard(mUsers.get());
        for (const auto& record : mUsers->mUsersInSession) {
            if (UserStateAccessorInterface::FindInfoByHandleConst(mUsers->mAllUsers, record->mUserHandle) ==
                mUsers->mAllUsers.end()) {
                return false;
            }
        }
        return mUsers->mAllUsers.size() == 2 && mUsers->mUsersInSession.size() == 1 &&
               mApplication->GetApplicationState() == ApplicationStateAccessorInterface::Undefined;
    }

    sl::test::TestServer mServer;
    accessor_fuzz::DroppingPeer mPeer;
    hx::smart_ptr::Ptr<ApplicationStateAccessor> mApplication;
    hx::smart_ptr::Ptr<UserStateAccessor> mUsers;
    hx::smart_ptr::Ptr<ApplicationStateAccessorInterface> mApplicationMirror;
    hx::smart_ptr::Ptr<UserStateAccessorInterface> mUserMirror;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    if (size == 0 || size > UINT32_MAX) {
        return 0;
    }
    // Never destroyed: the server's locks would outlive the per-thread state
    // they use once the process exits.
    static AccessorWorld& world = *new AccessorWorld();
    if (!accessor_fuzz::Deliver(*world.mServer.mServer, {world.mApplicationMirror.get(), world.mUserMirror.get()},
                                data, size) ||
        !world.Sound()) {
        __builtin_trap();
    }
    return 0;
}
