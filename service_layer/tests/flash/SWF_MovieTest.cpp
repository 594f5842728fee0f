#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Delegate.h"
#include "FlashTestSupport.h"
#include "FrameRecordingMovie.h"
#include "flash/SWF_Movie.h"
#include "mem/BitArray.h"

namespace service_layer::test {
namespace {

namespace bmp = service_layer::bmp_processing;

// The frame events of a movie in order; a slot may add a command.
class FrameEventLog : public hx::delegate::comfort::CallBack {
public:
    explicit FrameEventLog(SWF_Movie& movie)
    {
        movie.mOnEndFrame.connect(this, &FrameEventLog::OnEvent);
        movie.mOnVeryFirstFrame.connect(this, &FrameEventLog::OnEvent);
        movie.mOnVeryLastFrame.connect(this, &FrameEventLog::OnEvent);
    }
    ~FrameEventLog() { disconnect_all(); }

    void OnEvent(SWF_Movie* movie, SWF_Movie::MovieEventType type)
    {
        mEvents.push_back(type);
        if (!mCommand.empty()) {
            movie->AddXMLCommandToFrame(mCommand);
        }
    }

    std::vector<int> mEvents;
    std::string mCommand;
};

TEST(SWF_MovieTest, FirstFrameThenTheFirstKeyFrameThenOrdinaryFrames)
{
    FrameRecordingMovie movie(5, 1);
    FrameEventLog log(movie);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(movie.GetCurrentFrame(), i);
        movie.NextFrame(false, false);
    }
    EXPECT_EQ(log.mEvents, (std::vector<int>{SWF_Movie::VERY_FIRST_FRAME, SWF_Movie::END_KEY_FRAME,
                                             SWF_Movie::END_FRAME, SWF_Movie::END_FRAME}));
    const auto frames = movie.Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_FALSE(frames[0].keyFrame);
    EXPECT_TRUE(frames[1].keyFrame);
    EXPECT_FALSE(frames[2].keyFrame);
}

TEST(SWF_MovieTest, AfterTheIntervalAKeyFrameNeedsMoreThanTheGrowthOfMovieData)
{
    // Five frames between key frames; the first key frame is frame 1.
    struct Case {
        uint64_t grown;
        bool keyFrame;
    };
    for (const Case c : {Case{0, false}, Case{SWF_Movie::kKeyFrameGrowth, false},
                         Case{SWF_Movie::kKeyFrameGrowth + 1, true}}) {
        FrameRecordingMovie movie(5, 1);
        FrameEventLog log(movie);
        movie.NextFrame(false, false);
        movie.NextFrame(false, false);
        movie.PretendMovieData(c.grown);
        for (int frame = 2; frame < 6; ++frame) {
            movie.NextFrame(false, false);
            EXPECT_EQ(log.mEvents.back(), SWF_Movie::END_FRAME) << frame;
        }
        // Frame 6 is due; later frames are tested again.
        for (int frame = 6; frame < 9; ++frame) {
            movie.NextFrame(false, false);
            EXPECT_EQ(log.mEvents.back(), c.keyFrame && frame == 6 ? SWF_Movie::END_KEY_FRAME : SWF_Movie::END_FRAME)
                << frame << " grown " << c.grown;
        }
        if (!c.keyFrame) {
            movie.PretendMovieData(1);
            movie.PretendMovieData(c.grown == 0 ? SWF_Movie::kKeyFrameGrowth : 0);
            movie.NextFrame(false, false);
            EXPECT_EQ(log.mEvents.back(), SWF_Movie::END_KEY_FRAME) << c.grown;
        }
    }
}

TEST(SWF_MovieTest, TheDesktopSwitchMarkIsClearedByKeyFramesAndMakesNone)
{
    FrameRecordingMovie movie(5, 1);
    FrameEventLog log(movie);
    movie.NextFrame(false, false);
    movie.NextFrame(false, false);
    EXPECT_EQ(movie.GetDesktopSwitchFrame(), -1);
    movie.SetDesktopSwitchFrame(movie.GetCurrentFrame());
    for (int frame = 2; frame < 14; ++frame) {
        movie.NextFrame(false, false);
        EXPECT_EQ(log.mEvents.back(), SWF_Movie::END_FRAME) << frame;
    }
    EXPECT_EQ(movie.GetDesktopSwitchFrame(), 2);
    movie.PretendMovieData();
    movie.NextFrame(false, false);
    EXPECT_EQ(log.mEvents.back(), SWF_Movie::END_KEY_FRAME);
    EXPECT_EQ(movie.GetDesktopSwitchFrame(), -1);
}

TEST(SWF_MovieTest, TheLastFrameEmitsOnItsOwnSignalAndOneCatchUpFrameFollows)
{
    FrameRecordingMovie movie;
    FrameEventLog log(movie);
    movie.NextFrame(false, false);
    movie.NextFrame(true, false);
    EXPECT_EQ(log.mEvents, (std::vector<int>{SWF_Movie::VERY_FIRST_FRAME, SWF_Movie::VERY_LAST_FRAME}));
    const auto frames = movie.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(frames[1].last);
    EXPECT_FALSE(frames[2].last);
    EXPECT_EQ(movie.GetCurrentFrame(), 3);
}

TEST(SWF_MovieTest, CatchUpFramesOnlyCount)
{
    FrameRecordingMovie movie;
    FrameEventLog log(movie);
    movie.NextFrame(false, true);
    movie.NextFrame(false, true);
    EXPECT_TRUE(log.mEvents.empty());
    EXPECT_EQ(movie.GetCurrentFrame(), 2);
}

TEST(SWF_MovieTest, CommandsOfTheSlotsBelongToTheFrameThatEnds)
{
    FrameRecordingMovie movie;
    FrameEventLog log(movie);
    movie.AddXMLCommandToFrame("<a/>");
    movie.AddXMLCommandToFrame("<b/>");
    log.mCommand = "<c/>";
    movie.NextFrame(false, false);
    log.mCommand.clear();
    movie.NextFrame(false, false);
    const auto frames = movie.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].commands, "<a/><b/><c/>");
    EXPECT_EQ(frames[1].commands, "");
}

TEST(SWF_MovieTest, NothingHappensBeforeTheFramesStart)
{
    SWF_Movie movie(5, 10);
    FrameEventLog log(movie);
    movie.NextFrame(false, false);
    EXPECT_TRUE(log.mEvents.empty());
    EXPECT_EQ(movie.GetCurrentFrame(), 0);
    bmp::LayeredBitmapEx bitmap(hx::Point(1, 1));
    SWF_Movie::PlacedBitmaps placed;
    EXPECT_EQ(movie.AddBitmapToFrame(bitmap, hx::Rect(0, 0, 1, 1), bmp::PALETTE_LAYER, hx::BitArray(), placed), 0);
    EXPECT_TRUE(placed.empty());
}

// The movie's own pictures: one per rectangle of the region, named after
// their shapes, none for a layer the bitmap does not have.
TEST(SWF_MovieTest, EveryRectangleOfARegionBecomesANamedPicture)
{
    SWF_Movie movie(5, 10);
    movie.StartFrames(hx::Point(64, 64));
    std::mt19937 rng(7);
    flash::test::PaletteModel model(hx::Point(4, 2));
    model.Fill(0, 0, rng, 100);
    model.Fill(3, 1, rng, 100);
    hx::BitArray mask;
    mask.Resize(hx::Point(4, 2), false, nullptr);
    mask.Set(hx::Rect(0, 0, 4, 2));
    hx::Region region(hx::Rect(0, 0, 1, 1));
    region.AddRect(hx::Rect(3, 1, 4, 2));
    SWF_Movie::PlacedBitmaps placed;
    const uint32_t before = movie.GetFullSubMovieSize();
    EXPECT_EQ(movie.AddBitmapToFrame(model.bitmap, region, bmp::PALETTE_LAYER, mask, placed), 2);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].first, hx::Rect(0, 0, 1, 1));
    EXPECT_EQ(placed[0].second, "s2");
    EXPECT_EQ(placed[1].first, hx::Rect(3, 1, 4, 2));
    EXPECT_EQ(placed[1].second, "s4");
    EXPECT_GT(movie.GetFullSubMovieSize(), before);
    EXPECT_EQ(movie.AddBitmapToFrame(model.bitmap, region, bmp::DCT_LAYER, mask, placed), 0);
    EXPECT_EQ(placed.size(), 2u);
}

}  // namespace
}  // namespace service_layer::test
