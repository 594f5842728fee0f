// Call packages from peers reach the state tree: the published root with
// its session, desktop-sharing and user accessors, and mirrors of the root,
// the session and the desktop-sharing accessor whose subscription to
// channel 1 is pending, so that channel 1's "Copy" and events reach them.
// Commands, records ("NULL" ones included) and tables from peers must leave
// the originals as they were (no peer changes a role, a state or a held
// record; no password is taken), reading must end on every input, and the
// thread's context must stay balanced.
// Input: the sender's channel (1 byte), then the message text.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "accessors/ApplicationStateAccessor.h"
#include "accessors/DesktopSharingAccessor.h"
#include "AccessorFuzzSupport.h"
#include "FullLog.h"
#include "control/ObserveChannel.h"
#include "support/ReflectedObjects.h"
#include "accessors/SessionStateAccessor.h"
#include "support/SessionMirrorBase.h"
#include "accessors/UserStateAccessor.h"
#include "accessors/VurorAccessInterface.h"
#include "reflection/TypeRepository.h"
#include "rpc/RPC_Server.h"

namespace {

// A session mirror: the commands are the original's.
class SessionImage : public shared_test::SessionMirrorBase {};

struct StateTreeWorld {
    StateTreeWorld()
        : mServer("node/"),
          mRoot(new VurorAccessInterface()),
          mSession(static_cast<SessionStateAccessor*>(mRoot->mSessionStateAccessor.get())),
          mDesktop(static_cast<DesktopSharingAccessor*>(mSession->GetDesktopSharingAccessor())),
          mUsers(static_cast<UserStateAccessor*>(mSession->GetUserStateAccessor())),
          mRecord(mSession->mProxyLoginSettings),
          mRootImage(new VurorAccessInterface()),
          mSessionImage(new SessionImage()),
          mDesktopImage(new DesktopSharingAccessorInterface())
    {
        mSession->SetPath("session");
        mDesktop->SetPath("desktop");
        mUsers->SetPath("users");
        mRootImage->SetPath("peer/sVurorAccessInterfaceInstanceName");
        mSessionImage->SetPath("peer/session");
        mDesktopImage->SetPath("peer/desktop");
        for (sl::IExternizable* object : std::initializer_list<sl::IExternizable*>{
                 mRoot.get(), mSession, mDesktop, mUsers, mRootImage.get(), mSessionImage.get(),
                 mDesktopImage.get()}) {
            mServer.Publish(object);
        }
        ObserveChannel::AddStateTreeTypes(*mServer->GetTypeRepository());
        mServer->ConnectSink(0, mPeer);
        mSession->SetAccessId("123");
        mSession->SetSessionPassword("kept here");
    }
    // The originals as they were made: peers only ask.
    bool Sound() const
    {
        hx::threading::ReaderLock guard(mSession);
        return mRoot->mSessionStateAccessor.get() == mSession && mSession->mDesktopSharingAccessor.get() == mDesktop &&
               mSession->mUserStateAccessor.get() == mUsers && mSession->mProxyLoginSettings == mRecord &&
               mSession->mSessionState == SessionStateAccessorInterface::Undefined &&
               mSession->mSessionId == "123" && mSession->mSessionPassword == "kept here" &&
               mRecord->mProxyName.empty() && !mDesktop->IsSomeOneShowing() && !mDesktop->IsRemoteControlActive() &&
               mDesktop->GetSeeingTransfer() == varno::Handle() && mUsers->GetAllUsers().empty();
    }

    sl::test::TestServer mServer;
    accessor_fuzz::DroppingPeer mPeer;
    hx::smart_ptr::Ptr<VurorAccessInterface> mRoot;
    SessionStateAccessor* const mSession;
    DesktopSharingAccessor* const mDesktop;
    UserStateAccessor* const mUsers;
    const SessionStateAccessorInterface::ProxyLoginSettingsPtr mRecord;
    hx::smart_ptr::Ptr<VurorAccessInterface> mRootImage;
    hx::smart_ptr::Ptr<SessionImage> mSessionImage;
    hx::smart_ptr::Ptr<DesktopSharingAccessorInterface> mDesktopImage;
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
    static StateTreeWorld& world = *new StateTreeWorld();
    if (!accessor_fuzz::Deliver(*world.mServer.mServer,
                                {world.mRootImage.get(), world.mSessionImage.get(), world.mDesktopImage.get()},
                                data, size) ||
        !world.Sound()) {
        __builtin_trap();
    }
    return 0;
}
