// Events of the capabilities object and of object descriptions arrive from
// a peer that published them. Reading one must end on every input, leave
// the thread's context as it found it, and keep the images usable.
// Input: the sender's channel (1 byte), then the message text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../../serialization/tests/support/ReflectedObjects.h"
#include "FullLog.h"
#include "rpc/RPC_Server.h"
#include "replication/SerialScatterGather.h"
#include "reflection/SerializationContext.h"
#include "reflection/TypeRepository.h"
#include "presentation/SerializableObjectInfo.h"
#include "system_capabilities/CapabilitiesRMI.h"

namespace {

// The images on a peer's server of the publisher "node/".
struct ImageWorld {
    ImageWorld()
        : mServer("peer/"), mCapabilities(new service::system_capabilities::CapabilitiesRMI()),
          mTree(new sl::SerializableObjectInfo())
    {
        mCapabilities->SetPath("node/SystemCapabilities");
        mTree->SetPath("node/tree");
        mServer.Publish(mCapabilities.get());
        mServer.Publish(mTree.get());
        // Images of the publisher's objects: only those take its events.
        mCapabilities->mSubscribtionState = sl::IExternizable::STATE_SUBSCRIBED | sl::IExternizable::STATE_OWN;
        mTree->mSubscribtionState = sl::IExternizable::STATE_SUBSCRIBED | sl::IExternizable::STATE_OWN;
        for (const sl::TypeInfo* type :
             {sl::SerializableObjectInfo::GetStaticTypeInfo(), sl::SerializablePropertyInfo::GetStaticTypeInfo(),
              sl::SerializableTypeInfo::GetStaticTypeInfo(), sl::SerializableMethodInfo::GetStaticTypeInfo(),
              sl::SerializableSignatureInfo::GetStaticTypeInfo()}) {
            mServer->GetTypeRepository()->AddType(type);
        }
    }
    sl::test::TestServer mServer;
    hx::smart_ptr::Ptr<service::system_capabilities::CapabilitiesRMI> mCapabilities;
    hx::smart_ptr::Ptr<sl::SerializableObjectInfo> mTree;
};

void Receive(const uint8_t* data, size_t size, uint8_t sender)
{
    // Never destroyed: the server's locks would outlive the per-thread state
    // they use once the process exits.
    static ImageWorld& world = *new ImageWorld();
    world.mCapabilities->mBoundChannel = sender;
    world.mTree->mBoundChannel = sender;
    hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
    package->mSecondList.push_back(data, static_cast<uint32_t>(size));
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
    // The tree stays searchable whatever was read into it.
    world.mTree->Find("thing");
    world.mTree->SendUpdate();
    if (world.mTree->mChilds.size() > 64) {
        world.mTree->Clear();
    }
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
