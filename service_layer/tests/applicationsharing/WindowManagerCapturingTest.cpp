#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CapturingTestSupport.h"
#include "LogCapture.h"
#include "graphic/RegionTestUtil.h"
#include "time/SteppedLayerTimer.h"
#include "support/TestSinks.h"
#include "TestSupport.h"
#include "capture/CaptureTestSupport.h"
#include "capture/WindowListTestSupport.h"
#include "configuration/MapPropertyStore.h"
#include "graphic/RGBQUAD.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"

namespace service_layer::test {
namespace {

using hx::Point;
using hx::Rect;
using hx::Region;
using hx::test::BoxesOf;
using ManagerPtr = hx::smart_ptr::Ptr<CaptureManager>;

constexpr Rect kScreen(0, 0, 1440, 900);

// A window node of handle at box on the manager's domain, shown and
// tracked.
ManagedNodePtr MakeManagedWindow(CaptureManager& manager, uint32_t handle, const Rect& box, int z = 0)
{
    ManagedNodePtr node = MakeCaptureWindow<ManagedNode>(&manager, handle, box, z);
    node->TrackContent(true, ManagedNode::SOURCE_WINDOW);
    return node;
}

// A capturing manager on one 1440 x 900 display, a stepped layer timer and
// the test's window list; its capturer records what it is told.
class ManagerCapturingTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{1440, 900}}}});
        mTimer = std::make_unique<hx::test::SteppedLayerTimer>();
        // The test's thread becomes the timer's.
        mTimer->Step(1);
        mList = std::make_unique<capture_test::TestWindowList>();
        mManager = new CaptureManager(mSettings, sl::SerialDomain::kNoRateLimit);
        auto capturer = std::make_unique<RecordingCapturer>();
        mCapturer = capturer.get();
        mManager->mSystemCapturing = std::move(capturer);
    }
    void TearDown() override
    {
        mManager = nullptr;
        mList.reset();
        mTimer.reset();
        CaptureTest::TearDown();
    }

    // A desktop of name with a root over the screen, added through the
    // capturing layer.
    ManagedNodePtr Desktop(const std::string& name)
    {
        ManagedNodePtr root = MakeManagedWindow(*mManager, 0, kScreen);
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        mManager->AddDesktop(name, root, 0, hx::RGBQUAD());
        return root;
    }

    hx::configuration::MapPropertyStore mSettings;
    std::unique_ptr<hx::test::SteppedLayerTimer> mTimer;
    std::unique_ptr<capture_test::TestWindowList> mList;
    ManagerPtr mManager;
    RecordingCapturer* mCapturer = nullptr;
};

TEST_F(ManagerCapturingTest, AfterConstructionItCapturesAllDisplaysAndIsNotGrabbing)
{
    EXPECT_TRUE(mManager->HasCapturingAbilities());
    EXPECT_FALSE(mManager->IsGrabbing());
    EXPECT_FALSE(mManager->IsGrabbingPausing());
    EXPECT_EQ(BoxesOf(mManager->GetVisibleMonitorRegion()), std::vector<Rect>{kScreen});
    EXPECT_EQ(BoxesOf(mManager->mRequestedMonitorRegion), std::vector<Rect>{Rect(-16000, -16000, 16000, 16000)});
    EXPECT_NE(mManager->mMetaTimer, hx::LayerTimer::INVALID_HANDLE);
    EXPECT_EQ(mManager->GetCapturingWindowEvent(), &mManager->mCapturingWindowEvent);
    EXPECT_EQ(mManager->mProfileLogName.rfind("WindowManagerCapturing_session_", 0), 0u);
    EXPECT_EQ(mManager->GetWindowNode(0xFFFFFFFFu), nullptr);
}

TEST_F(ManagerCapturingTest, GrabbingStatesFollowActivationAndPause)
{
    enum Op { kActivate, kStop, kPause, kResume };
    struct Step {
        Op op;
        hx::ErrorID result;
        int32_t state;
    };
    const Step steps[] = {
        {kPause, hx::sl_WrongState, CaptureManager::GRABBING_INITIAL},
        {kActivate, hx::NoError, CaptureManager::GRABBING_ACTIVE},
        {kActivate, hx::sl_WrongState, CaptureManager::GRABBING_ACTIVE},
        {kPause, hx::NoError, CaptureManager::GRABBING_PAUSED},
        {kPause, hx::NoError, CaptureManager::GRABBING_PAUSED},
        {kResume, hx::NoError, CaptureManager::GRABBING_ACTIVE},
        {kStop, hx::NoError, CaptureManager::GRABBING_STOPPED},
        {kResume, hx::sl_WrongState, CaptureManager::GRABBING_STOPPED},
        {kStop, hx::sl_WrongState, CaptureManager::GRABBING_STOPPED},
    };
    int index = 0;
    for (const Step& s : steps) {
        hx::ErrorID result = hx::NoError;
        switch (s.op) {
        case kActivate:
            result = mManager->ActivateVisualGrabbing(true, nullptr);
            break;
        case kStop:
            result = mManager->ActivateVisualGrabbing(false, nullptr);
            break;
        case kPause:
            result = mManager->PauseVisualGrabbing(true);
            break;
        case kResume:
            result = mManager->PauseVisualGrabbing(false);
            break;
        }
        EXPECT_EQ(result, s.result) << "step " << index;
        EXPECT_EQ(mManager->mGrabbingState.load(), s.state) << "step " << index;
        EXPECT_EQ(mManager->IsGrabbing(), s.state == 2 || s.state == 3) << "step " << index;
        EXPECT_EQ(mManager->IsGrabbingPausing(), s.state == 3) << "step " << index;
        ++index;
    }
}

TEST_F(ManagerCapturingTest, AMonitorRegionOffTheDisplaysLeavesNothingVisible)
{
    mManager->SetVisibleMonitorRegion(Region(Rect(2000, 0, 2100, 50)));
    EXPECT_TRUE(mManager->GetVisibleMonitorRegion().IsEmpty());
    mManager->SetVisibleMonitorRegion(Region(Rect(100, 100, 2000, 200)));
    EXPECT_EQ(BoxesOf(mManager->GetVisibleMonitorRegion()), std::vector<Rect>{Rect(100, 100, 1440, 200)});
}

TEST_F(ManagerCapturingTest, WhileNotGrabbingDesktopsAreParkedAndSendNothing)
{
    sl::test::RecordingSink sink;
    ASSERT_EQ(mManager->ConnectSink(mManager->GetPort(), sink), hx::NoError);
    sink.Clear();
    ManagedNodePtr root = Desktop("Workspace1");
    ManagedNodePtr window = MakeManagedWindow(*mManager, 21, Rect(10, 10, 100, 100));
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        root->AddChild(window);
    }
    EXPECT_EQ(sink.Count(), 0u);
    EXPECT_TRUE(mManager->mDesktops.empty());
    ASSERT_EQ(mManager->mParkedDesktops.count("Workspace1"), 1u);
    EXPECT_EQ(root->mSystemCapturing, nullptr);
    EXPECT_TRUE(mCapturer->mCalls.empty());
    EXPECT_EQ(mManager->GetWindowNode(21), window.get());
    mManager->DisconnectAll(mManager->GetPort());
}

TEST_F(ManagerCapturingTest, WhileGrabbingAnActiveDesktopIsSentAndRegistersItsWindows)
{
    sl::test::RecordingSink sink;
    ASSERT_EQ(mManager->ConnectSink(mManager->GetPort(), sink), hx::NoError);
    ASSERT_EQ(mManager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    ManagedNodePtr root = Desktop("Workspace1");
    ManagedNodePtr window = MakeManagedWindow(*mManager, 21, Rect(10, 10, 100, 100));
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        root->AddChild(window);
        sink.Clear();
        mManager->SelectDesktop("Workspace1");
    }
    EXPECT_EQ(mManager->mActiveDesktop, "Workspace1");
    EXPECT_GE(sink.Count(), 1u);
    ASSERT_TRUE(mCapturer->HasCapturingRegion(21));
    EXPECT_EQ(BoxesOf(mCapturer->mRegions[21]), std::vector<Rect>{Rect(0, 0, 90, 90)});
    EXPECT_EQ(mManager->GetWindowNode(21), window.get());
    EXPECT_EQ(mManager->GetUpdatedDesktop(), root);

    // An unknown name is still sent and changes nothing.
    sink.Clear();
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        mManager->SelectDesktop("Elsewhere");
    }
    EXPECT_EQ(sink.Count(), 1u);
    EXPECT_EQ(mManager->mActiveDesktop, "Workspace1");
    EXPECT_TRUE(mCapturer->HasCapturingRegion(21));

    // Removing the desktop takes its windows from the capturer.
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        mManager->RemoveDesktop("Workspace1");
    }
    EXPECT_FALSE(mCapturer->HasCapturingRegion(21));
    EXPECT_EQ(root->mSystemCapturing, nullptr);
    mManager->DisconnectAll(mManager->GetPort());
}

TEST_F(ManagerCapturingTest, TheMetaPassRecomputesTheGeometryOnlyWhileActive)
{
    ASSERT_EQ(mManager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    ManagedNodePtr root = Desktop("Workspace1");
    ManagedNodePtr window = MakeManagedWindow(*mManager, 21, Rect(10, 10, 100, 100));
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        root->AddChild(window);
        mManager->SelectDesktop("Workspace1");
        window->Move(Point(1400, 20));
    }
    ASSERT_NE(mManager->mChangeCollector.mLayoutChanges.value(), 0);
    ASSERT_EQ(mManager->PauseVisualGrabbing(true), hx::NoError);
    mTimer->Step(3);
    EXPECT_NE(mManager->mChangeCollector.mLayoutChanges.value(), 0);
    EXPECT_EQ(mManager->mMetaPassCount.load(), 0);

    ASSERT_EQ(mManager->PauseVisualGrabbing(false), hx::NoError);
    mCapturer->mCalls.clear();
    mTimer->Step(3);
    EXPECT_EQ(mManager->mChangeCollector.mLayoutChanges.value(), 0);
    EXPECT_EQ(mManager->mMetaPassCount.load(), 1);
    EXPECT_EQ(mCapturer->mCalls, std::vector<std::string>{"register 21"});
    EXPECT_EQ(BoxesOf(mCapturer->mRegions[21]), std::vector<Rect>{Rect(0, 0, 40, 90)});
}

TEST_F(ManagerCapturingTest, GrabbingWithoutADesktopMakesTheCurrentOneInThePass)
{
    ASSERT_EQ(mManager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    ++mManager->mChangeCollector.mLayoutChanges;
    mTimer->Step(3);
    EXPECT_EQ(mManager->mMetaPassCount.load(), 1);
    EXPECT_EQ(mManager->mActiveDesktop, "Workspace1");
    EXPECT_EQ(mManager->mChangeCollector.mLayoutChanges.value(), 0);
    EXPECT_TRUE(mCapturer->mCalls.empty());
}

TEST_F(ManagerCapturingTest, ChangedDisplaySettingsAreNotedUntilTheManagerGoes)
{
    EXPECT_FALSE(mManager->mMonitorSettingsChanged.load());
    Description().GetMonitorSettingsChangedEvent()();
    EXPECT_TRUE(mManager->mMonitorSettingsChanged.load());
    mManager = nullptr;
    Description().GetMonitorSettingsChangedEvent()();
}

TEST_F(ManagerCapturingTest, AGrabbingManagerTakesNoPackageFromAPeer)
{
    // The peer is a manager of the same store that sends its own desktop.
    ManagerPtr peer(new CaptureManager(mSettings, sl::SerialDomain::kNoRateLimit));
    peer->mSystemCapturing = std::make_unique<RecordingCapturer>();
    ASSERT_EQ(peer->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    ManagedNodePtr root(new ManagedNode(peer.get()));
    Region screen(kScreen);
    root->HandleRpcSetRegion(screen);
    {
        hx::threading::BasicLock guard(peer->GetDomainLock());
        peer->AddDesktop("Theirs", root, 0, hx::RGBQUAD());
        peer->SelectDesktop("Theirs");
    }
    // Not grabbing, the manager is the peer's replica.
    ASSERT_EQ(peer->ConnectSink(peer->GetPort(), *mManager), hx::NoError);
    ASSERT_EQ(mManager->mActiveDesktop, "Theirs");
    const ManagedNodePtr replica = mManager->mDesktops.at("Theirs").root;
    ASSERT_TRUE(replica);

    // The start takes the peer's desktop away as one left over; the own
    // desktops are published in its place.
    ASSERT_EQ(mManager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    EXPECT_EQ(mManager->mDesktops.count("Theirs"), 0u);
    ManagedNodePtr own = Desktop("Workspace1");
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        mManager->SelectDesktop("Workspace1");
    }
    hx::test::LogCapture log;
    {
        hx::threading::BasicLock guard(peer->GetDomainLock());
        root->Move(Point(5, 6));
        peer->SelectDesktop("QuorvelInvalidDesktop");
        peer->RemoveDesktop("Theirs");
    }
    EXPECT_EQ(mManager->mActiveDesktop, "Workspace1");
    EXPECT_EQ(mManager->mDesktops.count("Workspace1"), 1u);
    EXPECT_EQ(replica->mWindowProperties.mPosition, Point(0, 0));
    EXPECT_EQ(log.count(), 3);
    EXPECT_TRUE(log.Contains("dropped: the window manager is sending its screen"));
    peer->DisconnectAll(peer->GetPort());
}

TEST_F(ManagerCapturingTest, AResetOfTheReceivingSideStopsGrabbing)
{
    ASSERT_EQ(mManager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    Desktop("Workspace1");
    mManager->ResetReceive();
    EXPECT_FALSE(mManager->IsGrabbing());
    EXPECT_EQ(mManager->mGrabbingState.load(), CaptureManager::GRABBING_STOPPED);
    EXPECT_TRUE(mManager->mDesktops.empty());
}

TEST_F(ManagerCapturingTest, TheFirstManagerDeclaresTheSchemaAndEachItsSession)
{
    mManager = nullptr;
    CaptureManager::sProfileSessions = 0;
    hx::test::LogCapture log;
    // The manager's own lines, not its tile classifier's.
    auto own = [&log] {
        std::vector<std::string> lines;
        for (const std::string& line : log.lines()) {
            if (line.find("service_layer_WindowManagerCapturing") != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    ManagerPtr first(new CaptureManager(mSettings, sl::SerialDomain::kNoRateLimit));
    const std::vector<std::string> firstLines = own();
    log.clear();
    ManagerPtr second(new CaptureManager(mSettings, sl::SerialDomain::kNoRateLimit));
    const std::vector<std::string> secondLines = own();

    const std::string schema = CaptureManager::ProfileSchema();
    const std::string element1 =
        "<xs:element name=\"WindowManagerCapturing_session_1\" type=\"service_layer_WindowManagerCapturing\"/>";
    const std::string element2 =
        "<xs:element name=\"WindowManagerCapturing_session_2\" type=\"service_layer_WindowManagerCapturing\"/>";
    ASSERT_EQ(firstLines.size(), 2u);
    EXPECT_NE(firstLines[0].find(schema), std::string::npos) << firstLines[0];
    EXPECT_NE(firstLines[1].find(element1), std::string::npos) << firstLines[1];
    ASSERT_EQ(secondLines.size(), 1u);
    EXPECT_NE(secondLines[0].find(element2), std::string::npos) << secondLines[0];
    EXPECT_EQ(first->mProfileLogName, "WindowManagerCapturing_session_1");
    EXPECT_EQ(second->mProfileLogName, "WindowManagerCapturing_session_2");
    EXPECT_EQ(schema.find('\n'), std::string::npos);
    EXPECT_EQ(schema.rfind("</xs:attribute"), std::string::npos);

    // The declarations make a schema that a row element passes.
    hx::test::TempDir dir;
    const std::string xsd = dir.File("rows.xsd");
    hx::test::WriteFile(xsd, "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">" + schema + element1 +
                                 "</xs:schema>");
    const std::string row = dir.File("row.xml");
    hx::test::WriteFile(row,
                        "<WindowManagerCapturing_session_1 NumberWindows=\"2\" CapturingScreenFrequency=\"20\" "
                        "CapturingMetaInfoFrequency=\"21\" CpuUsageByCapturingWindows=\"1\" "
                        "CpuUsageByCapturingScreen=\"2\" CpuUsageByAnalyzeAndSegmentation=\"3\" "
                        "CpuUsageByCompressionAndSerializing=\"4\" CpuUsageBySearchForDifferences=\"5\" "
                        "CpuUsageBySearchForManagment=\"15\" BandwidthOut=\"1000\" SendBufferlevel=\"0\"/>");
    const auto verdict = hx::test::RunCommand("xmllint --noout --schema " + hx::test::ShellQuote(xsd) + " " +
                                              hx::test::ShellQuote(row) + " 2>&1 && echo accepted");
    ASSERT_TRUE(verdict.has_value());
    EXPECT_NE(verdict->find("accepted"), std::string::npos) << *verdict;
}

// The layers of the capturing store without painting, the metafile content
// a plain number.
class PlainCaptureStore {
    using Self = PlainCaptureStore;

public:
    static constexpr uint64_t kManagerTypeId = 0x602;
    static constexpr uint64_t kBmpContentTypeId = 0x612;
    using ManagerType = WindowManagerCapturing<WindowManagerClient<Self>>;
    using NodeType = WindowNodeCapturing<WindowNodeClient<Self>>;
    using BmpContentType = WindowBmpContentClient<Self>;
    using EmfContentType = WindowEmfContentClient<Self>;
};

TEST_F(ManagerCapturingTest, WithoutPaintingTheLayersRegisterTheWindowsAlike)
{
    using PlainManager = PlainCaptureStore::ManagerType;
    using PlainNode = PlainCaptureStore::NodeType;
    hx::smart_ptr::Ptr<PlainManager> manager(new PlainManager(mSettings, sl::SerialDomain::kNoRateLimit));
    auto capturer = std::make_unique<RecordingCapturer>();
    RecordingCapturer& registered = *capturer;
    manager->mSystemCapturing = std::move(capturer);
    EXPECT_NE(manager->HasPaintingAbilities(), hx::NoError);
    EXPECT_TRUE(manager->HasCapturingAbilities());
    ASSERT_EQ(manager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    hx::threading::BasicLock guard(manager->GetDomainLock());
    hx::smart_ptr::Ptr<PlainNode> root = MakeCaptureWindow<PlainNode>(manager.get(), 0, kScreen);
    manager->AddDesktop("Workspace1", root, 0, hx::RGBQUAD());
    manager->SelectDesktop("Workspace1");
    hx::smart_ptr::Ptr<PlainNode> window = MakeCaptureWindow<PlainNode>(manager.get(), 8, Rect(1400, 0, 1500, 50));
    root->AddChild(window);
    window->CapShowContent(true);
    ASSERT_TRUE(window->IsTracking());
    EXPECT_TRUE(window->mWindowProperties.mContent);
    manager->OnCapturingMetaInformation();
    EXPECT_EQ(BoxesOf(registered.mRegions[8]), std::vector<Rect>{Rect(0, 0, 40, 50)});
}

}  // namespace
}  // namespace service_layer::test
