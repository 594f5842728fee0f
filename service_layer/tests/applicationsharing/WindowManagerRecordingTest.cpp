#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../flash/FrameRecordingMovie.h"
#include "RecordingTestSupport.h"
#include "time/SteppedLayerTimer.h"
#include "applicationsharing/WindowManager.h"
#include "configuration/MapPropertyStore.h"

namespace service_layer::test {
namespace {

using Strings = std::vector<std::string>;

std::string Select(const std::string& name)
{
    return R"(<call ref="sw0" foo="SelectDesktop"><arg string=")" + name + R"("/></call>)";
}
std::string Add(const std::string& name)
{
    return R"(<call ref="sw0" foo="AddDesktopFS"><arg string=")" + name + R"("/></call>)";
}
std::string Remove(const std::string& name)
{
    return R"(<call ref="sw0" foo="RemoveDesktop"><arg string=")" + name + R"("/></call>)";
}
const std::string kRemoveAll = R"(<call ref="sw0" foo="RemoveDesktops"></call>)";

// The refs of a frame's commands, in order, each once where it repeats.
Strings RefRuns(const std::string& frame)
{
    Strings refs;
    for (const std::string& command : SplitCommands(frame)) {
        const size_t at = command.find("ref=\"") + 5;
        const std::string ref = command.substr(at, command.find('"', at) - at);
        if (refs.empty() || refs.back() != ref) {
            refs.push_back(ref);
        }
    }
    return refs;
}

// A client-layer manager with recording, recording into a test movie whose
// frame 0 has passed, so that the next frame is the first key frame.
class ManagerRecordingTest : public ::testing::Test {
protected:
    void SetUp() override { mMovie->NextFrame(false, false); }
    void TearDown() override
    {
        if (!mManager.IsRecordingStopped()) {
            mManager.StopRecording();
        }
    }

    RecordNodePtr Root(int32_t width = 64, int32_t height = 32)
    {
        return MakeNode<RecordNode>(&mManager, hx::Rect(0, 0, width, height), 0x00112233u);
    }

    // Ends a frame and returns what it held.
    std::string Frame()
    {
        mMovie->NextFrame(false, false);
        return mMovie->Frames().back().commands;
    }

    RecordManager mManager;
    hx::smart_ptr::Ptr<FrameRecordingMovie> mMovie{new FrameRecordingMovie};
};

TEST_F(ManagerRecordingTest, StatesAnswerAsTheyChange)
{
    EXPECT_TRUE(mManager.HasRecordingAbilities());
    EXPECT_TRUE(mManager.IsRecordingStopped());
    EXPECT_EQ(mManager.StopRecording(), hx::sl_WrongState);
    EXPECT_EQ(mManager.PauseRecording(true), hx::sl_WrongState);
    EXPECT_EQ(mManager.PauseRecording(false), hx::sl_WrongState);
    ASSERT_EQ(mManager.StartRecording(mMovie, "sw0"), hx::NoError);
    EXPECT_TRUE(mManager.IsRecording());
    EXPECT_EQ(mManager.StartRecording(mMovie, "sw1"), hx::sl_WrongState);
    EXPECT_EQ(mManager.mRecordingName, "sw0");
    EXPECT_EQ(mManager.PauseRecording(false), hx::NoError);
    EXPECT_TRUE(mManager.IsRecording());
    EXPECT_EQ(mManager.PauseRecording(true), hx::NoError);
    EXPECT_EQ(mManager.PauseRecording(true), hx::NoError);
    EXPECT_TRUE(mManager.IsRecordingPausing());
    EXPECT_EQ(mMovie->mOnEndFrame.observer().GetConnectionCount(), 0u);
    EXPECT_EQ(mManager.PauseRecording(false), hx::NoError);
    EXPECT_EQ(mMovie->mOnEndFrame.observer().GetConnectionCount(), 1u);
    EXPECT_EQ(mManager.StopRecording(), hx::NoError);
    EXPECT_TRUE(mManager.IsRecordingStopped());
    EXPECT_EQ(mMovie->mOnEndFrame.observer().GetConnectionCount(), 0u);
    EXPECT_FALSE(mManager.mMovie);
    EXPECT_EQ(mManager.StartRecording(hx::smart_ptr::Ptr<SWF_Movie>(), "sw0"), hx::hx_WrongParameter);
}

TEST_F(ManagerRecordingTest, TheFirstKeyFrameAnnouncesDesktopsByNameThenWritesTheirTrees)
{
    AddDesktop(mManager, "b", Root());
    AddDesktop(mManager, "a", Root());
    SelectDesktop(mManager, "a");
    ASSERT_EQ(mManager.StartRecording(mMovie, "sw0"), hx::NoError);
    const std::string frame = Frame();
    EXPECT_TRUE(mMovie->Frames().back().keyFrame);
    const Strings commands = SplitCommands(frame);
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(Strings(commands.begin(), commands.begin() + 4), (Strings{kRemoveAll, Add("a"), Add("b"), Select("a")}));
    EXPECT_EQ(RefRuns(frame), (Strings{"sw0", "a", "b"}));
    // The next, quiet frame writes nothing.
    EXPECT_EQ(Frame(), "");
}

TEST_F(ManagerRecordingTest, ADesktopAddedAndRemovedBetweenFramesLeavesNoTrace)
{
    AddDesktop(mManager, "a", Root());
    SelectDesktop(mManager, "a");
    ASSERT_EQ(mManager.StartRecording(mMovie, "sw0"), hx::NoError);
    Frame();
    AddDesktop(mManager, "c", Root());
    RemoveDesktop(mManager, "c");
    const std::string frame = Frame();
    EXPECT_EQ(frame.find("\"c\""), std::string::npos) << frame;
    EXPECT_TRUE(mManager.mPendingAddedDesktops.empty());
    EXPECT_TRUE(mManager.mPendingRemovedDesktops.empty());
}

TEST_F(ManagerRecordingTest, ADesktopAddedBetweenFramesIsAnnouncedBeforeItsTree)
{
    AddDesktop(mManager, "a", Root());
    SelectDesktop(mManager, "a");
    ASSERT_EQ(mManager.StartRecording(mMovie, "sw0"), hx::NoError);
    Frame();
    AddDesktop(mManager, "c", Root());
    const std::string frame = Frame();
    const Strings commands = SplitCommands(frame);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0], Add("c"));
    EXPECT_EQ(RefRuns(frame), (Strings{"sw0", "c"}));
}

TEST_F(ManagerRecordingTest, ARemovedDesktopIsRemovedInTheNextOrdinaryFrameOnly)
{
    AddDesktop(mManager, "a", Root());
    AddDesktop(mManager, "b", Root());
    SelectDesktop(mManager, "a");
    ASSERT_EQ(mManager.StartRecording(mMovie, "sw0"), hx::NoError);
    Frame();
    RemoveDesktop(mManager, "b");
    EXPECT_EQ(SplitCommands(Frame()).front(), Remove("b"));

    // In a key frame RemoveDesktops covers it.
    RemoveDesktop(mManager, "a");
    mManager.RecordFrame(true);
    const Strings commands = SplitCommands(mMovie->PendingCommands());
    mMovie->DropPending();
    EXPECT_EQ(commands, (Strings{kRemoveAll, Select("QuorvelInvalidDesktop")}));
}

TEST_F(ManagerRecordingTest, ASwitchHidesTheOldTreeAtOnceAndIsWrittenAfterTheTreesWithTheMark)
{
    const RecordNodePtr a = Root();
    const RecordNodePtr b = Root();
    AddDesktop(mManager, "a", a);
    AddDesktop(mManager, "b", b);
    SelectDesktop(mManager, "a");
    ASSERT_EQ(mManager.StartRecording(mMovie, "sw0"), hx::NoError);
    Frame();
    EXPECT_TRUE(a->mRecordExport.mVisible);
    EXPECT_EQ(mMovie->GetDesktopSwitchFrame(), -1);
    SelectDesktop(mManager, "b");
    EXPECT_FALSE(a->mRecordExport.mVisible);
    const int32_t frameNumber = mMovie->GetCurrentFrame();
    const Strings commands = SplitCommands(Frame());
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), Select("b"));
    EXPECT_TRUE(b->mRecordExport.mVisible);
    EXPECT_EQ(mMovie->GetDesktopSwitchFrame(), frameNumber);
    // A second switch keeps the first mark.
    SelectDesktop(mManager, "a");
    Frame();
    EXPECT_EQ(mMovie->GetDesktopSwitchFrame(), frameNumber);
}

TEST_F(ManagerRecordingTest, PausedFramesWriteNothingAndTheFirstAfterCarriesTheChanges)
{
    const RecordNodePtr root = Root();
    AddDesktop(mManager, "a", root);
    SelectDesktop(mManager, "a");
    ASSERT_EQ(mManager.StartRecording(mMovie, "sw0"), hx::NoError);
    Frame();
    ASSERT_EQ(mManager.PauseRecording(true), hx::NoError);
    {
        hx::threading::BasicLock guard(mManager.GetDomainLock());
        unsigned int fill = 0x00ABCDEFu;
        root->HandleRpcSetFillColor(fill);
        hx::Point position(5, 6);
        root->HandleRpcMove(position);
    }
    AddDesktop(mManager, "c", Root());
    EXPECT_EQ(Frame(), "");
    EXPECT_EQ(Frame(), "");
    ASSERT_EQ(mManager.PauseRecording(false), hx::NoError);
    const Strings verbs = Verbs(Frame());
    // A new root at (0, 0) has nothing to move.
    EXPECT_EQ(verbs, (Strings{"SetPosFS", "SetFillColor", "AddDesktopFS", "SetRegionFS", "ShowShape", "SetFillColor",
                              "ClearBmpContent"}));
}

TEST_F(ManagerRecordingTest, AQuietFrameOnlyCounts)
{
    AddDesktop(mManager, "a", Root());
    SelectDesktop(mManager, "a");
    ASSERT_EQ(mManager.StartRecording(mMovie, "sw0"), hx::NoError);
    Frame();
    const int32_t before = mManager.mFrameCounter.value();
    EXPECT_EQ(Frame(), "");
    EXPECT_EQ(mManager.mFrameCounter.value(), before + 1);
}

TEST_F(ManagerRecordingTest, NamesAreEscapedInTheCommands)
{
    AddDesktop(mManager, "x\"y", Root());
    ASSERT_EQ(mManager.StartRecording(mMovie, "sw0"), hx::NoError);
    const Strings commands = SplitCommands(Frame());
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[1], Add("x&quot;y"));
}

TEST_F(ManagerRecordingTest, AFrameEndAfterAStopWritesNothing)
{
    AddDesktop(mManager, "a", Root());
    SelectDesktop(mManager, "a");
    ASSERT_EQ(mManager.StartRecording(mMovie, "sw0"), hx::NoError);
    ASSERT_EQ(mManager.StopRecording(), hx::NoError);
    // A delivery that had begun before the stop disconnected the slot.
    mManager.OnEndFrame(mMovie.get(), SWF_Movie::END_KEY_FRAME);
    EXPECT_EQ(mMovie->PendingCommands(), "");
    // The stopped tree writes nothing either.
    mManager.RecordFrame(true);
    EXPECT_EQ(mMovie->PendingCommands(), "");
    // Another movie's frame is not this recording's.
    ASSERT_EQ(mManager.StartRecording(mMovie, "sw0"), hx::NoError);
    FrameRecordingMovie other;
    mManager.OnEndFrame(&other, SWF_Movie::END_KEY_FRAME);
    EXPECT_EQ(mMovie->PendingCommands(), "");
}

TEST(ManagerRecordingLifeTest, AManagerGoneLeavesTheMovieAndItsTree)
{
    hx::smart_ptr::Ptr<FrameRecordingMovie> movie(new FrameRecordingMovie);
    RecordNodePtr root;
    {
        RecordManager manager;
        root = MakeNode<RecordNode>(&manager, hx::Rect(0, 0, 16, 16));
        AddDesktop(manager, "a", root);
        ASSERT_EQ(manager.StartRecording(movie, "sw0"), hx::NoError);
        EXPECT_EQ(root->mMovie, movie.get());
    }
    EXPECT_EQ(movie->mOnEndFrame.observer().GetConnectionCount(), 0u);
    EXPECT_FALSE(root->mRecordExport.IsConnected());
    EXPECT_EQ(root->mMovie, nullptr);
    movie->NextFrame(false, false);
    movie->NextFrame(false, false);
    EXPECT_EQ(movie->Frames().back().commands, "");
}

}  // namespace
}  // namespace service_layer::test
