// The server's calls reach the session component through its command
// domain, as a connection hands them over, with random handles, ids, lists
// and blocks. Each call reaches the registrations it is routed to, on the
// component thread, carrying what was sent: a double-handle event goes to
// the per-object or per-service-point registration of its id, or to the
// general one, never with its owner; an announced transfer of a service
// point's and a transfer's handle enters the transfer table with the type
// its service point carries, within the bound of unanswered ones; session
// information keeps the component's own session id; the user list comes
// with the invalid handle; a memory block with its own bytes. An answer no
// request waits for enters nothing. Nothing crashes.
//
// Input: calls, each a selector byte and the call's arguments drawn from
// what follows (FuzzedDataProvider); a record's members come from a
// generator seeded by four bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "../tests/conference/ConferenceTestPeers.h"
#include "facade/EventIds.h"
#include "FullLog.h"
#include "engine/StandardInterface.h"
#include "engine/VarnoFactory.h"
#include "stack/StackBuilds.h"

namespace events = varno::events;

namespace {

using varno::EventId;
using varno::FlatInterfaceFacade;
using varno::Handle;
using Component = varno::VarnoComponent;

const Handle kReceiveRoom{0x03000001, 2};
const Handle kReceivePoint{0x04000002, 0x03000010};
// The id of the marker that ends each call's deliveries.
constexpr EventId kBarrierEvent = 0x7FFF0001;

// One delivery as a callback received it.
struct Got {
    char kind = 0;
    EventId id{};
    hx::ErrorID error = hx::NoError;
    Handle a;
    Handle b;
    Handle c;
    std::vector<Handle> list;
    std::string text;
    std::vector<uint8_t> bytes;
    varno::SessionInformation session;
    varno::RoomInformation room;
    varno::BlockInformation block;
    std::string name;
};

// What the callbacks received since the last take; component thread.
class Deliveries {
public:
    void Add(Got got)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mGot.push_back(std::move(got));
    }
    std::vector<Got> Take()
    {
        std::lock_guard<std::mutex> guard(mLock);
        std::vector<Got> taken;
        taken.swap(mGot);
        return taken;
    }

private:
    std::mutex mLock;
    std::vector<Got> mGot;
};

Deliveries gDeliveries;

// A delivery with its kind, id, error and up to three handles.
Got Delivery(char kind, EventId id, hx::ErrorID error, Handle a = Handle(), Handle b = Handle(), Handle c = Handle())
{
    Got got;
    got.kind = kind;
    got.id = id;
    got.error = error;
    got.a = a;
    got.b = b;
    got.c = c;
    return got;
}

void OnSingle(FlatInterfaceFacade*, Handle h, EventId id, hx::ErrorID error, void*)
{
    gDeliveries.Add(Delivery('s', id, error, h));
}

void OnDouble(FlatInterfaceFacade*, Handle first, Handle second, EventId id, hx::ErrorID error, void* kind)
{
    if (id != kBarrierEvent) {
        gDeliveries.Add(Delivery(*static_cast<const char*>(kind), id, error, first, second));
    }
}

void OnTriple(FlatInterfaceFacade*, Handle owner, Handle first, Handle second, EventId id, hx::ErrorID error, void*)
{
    gDeliveries.Add(Delivery('t', id, error, owner, first, second));
}

void OnMemory(FlatInterfaceFacade*, Handle first, Handle second, const varno::MemoryBlock& block, EventId id,
              hx::ErrorID error, void*)
{
    Got got = Delivery('m', id, error, first, second);
    got.text = block.mText;
    const auto* bytes = static_cast<const uint8_t*>(block.mData);
    got.bytes.assign(bytes, bytes + (bytes ? block.mSize : 0));
    gDeliveries.Add(std::move(got));
}

void OnList(FlatInterfaceFacade*, Handle h, const std::vector<Handle>& list, EventId id, hx::ErrorID error, void*)
{
    Got got = Delivery('l', id, error, h);
    got.list = list;
    gDeliveries.Add(std::move(got));
}

void OnBlockInfo(FlatInterfaceFacade*, Handle h, const varno::BlockInformation& info, EventId id, hx::ErrorID error,
                 void*)
{
    Got got = Delivery('b', id, error, h);
    got.block = info;
    gDeliveries.Add(std::move(got));
}

void OnPointInfo(FlatInterfaceFacade*, Handle h, const varno::ServicePointInformation& info, EventId id,
                 hx::ErrorID error, void*)
{
    Got got = Delivery('p', id, error, h);
    got.name = info.mName;
    gDeliveries.Add(std::move(got));
}

void OnRoomInfo(FlatInterfaceFacade*, Handle h, const varno::RoomInformation& info, EventId id, hx::ErrorID error,
                void*)
{
    Got got = Delivery('r', id, error, h);
    got.room = info;
    gDeliveries.Add(std::move(got));
}

void OnSessionInfo(FlatInterfaceFacade*, const varno::SessionInformation& info, EventId id, hx::ErrorID error, void*)
{
    Got got = Delivery('i', id, error);
    got.session = info;
    gDeliveries.Add(std::move(got));
}

void OnUserInfo(FlatInterfaceFacade*, Handle h, const varno::UserInformation& info, EventId id, hx::ErrorID error,
                void*)
{
    Got got = Delivery('u', id, error, h);
    got.name = info.mUserName;
    gDeliveries.Add(std::move(got));
}

const char kGeneral = 'd';
const char kPerObject = 'o';

// The component on a local stack that never connects, its own thread, the
// libraries started for it; the server's end joined to its command domain.
struct ReceivingWorld {
    ReceivingWorld()
    {
        hx::SetLogSink([](int, const std::string&) {});
        varno::VarnoComponentFactory::Libraries libraries = varno::VarnoComponentFactory::ProcessLibraries();
        if (!libraries.isManagerInitialized()) {
            libraries.initializeManager();
        }
        if (!libraries.isSerializationInitialized()) {
            libraries.initializeSerialization();
        }
        if (!libraries.isServiceLayerInitialized()) {
            libraries.initializeServiceLayer();
        }
        component = new Component(nullptr, nullptr, true, [] {
            return hx::smart_ptr::Ptr<sl::ControlConnector>(sl::Create_LOCAL_CONNECTION_STACK());
        });
        if (component->GetConstructionResult() != hx::NoError) {
            __builtin_trap();
        }
        ownSessionId = component->GetSessionInformation().mSessionId;
        server.ConnectSink(server.GetPort(), component->GetCommandDomain());
        component->RegisterEventHandler(kBarrierEvent, &OnDouble, const_cast<char*>(&kGeneral), false);
    }

    // Every id of the small range is registered in every form, with one
    // room and one service point of their own.
    void Register()
    {
        for (EventId id = events::kSessionCreated; id <= kRegisteredIds; ++id) {
            component->RegisterEventHandler(id, &OnSingle, nullptr, false);
            component->RegisterEventHandler(id, &OnDouble, const_cast<char*>(&kGeneral), false);
            component->RegisterMemoryBlockEventHandler(id, &OnMemory, nullptr);
            component->RegisterHandleListEventHandler(id, &OnList, nullptr);
            component->BlockServices_RegisterBlockInfoEventHandler(id, &OnBlockInfo, nullptr);
            component->ServicePointManagement_RegisterServicePointInformationEventHandler(id, &OnPointInfo, nullptr);
            component->RoomManagement_RegisterRoomInformationEventHandler(id, &OnRoomInfo, nullptr);
            component->SessionManagement_RegisterSessionInformationEventHandler(id, &OnSessionInfo, nullptr);
            component->UserManagement_RegisterUserInformationEventHandler(id, &OnUserInfo, nullptr);
        }
        component->RoomManagement_RegisterRoomEventHandler(kReceiveRoom, events::kRoomAddressedEvent, &OnDouble,
                                                           const_cast<char*>(&kPerObject));
        component->ServicePointManagement_RegisterServicePointEventHandler(kReceivePoint, events::kTransferBegan2,
                                                                           &OnTriple, nullptr);
    }
    // Returns once the component thread has delivered everything before.
    std::vector<Got> Delivered()
    {
        component->FindAndExecuteDoubleHandleCallback(Handle(), Handle(), Handle(), kBarrierEvent, hx::NoError, true);
        return gDeliveries.Take();
    }

    static constexpr EventId kRegisteredIds = events::kInitialText;
    Component* component = nullptr;
    al::test::ConferenceServerEnd server;
    std::string ownSessionId;
};

ReceivingWorld& World()
{
    static ReceivingWorld* world = new ReceivingWorld();
    return *world;
}

class Draw {
public:
    Draw(const uint8_t* data, size_t size) : mData(data, size) {}

    bool More() { return mData.remaining_bytes() > 0; }
    uint8_t Selector() { return mData.ConsumeIntegral<uint8_t>(); }
    Handle AHandle()
    {
        switch (mData.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
            return Handle();
        case 1:
            return kReceiveRoom;
        case 2:
            return kReceivePoint;
        case 3:
            return Handle(0x04000002, uint32_t{mData.ConsumeIntegral<uint8_t>()} << 24 | 0x10);
        case 4:
            return Handle(0x08000002, mData.ConsumeIntegral<uint32_t>());
        default: {
            const uint32_t first = mData.ConsumeIntegral<uint32_t>();
            const uint32_t second = mData.ConsumeIntegral<uint32_t>();
            return Handle(first, second);
        }
        }
    }
    EventId Id()
    {
        return mData.ConsumeBool() ? mData.ConsumeIntegralInRange<EventId>(0, ReceivingWorld::kRegisteredIds)
                                   : mData.ConsumeIntegral<EventId>();
    }
    hx::ErrorID Error()
    {
        return mData.ConsumeBool() ? hx::NoError : static_cast<hx::ErrorID>(mData.ConsumeIntegral<int32_t>());
    }
    bool Flag() { return mData.ConsumeBool(); }
    std::vector<Handle> List()
    {
        std::vector<Handle> list(mData.ConsumeIntegralInRange<size_t>(0, 8));
        for (Handle& h : list) {
            h = AHandle();
        }
        return list;
    }
    std::vector<uint8_t> Bytes() { return mData.ConsumeBytes<uint8_t>(mData.ConsumeIntegralInRange<size_t>(0, 300)); }
    std::string Text() { return mData.ConsumeRandomLengthString(40); }
    al::test::RandomArguments Records() { return al::test::RandomArguments(mData.ConsumeIntegral<uint32_t>()); }

private:
    FuzzedDataProvider mData;
};

// Names the line of the broken promise before it stops the run.
void Require(bool holds, unsigned line = __builtin_LINE())
{
    if (!holds) {
        std::fprintf(stderr, "ConferenceComponentReceive: the check of line %u broke\n", line);
        __builtin_trap();
    }
}

bool Registered(EventId id) { return id <= ReceivingWorld::kRegisteredIds; }

// The one delivery of a kind a call led to: exactly one when registered.
const Got* One(const std::vector<Got>& got, char kind, EventId id)
{
    const Got* found = nullptr;
    size_t count = 0;
    for (const Got& g : got) {
        if (g.kind == kind) {
            ++count;
            found = &g;
        }
    }
    Require(count == (Registered(id) ? 1u : 0u));
    Require(!found || found->id == id);
    return found;
}

// A single-handle event reaches its registration; events of disconnects
// that run on the pool may come with it.
void RequireSingle(const std::vector<Got>& got, Handle h, EventId id, hx::ErrorID error)
{
    bool reached = false;
    for (const Got& g : got) {
        reached = reached || (g.kind == 's' && g.a == h && g.id == id && g.error == error);
    }
    Require(reached == Registered(id));
}

// Routing: 26-29 by service point only; an id some object registered for
// by its object only; otherwise the general registration.
void CheckDoubleRouting(ReceivingWorld& world, const std::vector<Got>& got, Handle owner, Handle first,
                        Handle second, EventId id, hx::ErrorID error, bool registrationsKept)
{
    size_t general = 0;
    size_t perObject = 0;
    size_t triple = 0;
    for (const Got& g : got) {
        general += g.kind == kGeneral ? 1 : 0;
        perObject += g.kind == kPerObject ? 1 : 0;
        triple += g.kind == 't' ? 1 : 0;
        if (g.kind == kGeneral || g.kind == kPerObject) {
            Require(g.a == first && g.b == second && g.id == id && g.error == error);
        }
        if (g.kind == 't') {
            Require(g.a == owner && g.b == first && g.c == second && g.id == id);
        }
    }
    if (events::IsTripleHandleEvent(id)) {
        Require(general == 0 && perObject == 0);
        Require(registrationsKept ? triple == (id == events::kTransferBegan2 && owner == kReceivePoint ? 1u : 0u)
                                  : triple <= 1);
        return;
    }
    Require(triple == 0);
    if (id == events::kRoomAddressedEvent) {
        if (registrationsKept) {
            Require(general == 0 && perObject == (owner == kReceiveRoom ? 1u : 0u));
        } else {
            Require(general + perObject <= 1);
        }
        return;
    }
    Require(perObject == 0);
    if (id == events::kSendingRequested || id == events::kReceivingRequested) {
        // Taken only with a service point's and a transfer's handle, and
        // within the bound of unanswered announcements; else it reaches no one.
        const uint32_t pointKind = first.mWord0 >> 24;
        const bool kinds = (pointKind == 4 || pointKind == 8) && second.mWord0 >> 24 == 5;
        const varno::ServiceTypeId type = pointKind == 8 ? first.mWord1 : first.mWord1 >> 24;
        varno::TransferConnectionDescriptor record;
        const bool recorded = world.component->FindTransfer(second, record) && record.mProvider == nullptr &&
                              record.mServicePoint == first && record.mTransfer == second &&
                              record.mSending == (id == events::kSendingRequested) && record.mServiceType == type;
        if (!recorded) {
            Require(!kinds || world.component->GetTransferCount() >= Component::kMaxUnansweredAnnouncements);
            Require(general == 0);
            return;
        }
        Require(kinds);
    }
    Require(general == (Registered(id) ? 1u : 0u));
}

// Sends one call the selector names and checks what it reached; false when
// it may have closed the stack (the registrations of objects go with it).
bool SendAndCheck(ReceivingWorld& world, Draw& draw, bool registrationsKept)
{
    al::test::ConferenceServerEnd& server = world.server;
    switch (draw.Selector() % 13) {
    case 0: {
        const Handle owner = draw.AHandle();
        const Handle first = draw.AHandle();
        const Handle second = draw.AHandle();
        const EventId id = draw.Flag() ? 19 + (draw.Flag() ? 1 : 0) : draw.Id();
        const hx::ErrorID error = draw.Error();
        server.mSendDoubleHandleEvent.Update(-1, owner, first, second, id, error);
        CheckDoubleRouting(world, world.Delivered(), owner, first, second, id, error, registrationsKept);
        return true;
    }
    case 1: {
        varno::SessionInformation info = draw.Records().Session();
        const EventId id = draw.Id();
        server.mSendSessionInformation.Update(-1, info, id, draw.Error());
        const std::vector<Got> delivered = world.Delivered();
        if (const Got* got = One(delivered, 'i', id)) {
            Require(got->session.mSessionId == world.ownSessionId);
            info.mSessionId = world.ownSessionId;
            Require(got->session == info);
        }
        return true;
    }
    case 2: {
        const Handle room = draw.AHandle();
        const varno::RoomInformation info = draw.Records().Room();
        const EventId id = draw.Id();
        server.mSendRoomInformation.Update(-1, room, info, id, draw.Error());
        const std::vector<Got> delivered = world.Delivered();
        if (const Got* got = One(delivered, 'r', id)) {
            Require(got->a == room && got->room == info);
        }
        return true;
    }
    case 3: {
        const Handle point = draw.AHandle();
        const varno::ServicePointInformation info = draw.Records().ServicePoint();
        const EventId id = draw.Id();
        server.mSendServicePointInformation.Update(-1, point, info, id, draw.Error());
        const std::vector<Got> delivered = world.Delivered();
        if (const Got* got = One(delivered, 'p', id)) {
            Require(got->a == point && got->name == info.mName);
        }
        return true;
    }
    case 4: {
        const Handle h = draw.AHandle();
        const varno::BlockInformation info = draw.Records().BlockInfo();
        const EventId id = draw.Id();
        server.mSendBlockInfo.Update(-1, h, info, id, draw.Error());
        const std::vector<Got> delivered = world.Delivered();
        if (const Got* got = One(delivered, 'b', id)) {
            Require(got->a == h && got->block == info);
        }
        return true;
    }
    case 5:
    case 6: {
        const bool users = draw.Flag();
        const Handle h = draw.AHandle();
        varno::HandleListWrapper list;
        const std::vector<Handle> handles = draw.List();
        list.assign(handles.begin(), handles.end());
        const EventId id = draw.Id();
        if (users) {
            server.mSendAllUsers.Update(-1, list, id, draw.Error());
        } else {
            server.mSendAvailableBlocks.Update(-1, h, list, id, draw.Error());
        }
        const std::vector<Got> delivered = world.Delivered();
        if (const Got* got = One(delivered, 'l', id)) {
            Require(got->a == (users ? Handle() : h) && got->list == handles);
        }
        return true;
    }
    case 7: {
        const Handle user = draw.AHandle();
        varno::UserInformation info;
        draw.Records().Fill(info);
        const EventId id = draw.Id();
        const uint32_t updates = world.component->GetVirtualMouseManager()->GetUpdateUserCalls();
        server.mSendUserInformation.Update(-1, user, info, id, draw.Error());
        const std::vector<Got> delivered = world.Delivered();
        if (const Got* got = One(delivered, 'u', id)) {
            Require(got->a == user && got->name == info.mUserName);
        }
        Require(world.component->GetVirtualMouseManager()->GetUpdateUserCalls() == updates + 1);
        return true;
    }
    case 8: {
        const Handle h = draw.AHandle();
        const std::vector<uint8_t> bytes = draw.Bytes();
        const std::string text = draw.Text();
        const EventId id = draw.Id();
        server.mSendMemoryBlock.Update(-1, h, varno::MemoryBlock(bytes.data(), static_cast<uint32_t>(bytes.size()), text),
                                       id, draw.Error());
        const std::vector<Got> delivered = world.Delivered();
        if (const Got* got = One(delivered, 'm', id)) {
            Require(got->a == h && got->b == Handle() && got->bytes == bytes && got->text == text);
        }
        return true;
    }
    case 9: {
        const Handle h = draw.AHandle();
        const EventId id = draw.Id();
        const hx::ErrorID error = draw.Error();
        server.mSendSingleHandleEvent.Update(-1, h, id, error);
        RequireSingle(world.Delivered(), h, id, error);
        return true;
    }
    case 10: {
        const Handle h = draw.AHandle();
        const varno::ServiceTypeId type = draw.Records().Number();
        const EventId id = draw.Id();
        const hx::ErrorID error = draw.Error();
        server.mSendServicePointType.Update(-1, h, type, id, error);
        RequireSingle(world.Delivered(), h, id, error);
        return true;
    }
    case 11: {
        const Handle h = draw.AHandle();
        const hx::ErrorID error = draw.Error();
        server.mEnterSessionAnswer.Update(-1, h, error);
        world.Delivered();
        Require(!world.component->IsEntered());
        return error == hx::NoError;
    }
    default:
        server.mDoDisconnect.Update(-1, draw.Flag());
        world.Delivered();
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReceivingWorld& world = World();
    world.Register();
    world.Delivered();
    Draw draw(data, size);
    bool registrationsKept = true;
    for (int calls = 0; calls < 64 && draw.More(); ++calls) {
        registrationsKept = SendAndCheck(world, draw, registrationsKept) && registrationsKept;
    }
    world.Delivered();
    return 0;
}
