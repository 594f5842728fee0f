// The metafile renderers: strips of 48 rows, the grids they grow, what they
// report, that an unchanged render moves nothing, and the picture they make
// of the placeholder image against hx::Emf::BitBlt and ImageMagick.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../fuzz/ContentCallInput.h"
#include "EmfContentTestSupport.h"
#include "ErrorID.h"
#include "ExternalTool.h"
#include "time/SteppedLayerTimer.h"
#include "applicationsharing/ExportInterface.h"
#include "applicationsharing/ReplicaBudget.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowManagerPainting.h"
#include "applicationsharing/WindowNodePainting.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "configuration/MapPropertyStore.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Emf.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"

namespace window_emf_content_render_test {

using service_layer::EmfTile;
using service_layer::ExportInterface;
using service_layer::test::EmfSender;
using service_layer::test::MakeTile;
using service_layer::test::PaintingEmfStore;
using service_layer::test::Placement;
using service_layer::test::RecordingEmfStore;
using service_layer::test::ShowContent;
using PaintContent = EmfSender<PaintingEmfStore>::Content;
using RecordContent = EmfSender<RecordingEmfStore>::Content;
namespace bp = service_layer::bmp_processing;

// The tile of each cell of the first size.x x size.y cells (the whole grid
// by default), palette layer before true colour; null where neither has one.
std::vector<const void*> CellTiles(const bp::LayeredBitmapEx& bitmap, hx::Point size = hx::Point(-1, -1))
{
    std::vector<const void*> tiles;
    if (size.x < 0) {
        size = bitmap.GetSize();
    }
    for (int y = 0; y < size.y; ++y) {
        for (int x = 0; x < size.x; ++x) {
            const void* palette = bitmap.GetTile(hx::Point(x, y), bp::PALETTE_LAYER);
            tiles.push_back(palette ? palette : bitmap.GetTile(hx::Point(x, y), bp::TRUE_COLOR_LAYER));
        }
    }
    return tiles;
}

std::string TempPath(const std::string& name)
{
    return ::testing::TempDir() + "emf-render-" + std::to_string(::getpid()) + "-" + name;
}

class EmfRenderTest : public ::testing::Test {
protected:
    EmfRenderTest() : mOwner(&mCollector, nullptr, 0), mContent(new PaintContent(&mSender.mManager))
    {
        mContent->ConnectPaintingEvents(mOwner);
    }
    ~EmfRenderTest() override
    {
        ExportInterface none;
        mContent->ConnectPaintingEvents(none);
    }

    void Add(unsigned short id, const EmfTile& tile)
    {
        EmfTile copy = tile;
        mContent->HandleRpcAddEmf(id, copy);
    }
    hx::Region TakeInvalid()
    {
        hx::Region invalid = mCollector.GetInvalidRegion();
        mCollector.Clear();
        return invalid;
    }

    EmfSender<PaintingEmfStore> mSender;
    ExportInterface::ChangeCollector mCollector;
    ExportInterface mOwner;
    hx::smart_ptr::Ptr<PaintContent> mContent;
};

// The renderer grows both grids to 7 x 9 tiles; the classifier then keeps
// one column and row more than each strip it classifies.
TEST_F(EmfRenderTest, HundredByHundredBoxIsThreeStripsOnASevenByNineGrid)
{
    using Renderer = service_layer::EmfStripRenderer;
    const Renderer::Geometry geometry = Renderer::Measure(hx::Region(hx::Rect(0, 0, 100, 100)));
    EXPECT_EQ(geometry.strip, hx::Rect(0, 0, 100, 48));
    EXPECT_EQ(geometry.strips, 3);
    EXPECT_EQ(Renderer::GridTiles(geometry), hx::Rect(0, 0, 7, 9));

    Add(1, MakeTile());
    ShowContent(*mContent, hx::Region(hx::Rect(0, 0, 100, 100)));
    ASSERT_TRUE(mContent->mStripBitmap);
    EXPECT_EQ(mContent->mStripBitmap->Width(), 100);
    EXPECT_EQ(mContent->mStripBitmap->Height(), 48);
    EXPECT_EQ(mContent->mLayeredBitmap.GetSize(), hx::Point(8, 10));
    EXPECT_EQ(mContent->mStagingBitmap.GetSize(), hx::Point(8, 10));
    // Rows 96 to 143 are the third strip, below H classified all the same.
    for (const void* tile : CellTiles(mContent->mLayeredBitmap, hx::Point(7, 9))) {
        EXPECT_NE(tile, nullptr);
    }
    EXPECT_TRUE(TakeInvalid().Equals(hx::Region(hx::Rect(0, 0, 112, 144))));
}

TEST_F(EmfRenderTest, FortyEightRowsAreOneStripAndFortyNineTwo)
{
    struct Case {
        int height;
        int gridRows;
    };
    for (const Case c : {Case{48, 3}, Case{49, 6}}) {
        hx::smart_ptr::Ptr<PaintContent> content(new PaintContent(&mSender.mManager));
        content->ConnectPaintingEvents(mOwner);
        EmfTile tile = MakeTile();
        unsigned short id = 1;
        content->HandleRpcAddEmf(id, tile);
        TakeInvalid();
        ShowContent(*content, hx::Region(hx::Rect(0, 0, 32, c.height)));
        EXPECT_EQ(content->mLayeredBitmap.GetSize(), hx::Point(3, c.gridRows + 1)) << c.height;
        EXPECT_TRUE(TakeInvalid().Equals(hx::Region(hx::Rect(0, 0, 32, c.gridRows * 16)))) << c.height;
        ExportInterface none;
        content->ConnectPaintingEvents(none);
    }
}

TEST_F(EmfRenderTest, SecondRenderMovesAndReportsNothing)
{
    Add(1, MakeTile());
    ShowContent(*mContent, hx::Region(hx::Rect(0, 0, 100, 100)));
    const std::vector<const void*> before = CellTiles(mContent->mLayeredBitmap);
    TakeInvalid();
    EXPECT_EQ(mContent->UpdateLayeredBitmapW_Emf(), hx::NoError);
    EXPECT_EQ(mCollector.mChanges.value(), 0);
    EXPECT_TRUE(TakeInvalid().IsEmpty());
    EXPECT_EQ(CellTiles(mContent->mLayeredBitmap), before);
}

TEST_F(EmfRenderTest, NarrowerContentKeepsItsStripAndGrids)
{
    Add(1, MakeTile());
    ShowContent(*mContent, hx::Region(hx::Rect(0, 0, 100, 100)));
    ShowContent(*mContent, hx::Region(hx::Rect(0, 0, 40, 100)));
    EXPECT_EQ(mContent->mStripBitmap->Width(), 100);
    EXPECT_EQ(mContent->mLayeredBitmap.GetSize(), hx::Point(8, 10));
}

TEST_F(EmfRenderTest, HiddenContentDrawsNothingAndEmptyRegionMakesAnEmptyStrip)
{
    Add(1, MakeTile());
    ShowContent(*mContent, hx::Region(hx::Rect(0, 0, 64, 64)), hx::Point(0, 0), 0, false);
    EXPECT_EQ(mContent->UpdateLayeredBitmapW_Emf(), hx::NoError);
    EXPECT_FALSE(mContent->mStripBitmap);
    EXPECT_EQ(mContent->mLayeredBitmap.GetSize(), hx::Point(0, 0));

    hx::smart_ptr::Ptr<PaintContent> empty(new PaintContent(&mSender.mManager));
    ShowContent(*empty, hx::Region());
    ASSERT_TRUE(empty->mStripBitmap);
    EXPECT_TRUE(empty->mStripBitmap->IsEmpty());
    EXPECT_EQ(empty->mLayeredBitmap.GetSize(), hx::Point(0, 0));
    EXPECT_EQ(empty->mRefreshTimer, hx::LayerTimer::INVALID_HANDLE);
}

// A peer's region far beyond a screen is drawn over a screen's worth only.
TEST_F(EmfRenderTest, HugeRegionIsDrawnOverAScreenAtMost)
{
    ShowContent(*mContent, hx::Region(hx::Rect(0, 0, 1 << 30, 32)));
    ASSERT_TRUE(mContent->mStripBitmap);
    EXPECT_EQ(mContent->mStripBitmap->Width(), service_layer::EmfStripRenderer::kMaxSide);
    EXPECT_EQ(mContent->mLayeredBitmap.GetSize(), hx::Point(bp::LayeredBitmapEx::kMaxGridSide, 3));
}

// With the fill flag and no tile every cell shows the node's colour, its
// top byte cleared.
TEST_F(EmfRenderTest, FillBackgroundPaintsTheNodeColour)
{
    mContent->mFillBackground = 1;
    ShowContent(*mContent, hx::Region(hx::Rect(0, 0, 40, 30)), hx::Point(0, 0), 0xAB336699);
    hx::Bitmap target(40, 30, false, 0);
    EXPECT_EQ(mContent->Paint(target), hx::NoError);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            ASSERT_EQ(target.GetPixel(hx::Point(x, y)).value & 0xFFFFFF, 0x336699u) << x << "," << y;
        }
    }
}

TEST_F(EmfRenderTest, PaintLeavesTheTargetsStackAsItWas)
{
    Add(1, MakeTile());
    ShowContent(*mContent, hx::Region(hx::Rect(0, 0, 40, 30)), hx::Point(100, 100));
    hx::Bitmap target(64, 64, false, 0x00ABCDEF);
    // The clip does not meet the node: nothing.
    EXPECT_EQ(mContent->Paint(target), hx::NoError);
    EXPECT_EQ(target.GetPixel(hx::Point(0, 0)).value, 0x00ABCDEFu);
    EXPECT_EQ(target.mProperties.size(), 1u);
    target.mProperties.clear();
    EXPECT_EQ(mContent->Paint(target), hx::NoError);
    EXPECT_TRUE(target.mProperties.empty());
}

// The painted box is the placeholder drawn straight into a bitmap of the
// box, and ImageMagick's scaling of it within 25 dB.
TEST_F(EmfRenderTest, TileShowsThePauseImageScaledOverTheBox)
{
    const int width = 200;
    const int height = 150;
    const hx::Point origin(30, 20);
    Add(4, MakeTile("any", Placement(hx::Rect(5, 5, 10, 10))));
    ShowContent(*mContent, hx::Region(hx::Rect(0, 0, width, height)), origin);
    hx::Bitmap target(300, 200, false, 0);
    EXPECT_EQ(mContent->Paint(target), hx::NoError);
    hx::Bitmap painted(width, height, false, 0);
    painted.BitBltCopy(hx::Point(0, 0), target, hx::Rect(origin.x, origin.y, origin.x + width, origin.y + height));

    hx::Bitmap direct(width, height, false, 0);
    hx::Emf emf;
    hx::Point extent(width, height);
    hx::RelativeRectRegion placement;
    emf.BitBlt(direct, extent, placement, false, nullptr);
    // True-colour cells are the drawn pixels; palette cells stand for them
    // by the palette's colours, within a few steps.
    int trueColourCells = 0;
    for (int y = 0; y < height; y += 16) {
        for (int x = 0; x < width; x += 16) {
            const hx::Point cell(x / 16, y / 16);
            if (!mContent->mLayeredBitmap.GetTile(cell, bp::TRUE_COLOR_LAYER) ||
                mContent->mLayeredBitmap.GetTile(cell, bp::PALETTE_LAYER)) {
                continue;
            }
            ++trueColourCells;
            for (int row = y; row < std::min(y + 16, height); ++row) {
                for (int column = x; column < std::min(x + 16, width); ++column) {
                    ASSERT_EQ(painted.GetPixel(hx::Point(column, row)).value & 0xFFFFFF,
                              direct.GetPixel(hx::Point(column, row)).value & 0xFFFFFF)
                        << column << "," << row;
                }
            }
        }
    }
    EXPECT_GT(trueColourCells, 0);
    EXPECT_GE(painted.ComputePSNR(direct), 45.0f);

    const std::string source = TempPath("pause.bmp");
    const std::string theirs = TempPath("theirs.bmp");
    const std::string ours = TempPath("ours.bmp");
    ASSERT_EQ(hx::Bitmap(hx::kPauseImageName, 1, 1, false).SaveBMPFile(source), hx::NoError);
    ASSERT_EQ(painted.SaveBMPFile(ours), hx::NoError);
    hx::test::RunCommand("convert " + source + " -resize " + std::to_string(width) + "x" + std::to_string(height) +
                         "! BMP3:" + theirs);
    // compare's exit status tells whether the pictures differ, not whether it ran.
    const std::string output =
        hx::test::RunCommand("compare -metric PSNR " + ours + " " + theirs + " null: 2>&1; true").value_or("");
    for (const std::string& path : {source, theirs, ours}) {
        std::remove(path.c_str());
    }
    char* end = nullptr;
    const double psnr = output.find("inf") != std::string::npos ? 1000 : std::strtod(output.c_str(), &end);
    EXPECT_GE(psnr, 25.0) << output;
}

// A tile call only marks the render due; the next region pass draws it.
TEST_F(EmfRenderTest, ATileChangeLeavesTheDrawingToTheNextPass)
{
    const hx::Region box(hx::Rect(0, 0, 64, 64));
    Add(1, MakeTile());
    ShowContent(*mContent, box);
    ASSERT_FALSE(mContent->mSweep.due);
    mContent->mStripBitmap = hx::smart_ptr::Ptr<hx::Bitmap>();
    Add(2, MakeTile("two", Placement(hx::Rect(0, 0, 8, 8))));
    EXPECT_TRUE(mContent->mSweep.due);
    EXPECT_FALSE(mContent->mStripBitmap) << "the call drew";
    ShowContent(*mContent, box);
    EXPECT_TRUE(mContent->mStripBitmap);
    EXPECT_FALSE(mContent->mSweep.due);
}

// Each pass draws and classifies at most its allowance (and the step that
// reaches it); the passes together make the picture one render makes.
TEST_F(EmfRenderTest, APassDrawsAtMostItsAllowanceAndTheNextGoesOn)
{
    const hx::Region box(hx::Rect(0, 0, 1024, 240));
    const uint64_t step = 1024 * 48;
    Add(1, MakeTile());
    Add(2, MakeTile("two", Placement(hx::Rect(0, 0, 8, 8))));
    hx::smart_ptr::Ptr<PaintContent> whole(new PaintContent(&mSender.mManager));
    whole->mEmfTiles = mContent->mEmfTiles;
    ShowContent(*whole, box);
    ASSERT_FALSE(whole->mSweep.due);

    mSender.mManager.mReplicaBudget.SetRenderWorkPerTick(4 * step);
    int passes = 0;
    ShowContent(*mContent, box);
    for (++passes; mContent->mSweep.due && passes < 100; ++passes) {
        EXPECT_LE(mContent->mLastPassPixels, 4 * step) << passes;
        ShowContent(*mContent, box);
    }
    mSender.mManager.mReplicaBudget.SetRenderWorkPerTick(service_layer::ReplicaBudget::kRenderPixelsPerTick);
    // Five strips of two tiles and a classification each, four steps a pass.
    EXPECT_EQ(passes, 4);
    EXPECT_TRUE(mContent->mLayeredBitmap.SameTiles(whole->mLayeredBitmap, bp::PALETTE_LAYER, bp::NO_LAYER));
}

// A viewer's paint ticks go on with a render that is due, each within the
// tree's allowance, until it is done; no call is needed in between.
TEST(EmfViewerRenderTest, PaintTicksFinishARenderWithinTheirAllowance)
{
    using Sender = EmfSender<PaintingEmfStore>;
    using ViewerStore = service_layer::WindowTypeStore4Client_w_Paint;
    using ViewerContent = ViewerStore::EmfContentType;
    hx::test::SteppedLayerTimer timer;
    timer.Step(1);
    hx::configuration::MapPropertyStore settings;
    service_layer::WindowManager::Result viewer =
        service_layer::WindowManager::CreateClient_w_Painting(settings, sl::SerialDomain::kNoRateLimit);
    const uint64_t step = 1024 * 48;
    viewer->mReplicaBudget.SetRenderWorkPerTick(3 * step);
    Sender sender(hx::Rect(0, 0, 1024, 240));
    sender.mContent->mEmfTiles[1] = MakeTile();
    unsigned char shown = service_layer::WindowNodeInterface::SHOW_CONTENT;
    sender.mRoot->HandleRpcSetShowState(shown);
    ASSERT_EQ(sender.Connect(*viewer), hx::NoError);
    sender.mManager.mRpcSelectDesktop.Update(-1, Sender::kDesktop);
    ViewerContent* replica =
        service_layer::fuzz::DesktopContent<ViewerContent, ViewerStore>(*viewer, Sender::kDesktop);
    ASSERT_NE(replica, nullptr);
    // Five strips of one tile and a classification each take several
    // ticks of three steps.
    EXPECT_TRUE(replica->mSweep.due);
    for (int ticks = 0; ticks < 300 && replica->mSweep.due; ++ticks) {
        timer.Step(1);
        EXPECT_LE(replica->mLastPassPixels, 3 * step) << ticks;
    }
    EXPECT_FALSE(replica->mSweep.due);
    EXPECT_EQ(viewer->mReplicaBudget.RendersDue(), 0u);
    const hx::Point grid = replica->mLayeredBitmap.GetSize();
    for (int y = 0; y < 15; ++y) {
        for (int x = 0; x < 64; ++x) {
            EXPECT_TRUE(replica->mLayeredBitmap.GetTile(hx::Point(x, y), bp::PALETTE_LAYER) ||
                        replica->mLayeredBitmap.GetTile(hx::Point(x, y), bp::TRUE_COLOR_LAYER))
                << x << "," << y << " of " << grid.x << " x " << grid.y;
        }
    }
    sender.Disconnect(*viewer);
}

class EmfRecordRenderTest : public ::testing::Test {
protected:
    EmfRecordRenderTest() : mOwner(&mCollector, nullptr, 0), mContent(new RecordContent(&mSender.mManager))
    {
        mContent->mRecordExport.ConnectEvents(mOwner);
    }
    ~EmfRecordRenderTest() override
    {
        ExportInterface none;
        mContent->mRecordExport.ConnectEvents(none);
    }

    void ShowRecording(const hx::Region& region)
    {
        mContent->mRecordExport.UpdateVisibleWindowRegion(hx::Point(0, 0), region, hx::Region(), hx::Region(), 0,
                                                          hx::ColorFilter(), true);
    }

    EmfSender<RecordingEmfStore> mSender;
    ExportInterface::ChangeCollector mCollector;
    ExportInterface mOwner;
    hx::smart_ptr::Ptr<RecordContent> mContent;
};

// The recording keeps what changed until a frame takes it, gives its
// true-colour tiles their JPEG form, and a second render adds nothing.
TEST_F(EmfRecordRenderTest, ChangesGatherUntilRecordedAndRepeatAddsNothing)
{
    mContent->mEmfTiles[1] = MakeTile();
    ShowRecording(hx::Region(hx::Rect(0, 0, 100, 100)));
    EXPECT_EQ(mContent->UpdateLayeredBitmapW_Emf(), hx::NoError);
    EXPECT_EQ(mContent->mRecordStripBitmap->Width(), 100);
    EXPECT_EQ(mContent->mRecordLayeredBitmap.GetSize(), hx::Point(8, 10));
    EXPECT_TRUE(mContent->mRecordRegion.Equals(hx::Region(hx::Rect(0, 0, 112, 144))));
    EXPECT_TRUE(mContent->mRecordTiles.Equals(hx::Region(hx::Rect(0, 0, 7, 9))));
    int trueColour = 0;
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 7; ++x) {
            if (mContent->mRecordLayeredBitmap.GetTile(hx::Point(x, y), bp::TRUE_COLOR_LAYER)) {
                ++trueColour;
                EXPECT_NE(mContent->mRecordLayeredBitmap.GetTile(hx::Point(x, y), bp::DCT_LAYER), nullptr);
            }
        }
    }
    EXPECT_GT(trueColour, 0);
    EXPECT_FALSE(mContent->mRefreshPending);

    mContent->mRecordRegion.Clear();
    mContent->mRecordTiles.Reset(hx::Rect(0, 0, 7, 9));
    const std::vector<const void*> before = CellTiles(mContent->mRecordLayeredBitmap);
    mCollector.Clear();
    EXPECT_EQ(mContent->UpdateLayeredBitmapW_Emf(), hx::NoError);
    EXPECT_TRUE(mContent->mRecordRegion.IsEmpty());
    EXPECT_FALSE(mContent->mRecordTiles.GetRgnBox().second);
    EXPECT_TRUE(mCollector.GetInvalidRegion().IsEmpty());
    EXPECT_EQ(CellTiles(mContent->mRecordLayeredBitmap), before);
    // The painting rendering is a picture of its own, untouched.
    EXPECT_EQ(mContent->mLayeredBitmap.GetSize(), hx::Point(0, 0));
}

}  // namespace window_emf_content_render_test
