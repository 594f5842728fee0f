// A peer's calls to the input-control object of a node: its requests
// (pointer and keys), Create and Destroy through the class, and its events,
// with any arguments. Only the local side opens the gate: whatever a peer
// sends, the gate stays as the local side left it, nothing reaches the
// input sink while it is closed, positions that reach it lie on a display,
// the peers' objects stay within their bound, and the thread's context is
// as it was.
// Input: one byte (bit 0: the local side opened the gate; bits 1-6 the
// sender's channel), then the message text, then after a zero byte the
// binary appendix.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../serialization/tests/support/ReflectedObjects.h"
#include "runloop/EventQueue.h"
#include "FullLog.h"
#include "coregraphics/InputSink.h"
#include "reflection/SerializationContext.h"
#include "rpc/ObjectRepository.h"
#include "reflection/TypeRepository.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/InputControlServer_unix.h"
#include "remote_control/InputEvents.h"
#include "remote_control/mac_osx/InputEvents_macosx.h"
#include "replication/SerialScatterGather.h"
#include "rpc/RPC_Server.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace {

using hx::smart_ptr::Ptr;
using service::remote_control::InputControlRMI;
using service::remote_control::InputControlServer;
using service::remote_control::InputControlServer_unix;

// Names the broken promise before it stops the run.
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "InputControlRequests: %s\n", what);
    __builtin_trap();
}

// The node's server with the object "ic" on it, the fuzzing thread as the
// main thread, so that injected pointer events are posted at once.
struct InputWorld {
    InputWorld() : mServer("node/")
    {
        mLoop.AssignCurrentThread2();
        mServer->GetTypeRepository()->AddType(InputControlRMI::GetStaticTypeInfo());
        mServer->GetTypeRepository()->OverwriteType("InputControlServer", InputControlServer::GetStaticTypeInfo());
        mObject = new InputControlServer_unix(mServer.Get(), "ic");
    }

    sl::test::TestServer mServer;
    hx::MessageLoop mLoop;
    Ptr<InputControlServer> mObject;
};

// Whether the server holds more input-control objects than peers may have
// made, the fixture's among them.
bool HoldsTooMany(const sl::RPC_Server& server)
{
    const sl::ObjectRepository* repository = server.GetObjectRepository();
    const std::string className = InputControlServer::GetStaticTypeInfo()->GetCppName();
    return repository && repository->GetInstanceOfType(className, InputControlServer::kMaxObjectsPerServer);
}

// Whether an injected point lies where injection takes a partner's
// pointer: global display pixels of 16 bits.
bool Injectable(const CGPoint& point)
{
    return point.x >= INT16_MIN && point.x <= INT16_MAX && point.y >= INT16_MIN && point.y <= INT16_MAX;
}

void Receive(const uint8_t* data, size_t size, uint8_t flags)
{
    // Never destroyed: the server's locks would outlive the per-thread state
    // they use once the process exits.
    static InputWorld& world = *new InputWorld();
    const bool open = (flags & 1) != 0;
    if (open) {
        world.mObject->AllowRemoteControl();
    } else {
        world.mObject->DenyRemoteControl();
    }
    const auto* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t textSize = end ? static_cast<size_t>(end - data) : size;
    Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
    package->mSecondList.push_back(data, static_cast<uint32_t>(textSize));
    if (end) {
        package->push_back(end + 1, static_cast<uint32_t>(size - textSize - 1));
    }
    package->mSenderId = (flags >> 1) & 0x3F;

    sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
    const size_t servers = context->mRpcServers.size();
    const size_t objects = context->mCurrentObjects.size();
    const size_t senders = context->mSenders.size();
    world.mServer->WriteEvent(package);
    platform::EventQueue::Main().RunUntilIdle();
    if (context->mRpcServers.size() != servers || context->mCurrentObjects.size() != objects ||
        context->mSenders.size() != senders) {
        Fail("the thread's context changed");
    }
    if (world.mObject->IsRemoteControlAllowed() != open) {
        Fail("a peer moved the gate");
    }
    const std::vector<platform::PostedInputEvent> posted = platform::TakePostedInputEvents();
    if (!open && !posted.empty()) {
        Fail("input passed a closed gate");
    }
    for (const platform::PostedInputEvent& event : posted) {
        if (event.kind != platform::PostedInputEvent::Key && !Injectable(event.position)) {
            Fail("a pointer event beyond what injection takes");
        }
    }
    if (HoldsTooMany(*world.mServer.Get())) {
        Fail("peers made more objects than their bound");
    }
    service_layer::InputEvents::ReleaseHeldInput();
    platform::TakePostedInputEvents();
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
