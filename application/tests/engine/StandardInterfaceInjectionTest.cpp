// What the session component hands on: injected input as the partner's
// remote-control channel injects it, the colour filter of a window as the
// window's node receives it, and the events its providers raise, which the
// construction connected to the dispatch and so reach the registered
// callbacks on the component thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ComponentTestSupport.h"
#include "capture/DisplayDescription.h"
#include "coregraphics/Displays.h"
#include "facade/EventIds.h"
#include "coregraphics/InputSink.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "providers/ServiceProviderForRemoteControl.h"
#include "providers/ServiceProviderForXmlTransfer.h"
#include "providers/VirtualMouseManager.h"
#include "applicationsharing/WindowBmpContentClient.h"
#include "applicationsharing/WindowBmpContentPainting.h"
#include "applicationsharing/WindowBmpContentRecording.h"
#include "applicationsharing/WindowEmfContentClient.h"
#include "applicationsharing/WindowEmfContentPainting.h"
#include "applicationsharing/WindowEmfContentRecording.h"
#include "applicationsharing/WindowManagerCapturing.h"
#include "applicationsharing/WindowManagerClient.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "applicationsharing/WindowManagerPainting.h"
#include "applicationsharing/WindowManagerRecording.h"
#include "applicationsharing/WindowNodeCapturing.h"
#include "applicationsharing/WindowNodeClient.h"
#include "applicationsharing/WindowNodePainting.h"
#include "applicationsharing/WindowNodeRecording.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"
#include "ThreadTestSupport.h"
#include "threading/ThreadPool.h"

namespace events = varno::events;

// A namespace of its own: the library's tests share unity groups.
namespace al::test::injection {
namespace {

using varno::EventId;
using varno::FlatInterfaceFacade;
using varno::Handle;
using WindowNode = service_layer::WindowTypeStore4Client_w_Paint_Capturing_Recording::NodeType;

constexpr Handle kConnection{0x03000001, 7};
constexpr Handle kBlock{0x05000001, 3};
constexpr EventId kBarrier = 1001;
// An id no part of the system raises.
constexpr EventId kProbeEvent = 1000;

// The calls heard, with the thread each ran on.
struct Heard {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;

    void Note(std::string call)
    {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(std::move(call));
        threads.push_back(std::this_thread::get_id());
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return calls.size();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(mutex);
        calls.clear();
        threads.clear();
    }
};

void HeardSingle(FlatInterfaceFacade*, Handle, EventId id, hx::ErrorID, void* user)
{
    static_cast<Heard*>(user)->Note("single " + std::to_string(id));
}
void HeardDouble(FlatInterfaceFacade*, Handle, Handle, EventId id, hx::ErrorID, void* user)
{
    static_cast<Heard*>(user)->Note("double " + std::to_string(id));
}
void HeardBlock(FlatInterfaceFacade*, Handle, Handle, const varno::MemoryBlock& block, EventId id, hx::ErrorID,
                void* user)
{
    static_cast<Heard*>(user)->Note("block " + std::to_string(id) + " " + std::to_string(block.mSize));
}
void HeardList(FlatInterfaceFacade*, Handle, const std::vector<Handle>& list, EventId id, hx::ErrorID, void* user)
{
    static_cast<Heard*>(user)->Note("list " + std::to_string(id) + " " + std::to_string(list.size()));
}

bool WaitFor(const std::function<bool()>& done)
{
    return hx::test::WaitUntil(done, std::chrono::seconds(30));
}

class StandardInterfaceColorationTest : public ComponentPairTest {
protected:
    StandardInterfaceColorationTest() { mComponentAtSetUp = false; }
    void SetUp() override
    {
        ComponentPairTest::SetUp();
        ASSERT_TRUE(platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{800, 600}}}}));
        service_layer::DisplayDescription::ReleaseSingleton();
        mWindows->Put(5, 2, hx::Point(10, 10), hx::Rect(0, 0, 200, 100));
        mA = MakeComponent(mViewerStack);
    }
    void TearDown() override
    {
        mA.reset();
        hx::threading::ThreadPool::ReleaseSingleton();
        ComponentPairTest::TearDown();
    }
    // The filter the window's node holds, the capture filter folded in.
    hx::ColorFilter NodeFilter(unsigned int id)
    {
        service_layer::WindowManagerInterface& manager = mA->GetServiceProviderForDesktopTransfer()->GetWindowManager();
        hx::threading::BasicLock<> domain(*manager.GetDomainLock());
        auto* node = dynamic_cast<WindowNode*>(manager.GetWindowNode(id));
        EXPECT_NE(node, nullptr);
        return node ? node->mWindowProperties.mColorFilter : hx::ColorFilter();
    }
};

TEST_F(StandardInterfaceColorationTest, EachOffsetReachesTheNodeNarrowedToSixteenBits)
{
    const Handle window(varno::WindowInformation::kWindowHandleWord0, 5);
    // The node adds the offsets to its own and keeps the sums within 0..255,
    // so a value that only its low 16 bits bring into that range shows the
    // narrowing; 70000 arrives as 4464 and is held at the top.
    struct Row {
        int given;
        int narrowed;
    };
    const Row rows[] = {{65636, 100}, {-65436, 100}, {70000, 4464}, {65535, -1}, {40, 40}};
    const hx::ColorFilter before = NodeFilter(5);
    for (const Row& row : rows) {
        // Red, green and blue in turn.
        const int channel = static_cast<int>(&row - rows) % 3;
        int offsets[3] = {0, 0, 0};
        offsets[channel] = row.given;
        ASSERT_EQ(mA->ApplicationManagement_SetWindowColoration(window, offsets[0], 1.0f, offsets[1], 1.0f,
                                                                  offsets[2], 1.0f, 0, 1.0f),
                  hx::NoError)
            << row.given;
        // The filter keeps its elements in pixel byte order: blue first.
        const int element = 2 - channel;
        const hx::ColorFilter after = NodeFilter(5);
        const int expected = std::min(255, std::max(0, before.offset[element] + row.narrowed));
        EXPECT_EQ(after.offset[element], expected) << row.given;
        for (int other = 0; other < 4; ++other) {
            if (other != element) {
                EXPECT_EQ(after.offset[other], before.offset[other]) << row.given << " " << other;
            }
        }
    }
}

// A's component sends remote control; B's provider receives it with A's
// user granted and injects into the input sink.
class StandardInterfaceInputTest : public ComponentPairTest {
protected:
    void SetUp() override
    {
        ComponentPairTest::SetUp();
        platform::ResetInputSink();
        mA->GetHandleManager().SetOwnHandle(kViewerUser);
        al::ServiceProviderForRemoteControl& sending = mA->GetServiceFactory().GetRemoteControlProvider();
        sending.Activate();
        ASSERT_EQ(sending.AddPeerConnection(*mViewerPeer, ServiceNodeInterface::SEND), hx::NoError);
        ASSERT_EQ(sending.StartSending(), hx::NoError);
        mControlled =
            std::make_unique<al::ServiceProviderForRemoteControl>(nullptr, mInput, Handle(), mPartnerHandles);
        ASSERT_EQ(mControlled->AddPeerConnection(*mPartnerPeer, ServiceNodeInterface::RECEIVE), hx::NoError);
        mControlled->Activate();
        mControlled->SetGrantedParticipant(kViewerUser);
        ASSERT_EQ(mControlled->StartReceiving(), hx::NoError);
    }
    void TearDown() override
    {
        mControlled.reset();
        ComponentPairTest::TearDown();
        platform::ResetInputSink();
    }
    std::vector<platform::PostedInputEvent> Injected(platform::PostedInputEvent::Kind kind)
    {
        Step(40);
        std::vector<platform::PostedInputEvent> picked;
        for (const platform::PostedInputEvent& e : platform::TakePostedInputEvents()) {
            if (e.kind == kind) {
                picked.push_back(e);
            }
        }
        return picked;
    }

    std::unique_ptr<al::ServiceProviderForRemoteControl> mControlled;
};

TEST_F(StandardInterfaceInputTest, AnInjectedKeyReachesThePartnerAsItsLow16Bits)
{
    // 0x10000 narrows to key code 0, the A key.
    const auto pressed = static_cast<ie::MODIFIERS>(ie::rfbKeyPressed);
    const auto released = static_cast<ie::MODIFIERS>(ie::rfbKeyReleased);
    ASSERT_EQ(mA->KeyboardBasedServices_InjectKeyboardEvent(0x10000, 0, pressed), hx::NoError);
    ASSERT_EQ(mA->KeyboardBasedServices_InjectKeyboardEvent(0x10000, 0, released), hx::NoError);
    const std::vector<platform::PostedInputEvent> keys = Injected(platform::PostedInputEvent::Key);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].keyCode, 0);
    EXPECT_TRUE(keys[0].down);
    EXPECT_EQ(keys[1].keyCode, 0);
    EXPECT_FALSE(keys[1].down);
}

TEST_F(StandardInterfaceInputTest, AnInjectedMouseEventReachesThePartnerAtItsPoint)
{
    // The wheel 0x10000 narrows to 0: a plain press and release.
    ASSERT_EQ(mA->MouseBasedServices_InjectMouseEvent(300, 200, 0x10000, ie::rfbButton1MaskDown), hx::NoError);
    ASSERT_EQ(mA->MouseBasedServices_InjectMouseEvent(300, 200, 0x10000, ie::rfbButton1MaskUp), hx::NoError);
    const std::vector<platform::PostedInputEvent> mice = Injected(platform::PostedInputEvent::MouseState);
    ASSERT_EQ(mice.size(), 2u);
    EXPECT_TRUE(mice[0].left);
    EXPECT_FALSE(mice[1].left);
    EXPECT_EQ(mice[1].position.x, 300);
    EXPECT_EQ(mice[1].position.y, 200);
}

// A component with a thread of its own on the far end of the pair.
class ProviderConnectionTest : public ComponentPairTest {
protected:
    void SetUp() override
    {
        ComponentPairTest::SetUp();
        hx::smart_ptr::Ptr<sl::ControlConnector> stack = mPartnerStack;
        mB = std::make_unique<Component>(nullptr, nullptr, true, [stack] { return stack; });
        ASSERT_EQ(mB->GetConstructionResult(), hx::NoError);
        mComponentThread = ComponentThread();
        ASSERT_NE(mComponentThread, std::thread::id());
        ASSERT_NE(mComponentThread, std::this_thread::get_id());
    }
    void TearDown() override
    {
        mB.reset();
        ComponentPairTest::TearDown();
    }
    // The thread a probe delivery runs on.
    std::thread::id ComponentThread()
    {
        Heard probe;
        EXPECT_EQ(mB->RegisterEventHandler(kProbeEvent, &HeardSingle, &probe, false), hx::NoError);
        mB->FindAndExecuteSingleHandleCallback(Handle(), kProbeEvent, hx::NoError);
        EXPECT_TRUE(WaitFor([&] { return probe.Count() == 1; }));
        EXPECT_EQ(
            mB->RegisterEventHandler(kProbeEvent, static_cast<varno::SingleHandleCallback>(nullptr), nullptr, false),
            hx::NoError);
        std::lock_guard<std::mutex> guard(probe.mutex);
        return probe.threads.empty() ? std::thread::id() : probe.threads[0];
    }
    void RegisterAll()
    {
        ASSERT_EQ(mB->RegisterEventHandler(events::kRemoteBlockOffered, &HeardSingle, &mHeard, false), hx::NoError);
        ASSERT_EQ(mB->RegisterEventHandler(kBarrier, &HeardSingle, &mHeard, false), hx::NoError);
        ASSERT_EQ(mB->BlockServices_RegisterConnectionEventHandler(kConnection, events::kRemoteBlockWithdrawn,
                                                                   &HeardDouble, &mHeard),
                  hx::NoError);
        ASSERT_EQ(mB->RegisterMemoryBlockEventHandler(events::kDownloadEnded, &HeardBlock, &mHeard), hx::NoError);
        ASSERT_EQ(mB->RegisterHandleListEventHandler(events::kAvailableBlocks, &HeardList, &mHeard), hx::NoError);
    }
    // Emits, then a single-handle event of an id of its own as a barrier: deliveries keep their
    // emission order, so what the emission caused has run once the barrier
    // has. Returns the calls before the barrier's.
    std::vector<std::string> Emitted(const std::function<void()>& emit)
    {
        mHeard.Clear();
        emit();
        mB->FindAndExecuteSingleHandleCallback(kBlock, kBarrier, hx::NoError);
        EXPECT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> guard(mHeard.mutex);
            return !mHeard.calls.empty() && mHeard.calls.back() == "single " + std::to_string(kBarrier);
        }));
        std::lock_guard<std::mutex> guard(mHeard.mutex);
        for (const std::thread::id& id : mHeard.threads) {
            EXPECT_EQ(id, mComponentThread);
        }
        std::vector<std::string> calls = mHeard.calls;
        if (!calls.empty()) {
            calls.pop_back();
        }
        return calls;
    }

    std::thread::id mComponentThread;
    Heard mHeard;
};

TEST_F(ProviderConnectionTest, BlockProviderEventsReachTheirCallbacksOnTheComponentThread)
{
    RegisterAll();
    al::BlockServiceProviderInterface& files = mB->GetServiceFactory().GetFileTransferProvider();
    al::ServiceProviderForClipboard* clipboard = mB->GetServiceFactory().GetClipboardProvider();
    ASSERT_NE(clipboard, nullptr);
    const std::vector<uint8_t> bytes = {1, 2, 3, 4};
    const varno::MemoryBlock block(bytes.data(), static_cast<uint32_t>(bytes.size()), "b");
    struct Case {
        const char* what;
        al::BlockServiceProviderInterface* provider;
        std::function<void(al::BlockServiceProviderInterface&)> emit;
        std::vector<std::string> expected;
    };
    const auto single = [](al::BlockServiceProviderInterface& p) {
        p.mSingleHandleEvent(kBlock, events::kRemoteBlockOffered, hx::NoError);
    };
    const auto twice = [](al::BlockServiceProviderInterface& p) {
        p.mDoubleHandleEvent(kConnection, kConnection, kBlock, events::kRemoteBlockWithdrawn, hx::NoError, false);
    };
    const auto memory = [&block](al::BlockServiceProviderInterface& p) {
        p.mMemoryBlockEvent(kBlock, Handle(), block, events::kDownloadEnded, hx::NoError, false);
    };
    const auto list = [](al::BlockServiceProviderInterface& p) {
        p.mHandleListEvent(kConnection, kBlock, {kBlock, kBlock}, events::kAvailableBlocks, hx::NoError, false);
    };
    const std::vector<Case> cases = {
        {"files single", &files, single, {"single 55"}},
        {"files double", &files, twice, {"double 57"}},
        {"files memory block", &files, memory, {"block 67 4"}},
        {"files handle list", &files, list, {"list 68 2"}},
        {"clipboard single", clipboard, single, {"single 55"}},
        {"clipboard double", clipboard, twice, {"double 57"}},
        {"clipboard memory block", clipboard, memory, {"block 67 4"}},
        // Only the file transfer lists directories.
        {"clipboard handle list", clipboard, list, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Emitted([&] { c.emit(*c.provider); }), c.expected) << c.what;
    }
}

TEST_F(ProviderConnectionTest, EachNewXmlProvidersBlocksReachTheMemoryBlockCallback)
{
    RegisterAll();
    for (uint32_t type : {9u, 10u}) {
        Handle transfer;
        ASSERT_EQ(mB->StreamServices_StartTransferToServicePoint(ServicePoint(type), transfer), hx::NoError);
        varno::TransferConnectionDescriptor record;
        ASSERT_TRUE(mB->FindTransfer(transfer, record)) << type;
        al::ServiceProviderForXmlTransfer* xml = mB->GetServiceFactory().XmlProviderOf(record.mProvider);
        ASSERT_NE(xml, nullptr) << type;
        const std::vector<uint8_t> bytes(type, 'x');
        const varno::MemoryBlock block(bytes.data(), static_cast<uint32_t>(bytes.size()), "<x/>");
        EXPECT_EQ(Emitted([&] {
                      xml->mMemoryBlockEvent(transfer, Handle(), block, events::kDownloadEnded, hx::NoError, false);
                  }),
                  (std::vector<std::string>{"block 67 " + std::to_string(type)}))
            << type;
    }
}

TEST_F(ProviderConnectionTest, PartnerPointersGoToTheVirtualMouseManager)
{
    varno::VirtualMouseManager& mice = *mB->GetVirtualMouseManager();
    service_layer::RemoteOverlayPeerClient& overlay = mB->GetServiceFactory().GetRemoteOverlayProvider().mChannel;
    const uint32_t before = mice.GetMouseActionCalls();
    for (uint32_t i = 1; i <= 3; ++i) {
        overlay.mPointerEvent(kOtherUser, static_cast<service_layer::InputEvents::MODIFIERS>(0),
                              hx::Point(static_cast<int>(i), 2), 0, true);
        EXPECT_EQ(mice.GetMouseActionCalls(), before + i);
    }
}

}  // namespace
}  // namespace al::test::injection
