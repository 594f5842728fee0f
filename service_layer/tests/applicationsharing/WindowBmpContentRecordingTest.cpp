#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../flash/FrameRecordingMovie.h"
#include "BmpContentTestSupport.h"
#include "RecordingTestSupport.h"
#include "bitmap_compression/ClassifyTile.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"

namespace service_layer::test {
namespace {

namespace bp = service_layer::bmp_processing;
using Sender = BmpSender<RecordStore>;

// A sending manager whose desktop root shows a content of 4 x 2 cells; the
// pictures come from classified frames of text (palette tiles) and photos
// (JPEG tiles).
class BmpContentRecordingTest : public ::testing::Test {
protected:
    BmpContentRecordingTest() : mSender(hx::Rect(0, 0, 64, 32)), mFrame(64, 32, false, 0x00FFFFFF) {}

    void TearDown() override
    {
        if (!mSender.mManager.IsRecordingStopped()) {
            mSender.mManager.StopRecording();
        }
    }

    void Send(const hx::Rect& r, bool photo, uint32_t seed = 1)
    {
        if (photo) {
            FillPhoto(mFrame, r, seed);
        } else {
            FillText(mFrame, r, 0x102030 + seed * 0x050301, 0xF0E0D0, seed);
        }
        ClassifyInto(*mSender.mContent, mClassifier, mFrame, hx::Region(r));
        mSender.mContent->SendDeltaBitmap(mSender.mContent->mDeltaRects.data(), false);
    }

    // Shows the content, starts recording and writes frame 0 and the first
    // key frame.
    void Start()
    {
        {
            hx::threading::BasicLock guard(mSender.mManager.GetDomainLock());
            unsigned char state = WindowNodeInterface::SHOW_CONTENT;
            mSender.mRoot->HandleRpcSetShowState(state);
        }
        SelectDesktop(mSender.mManager, Sender::kDesktop);
        ASSERT_EQ(mSender.mManager.StartRecording(mMovie, "sw0"), hx::NoError);
        mMovie->NextFrame(false, false);
        mMovie->NextFrame(false, false);
    }

    FrameRecordingMovie::Frame Frame()
    {
        mMovie->NextFrame(false, false);
        return mMovie->Frames().back();
    }

    std::string AddContent(const std::string& palette, const std::string& jpeg) const
    {
        return R"(<call ref=")" + mSender.mContent->GetRecordingName() +
               R"(" foo="AddContent"><arg int="0"/><arg int="0"/><arg string=")" + palette + R"("/><arg string=")" +
               jpeg + R"("/></call>)";
    }

    // The content's commands of a frame.
    std::vector<std::string> ContentCommands(const FrameRecordingMovie::Frame& frame) const
    {
        std::vector<std::string> found;
        for (const std::string& command : SplitCommands(frame.commands)) {
            if (command.find("ref=\"" + mSender.mContent->GetRecordingName() + "\"") != std::string::npos) {
                found.push_back(command);
            }
        }
        return found;
    }

    Sender mSender;
    hx::Bitmap mFrame;
    bp::ClassifyTile mClassifier;
    hx::smart_ptr::Ptr<FrameRecordingMovie> mMovie{new FrameRecordingMovie};
};

TEST_F(BmpContentRecordingTest, WithoutAMovieNothingIsRecordedAndChangesAccumulate)
{
    RecordContent& content = *mSender.mContent;
    EXPECT_TRUE(content.HasRecordingAbilities());
    EXPECT_EQ(content.RecordFrame(true), hx::hx_CouldNotOpenFile);
    Send(hx::Rect(0, 0, 64, 32), false);
    EXPECT_EQ(content.RecordFrame(false), hx::hx_CouldNotOpenFile);
    EXPECT_TRUE(content.mRecordRegion.Equals(hx::Region(hx::Rect(0, 0, 4, 2))));
    EXPECT_EQ(content.mRecordTiles.GetRgnBox().second, 8);
    EXPECT_EQ(content.GetRecordingName().size(), 17u);
    EXPECT_EQ(content.GetRecordingName()[0], '_');
}

TEST_F(BmpContentRecordingTest, AKeyFrameRecordsEveryVisibleCellInOneCommand)
{
    Send(hx::Rect(0, 0, 64, 32), false);
    Start();
    const FrameRecordingMovie::Frame key = mMovie->Frames().back();
    ASSERT_TRUE(key.keyFrame);
    ASSERT_EQ(key.pictures.size(), 1u);
    EXPECT_EQ(key.pictures[0].rect, hx::Rect(0, 0, 4, 2));
    EXPECT_EQ(key.pictures[0].layer, bp::PALETTE_LAYER);
    EXPECT_EQ(key.pictures[0].masked, std::vector<bool>(8, true));
    EXPECT_EQ(ContentCommands(key), (std::vector<std::string>{AddContent("0,0,s1", "")}));
    // The node names its content first.
    EXPECT_NE(key.commands.find(R"(foo="CreateBmpContent"><arg string=")" + mSender.mContent->GetRecordingName()),
              std::string::npos);
    // Nothing changed: nothing again.
    EXPECT_TRUE(ContentCommands(Frame()).empty());
}

TEST_F(BmpContentRecordingTest, OnlyChangedCellsAreRecordedAndPhotosGoSecond)
{
    Send(hx::Rect(0, 0, 64, 32), false);
    Start();
    mMovie->SetNextShape(0x1F);
    Send(hx::Rect(0, 0, 16, 16), false, 2);
    Send(hx::Rect(32, 16, 48, 32), false, 3);
    const FrameRecordingMovie::Frame palette = Frame();
    ASSERT_EQ(palette.pictures.size(), 2u);
    EXPECT_EQ(palette.pictures[0].rect, hx::Rect(0, 0, 1, 1));
    EXPECT_EQ(palette.pictures[1].rect, hx::Rect(2, 1, 3, 2));
    EXPECT_EQ(ContentCommands(palette), (std::vector<std::string>{AddContent("0,0,s1f,32,16,s20", "")}));

    Send(hx::Rect(16, 0, 32, 16), true);
    const FrameRecordingMovie::Frame photo = Frame();
    const std::vector<std::string> commands = ContentCommands(photo);
    ASSERT_EQ(commands.size(), 1u);
    ASSERT_FALSE(photo.pictures.empty());
    EXPECT_EQ(photo.pictures.back().layer, bp::DCT_LAYER);
    EXPECT_NE(commands[0].find(R"(<arg string="16,0,)" + photo.pictures.back().name + R"("/></call>)"),
              std::string::npos)
        << commands[0];
}

TEST_F(BmpContentRecordingTest, CoveredCellsWaitUntilTheyAreUncovered)
{
    Send(hx::Rect(0, 0, 64, 32), false);
    Start();
    // An opaque child in front of the left half.
    const RecordNodePtr cover = MakeNode<RecordNode>(&mSender.mManager, hx::Rect(0, 0, 32, 32));
    {
        hx::threading::BasicLock guard(mSender.mManager.GetDomainLock());
        AddChild(*mSender.mRoot, cover);
    }
    Frame();
    Send(hx::Rect(0, 0, 16, 16), false, 4);
    EXPECT_TRUE(ContentCommands(Frame()).empty());
    EXPECT_TRUE(mSender.mContent->mRecordRegion.PointInRegion(hx::Point(0, 0)));
    {
        hx::threading::BasicLock guard(mSender.mManager.GetDomainLock());
        unsigned int id = cover->mWindowProperties.mNodeId;
        mSender.mRoot->HandleRpcRemoveChild(id);
    }
    const FrameRecordingMovie::Frame uncovered = Frame();
    ASSERT_EQ(uncovered.pictures.size(), 1u);
    EXPECT_EQ(uncovered.pictures[0].rect, hx::Rect(0, 0, 2, 2));
    EXPECT_EQ(uncovered.pictures[0].masked, (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(ContentCommands(uncovered).size(), 1u);
}

TEST_F(BmpContentRecordingTest, DueCellsWithoutAChangeWaitForOne)
{
    Send(hx::Rect(0, 0, 64, 32), false);
    Start();
    RecordContent& content = *mSender.mContent;
    content.mRecordRegion = hx::Region(hx::Rect(0, 0, 4, 2));
    {
        hx::threading::BasicLock guard(mSender.mManager.GetDomainLock());
        EXPECT_EQ(content.RecordFrame(false), hx::NoError);
    }
    EXPECT_TRUE(mMovie->PendingPictures().empty());
    EXPECT_TRUE(content.mRecordRegion.Equals(hx::Region(hx::Rect(0, 0, 4, 2))));
}

TEST_F(BmpContentRecordingTest, AContentNeverMergedIntoRecordsNothingEvenInAKeyFrame)
{
    Start();
    EXPECT_TRUE(mMovie->Frames().back().pictures.empty());
    EXPECT_TRUE(ContentCommands(mMovie->Frames().back()).empty());
}

TEST(BmpContentRecordingRegionTest, OnlyAnOpaqueVisibleContentCovers)
{
    RecordManager manager;
    RecordContent content(&manager);
    const hx::Region visible(hx::Rect(0, 0, 40, 20));
    const hx::Region further(hx::Rect(-1000, -1000, 1000, 1000));
    hx::ColorFilter translucent;
    translucent.offset[3] = 0x20;
    translucent.hasOffset = true;
    struct Case {
        hx::ColorFilter filter;
        bool visibleFlag;
        hx::Region covered;
    };
    const Case cases[] = {
        {hx::ColorFilter(), true, hx::Region(hx::Rect(100, 50, 140, 70))},
        {translucent, true, hx::Region()},
        {hx::ColorFilter(), false, hx::Region()},
    };
    for (const Case& c : cases) {
        hx::Region covered;
        content.UpdateRecordingRegion(hx::Point(100, 50), visible, covered, further, 0, c.filter, c.visibleFlag);
        EXPECT_TRUE(covered.Equals(c.covered));
    }
    // Cells the content reaches, partly or wholly, relative to its corner.
    EXPECT_EQ(content.mRecordExport.mOrigin, hx::Point(100, 50));
    EXPECT_TRUE(content.mRecordExport.mClipRegion.Equals(hx::Region(hx::Rect(0, 0, 3, 2))));
}

TEST(BmpContentRecordingRegionTest, AddContentNeedsAMovieAndAPicture)
{
    RecordManager manager;
    RecordContent content(&manager);
    FrameRecordingMovie movie;
    const SWF_Movie::PlacedBitmaps one = {{hx::Rect(1, 2, 2, 3), "s7"}};
    content.EncodeAddContent(hx::Point(0, 0), one, {});
    EXPECT_EQ(movie.PendingCommands(), "");
    ExportInterface none;
    content.ConnectRecordingEvents(none, &movie);
    content.EncodeAddContent(hx::Point(0, 0), {}, {});
    EXPECT_EQ(movie.PendingCommands(), "");
    content.EncodeAddContent(hx::Point(0, 0), {}, one);
    EXPECT_EQ(movie.PendingCommands(), R"(<call ref=")" + content.GetRecordingName() +
                                           R"(" foo="AddContent"><arg int="0"/><arg int="0"/><arg string=""/><arg string="16,32,s7"/></call>)");
}

}  // namespace
}  // namespace service_layer::test
