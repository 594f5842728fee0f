#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <list>
#include <string>
#include <type_traits>
#include <vector>

#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"
#include "graphic/Bitmap.h"
#include "graphic/Emf.h"
#include "io/File.h"
#include "applicationsharing/unix/WindowTreeTestSupport.h"

namespace service_layer {
namespace {

using test::DefaultManager;

namespace window_type_store_table {

// The stores name these classes; the lower layers reach the upper ones only
// through them, so a wrong entry binds calls to the wrong layer.
template <class Store, class Manager, class Node, class Bmp, class Emf>
constexpr bool kStoreNames = std::is_same_v<typename Store::ManagerType, Manager> &&
                             std::is_same_v<typename Store::NodeType, Node> &&
                             std::is_same_v<typename Store::BmpContentType, Bmp> &&
                             std::is_same_v<typename Store::EmfContentType, Emf>;

using PaintStore = WindowTypeStore4Client_w_Paint;
static_assert(kStoreNames<PaintStore, WindowManagerPainting<WindowManagerClient<PaintStore>>,
                          WindowNodePainting<WindowNodeClient<PaintStore>>,
                          WindowBmpContentPainting<WindowBmpContentClient<PaintStore>>,
                          WindowEmfContentPainting<WindowEmfContentClient<PaintStore>>>);
using CaptureStore = WindowTypeStore4Client_w_Capturing;
static_assert(kStoreNames<CaptureStore, WindowManagerCapturing<WindowManagerClient<CaptureStore>>,
                          WindowNodeCapturing<WindowNodeClient<CaptureStore>>, WindowBmpContentClient<CaptureStore>,
                          WindowEmfContentClient<CaptureStore>>);
using RecordStore = WindowTypeStore4Client_w_Recording;
static_assert(kStoreNames<RecordStore, WindowManagerRecording<WindowManagerClient<RecordStore>>,
                          WindowNodeRecording<WindowNodeClient<RecordStore>>,
                          WindowBmpContentRecording<WindowBmpContentClient<RecordStore>>,
                          WindowEmfContentRecording<WindowEmfContentClient<RecordStore>>>);
using PaintCaptureStore = WindowTypeStore4Client_w_Paint_Capturing;
static_assert(
    kStoreNames<PaintCaptureStore,
                WindowManagerCapturing<WindowManagerPainting<WindowManagerClient<PaintCaptureStore>>>,
                WindowNodeCapturing<WindowNodePainting<WindowNodeClient<PaintCaptureStore>>>,
                WindowBmpContentPainting<WindowBmpContentClient<PaintCaptureStore>>,
                WindowEmfContentPainting<WindowEmfContentClient<PaintCaptureStore>>>);
using PaintRecordStore = WindowTypeStore4Client_w_Paint_Recording;
static_assert(
    kStoreNames<PaintRecordStore, WindowManagerRecording<WindowManagerPainting<WindowManagerClient<PaintRecordStore>>>,
                WindowNodeRecording<WindowNodePainting<WindowNodeClient<PaintRecordStore>>>,
                WindowBmpContentRecording<WindowBmpContentPainting<WindowBmpContentClient<PaintRecordStore>>>,
                WindowEmfContentRecording<WindowEmfContentPainting<WindowEmfContentClient<PaintRecordStore>>>>);
using FullStore = WindowTypeStore4Client_w_Paint_Capturing_Recording;
static_assert(kStoreNames<
              FullStore,
              WindowManagerRecording<WindowManagerCapturing<WindowManagerPainting<WindowManagerClient<FullStore>>>>,
              WindowNodeRecording<WindowNodeCapturing<WindowNodePainting<WindowNodeClient<FullStore>>>>,
              WindowBmpContentRecording<WindowBmpContentPainting<WindowBmpContentClient<FullStore>>>,
              WindowEmfContentRecording<WindowEmfContentPainting<WindowEmfContentClient<FullStore>>>>);

}  // namespace window_type_store_table

struct ManagerErrorCase {
    const char* operation;
    std::function<hx::ErrorID(WindowManagerInterface&)> call;
    hx::ErrorID expected;
};

// Missing painting and recording are errors; missing capturing is not, so
// that a session may ask any manager to grab.
TEST(WindowManagerInterfaceTest, OperationsOfMissingAbilitiesAnswerTheirDefaultCodes)
{
    hx::io::File file;
    hx::smart_ptr::Ptr<hx::Emf> emf(new hx::Emf());
    const std::vector<ManagerErrorCase> cases = {
        {"InsertSnapshot", [&](WindowManagerInterface& m) { return m.InsertSnapshot(file); },
         hx::dl_ServiceNotSupported},
        {"HasPaintingAbilities", [](WindowManagerInterface& m) { return m.HasPaintingAbilities(); },
         hx::dl_ServiceNotSupported},
        {"ActivateVisualGrabbing", [](WindowManagerInterface& m) { return m.ActivateVisualGrabbing(true, nullptr); },
         hx::NoError},
        {"PauseVisualGrabbing", [](WindowManagerInterface& m) { return m.PauseVisualGrabbing(true); }, hx::NoError},
        {"ActivateVisualGrabbingByPeer",
         [](WindowManagerInterface& m) { return m.ActivateVisualGrabbingByPeer(true, nullptr); }, hx::NoError},
        {"PauseVisualGrabbingByPeer", [](WindowManagerInterface& m) { return m.PauseVisualGrabbingByPeer(true); },
         hx::NoError},
        {"StartRecording",
         [](WindowManagerInterface& m) { return m.StartRecording(hx::smart_ptr::Ptr<SWF_Movie>(), "sw0"); },
         hx::dl_ServiceNotSupported},
        {"StopRecording", [](WindowManagerInterface& m) { return m.StopRecording(); }, hx::dl_ServiceNotSupported},
        {"PauseRecording", [](WindowManagerInterface& m) { return m.PauseRecording(true); },
         hx::dl_ServiceNotSupported},
        {"SetDesktopContent", [&](WindowManagerInterface& m) { return m.SetDesktopContent(emf, "session_1"); },
         hx::dl_ServiceNotSupported},
    };
    DefaultManager manager;
    for (const ManagerErrorCase& c : cases) {
        EXPECT_EQ(c.expected, c.call(manager)) << c.operation;
    }
    EXPECT_EQ(0x2019D, hx::dl_ServiceNotSupported);
    EXPECT_FALSE(manager.IsGrabbing());
    EXPECT_FALSE(manager.IsGrabbingPausing());
    EXPECT_FALSE(manager.IsRecording());
    EXPECT_FALSE(manager.IsRecordingPausing());
}

TEST(WindowManagerInterfaceTest, QueriesOfMissingAbilitiesAnswerFalse)
{
    const std::vector<std::pair<const char*, std::function<bool(const WindowManagerInterface&)>>> cases = {
        {"IsClient", [](const WindowManagerInterface& m) { return m.IsClient(); }},
        {"IsPaintPausing", [](const WindowManagerInterface& m) { return m.IsPaintPausing(); }},
        {"HasCapturingAbilities", [](const WindowManagerInterface& m) { return m.HasCapturingAbilities(); }},
        {"IsGrabbing", [](const WindowManagerInterface& m) { return m.IsGrabbing(); }},
        {"IsGrabbingPausing", [](const WindowManagerInterface& m) { return m.IsGrabbingPausing(); }},
        {"HasRecordingAbilities", [](const WindowManagerInterface& m) { return m.HasRecordingAbilities(); }},
        {"IsRecordingStopped", [](const WindowManagerInterface& m) { return m.IsRecordingStopped(); }},
        {"IsRecording", [](const WindowManagerInterface& m) { return m.IsRecording(); }},
        {"IsRecordingPausing", [](const WindowManagerInterface& m) { return m.IsRecordingPausing(); }},
        {"IsServer", [](const WindowManagerInterface& m) { return m.IsServer(); }},
    };
    const DefaultManager manager;
    for (const auto& [operation, query] : cases) {
        EXPECT_FALSE(query(manager)) << operation;
    }
}

TEST(WindowManagerInterfaceTest, MissingAbilitiesHandOutNothingAndChangeNothing)
{
    DefaultManager manager;
    EXPECT_FALSE(manager.GetBitmap());
    EXPECT_EQ(nullptr, manager.GetRootLayer());
    EXPECT_EQ(nullptr, manager.GetCapturingWindowEvent());
    EXPECT_EQ(nullptr, manager.GetWindowNode(7));

    std::list<unsigned int> windows = {3, 1, 2};
    manager.GetWindowList(windows);
    EXPECT_EQ((std::list<unsigned int>{3, 1, 2}), windows);

    hx::Bitmap target(8, 4, false, 0x00123456);
    std::vector<uint32_t> before(target.Pixels(), target.Pixels() + 8 * 4);
    manager.Paint(target);
    manager.OnPaintMouse(varno::Handle(1, 2), InputEvents::rfbNone, hx::Point(3, 3), 0, true);
    manager.PausePaint(true);
    EXPECT_EQ(0, std::memcmp(before.data(), target.Pixels(), before.size() * sizeof(uint32_t)));
    EXPECT_FALSE(manager.IsPaintPausing());
}

TEST(WindowManagerInterfaceTest, ManagersWithoutPaintingShareOneSilentSignalPerEvent)
{
    DefaultManager first;
    DefaultManager second;
    EXPECT_EQ(&first.GetReplaceBitmapEvent(), &second.GetReplaceBitmapEvent());
    EXPECT_EQ(&first.GetReplaceBitmapEvent(), &first.GetReplaceBitmapEvent());
    EXPECT_EQ(&first.GetInvalidRegionEvent(), &second.GetInvalidRegionEvent());
    EXPECT_NE(static_cast<const void*>(&first.GetReplaceBitmapEvent()),
              static_cast<const void*>(&first.GetInvalidRegionEvent()));
}

TEST(WindowManagerInterfaceTest, ManagersWithoutCapturingShareOneEmptyMonitorRegion)
{
    DefaultManager first;
    DefaultManager second;
    first.SetVisibleMonitorRegion(hx::Region(hx::Rect(-16000, -16000, 16000, 16000)));
    EXPECT_EQ(&first.GetVisibleMonitorRegion(), &second.GetVisibleMonitorRegion());
    EXPECT_TRUE(first.GetVisibleMonitorRegion().IsEmpty());
}

TEST(WindowManagerInterfaceTest, DomainCarriesPropertyThreeAndItsOwnTransportClassOne)
{
    DefaultManager first;
    DefaultManager second;
    EXPECT_EQ(3, first.mDomainProperty);
    ASSERT_TRUE(first.mTransportProperties);
    EXPECT_EQ(1, first.mTransportProperties->GetPriority());
    EXPECT_FALSE(first.mTransportProperties->IsCancelled());
    EXPECT_NE(first.mTransportProperties.get(), second.mTransportProperties.get());
}

TEST(WindowManagerInterfaceTest, RateAllBitsSetGivesNoBandwidthModelAndAnyOtherRateOne)
{
    const std::vector<std::pair<uint32_t, uint32_t>> cases = {
        {sl::SerialDomain::kNoRateLimit, 1000000},  // the rate reported without a model
        {64000, 64000},
        {0xFFFFFFFE, 0xFFFFFFFE},
    };
    for (const auto& [rate, reported] : cases) {
        DefaultManager manager(rate);
        EXPECT_EQ(reported, manager.GetOutgoingBandwidth().first) << rate;
        EXPECT_EQ(0u, manager.GetPendingBytes(sl::PriorityLevel{1})) << rate;
    }
}

TEST(WindowManagerInterfaceTest, DomainLockIsTheDomainsOwn)
{
    DefaultManager manager;
    const sl::SerialDomain& domain = manager;
    test::DefaultContent content(&manager);
    EXPECT_EQ(domain.GetDomainLock(), manager.GetDomainLock());
    EXPECT_EQ(manager.GetDomainLock(), content.GetDomainLock());
}

}  // namespace
}  // namespace service_layer
