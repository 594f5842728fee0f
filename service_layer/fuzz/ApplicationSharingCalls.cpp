// Calls of a partner to the shared host, application, window, file and
// icon objects: requests (the host's over a fake window manager), events
// and whole states carrying applications, regions, show states, type
// flags, dates, file handles and lists, and icon maps. Reading one must end on every input,
// leave the thread's context as it found it, and keep the objects usable.
// Input: one byte (bits 0-5 the sender's channel; bit 6 set: the objects
// are originals, else the sender's images), then the message text, then
// after a zero byte the binary appendix.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "../../serialization/tests/support/ReflectedObjects.h"
#include "filesystem/FileRMI.h"
#include "FullLog.h"
#include "filesystem/IconRMI.h"
#include "../tests/applicationsharing/HostTestSupport.h"
#include "applicationsharing/ApplicationRMI.h"
#include "applicationsharing/ApplicationSharingHostRMI.h"
#include "applicationsharing/ApplicationWindowRMI.h"
#include "reflection/SerializationContext.h"
#include "reflection/TypeRepository.h"
#include "replication/SerialScatterGather.h"
#include "rpc/RPC_Server.h"
#include "time/LayerTimer.h"

namespace {

using hx::smart_ptr::Ptr;

// A layer timer nobody ticks: the host's poll is registered, never run.
class StillTicks : public hx::LayerTimer::TickSource {
public:
    uint64_t Now() override { return 1000000; }
};

// The objects a partner reaches on the sharing side's server.
struct SharedWorld {
    SharedWorld()
        : mServer("peer/"), mTimer(16, mTicks), mManager(new host_test::CountingWindowManager()),
          mHost(new service::applicationsharing::ApplicationSharingHostRMI(
              *mServer.mServer, &mFiles, Ptr<service_layer::WindowManagerInterface>(mManager.get()), nullptr,
              nullptr, &mSwitching)),
          mApplication(new service::applicationsharing::ApplicationRMI(nullptr)),
          mWindow(new service::applicationsharing::ApplicationWindowRMI(nullptr)),
          mFile(new service::filesystem::FileRMI()), mIcon(new service::filesystem::IconRMI())
    {
        for (const sl::TypeInfo* type :
             {service::filesystem::FileRMI::GetStaticTypeInfo(), service::filesystem::IconRMI::GetStaticTypeInfo(),
              service::applicationsharing::ApplicationWindowRMI::GetStaticTypeInfo(),
              service::applicationsharing::ApplicationRMI::GetStaticTypeInfo(),
              service::applicationsharing::ApplicationSharingHostRMI::GetStaticTypeInfo()}) {
            mServer->GetTypeRepository()->AddType(type);
            mServer->GetTypeRepository()->InsertStaticMethods(type);
        }
        Place(*mApplication, "node/app");
        Place(*mWindow, "node/window");
        Place(*mFile, "node/file");
        Place(*mIcon, "node/icon");
    }
    void Place(sl::IExternizable& object, const std::string& path)
    {
        object.sl::IExternizable::SetPath(path);
        mServer.Publish(&object);
    }
    // A copy may have renamed an object: each input finds them where they were.
    void Restore(sl::IExternizable& object, const std::string& path, bool image, int32_t sender)
    {
        if (object.GetPath() != path) {
            object.sl::IExternizable::SetPath(path);
        }
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(&object);
        object.mSubscribtionState = image ? sl::IExternizable::STATE_SUBSCRIBED | sl::IExternizable::STATE_OWN
                                          : sl::IExternizable::STATE_NOT_SUBSCRIBED;
        object.mBoundChannel = image ? sender : -2;
    }

    sl::test::TestServer mServer;
    StillTicks mTicks;
    hx::LayerTimer mTimer;
    host_test::CountingFileSystem mFiles;
    host_test::PolledSwitching mSwitching;
    Ptr<host_test::CountingWindowManager> mManager;
    Ptr<service::applicationsharing::ApplicationSharingHostRMI> mHost;
    Ptr<service::applicationsharing::ApplicationRMI> mApplication;
    Ptr<service::applicationsharing::ApplicationWindowRMI> mWindow;
    Ptr<service::filesystem::FileRMI> mFile;
    Ptr<service::filesystem::IconRMI> mIcon;
};

void Receive(const uint8_t* data, size_t size, uint8_t flags)
{
    // Never destroyed: the server's locks would outlive the per-thread state
    // they use once the process exits.
    static SharedWorld& world = *new SharedWorld();
    const int32_t sender = flags & 0x3F;
    const bool images = (flags & 0x40) == 0;
    world.Restore(*world.mHost, "DefaultAppCfg", images, sender);
    world.Restore(*world.mApplication, "node/app", images, sender);
    world.Restore(*world.mWindow, "node/window", images, sender);
    world.Restore(*world.mFile, "node/file", images, sender);
    world.Restore(*world.mIcon, "node/icon", images, sender);

    const auto* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t textSize = end ? static_cast<size_t>(end - data) : size;
    Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
    package->mSecondList.push_back(data, static_cast<uint32_t>(textSize));
    if (end) {
        package->push_back(end + 1, static_cast<uint32_t>(size - textSize - 1));
    }
    package->mSenderId = sender;

    sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
    const size_t servers = context->mRpcServers.size();
    const size_t objects = context->mCurrentObjects.size();
    const size_t senders = context->mSenders.size();
    world.mServer->WriteEvent(package);
    if (context->mRpcServers.size() != servers || context->mCurrentObjects.size() != objects ||
        context->mSenders.size() != senders) {
        __builtin_trap();
    }
    // What was read stays usable: the objects print and write themselves.
    std::ostringstream line;
    line << *world.mWindow << *world.mApplication << *world.mHost;
    Ptr<sl::XmlMessage> out(new sl::XmlMessage());
    world.mFile->Serialize(*out);
    world.mIcon->Serialize(*out);
    world.mWindow->Serialize(*out);
    world.mApplication->Serialize(*out);
    world.mHost->Serialize(*out);
    world.mFile->mParent = nullptr;
    world.mFile->mIcon = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    Receive(data + 1, size - 1, data[0]);
    return 0;
}
