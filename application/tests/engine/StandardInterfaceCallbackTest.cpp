// The session component's callback registries: the registration rules, the
// announcing requests, the dispatch that picks a callback and the delivery
// on the component thread.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ComponentTestSupport.h"
#include "facade/EventIds.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "TestSupport.h"
#include "ThreadTestSupport.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "graphic/Bitmap.h"

namespace events = varno::events;

// Ids no part of the system raises.
constexpr varno::EventId kUnregisteredEvent = 99;
constexpr varno::EventId kProbeEvent = 1000;
constexpr varno::EventId kChurnEvent = 90;

namespace al::test {
namespace {

using varno::EventId;
using varno::FlatInterfaceFacade;
using varno::Handle;
using Calls = ConferenceCommandRMI;

// What the callbacks saw, in order; the user pointer of every registration.
struct Heard {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    std::function<void(FlatInterfaceFacade*)> during;

    void Note(std::string call)
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            calls.push_back(std::move(call));
            threads.push_back(std::this_thread::get_id());
        }
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return calls;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return calls.size();
    }
};

std::string HandleText(Handle h)
{
    return std::to_string(h.mWord0) + ":" + std::to_string(h.mWord1);
}

void OnSingle(FlatInterfaceFacade* facade, Handle h, EventId id, hx::ErrorID error, void* user)
{
    auto* heard = static_cast<Heard*>(user);
    heard->Note("single " + std::to_string(id) + " " + HandleText(h) + " " + std::to_string(error));
    if (heard->during) {
        heard->during(facade);
    }
}
void OnOtherSingle(FlatInterfaceFacade*, Handle, EventId id, hx::ErrorID, void* user)
{
    static_cast<Heard*>(user)->Note("other single " + std::to_string(id));
}
void OnDouble(FlatInterfaceFacade*, Handle first, Handle second, EventId id, hx::ErrorID, void* user)
{
    static_cast<Heard*>(user)->Note("double " + std::to_string(id) + " " + HandleText(first) + " " +
                                    HandleText(second));
}
void OnOtherDouble(FlatInterfaceFacade*, Handle, Handle, EventId id, hx::ErrorID, void* user)
{
    static_cast<Heard*>(user)->Note("other double " + std::to_string(id));
}
void OnTriple(FlatInterfaceFacade*, Handle, Handle, Handle, EventId id, hx::ErrorID, void* user)
{
    static_cast<Heard*>(user)->Note("triple " + std::to_string(id));
}
void OnBlock(FlatInterfaceFacade*, Handle first, Handle, const varno::MemoryBlock& block, EventId id, hx::ErrorID,
             void* user)
{
    const auto* bytes = static_cast<const uint8_t*>(block.mData);
    static_cast<Heard*>(user)->Note("block " + std::to_string(id) + " " + HandleText(first) + " " +
                                    std::to_string(block.mSize) + " " +
                                    (bytes && block.mSize ? std::to_string(bytes[0]) : std::string("-")));
}
void OnList(FlatInterfaceFacade*, Handle, const std::vector<Handle>& list, EventId id, hx::ErrorID, void* user)
{
    static_cast<Heard*>(user)->Note("list " + std::to_string(id) + " " + std::to_string(list.size()));
}
void OnBlockInfo(FlatInterfaceFacade*, Handle, const varno::BlockInformation&, EventId id, hx::ErrorID, void* user)
{
    static_cast<Heard*>(user)->Note("info " + std::to_string(id));
}
void OnPart(FlatInterfaceFacade*, Handle, int x, int y, int width, int height, void*, EventId id, hx::ErrorID,
            void* user)
{
    static_cast<Heard*>(user)->Note("part " + std::to_string(id) + " " + std::to_string(x) + "," + std::to_string(y) +
                                    " " + std::to_string(width) + "x" + std::to_string(height));
}
void OnOtherPart(FlatInterfaceFacade*, Handle, int, int, int, int, void*, EventId, hx::ErrorID, void*) {}
void OnProxy(FlatInterfaceFacade*, const varno::ProxyLoginSettings&, void*) {}
void OnOtherProxy(FlatInterfaceFacade*, const varno::ProxyLoginSettings&, void*) {}

constexpr Handle kRoom{0x03000001, 7};
constexpr Handle kFirst{0x05000001, 1};
constexpr Handle kSecond{0x05000001, 2};

class StandardInterfaceCallbackTest : public ComponentPairTest {
protected:
    Heard mHeard;
};

TEST_F(StandardInterfaceCallbackTest, RegistrationRulesHoldForEveryForm)
{
    Component& c = *mA;
    void* u = &mHeard;
    using Step = std::function<hx::ErrorID()>;
    struct Row {
        const char* what;
        Step step;
        hx::ErrorID expected;
    };
    const Row rows[] = {
        {"single first", [&] { return c.RegisterEventHandler(events::kSessionLeft, &OnSingle, u, false); },
         hx::NoError},
        {"single different", [&] { return c.RegisterEventHandler(events::kSessionLeft, &OnOtherSingle, u, false); },
         hx::vuror_EventHandlerCannotBeSetTwice},
        {"single same", [&] { return c.RegisterEventHandler(events::kSessionLeft, &OnSingle, u, true); },
         hx::vuror_EventHandlerCannotBeSetTwice},
        {"single removed",
         [&] {
             return c.RegisterEventHandler(events::kSessionLeft, static_cast<varno::SingleHandleCallback>(nullptr), u,
                                           false);
         },
         hx::NoError},
        {"single replaced", [&] { return c.RegisterEventHandler(events::kSessionLeft, &OnOtherSingle, u, false); },
         hx::NoError},
        {"absent removed",
         [&] {
             return c.RegisterEventHandler(kUnregisteredEvent, static_cast<varno::SingleHandleCallback>(nullptr), u,
                                           false);
         },
         hx::NoError},
        {"double first", [&] { return c.RegisterEventHandler(events::kSendingRequested, &OnDouble, u, false); },
         hx::NoError},
        {"double twice", [&] { return c.RegisterEventHandler(events::kSendingRequested, &OnOtherDouble, u, false); },
         hx::vuror_EventHandlerCannotBeSetTwice},
        {"block", [&] { return c.RegisterMemoryBlockEventHandler(events::kInitialText, &OnBlock, u); }, hx::NoError},
        {"block twice", [&] { return c.RegisterMemoryBlockEventHandler(events::kInitialText, &OnBlock, u); },
         hx::vuror_EventHandlerCannotBeSetTwice},
        {"list", [&] { return c.RegisterHandleListEventHandler(events::kAllUsers, &OnList, u); }, hx::NoError},
        {"list twice", [&] { return c.RegisterHandleListEventHandler(events::kAllUsers, &OnList, u); },
         hx::vuror_EventHandlerCannotBeSetTwice},
        {"block info",
         [&] { return c.BlockServices_RegisterBlockInfoEventHandler(events::kBlockInformation, &OnBlockInfo, u); },
         hx::NoError},
        {"block info twice",
         [&] { return c.BlockServices_RegisterBlockInfoEventHandler(events::kBlockInformation, &OnBlockInfo, u); },
         hx::vuror_EventHandlerCannotBeSetTwice},
        {"triple 25",
         [&] {
             return c.ServicePointManagement_RegisterServicePointEventHandler(kRoom, events::kTransferBegan - 1,
                                                                              &OnTriple, u);
         },
         hx::vuror_EventTypeNotSupported},
        {"triple 30",
         [&] {
             return c.ServicePointManagement_RegisterServicePointEventHandler(kRoom, events::kAllUsers, &OnTriple, u);
         },
         hx::vuror_EventTypeNotSupported},
        {"block triple",
         [&] { return c.BlockServices_RegisterConnectionEventHandler(kRoom, events::kTransferBegan, &OnTriple, u); },
         hx::vuror_NotImplemented},
        {"block triple null",
         [&] {
             return c.BlockServices_RegisterConnectionEventHandler(
                 kRoom, events::kSessionLeft, static_cast<varno::TripleHandleCallback>(nullptr), nullptr);
         },
         hx::vuror_NotImplemented},
        {"part 36",
         [&] {
             return c.DesktopTransferService_RegisterDesktopPartCallback(kFirst, events::kWindowChanged, &OnPart, u);
         },
         hx::NoError},
        {"part 35 collides",
         [&] {
             return c.DesktopTransferService_RegisterDesktopPartCallback(kFirst, events::kWindowRemoved, &OnOtherPart,
                                                                         u);
         },
         hx::vuror_EventHandlerCannotBeSetTwice},
        {"part 37",
         [&] {
             return c.DesktopTransferService_RegisterDesktopPartCallback(kSecond, events::kDesktopPartChanged, &OnPart,
                                                                         u);
         },
         hx::NoError},
        {"part 38",
         [&] {
             return c.DesktopTransferService_RegisterDesktopPartCallback(kSecond, events::kDesktopSizeChanged, &OnPart,
                                                                         u);
         },
         hx::NoError},
        {"part 39 after 38",
         [&] {
             return c.DesktopTransferService_RegisterDesktopPartCallback(kSecond, events::kDesktopPictureReallocated,
                                                                         &OnPart, u);
         },
         hx::vuror_EventHandlerCannotBeSetTwice},
        {"proxy", [&] { return c.SessionManagement_RegisterProxyLoginRequestEventHandler(&OnProxy, u); }, hx::NoError},
        {"proxy same", [&] { return c.SessionManagement_RegisterProxyLoginRequestEventHandler(&OnProxy, nullptr); },
         hx::NoError},
        {"proxy different", [&] { return c.SessionManagement_RegisterProxyLoginRequestEventHandler(&OnOtherProxy, u); },
         hx::vuror_EventHandlerCannotBeSetTwice},
        {"proxy cleared", [&] { return c.SessionManagement_RegisterProxyLoginRequestEventHandler(nullptr, u); },
         hx::NoError},
        {"proxy other now", [&] { return c.SessionManagement_RegisterProxyLoginRequestEventHandler(&OnOtherProxy, u); },
         hx::NoError},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.step(), row.expected) << row.what;
    }
    // The replacement is the one in force.
    c.FindAndExecuteSingleHandleCallback(kFirst, events::kSessionLeft, hx::NoError);
    EXPECT_EQ(mHeard.Calls(), std::vector<std::string>{"other single 3"});
}

TEST_F(StandardInterfaceCallbackTest, AnnouncingRegistrationsGoOutOncePerKeyAndNotOnRemoval)
{
    BindServerEnd();
    const Handle servicePoint = ServicePoint(5);
    EXPECT_EQ(mA->RoomManagement_RegisterRoomEventHandler(kRoom, events::kRoomAddressedEvent, &OnDouble, &mHeard),
              hx::NoError);
    EXPECT_EQ(mA->RoomManagement_RegisterRoomEventHandler(kRoom, events::kRoomAddressedEvent, &OnOtherDouble, &mHeard),
              hx::vuror_EventHandlerCannotBeSetTwice);
    EXPECT_EQ(mA->RoomManagement_RegisterRoomEventHandler(kRoom, events::kRoomAddressedEvent, nullptr, nullptr),
              hx::NoError);
    EXPECT_EQ(mA->BlockServices_RegisterConnectionEventHandler(kFirst, events::kRemoteBlockOffered, &OnDouble, &mHeard),
              hx::NoError);
    EXPECT_EQ(mA->ServicePointManagement_RegisterServicePointEventHandler(servicePoint, events::kServicePointCreated,
                                                                          &OnDouble, &mHeard),
              hx::NoError);
    EXPECT_EQ(mA->ServicePointManagement_RegisterServicePointEventHandler(servicePoint, events::kTransferBegan,
                                                                          &OnTriple, &mHeard),
              hx::NoError);
    EXPECT_EQ(mA->ServicePointManagement_RegisterServicePointEventHandler(servicePoint, events::kTransferBegan,
                                                                          &OnTriple, &mHeard),
              hx::vuror_EventHandlerCannotBeSetTwice);
    EXPECT_EQ(mA->ServicePointManagement_RegisterServicePointEventHandler(
                  servicePoint, events::kTransferBegan, static_cast<varno::TripleHandleCallback>(nullptr), nullptr),
              hx::NoError);
    // A per-object removal of an id nobody registered still sends nothing.
    EXPECT_EQ(mA->RoomManagement_RegisterRoomEventHandler(kRoom, events::kRoomAddressedEvent2, nullptr, nullptr),
              hx::NoError);
    const std::vector<Recorded> requests = Requests(4);
    ASSERT_EQ(requests.size(), 4u);
    Step(8);
    EXPECT_EQ(mServerEnd.mRequests.Count(), 4u);
    const struct {
        uint32_t number;
        Handle handle;
        EventId id;
    } expected[] = {
        {Calls::kRegisterRoomEventHandler, kRoom, events::kRoomAddressedEvent},
        {Calls::kRegisterRoomEventHandler, kFirst, events::kRemoteBlockOffered},
        {Calls::kRegisterServicePointEventHandler, servicePoint, events::kServicePointCreated},
        {Calls::kRegisterServicePointEventHandler, servicePoint, events::kTransferBegan},
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(requests[i].number, expected[i].number) << i;
        EXPECT_EQ(requests[i].handles, std::vector<Handle>{expected[i].handle}) << i;
        EXPECT_EQ(requests[i].numbers, std::vector<uint32_t>{expected[i].id}) << i;
    }
}

TEST_F(StandardInterfaceCallbackTest, OwnerAddressedEventsReachOnlyPerObjectRegistrations)
{
    ASSERT_EQ(mA->RegisterEventHandler(events::kRoomAddressedEvent, &OnDouble, &mHeard, false), hx::NoError);
    mA->FindAndExecuteDoubleHandleCallback(kRoom, kFirst, kSecond, events::kRoomAddressedEvent, hx::NoError, false);
    EXPECT_EQ(mHeard.Count(), 0u);
    // A removal makes the id's map; the general registration is still not used.
    ASSERT_EQ(mA->RoomManagement_RegisterRoomEventHandler(kRoom, events::kRoomAddressedEvent, nullptr, nullptr),
              hx::NoError);
    mA->FindAndExecuteDoubleHandleCallback(kRoom, kFirst, kSecond, events::kRoomAddressedEvent, hx::NoError, false);
    EXPECT_EQ(mHeard.Count(), 0u);
    mA->FindAndExecuteDoubleHandleCallback(Handle(), kFirst, kSecond, events::kRoomAddressedEvent, hx::NoError, false);
    ASSERT_EQ(mA->RoomManagement_RegisterRoomEventHandler(kRoom, events::kRoomAddressedEvent, &OnOtherDouble, &mHeard),
              hx::NoError);
    mA->FindAndExecuteDoubleHandleCallback(kRoom, kFirst, kSecond, events::kRoomAddressedEvent, hx::NoError, false);
    EXPECT_EQ(mHeard.Calls(),
              (std::vector<std::string>{"double 12 " + HandleText(kFirst) + " " + HandleText(kSecond),
                                        "other double 12"}));
}

TEST_F(StandardInterfaceCallbackTest, SingleHandleEventsWithoutRegistrationCallNothing)
{
    mA->FindAndExecuteSingleHandleCallback(kFirst, events::kUserLeft, hx::NoError);
    mA->FindAndExecuteMemoryBlockCallback(kFirst, kSecond, varno::MemoryBlock(), events::kInitialText, hx::NoError,
                                          true);
    mA->FindAndExecuteHandleListCallback(kFirst, kSecond, {}, events::kAllUsers, hx::NoError, true);
    mA->FindAndExecuteBlockInfoCallback(kFirst, varno::BlockInformation(), events::kBlockInformation, hx::NoError,
                                        true);
    mA->FindAndExecuteDesktopPartCallback(kFirst, hx::Rect(0, 0, 4, 4), nullptr, nullptr, events::kDesktopPartChanged,
                                          hx::NoError);
    EXPECT_EQ(mHeard.Count(), 0u);
}

TEST_F(StandardInterfaceCallbackTest, ASingleHandleCallbackThatRemovesItselfIsNotCalledAgain)
{
    mHeard.during = [](FlatInterfaceFacade* facade) {
        EXPECT_EQ(facade->RegisterEventHandler(events::kUserEntered, static_cast<varno::SingleHandleCallback>(nullptr),
                                               nullptr, false),
                  hx::NoError);
    };
    ASSERT_EQ(mA->RegisterEventHandler(events::kUserEntered, &OnSingle, &mHeard, false), hx::NoError);
    mA->FindAndExecuteSingleHandleCallback(kFirst, events::kUserEntered, hx::NoError);
    mA->FindAndExecuteSingleHandleCallback(kFirst, events::kUserEntered, hx::NoError);
    EXPECT_EQ(mHeard.Count(), 1u);
}

TEST_F(StandardInterfaceCallbackTest, DesktopPartsOfEmptyRectanglesHaveNoSize)
{
    const struct {
        hx::Rect rect;
        const char* expected;
    } rows[] = {
        {hx::Rect(10, 20, 10, 40), "part 37 10,20 0x0"},
        {hx::Rect(10, 20, 10, 50), "part 37 10,20 0x0"},
        {hx::Rect(10, 20, 30, 20), "part 37 10,20 0x0"},
        {hx::Rect(10, 20, 30, 50), "part 37 10,20 20x30"},
    };
    for (const auto& row : rows) {
        mA->ExecuteDesktopPartCallback(&OnPart, kFirst, row.rect, nullptr, nullptr, events::kDesktopPartChanged,
                                       hx::NoError, &mHeard);
    }
    const std::vector<std::string> calls = mHeard.Calls();
    ASSERT_EQ(calls.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i], rows[i].expected) << i;
    }
}

// A component with a thread of its own on the far end of the pair:
// deliveries are queued there from the emitting threads.
class ComponentThreadDeliveryTest : public ComponentPairTest {
protected:
    void SetUp() override
    {
        ComponentPairTest::SetUp();
        hx::smart_ptr::Ptr<sl::ControlConnector> stack = mPartnerStack;
        mB = std::make_unique<Component>(nullptr, nullptr, true, [stack] { return stack; });
        ASSERT_EQ(mB->GetConstructionResult(), hx::NoError);
        mComponentThread = ThreadOf(*mB);
    }

    // The component thread's id, asked of a delivery there.
    static std::thread::id ThreadOf(varno::VarnoComponent& component)
    {
        Heard probe;
        EXPECT_EQ(component.RegisterEventHandler(kProbeEvent, &OnSingle, &probe, false), hx::NoError);
        component.FindAndExecuteDoubleHandleCallback(Handle(), Handle(), Handle(), kProbeEvent, hx::NoError, true);
        component.FindAndExecuteSingleHandleCallback(Handle(), kProbeEvent, hx::NoError);
        EXPECT_TRUE(WaitUntil([&] { return probe.Count() == 1; }));
        EXPECT_EQ(component.RegisterEventHandler(kProbeEvent, static_cast<varno::SingleHandleCallback>(nullptr),
                                                 nullptr, false),
                  hx::NoError);
        std::lock_guard<std::mutex> guard(probe.mutex);
        return probe.threads.empty() ? std::thread::id() : probe.threads[0];
    }
    static bool WaitUntil(const std::function<bool()>& done)
    {
        return hx::test::WaitUntil(done, std::chrono::seconds(30));
    }

    std::thread::id mComponentThread;
    Heard mHeard;
};

TEST_F(ComponentThreadDeliveryTest, EveryFormFromThreeThreadsRunsOnTheComponentThreadInEmissionOrder)
{
    varno::VarnoComponent& c = *mB;
    ASSERT_NE(mComponentThread, std::thread::id());
    ASSERT_NE(mComponentThread, std::this_thread::get_id());
    constexpr int kThreads = 3;
    constexpr int kRounds = 40;
    ASSERT_EQ(c.RegisterEventHandler(events::kRemoteBlockOffered, &OnSingle, &mHeard, false), hx::NoError);
    ASSERT_EQ(c.BlockServices_RegisterConnectionEventHandler(kRoom, events::kRemoteBlockOffered, &OnDouble, &mHeard),
              hx::NoError);
    ASSERT_EQ(c.RegisterEventHandler(events::kDownloadEnded, &OnSingle, &mHeard, false), hx::NoError);
    ASSERT_EQ(c.RegisterMemoryBlockEventHandler(events::kDownloadEnded, &OnBlock, &mHeard), hx::NoError);
    ASSERT_EQ(c.RegisterHandleListEventHandler(events::kAvailableBlocks, &OnList, &mHeard), hx::NoError);
    ASSERT_EQ(c.BlockServices_RegisterBlockInfoEventHandler(events::kBlockInformation, &OnBlockInfo, &mHeard),
              hx::NoError);
    ASSERT_EQ(
        c.DesktopTransferService_RegisterDesktopPartCallback(kFirst, events::kDesktopPartChanged, &OnPart, &mHeard),
        hx::NoError);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&c, t] {
            for (int i = 0; i < kRounds; ++i) {
                const Handle h(static_cast<uint32_t>(t), static_cast<uint32_t>(i));
                c.FindAndExecuteSingleHandleCallback(h, events::kRemoteBlockOffered, hx::NoError);
                c.FindAndExecuteDoubleHandleCallback(kRoom, h, h, events::kRemoteBlockOffered, hx::NoError, false);
                c.FindAndExecuteSingleHandleCallback(h, events::kDownloadEnded, hx::NoError);
                c.FindAndExecuteMemoryBlockCallback(h, h, varno::MemoryBlock(), events::kDownloadEnded, hx::NoError,
                                                    false);
                c.FindAndExecuteHandleListCallback(Handle(), h, {h}, events::kAvailableBlocks, hx::NoError, false);
                c.FindAndExecuteBlockInfoCallback(h, varno::BlockInformation(), events::kBlockInformation, hx::NoError,
                                                  false);
                c.FindAndExecuteDesktopPartCallback(kFirst, hx::Rect(0, 0, t + 1, i + 1), nullptr, nullptr,
                                                    events::kDesktopPartChanged, hx::NoError);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    constexpr size_t kForms = 7;
    ASSERT_TRUE(WaitUntil([&] { return mHeard.Count() == kThreads * kRounds * kForms; }));
    std::lock_guard<std::mutex> guard(mHeard.mutex);
    for (const std::thread::id& id : mHeard.threads) {
        EXPECT_EQ(id, mComponentThread);
    }
    // Per emitting thread, the calls come in its emission order.
    for (int t = 0; t < kThreads; ++t) {
        std::vector<std::string> mine;
        const std::string prefix = " " + std::to_string(t) + ":";
        for (const std::string& call : mHeard.calls) {
            if (call.find(prefix) != std::string::npos) {
                mine.push_back(call);
            }
        }
        ASSERT_EQ(mine.size(), kRounds * 4u) << t;
        for (int i = 0; i < kRounds; ++i) {
            const std::string h = std::to_string(t) + ":" + std::to_string(i);
            EXPECT_EQ(mine[i * 4 + 0], "single 55 " + h + " 0");
            EXPECT_EQ(mine[i * 4 + 1], "double 55 " + h + " " + h);
            EXPECT_EQ(mine[i * 4 + 2], "single 67 " + h + " 0");
            EXPECT_EQ(mine[i * 4 + 3].rfind("block 67 ", 0), 0u);
        }
    }
}

TEST_F(ComponentThreadDeliveryTest, AWaitingDispatchReturnsAfterItsCallbackRan)
{
    varno::VarnoComponent& c = *mB;
    ASSERT_EQ(c.RegisterEventHandler(events::kSendingRequested, &OnDouble, &mHeard, false), hx::NoError);
    ASSERT_EQ(c.RegisterHandleListEventHandler(events::kAllUsers, &OnList, &mHeard), hx::NoError);
    for (int i = 0; i < 20; ++i) {
        c.FindAndExecuteDoubleHandleCallback(Handle(), kFirst, kSecond, events::kSendingRequested, hx::NoError, true);
        EXPECT_EQ(mHeard.Count(), static_cast<size_t>(2 * i + 1));
        c.FindAndExecuteHandleListCallback(Handle(), kFirst, {kFirst, kSecond}, events::kAllUsers, hx::NoError, true);
        EXPECT_EQ(mHeard.Count(), static_cast<size_t>(2 * i + 2));
    }
}

TEST_F(ComponentThreadDeliveryTest, OnTheComponentThreadAWaitingDispatchRunsAtOnce)
{
    varno::VarnoComponent& c = *mB;
    Heard inner;
    ASSERT_EQ(c.RegisterEventHandler(events::kSendingRequested, &OnDouble, &inner, false), hx::NoError);
    std::atomic<size_t> seen{99};
    mHeard.during = [&](FlatInterfaceFacade*) {
        c.FindAndExecuteDoubleHandleCallback(Handle(), kFirst, kSecond, events::kSendingRequested, hx::NoError, true);
        seen = inner.Count();
    };
    ASSERT_EQ(c.RegisterEventHandler(events::kProxyLoginRequested, &OnSingle, &mHeard, false), hx::NoError);
    c.FindAndExecuteSingleHandleCallback(kFirst, events::kProxyLoginRequested, hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return mHeard.Count() == 1 && seen != 99u; }));
    EXPECT_EQ(seen.load(), 1u);
}

TEST_F(ComponentThreadDeliveryTest, ADeliveryQueuedBeforeTheComponentGoesDoesNotRun)
{
    varno::VarnoComponent& c = *mB;
    std::atomic<bool> release{false};
    std::atomic<bool> blocking{false};
    Heard blocker;
    blocker.during = [&](FlatInterfaceFacade*) {
        blocking = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!release && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    ASSERT_EQ(c.RegisterEventHandler(events::kEncryptionKeyRequested, &OnSingle, &blocker, false), hx::NoError);
    ASSERT_EQ(c.RegisterEventHandler(events::kSendingRequested, &OnDouble, &mHeard, false), hx::NoError);
    c.FindAndExecuteSingleHandleCallback(kFirst, events::kEncryptionKeyRequested, hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return blocking.load(); }));
    c.FindAndExecuteDoubleHandleCallback(Handle(), kFirst, kSecond, events::kSendingRequested, hx::NoError, false);
    std::atomic<bool> destroying{false};
    std::thread destroyer([&] {
        destroying = true;
        mB.reset();
    });
    // The destructor waits for the running callback; the queued one is
    // dropped. Its first step is reached well within the pause.
    EXPECT_TRUE(WaitUntil([&] { return destroying.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    release = true;
    destroyer.join();
    EXPECT_EQ(mHeard.Count(), 0u);
}

TEST_F(ComponentThreadDeliveryTest, PaintTicksUnderTheDomainLockAndFacadeOperationsDoNotDeadlock)
{
    varno::VarnoComponent& c = *mB;
    al::ServiceProviderForDesktopTransfer* desktop = c.GetServiceProviderForDesktopTransfer();
    ASSERT_NE(desktop, nullptr);
    service_layer::WindowManagerInterface& manager = desktop->GetWindowManager();
    constexpr int kRounds = 200;
    std::atomic<int> painted{0};
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap(new hx::Bitmap(16, 16, false));
    std::thread painter([&] {
        for (int i = 0; i < kRounds; ++i) {
            hx::threading::BasicLock<> guard(*manager.GetDomainLock());
            desktop->mBitmapPartChangedEvent(kFirst, hx::Rect(0, 0, 4, 4), bitmap->Pixels(), bitmap);
            ++painted;
        }
    });
    std::thread registrar([&] {
        for (int i = 0; i < kRounds; ++i) {
            c.DesktopTransferService_RegisterDesktopPartCallback(kFirst, events::kDesktopPartChanged,
                                                                 (i % 2) ? nullptr : &OnPart, &mHeard);
            c.RegisterEventHandler(kChurnEvent, (i % 2) ? nullptr : &OnSingle, &mHeard, false);
            c.FindAndExecuteSingleHandleCallback(kSecond, kChurnEvent, hx::NoError);
        }
    });
    std::thread facade([&] {
        std::vector<Handle> windows;
        for (int i = 0; i < kRounds; ++i) {
            c.ApplicationManagement_SetWindowColoration(Handle(varno::WindowInformation::kWindowHandleWord0, 1), i,
                                                        1.0f, 0, 1.0f, 0, 1.0f, 0, 1.0f);
            c.ApplicationManagement_GetWindowList(windows);
            c.UpdateDesktopSharingInWindowInformation(kFirst, true);
            c.FindAndExecuteDoubleHandleCallback(Handle(), kFirst, kSecond, events::kSendingRequested, hx::NoError,
                                                 true);
        }
    });
    painter.join();
    registrar.join();
    facade.join();
    EXPECT_EQ(painted.load(), kRounds);
    // Everything queued so far has run once a waiting dispatch returns.
    ASSERT_EQ(c.RegisterEventHandler(events::kSendingRequested, &OnDouble, &mHeard, false), hx::NoError);
    c.FindAndExecuteDoubleHandleCallback(Handle(), kFirst, kSecond, events::kSendingRequested, hx::NoError, true);
    EXPECT_GE(mHeard.Count(), 1u);
}

TEST_F(ComponentThreadDeliveryTest, AReallocationDeliveredAfterTheNextStillReadsItsOwnPixels)
{
    varno::VarnoComponent& c = *mB;
    al::ServiceProviderForDesktopTransfer* desktop = c.GetServiceProviderForDesktopTransfer();
    ASSERT_NE(desktop, nullptr);
    std::atomic<bool> release{false};
    Heard blocker;
    blocker.during = [&](FlatInterfaceFacade*) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!release && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    ASSERT_EQ(c.RegisterEventHandler(events::kEncryptionKeyRequested, &OnSingle, &blocker, false), hx::NoError);
    ASSERT_EQ(c.RegisterMemoryBlockEventHandler(events::kDesktopPictureReallocated, &OnBlock, &mHeard), hx::NoError);
    // The component thread is held while both pictures are announced.
    c.FindAndExecuteSingleHandleCallback(kFirst, events::kEncryptionKeyRequested, hx::NoError);
    {
        hx::smart_ptr::Ptr<hx::Bitmap> first(new hx::Bitmap(8, 4, false, 0x00000011));
        desktop->BitmapReallocSignalHandler(first);
    }
    desktop->BitmapReallocSignalHandler(hx::smart_ptr::Ptr<hx::Bitmap>(new hx::Bitmap(4, 4, false, 0x00000022)));
    release = true;
    ASSERT_TRUE(WaitUntil([&] { return mHeard.Count() == 2; }));
    const std::vector<std::string> calls = mHeard.Calls();
    EXPECT_EQ(calls[0], "block 39 " + HandleText(Handle()) + " 128 17");
    EXPECT_EQ(calls[1], "block 39 " + HandleText(Handle()) + " 64 34");
}

TEST_F(ComponentThreadDeliveryTest, CurrentIsInternalVarnoThreadOnlyOnTheComponentThread)
{
    varno::VarnoComponent& c = *mB;
    EXPECT_FALSE(c.CurrentIsInternalVarnoThread());
    std::atomic<int> inside{-1};
    mHeard.during = [&](FlatInterfaceFacade* facade) { inside = facade->CurrentIsInternalVarnoThread() ? 1 : 0; };
    ASSERT_EQ(c.RegisterEventHandler(events::kDetectionDone, &OnSingle, &mHeard, false), hx::NoError);
    c.FindAndExecuteSingleHandleCallback(kFirst, events::kDetectionDone, hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return inside.load() != -1; }));
    EXPECT_EQ(inside.load(), 1);
}

}  // namespace
}  // namespace al::test
