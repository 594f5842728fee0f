// The capture calls of a peer: the server's requests with their arguments,
// "Create" from a channel that was not allowed, and the client's answers.
// Handling one must end on every input and leave the thread's context as
// it found it; a request is at most queued (the server's thread is not
// running here), and "Create" makes no server in place of the known one.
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
#include "applicationsharing/RemoteSystemCapturingClient.h"
#include "applicationsharing/RemoteSystemCapturingServer.h"

namespace {

using service_layer::RemoteSystemCapturingClient;
using service_layer::RemoteSystemCapturingServer;

// A serving node with a capture server whose thread never runs and a
// client that takes answers, both subscribed to or by every channel.
struct CaptureWorld {
    CaptureWorld()
        : mServer("node/"),
          mCapture(static_cast<RemoteSystemCapturingServer*>(RemoteSystemCapturingServer::CreateClass_("capture", false,
                                                                                                       0, 0))),
          mClient(new RemoteSystemCapturingClient())
    {
        mServer->GetTypeRepository()->OverwriteType("RemoteSystemCapturingServer",
                                                    RemoteSystemCapturingServer::GetStaticTypeInfo());
        mServer->GetTypeRepository()->AddType(service::applicationsharing::SharedBitmapReference::GetStaticTypeInfo());
        mClient->SetPath("answers");
        mServer.Publish(mCapture.get());
        mServer.Publish(mClient.get());
        for (int channel = 0; channel < 256; ++channel) {
            sl::test::AddSubscriber(*mCapture, channel);
        }
    }
    sl::test::TestServer mServer;
    hx::smart_ptr::Ptr<RemoteSystemCapturingServer> mCapture;
    hx::smart_ptr::Ptr<RemoteSystemCapturingClient> mClient;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    // Never destroyed: the server's locks would outlive the per-thread state
    // they use once the process exits.
    static CaptureWorld& world = *new CaptureWorld();
    world.mClient->mBoundChannel = data[0];
    hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
    package->mSecondList.push_back(data + 1, static_cast<uint32_t>(size - 1));
    package->mSenderId = data[0];

    sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
    const size_t servers = context->mRpcServers.size();
    const size_t objects = context->mCurrentObjects.size();
    const size_t senders = context->mSenders.size();
    world.mServer->WriteEvent(package);
    if (context->mRpcServers.size() != servers || context->mCurrentObjects.size() != objects ||
        context->mSenders.size() != senders) {
        __builtin_trap();
    }
    if (world.mServer->GetIExternizableInstance("capture") != world.mCapture.get()) {
        __builtin_trap();
    }
    return 0;
}
