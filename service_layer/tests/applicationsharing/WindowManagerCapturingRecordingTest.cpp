// The recording layer over the capturing layer, as the program stacks them:
// the desktops that grabbing adds and removes reach the recording through
// its handlers, and the commands carry their names escaped.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../flash/FrameRecordingMovie.h"
#include "CaptureLoopTestSupport.h"
#include "CapturingTestSupport.h"
#include "LogCapture.h"
#include "RecordingTestSupport.h"
#include "time/SteppedLayerTimer.h"
#include "applicationsharing/WindowBmpContentRecording.h"
#include "applicationsharing/WindowEmfContentRecording.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowManagerRecording.h"
#include "applicationsharing/WindowNodeRecording.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"
#include "capture/CaptureTestSupport.h"
#include "capture/WindowListTestSupport.h"
#include "configuration/MapPropertyStore.h"
#include "graphic/RGBQUAD.h"
#include "graphic/Rect.h"

namespace service_layer::test {
namespace {

using RecordingCapturingStore = WindowTypeStore4Client_w_Paint_Capturing_Recording;
using RecordingCapturingManager = RecordingCapturingStore::ManagerType;
using RecordingCapturingNode = RecordingCapturingStore::NodeType;
using RecordingCapturingNodePtr = hx::smart_ptr::Ptr<RecordingCapturingNode>;

class CapturingRecordingTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{640, 480}}}});
        mTimer = std::make_unique<hx::test::SteppedLayerTimer>();
        mTimer->Step(1);
        mList = std::make_unique<capture_test::TestWindowList>();
        mMade = WindowManager::CreateClient_w_Painting_Capturing_Recording(mSettings, sl::SerialDomain::kNoRateLimit);
        mManager = dynamic_cast<RecordingCapturingManager*>(mMade.get());
        ASSERT_NE(mManager, nullptr);
        StopWorkThread(*mManager);
        mManager->mSystemCapturing = std::make_unique<ScriptedCapturer>();
        mMovie->NextFrame(false, false);
    }
    void TearDown() override
    {
        if (mManager && !mManager->IsRecordingStopped()) {
            mManager->StopRecording();
        }
        mManager = nullptr;
        mMade = nullptr;
        mList.reset();
        mTimer.reset();
        CaptureTest::TearDown();
    }

    RecordingCapturingNodePtr Root() const
    {
        return MakeCaptureWindow<RecordingCapturingNode>(mManager, 0, hx::Rect(0, 0, 64, 32));
    }
    void Add(const std::string& name, RecordingCapturingNodePtr root)
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        mManager->AddDesktop(name, root, 0, hx::RGBQUAD());
    }
    void Remove(const std::string& name)
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        mManager->RemoveDesktop(name);
    }
    void Select(const std::string& name)
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        mManager->SelectDesktop(name);
    }
    int Changes() const { return mManager->mRecordCollector.mChanges.value(); }
    int LayoutChanges() const { return mManager->mRecordCollector.mLayoutChanges.value(); }

    hx::configuration::MapPropertyStore mSettings;
    std::unique_ptr<hx::test::SteppedLayerTimer> mTimer;
    std::unique_ptr<capture_test::TestWindowList> mList;
    WindowManager::Result mMade;
    RecordingCapturingManager* mManager = nullptr;
    hx::smart_ptr::Ptr<FrameRecordingMovie> mMovie{new FrameRecordingMovie};
};

TEST_F(CapturingRecordingTest, TheInvalidDesktopIsFiledAndConnectedButNotAnnounced)
{
    ASSERT_EQ(mManager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    const int changes = Changes();
    RecordingCapturingNodePtr root = Root();
    Add("QuorvelInvalidDesktop", root);
    EXPECT_TRUE(mManager->mPendingAddedDesktops.empty());
    EXPECT_EQ(Changes(), changes);
    EXPECT_EQ(mManager->mDesktops.count("QuorvelInvalidDesktop"), 1u);
    EXPECT_EQ(root->GetRecordingName(), "QuorvelInvalidDesktop");
}

TEST_F(CapturingRecordingTest, ADesktopFiledAlreadyIsNotAnnouncedAgain)
{
    ASSERT_EQ(mManager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    Add("A", Root());
    EXPECT_EQ(mManager->mPendingAddedDesktops.count("A"), 1u);
    mManager->mPendingAddedDesktops.clear();
    const int changes = Changes();
    Add("A", Root());
    EXPECT_TRUE(mManager->mPendingAddedDesktops.empty());
    EXPECT_EQ(Changes(), changes);
}

TEST_F(CapturingRecordingTest, ADesktopAddedAndRemovedBetweenFramesRecordsNoRemoval)
{
    ASSERT_EQ(mManager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    Add("A", Root());
    Add("B", Root());
    Select("A");
    Remove("B");
    EXPECT_EQ(mManager->mPendingAddedDesktops.count("B"), 0u);
    EXPECT_TRUE(mManager->mPendingRemovedDesktops.empty());
}

TEST_F(CapturingRecordingTest, RemovingTheLastDesktopCountsNoStructureChange)
{
    ASSERT_EQ(mManager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    Add("A", Root());
    Select("A");
    mManager->mPendingAddedDesktops.clear();
    const int layout = LayoutChanges();
    Remove("A");
    EXPECT_EQ(mManager->mActiveDesktop, "QuorvelInvalidDesktop");
    EXPECT_EQ(LayoutChanges(), layout);
    EXPECT_EQ(mManager->mPendingRemovedDesktops.count("A"), 1u);
}

TEST_F(CapturingRecordingTest, DesktopsLeftOverAtAStartAreRemovedThroughTheRecording)
{
    RecordingCapturingNodePtr left = Root();
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        std::string name = "Old";
        unsigned char flag = 0;
        hx::RGBQUAD colour;
        mManager->HandleRpcAddDesktop(name, left, flag, colour);
    }
    mManager->mPendingAddedDesktops.clear();
    ASSERT_EQ(mManager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    EXPECT_EQ(mManager->mDesktops.count("Old"), 0u);
    EXPECT_EQ(mManager->mPendingRemovedDesktops.count("Old"), 1u);
}

TEST_F(CapturingRecordingTest, WithoutAMovieTheSelectionIsDropped)
{
    ASSERT_TRUE(mManager->IsRecordingStopped());
    mManager->EncodeSelectDesktop("A");
    EXPECT_TRUE(mMovie->Frames().size() == 1u && mMovie->Frames().back().commands.empty());
}

TEST_F(CapturingRecordingTest, AGrabbedDesktopsNameIsRecordedEscaped)
{
    ASSERT_EQ(mManager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    Add("a\"<b", Root());
    Select("a\"<b");
    ASSERT_EQ(mManager->StartRecording(mMovie, "sw0"), hx::NoError);
    mMovie->NextFrame(false, false);
    const std::vector<std::string> commands = SplitCommands(mMovie->Frames().back().commands);
    const std::string add = R"(<call ref="sw0" foo="AddDesktopFS"><arg string="a&quot;&lt;b"/></call>)";
    const std::string select = R"(<call ref="sw0" foo="SelectDesktop"><arg string="a&quot;&lt;b"/></call>)";
    EXPECT_NE(std::find(commands.begin(), commands.end(), add), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), select), commands.end());
    for (const std::string& command : commands) {
        EXPECT_EQ(command.find("a\"<b"), std::string::npos) << command;
    }
}

}  // namespace
}  // namespace service_layer::test
