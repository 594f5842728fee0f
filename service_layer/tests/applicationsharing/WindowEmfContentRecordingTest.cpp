#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../flash/FrameRecordingMovie.h"
#include "EmfContentTestSupport.h"
#include "ErrorID.h"
#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "RecordingTestSupport.h"
#include "applicationsharing/ExportInterface.h"
#include "graphic/ColorFilter.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

namespace service_layer::test {
namespace {

using Content = RecordingEmfStore::EmfContentType;
using Manager = RecordingEmfStore::ManagerType;

// The handlers with their arguments as values, as a received call has them.
void SetProperties(Content& content, unsigned short id, const hx::Rect& r)
{
    hx::RelativeRectRegion placement = Placement(r);
    unsigned char attribute = 1;
    bool flag = true;
    content.HandleRpcSetEmfProperties(id, placement, attribute, flag);
}
void Erase(Content& content, unsigned short id) { content.HandleRpcEraseEmf(id); }

// A metafile content of the recording store, and a collector and a movie
// that keeps what each frame received for its recording.
struct RecordedEmfContent {
    Manager mManager;
    hx::smart_ptr::Ptr<Content> mContent{new Content(&mManager)};
    ExportInterface::ChangeCollector mCollector;
    ExportInterface::SaveCounter mCounter{0};
    ExportInterface mOwner{&mCollector, &mCounter, 0};
    hx::smart_ptr::Ptr<FrameRecordingMovie> mMovie{new FrameRecordingMovie};
};

// A metafile content with one tile (id 1), bound to a recording collector;
// shown tells whether its record takes part.
class EmfContentRecordingTest : public ::testing::Test, protected RecordedEmfContent {
protected:
    void SetUp() override
    {
        hx::threading::BasicLock guard(mManager.GetDomainLock());
        mContent->mEmfTiles[1] = MakeTile("one");
        mContent->ConnectRecordingEvents(mOwner, mMovie.get());
    }

    struct Outcome {
        bool changed;
        int32_t changes;
    };
    template <class F>
    Outcome Run(bool shown, F call)
    {
        hx::threading::BasicLock guard(mManager.GetDomainLock());
        mContent->mRecordExport.mVisible = shown;
        mContent->mContentChanged = false;
        mCollector.Clear();
        call(*mContent);
        return Outcome{mContent->mContentChanged, mCollector.mChanges.value()};
    }
};

// Every tile call marks the picture, but one for an id the content does
// not hold, which changes nothing.
TEST_F(EmfContentRecordingTest, EveryTileCallMarksThePictureAndAShownContentCounts)
{
    struct Case {
        const char* call;
        std::function<void(Content&)> run;
        size_t tilesAfter;
        bool marks;
    };
    const Case cases[] = {
        {"AddEmf",
         [](Content& c) {
             unsigned short id = 2;
             EmfTile tile = MakeTile("two");
             c.HandleRpcAddEmf(id, tile);
         },
         2, true},
        {"SetEmfProperties", [](Content& c) { SetProperties(c, 1, hx::Rect(0, 0, 8, 8)); }, 1, true},
        {"SetEmfProperties of an absent id", [](Content& c) { SetProperties(c, 9, hx::Rect(0, 0, 8, 8)); }, 1,
         false},
        {"EraseEmf", [](Content& c) { Erase(c, 1); }, 0, true},
        {"EraseEmf of an absent id", [](Content& c) { Erase(c, 9); }, 1, false},
        {"PushBackEmfRecord",
         [](Content& c) {
             unsigned short id = 1;
             hx::mem::MemoryAtomList records;
             c.HandleRpcPushBackEmfRecord(id, records);
         },
         1, true},
        {"RemoveEmfRecord",
         [](Content& c) {
             unsigned short id = 1;
             unsigned int record = 0;
             c.HandleRpcRemoveEmfRecord(id, record);
         },
         1, true},
    };
    for (const Case& c : cases) {
        for (bool shown : {true, false}) {
            {
                hx::threading::BasicLock guard(mManager.GetDomainLock());
                mContent->mEmfTiles.clear();
                mContent->mEmfTiles[1] = MakeTile("one");
            }
            hx::test::LogCapture quiet;
            const Outcome outcome = Run(shown, c.run);
            EXPECT_EQ(outcome.changed, c.marks) << c.call;
            EXPECT_EQ(outcome.changes, shown && c.marks ? 1 : 0) << c.call;
            EXPECT_EQ(mContent->mEmfTiles.size(), c.tilesAfter) << c.call;
        }
    }
}

TEST_F(EmfContentRecordingTest, PropertiesOfAnAbsentTileAreDroppedSilently)
{
    const Outcome outcome = Run(true, [](Content& c) {
        unsigned short id = 7;
        hx::RelativeRectRegion placement;
        unsigned char attribute = 0;
        bool flag = false;
        c.HandleRpcSetEmfProperties(id, placement, attribute, flag);
    });
    EXPECT_FALSE(outcome.changed);
    EXPECT_EQ(outcome.changes, 0);
    // No layer below ran: the log layer on top saw the call, nothing more.
    EXPECT_EQ(mContent->mEmfTiles.count(7), 0u);
}

TEST_F(EmfContentRecordingTest, TheRecordingGroupAnswersAndWritesAddContent)
{
    EXPECT_TRUE(mContent->HasRecordingAbilities());
    EXPECT_EQ(mContent->mMovie, mMovie.get());
    EXPECT_EQ(mContent->mRecordExport.mChangeCollector, &mCollector);
    const std::string name = mContent->GetRecordingName();
    EXPECT_EQ(name, mContent->mRecordExport.mName);
    EXPECT_EQ(name.size(), 17u);
    mContent->EncodeAddContent(hx::Point(0, 0), {{hx::Rect(2, 1, 3, 2), "s21"}}, {});
    EXPECT_EQ(mMovie->PendingCommands(), R"(<call ref=")" + name +
                                             R"(" foo="AddContent"><arg int="0"/><arg int="0"/><arg string="32,16,s21"/><arg string=""/></call>)");
    ExportInterface none;
    mContent->ConnectRecordingEvents(none, nullptr);
    EXPECT_EQ(mContent->mMovie, nullptr);
    EXPECT_FALSE(mContent->mRecordExport.IsConnected());
}

// A metafile content of the recording store on a stepped wall clock, its
// recording connected to a collector and to a movie that keeps what each
// frame received. Every command a test makes is kept for xmllint.
class EmfRecordFrameTest : public ::testing::Test, protected RecordedEmfContent {
protected:
    static constexpr int32_t kStart = 1000000;

    EmfRecordFrameTest()
    {
        sSecond = kStart;
        mContent->mSecondClock = [] { return sSecond; };
        mContent->ConnectRecordingEvents(mOwner, mMovie.get());
    }
    ~EmfRecordFrameTest() override
    {
        ExportInterface none;
        mContent->ConnectRecordingEvents(none, nullptr);
        EXPECT_TRUE(mCommands.empty() || sl::test::XmlLintAccepts("<frame>" + mCommands + "</frame>"))
            << mCommands;
    }

    void Add(unsigned short id, const hx::Rect& placement)
    {
        EmfTile tile = MakeTile("tile", Placement(placement));
        mContent->HandleRpcAddEmf(id, tile);
    }
    void Show(const hx::Region& region, bool enabled = true, const hx::Point& position = hx::Point(0, 0))
    {
        hx::Region covered;
        mContent->UpdateRecordingRegion(position, region, covered, region, 0, hx::ColorFilter(), enabled);
    }
    // Whether the frame rendered (the renderer makes its strip when it has
    // none), the commands it wrote and the pictures it placed.
    struct Recorded {
        hx::ErrorID result;
        bool rendered;
        std::string commands;
        std::vector<FrameRecordingMovie::Picture> pictures;
    };
    Recorded Record(bool keyFrame = false)
    {
        mContent->mRecordStripBitmap = hx::smart_ptr::Ptr<hx::Bitmap>();
        mMovie->DropPending();
        const hx::ErrorID result = mContent->RecordFrame(keyFrame);
        Recorded recorded{result, static_cast<bool>(mContent->mRecordStripBitmap), mMovie->PendingCommands(),
                          mMovie->PendingPictures()};
        mCommands += recorded.commands;
        return recorded;
    }
    // The tiles whose bits the frame's pictures carried.
    static std::set<std::pair<int, int>> MaskedTiles(const std::vector<FrameRecordingMovie::Picture>& pictures)
    {
        std::set<std::pair<int, int>> tiles;
        for (const FrameRecordingMovie::Picture& picture : pictures) {
            size_t bit = 0;
            for (int y = picture.rect.top; y < picture.rect.bottom; ++y) {
                for (int x = picture.rect.left; x < picture.rect.right; ++x) {
                    if (picture.masked[bit++]) {
                        tiles.emplace(x, y);
                    }
                }
            }
        }
        return tiles;
    }
    // What is still to be recorded inside the content's box (the renderer
    // also marks what its last strip holds below the box).
    hx::Region ChangedWithin(const hx::Rect& box) const { return mContent->mRecordRegion.Intersect(hx::Region(box)); }
    std::set<std::pair<int, int>> MarkedWithin(const hx::Rect& cells) const
    {
        const hx::BitArray& marks = mContent->mRecordTiles;
        std::set<std::pair<int, int>> tiles;
        for (int y = cells.top; y < std::min(cells.bottom, marks.height()); ++y) {
            for (int x = cells.left; x < std::min(cells.right, marks.width()); ++x) {
                if (marks.Test(x, y)) {
                    tiles.emplace(x, y);
                }
            }
        }
        return tiles;
    }
    static std::set<std::pair<int, int>> TilesOf(const hx::Rect& cells)
    {
        std::set<std::pair<int, int>> tiles;
        for (int y = cells.top; y < cells.bottom; ++y) {
            for (int x = cells.left; x < cells.right; ++x) {
                tiles.emplace(x, y);
            }
        }
        return tiles;
    }

    static inline int32_t sSecond = 0;
    std::string mCommands;
};

TEST_F(EmfRecordFrameTest, WithoutAMovieOrWithADisabledGeometryNothingChanges)
{
    Show(hx::Region(hx::Rect(0, 0, 64, 64)));
    Add(1, hx::Rect(0, 0, 64, 64));
    ExportInterface none;
    mContent->ConnectRecordingEvents(none, nullptr);
    for (bool keyFrame : {false, true}) {
        EXPECT_EQ(mContent->RecordFrame(keyFrame), hx::hx_CouldNotOpenFile);
        EXPECT_TRUE(mContent->mContentChanged);
        EXPECT_TRUE(mContent->mRecordRegion.IsEmpty());
        EXPECT_FALSE(mContent->mRecordStripBitmap);
    }
    mContent->ConnectRecordingEvents(mOwner, mMovie.get());
    Show(hx::Region(hx::Rect(0, 0, 64, 64)), false);
    for (bool keyFrame : {false, true}) {
        const Recorded recorded = Record(keyFrame);
        EXPECT_EQ(recorded.result, hx::NoError);
        EXPECT_FALSE(recorded.rendered);
        EXPECT_TRUE(recorded.commands.empty());
        EXPECT_TRUE(mContent->mContentChanged);
        EXPECT_TRUE(mContent->mRecordRegion.IsEmpty());
    }
}

// A change renders once, at the next frame, which records the changed tiles
// with one AddContent at (0, 0) and forgets them.
TEST_F(EmfRecordFrameTest, AChangeIsRenderedAndRecordedOnce)
{
    Show(hx::Region(hx::Rect(0, 0, 64, 64)));
    Add(1, hx::Rect(0, 0, 64, 64));
    const Recorded first = Record();
    EXPECT_EQ(first.result, hx::NoError);
    EXPECT_TRUE(first.rendered);
    EXPECT_FALSE(mContent->mContentChanged);
    EXPECT_EQ(mContent->mLastRenderSecond, kStart);
    const std::vector<std::string> commands = SplitCommands(first.commands);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(VerbOf(commands[0]), "AddContent");
    EXPECT_EQ(commands[0].find(R"(<call ref=")" + mContent->GetRecordingName() +
                               R"(" foo="AddContent"><arg int="0"/><arg int="0"/><arg string=")"),
              0u)
        << commands[0];
    EXPECT_EQ(MaskedTiles(first.pictures), TilesOf(hx::Rect(0, 0, 4, 4)));
    EXPECT_TRUE(ChangedWithin(hx::Rect(0, 0, 64, 64)).IsEmpty());
    EXPECT_TRUE(MarkedWithin(hx::Rect(0, 0, 4, 4)).empty());

    const Recorded second = Record();
    EXPECT_FALSE(second.rendered);
    EXPECT_TRUE(second.commands.empty());
    EXPECT_TRUE(second.pictures.empty());
}

// The tiles' area, even unchanged, in id order; the region's own tiles only.
TEST_F(EmfRecordFrameTest, AKeyFrameRecordsEveryVisibleTileWithoutRendering)
{
    Show(hx::Region(hx::Rect(0, 0, 96, 64)));
    Add(7, hx::Rect(40, 40, 50, 50));
    Add(2, hx::Rect(0, 0, 16, 16));
    Record();
    const Recorded key = Record(true);
    EXPECT_FALSE(key.rendered);
    ASSERT_EQ(SplitCommands(key.commands).size(), 1u);
    std::set<std::pair<int, int>> expected = TilesOf(hx::Rect(0, 0, 1, 1));
    expected.merge(TilesOf(hx::Rect(2, 2, 4, 4)));
    EXPECT_EQ(MaskedTiles(key.pictures), expected);
    EXPECT_TRUE(mContent->mRecordRegion.IsEmpty());
    EXPECT_EQ(mContent->mRecordTiles.GetRgnBox().second, 0);
    // Without tiles a key frame records nothing.
    Erase(*mContent, 7);
    Erase(*mContent, 2);
    Record();
    EXPECT_TRUE(Record(true).commands.empty());
}

// The box of an L-shaped region is rendered whole; the part outside the
// region stays marked, pixels and tiles, until the region takes it in.
TEST_F(EmfRecordFrameTest, ChangesOutsideTheVisibleRegionWaitForIt)
{
    hx::Region shape(hx::Rect(0, 0, 64, 32));
    shape.AddRect(hx::Rect(0, 32, 32, 64));
    Show(shape);
    Add(1, hx::Rect(0, 0, 64, 64));
    const Recorded first = Record();
    ASSERT_TRUE(first.rendered);
    std::set<std::pair<int, int>> visible = TilesOf(hx::Rect(0, 0, 4, 2));
    visible.merge(TilesOf(hx::Rect(0, 2, 2, 4)));
    EXPECT_EQ(MaskedTiles(first.pictures), visible);
    EXPECT_TRUE(ChangedWithin(hx::Rect(0, 0, 64, 64)).Equals(hx::Region(hx::Rect(32, 32, 64, 64))));
    EXPECT_EQ(MarkedWithin(hx::Rect(0, 0, 4, 4)), TilesOf(hx::Rect(2, 2, 4, 4)));

    // Nothing new is visible: nothing is recorded, the marks stay.
    const Recorded waiting = Record();
    EXPECT_TRUE(waiting.commands.empty());
    EXPECT_EQ(MarkedWithin(hx::Rect(0, 0, 4, 4)), TilesOf(hx::Rect(2, 2, 4, 4)));

    // The whole box: the tiles cover the same pixels, so no rendering; the
    // kept change is recorded.
    Show(hx::Region(hx::Rect(0, 0, 64, 64)));
    const Recorded later = Record();
    EXPECT_FALSE(later.rendered);
    EXPECT_EQ(MaskedTiles(later.pictures), TilesOf(hx::Rect(2, 2, 4, 4)));
    EXPECT_TRUE(ChangedWithin(hx::Rect(0, 0, 64, 64)).IsEmpty());
    EXPECT_TRUE(MarkedWithin(hx::Rect(0, 0, 4, 4)).empty());
}

TEST_F(EmfRecordFrameTest, UnknownIdsRenderNothing)
{
    Show(hx::Region(hx::Rect(0, 0, 64, 64)));
    Add(1, hx::Rect(0, 0, 32, 32));
    Record();
    struct Case {
        const char* call;
        std::function<void(Content&)> run;
        bool renders;
    };
    const Case cases[] = {
        {"SetEmfProperties of an unknown id", [](Content& c) { SetProperties(c, 9, hx::Rect(0, 0, 8, 8)); }, false},
        {"EraseEmf of an unknown id", [](Content& c) { Erase(c, 9); }, false},
        {"EraseEmf of a stored id", [](Content& c) { Erase(c, 1); }, true},
    };
    for (const Case& c : cases) {
        c.run(*mContent);
        EXPECT_EQ(Record().rendered, c.renders) << c.call;
    }
}

TEST_F(EmfRecordFrameTest, OnlyAGeometryThatMovesTheTilesPixelsRenders)
{
    hx::RelativeRectRegion half;
    half.topLeft.Set(hx::RelativeCorner::Left, 0, 0, hx::RelativeCorner::Top, 0, 0);
    half.bottomRight.Set(hx::RelativeCorner::Left, 5000, 0, hx::RelativeCorner::Top, 5000, 0);
    EmfTile tile = MakeTile("half", half);
    unsigned short id = 1;
    mContent->HandleRpcAddEmf(id, tile);
    Show(hx::Region(hx::Rect(0, 0, 64, 64)));
    Record();
    struct Step {
        const char* name;
        hx::Region region;
        hx::Point position;
        bool renders;
    };
    hx::Region notched(hx::Rect(0, 0, 64, 64));
    notched.AssignSubtract(hx::Region(hx::Rect(48, 48, 64, 64)));
    hx::Region movedNotched(notched);
    movedNotched.OffsetRgn(hx::Point(16, 8));
    const Step steps[] = {
        {"the node moves", hx::Region(hx::Rect(0, 0, 64, 64)), hx::Point(300, 200), false},
        {"a new shape, the same box", notched, hx::Point(300, 200), false},
        {"the region moves within the node", movedNotched, hx::Point(0, 0), false},
        {"a larger box", hx::Region(hx::Rect(0, 0, 128, 64)), hx::Point(0, 0), true},
        {"the same box again", hx::Region(hx::Rect(0, 0, 128, 64)), hx::Point(0, 0), false},
    };
    for (const Step& s : steps) {
        Show(s.region, true, s.position);
        EXPECT_EQ(Record().rendered, s.renders) << s.name;
    }
}

// A metafile that asks to be drawn again is rendered once per clock second.
TEST_F(EmfRecordFrameTest, ARefreshingMetafileRendersOncePerSecond)
{
    Show(hx::Region(hx::Rect(0, 0, 64, 64)));
    Add(1, hx::Rect(0, 0, 64, 64));
    Record();
    struct Step {
        int32_t advance;
        bool refreshing;
        bool renders;
    };
    const Step steps[] = {{0, true, false}, {1, true, true}, {0, true, false}, {5, false, false}, {1, true, true}};
    for (const Step& s : steps) {
        sSecond += s.advance;
        mContent->mRefreshPending = s.refreshing;
        EXPECT_EQ(Record().rendered, s.renders) << sSecond - kStart;
        if (s.renders) {
            EXPECT_EQ(mContent->mLastRenderSecond, sSecond);
        }
    }
}

// A region that does not show the tile keeps the key frame's marks in view.
TEST_F(EmfRecordFrameTest, RectanglesOffTheGridMarkEveryTileTheyTouch)
{
    hx::Region corners(hx::Rect(0, 0, 8, 8));
    corners.AddRect(hx::Rect(60, 60, 64, 64));
    Show(corners);
    Add(1, hx::Rect(15, 17, 33, 34));
    Record();
    EXPECT_TRUE(Record(true).commands.empty());
    EXPECT_TRUE(mContent->mRecordRegion.Equals(hx::Region(hx::Rect(15, 17, 33, 34))));
    EXPECT_TRUE(mContent->mRecordTiles.Equals(hx::Region(hx::Rect(0, 1, 3, 3))));
}

// Placements far outside the content mark only the content's cells: those
// of its region's box (7 x 7 for 100 x 100), within the grid the renderer
// grew; what reaches into the box is recorded there.
TEST_F(EmfRecordFrameTest, PlacementsFarOutStayWithinTheContentsCells)
{
    Show(hx::Region(hx::Rect(0, 0, 100, 100)));
    Add(1, hx::Rect(10000000, 10000000, 10000050, 10000050));
    Add(2, hx::Rect(-10000000, 40, 10000000, 50));
    Add(3, hx::Rect(20, -10000000, 30, 10000000));
    Record();
    const hx::Point grid = mContent->mRecordLayeredBitmap.GetSize();
    const Recorded key = Record(true);
    EXPECT_LE(mContent->mRecordTiles.width(), grid.x);
    EXPECT_LE(mContent->mRecordTiles.height(), grid.y);
    std::set<std::pair<int, int>> expected = TilesOf(hx::Rect(0, 2, 7, 4));
    expected.merge(TilesOf(hx::Rect(1, 0, 2, 7)));
    EXPECT_EQ(MaskedTiles(key.pictures), expected);
    EXPECT_TRUE(mContent->mRecordRegion.IsEmpty());
}

}  // namespace
}  // namespace service_layer::test
