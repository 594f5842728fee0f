// Call packages arrive at an RPC server from its peers. Dispatching one must
// end on every input, call only what is registered, and leave the thread's
// context as it found it. Each package goes to a root node and to a node that
// asked a peer to register it, so that node descriptions, routes, relays and
// missing destinations from peers are read on both kinds of node.
// Input: the sender's channel (1 byte), then the message text. Channel 2 is
// a peer attached to both servers (it receives their answers).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "../tests/support/ReflectedObjects.h"
#include "../tests/support/SubscribedObjects.h"
#include "rpc/ExternizableMapPropertyStore.h"
#include "FullLog.h"
#include "rpc/NameResolution.h"
#include "rpc/RPC_Server.h"
#include "replication/SerialScatterGather.h"
#include "reflection/SerializationContext.h"
#include "reflection/TypeRepository.h"

namespace {

// A peer that drops what it is sent.
class DiscardingPeer : public sl::SinkConnector {
public:
    uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(Package&) override {}
};

// Besides plain objects, the root node holds an original that peers
// subscribe to, an image whose subscription to channel 1 is pending (so that
// channel 1's "Copy" and answers reach it) and a property store.
struct DispatchWorld {
    DispatchWorld()
        : mServer("node/"),
          mLeaf("leaf/", false),
          mA(new sl::test::GadgetServer("a")),
          mB(new sl::test::GadgetServer("dir/b")),
          mOrigin(new sl::test::CounterServer("c")),
          mImage(new sl::test::CounterProxy("peer/c")),
          mStore(new sl::ExternizableMapPropertyStore())
    {
        mStore->SetPath("prefs");
        for (sl::IExternizable* object : std::initializer_list<sl::IExternizable*>{
                 mA.get(), mB.get(), mOrigin.get(), mImage.get(), mStore.get()}) {
            mServer.Publish(object);
        }
        mImage->SetSubscribtionState(10, 1, true, hx::NoError);
        for (sl::test::TestServer* server : {&mServer, &mLeaf}) {
            (*server)->GetTypeRepository()->AddType(sl::test::GadgetServer::GetStaticTypeInfo());
            (*server)->GetTypeRepository()->AddType(sl::test::GadgetProxy::GetStaticTypeInfo());
            (*server)->ConnectSink(0, mPeer);
        }
        sl::NameResolution::NodePtr far(new sl::NameResolution::NodeDescription());
        far->mNetworkAddress = "far/";
        far->mChannel = 5;
        mLeaf->GetNameResolution()->mRoutes.emplace(far->mNetworkAddress, far);
    }
    sl::test::TestServer mServer;
    sl::test::TestServer mLeaf;
    DiscardingPeer mPeer;
    hx::smart_ptr::Ptr<sl::test::GadgetServer> mA;
    hx::smart_ptr::Ptr<sl::test::GadgetServer> mB;
    hx::smart_ptr::Ptr<sl::test::CounterServer> mOrigin;
    hx::smart_ptr::Ptr<sl::test::CounterProxy> mImage;
    hx::smart_ptr::Ptr<sl::ExternizableMapPropertyStore> mStore;
};

void Dispatch(const uint8_t* data, size_t size, uint8_t sender)
{
    // Never destroyed: the server's locks would outlive the per-thread state
    // they use once the process exits.
    static DispatchWorld& world = *new DispatchWorld();
    hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
    package->mSecondList.push_back(data, static_cast<uint32_t>(size));
    package->mSenderId = sender;

    sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
    const size_t servers = context->mRpcServers.size();
    const size_t objects = context->mCurrentObjects.size();
    const size_t senders = context->mSenders.size();
    world.mServer->WriteEvent(package);
    hx::smart_ptr::Ptr<sl::SerialScatterGather> copy(new sl::SerialScatterGather());
    copy->mSecondList.push_back(data, static_cast<uint32_t>(size));
    copy->mSenderId = sender;
    world.mLeaf->WriteEvent(copy);
    if (context->mRpcServers.size() != servers || context->mCurrentObjects.size() != objects ||
        context->mSenders.size() != senders) {
        __builtin_trap();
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
    Dispatch(data + 1, size - 1, data[0]);
    return 0;
}
