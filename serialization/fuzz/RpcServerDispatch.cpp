// Call packages arrive at an RPC server from its peers. Dispatching one must
// end on every input, call only what is registered, and leave the thread's
// context as it found it.
// Input: the sender's channel (1 byte), then the message text.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "../tests/ReflectedObjects.h"
#include "../tests/SubscribedObjects.h"
#include "ExternizableMapPropertyStore.h"
#include "FullLog.h"
#include "RPC_Server.h"
#include "SerialScatterGather.h"
#include "SerializationContext.h"
#include "TypeRepository.h"

namespace {

// Besides plain objects, an original that peers subscribe to, an image
// whose subscription to channel 1 is pending (so that channel 1's "Copy"
// and answers reach it) and a property store.
struct DispatchWorld {
    DispatchWorld()
        : mServer("node/"),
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
        mServer->GetTypeRepository()->AddType(sl::test::GadgetServer::GetStaticTypeInfo());
    }
    sl::test::TestServer mServer;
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
