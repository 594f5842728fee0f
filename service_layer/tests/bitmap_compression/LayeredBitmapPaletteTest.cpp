// The palette of a layered bitmap: updates applied to the palette and its
// tiles, the full resend, and a sender and a receiver kept in step over
// many runs of the adaptive palette.
#include <gtest/gtest.h>

#include <random>

#include "LogCapture.h"
#include "TileTestSupport.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteMarkers.h"
#include "bitmap_compression/PaletteUpdate.h"
#include "bitmap_compression/SingleColorTile.h"
#include "bitmap_compression/SortedPixelClouds.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"

namespace layered_bitmap_palette_test {

using namespace service_layer::bmp_processing;
using namespace service_layer::bmp_processing::test;
using hx::Point;
using hx::Rect;

constexpr uint32_t kOld5 = 0x00000505;
constexpr uint32_t kOld9 = 0x00000909;
constexpr uint32_t kOld12 = 0x00001212;

// A receiving bitmap of three single-colour tiles with indices 5, 9 and 12
// at (0, 0), (1, 0) and (2, 0), their colours from its palette.
class LayeredBitmapPaletteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PaletteUpdate first;
        first.mDenseEntries = {{5, kOld5}, {9, kOld9}, {12, kOld12}};
        ASSERT_EQ(mBitmap.UpdatePalette(first), hx::NoError);
        int x = 0;
        for (uint8_t index : {5, 9, 12}) {
            TilePtr tile = Make(SINGLE_COLOR_GROUP);
            hx::mem::MemoryAtomList in = List({index});
            ASSERT_EQ(As<PaletteBasedTile>(tile).Deserialize(in, mBitmap.GetPalette()), hx::NoError);
            mBitmap.SetTile(Point(x++, 0), PALETTE_LAYER, std::move(tile));
        }
    }

    const SingleColorTile& TileAt(int x) const
    {
        return *static_cast<const SingleColorTile*>(mBitmap.GetTile(Point(x, 0), PALETTE_LAYER));
    }

    LayeredBitmapEx mBitmap{Point(3, 1)};
};

TEST_F(LayeredBitmapPaletteTest, SparseEntriesAloneLeaveTheTilesAsTheyAre)
{
    PaletteUpdate sparse;
    sparse.mSparseEntries = {{5, 0x00AAAAAA}};
    ASSERT_EQ(mBitmap.UpdatePalette(sparse), hx::NoError);
    EXPECT_EQ(mBitmap.GetPalette()[5], 0x00AAAAAAu);
    EXPECT_EQ(TileAt(0).GetColor(), kOld5);

    PaletteUpdate dense;
    dense.mDenseEntries = {{100, 0x00BBBBBB}};
    ASSERT_EQ(mBitmap.UpdatePalette(dense), hx::NoError);
    EXPECT_EQ(TileAt(0).GetColor(), 0x00AAAAAAu) << "a dense entry refreshes every tile";
}

TEST_F(LayeredBitmapPaletteTest, MovesComeBeforeTheEntries)
{
    PaletteUpdate update;
    update.mMoves = {{5, 9}};
    update.mDenseEntries = {{9, 0x00C0FFEE}};
    ASSERT_EQ(mBitmap.UpdatePalette(update), hx::NoError);
    EXPECT_EQ(mBitmap.GetPalette()[5], kOld9);
    EXPECT_EQ(mBitmap.GetPalette()[9], 0x00C0FFEEu);
    EXPECT_EQ(TileAt(0).GetIndex(), 9u);
    EXPECT_EQ(TileAt(0).GetColor(), 0x00C0FFEEu);
    EXPECT_EQ(TileAt(1).GetIndex(), 9u);
}

TEST_F(LayeredBitmapPaletteTest, ChainedMovesRemapOneStepEach)
{
    PaletteUpdate update;
    update.mMoves = {{5, 9}, {9, 12}};
    ASSERT_EQ(mBitmap.UpdatePalette(update), hx::NoError);
    EXPECT_EQ(mBitmap.GetPalette()[5], kOld9);
    EXPECT_EQ(mBitmap.GetPalette()[9], kOld12);
    EXPECT_EQ(TileAt(0).GetIndex(), 9u);
    EXPECT_EQ(TileAt(1).GetIndex(), 12u);
    EXPECT_EQ(TileAt(2).GetIndex(), 12u);
    EXPECT_EQ(TileAt(0).GetColor(), kOld12);
}

TEST_F(LayeredBitmapPaletteTest, IndexBeyondThePaletteRefusesTheWholeUpdate)
{
    const std::vector<uint32_t> before = mBitmap.GetPalette();
    PaletteUpdate dense;
    dense.mDenseEntries = {{1, 0x00111111}, {255, 0x00222222}};
    PaletteUpdate sparse;
    sparse.mSparseEntries = {{300, 0x00333333}};
    PaletteUpdate move;
    move.mMoves = {{255, 5}};
    PaletteUpdate moveTo;
    moveTo.mMoves = {{5, 255}};
    for (const PaletteUpdate* update : {&dense, &sparse, &move, &moveTo}) {
        hx::test::LogCapture log;
        EXPECT_EQ(mBitmap.UpdatePalette(*update), hx::sl_DataContentError);
        EXPECT_EQ(log.count(), 1);
        EXPECT_EQ(mBitmap.GetPalette(), before);
        EXPECT_EQ(TileAt(0).GetIndex(), 5u);
    }
}

TEST_F(LayeredBitmapPaletteTest, CurrentPaletteKeepsEntriesAlreadyThere)
{
    PaletteUpdate update;
    update.mDenseEntries = {{9, 0x00ABCDEF}};
    update.mSparseEntries = {{1, 0x00000001}};
    mBitmap.GetCurrentPalette(update);
    const std::map<uint32_t, uint32_t> expected = {{5, kOld5}, {9, 0x00ABCDEF}, {12, kOld12}};
    EXPECT_EQ(update.mDenseEntries, expected);
    EXPECT_EQ(update.mSparseEntries.size(), 1u);

    // the resend makes a fresh bitmap's palette and tiles the same
    LayeredBitmapEx joined(Point(3, 1));
    PaletteUpdate resend;
    mBitmap.GetCurrentPalette(resend);
    ASSERT_EQ(joined.UpdatePalette(resend), hx::NoError);
    EXPECT_EQ(joined.GetPalette(), mBitmap.GetPalette());
}

TEST(LayeredBitmapPaletteFreshTest, FreshPaletteResendsNothing)
{
    LayeredBitmapEx fresh(Point(1, 1));
    PaletteUpdate update;
    fresh.GetCurrentPalette(update);
    EXPECT_TRUE(update.empty());
    hx::mem::MemoryAtomList wire;
    update.Serialize(wire);
    EXPECT_EQ(ListBytes(wire), std::vector<uint8_t>({0, 0, 0, 0}));
    PixelColorCount counts[255];
    EXPECT_EQ(fresh.SummarizePixels(counts), 0);
}

TEST(LayeredBitmapPaletteFreshTest, AdaptivePaletteIsMadeOnceWith253Entries)
{
    LayeredBitmapEx bitmap(Point(1, 1));
    const hx::smart_ptr::Ptr<SortedPixelClouds> palette = bitmap.GetAdaptivePalette();
    ASSERT_TRUE(palette);
    EXPECT_EQ(palette->mCapacity, 253);
    EXPECT_EQ(bitmap.GetAdaptivePalette().get(), palette.get());
}

// The sending and the viewing side of one window, as the window contents
// drive them: the sender classifies changed tiles into its delta bitmap,
// applies the run's palette update to its main bitmap and moves the tiles
// in; the viewer applies the update received, reads the tiles into its
// delta bitmap and moves them into its main bitmap.
class SenderAndViewer {
public:
    static constexpr Point kSize{12, 8};

    explicit SenderAndViewer(uint32_t seed) : mRng(seed)
    {
        for (int i = 0; i < 2000; ++i) {
            mColours.push_back(static_cast<uint32_t>(mRng()) & 0x00FFFFFF);
        }
    }

    void Run()
    {
        hx::BitArray changed;
        changed.Resize(kSize, false, nullptr);
        const hx::smart_ptr::Ptr<SortedPixelClouds> clouds = mSenderDelta.GetAdaptivePalette();
        clouds->SetState(SortedPixelClouds::RUN_STARTED);
        for (int i = 1 + static_cast<int>(mRng() % 20); i > 0; --i) {
            const Point at(static_cast<int>(mRng() % kSize.x), static_cast<int>(mRng() % kSize.y));
            mSenderDelta.SetTile(at, PALETTE_LAYER, NewTile(clouds));
            changed.Set(at.x, at.y);
        }
        clouds->SetState(SortedPixelClouds::RUN_FINISHED);
        ForChanged(changed, [&](Point at) {
            if (MicroTile* tile = mSenderDelta.GetTile(at, PALETTE_LAYER)) {
                static_cast<PaletteBasedTile*>(tile)->FinishPaletteIndizes();
            }
        });
        clouds->SetState(SortedPixelClouds::RUN_ENDED);
        mMoves += static_cast<int>(clouds->mPaletteUpdate.mMoves.size());
        for (const auto& move : clouds->mPaletteUpdate.mMoves) {
            mReused += clouds->mPaletteUpdate.mDenseEntries.count(move.first) > 0;
        }

        // what travels: the update and the changed tiles
        hx::mem::MemoryAtomList wire;
        clouds->mPaletteUpdate.Serialize(wire);
        std::vector<int> kinds;
        ForChanged(changed, [&](Point at) {
            const auto* tile = static_cast<const PaletteBasedTile*>(mSenderDelta.GetTile(at, PALETTE_LAYER));
            kinds.push_back(tile ? tile->GetType() : -1);
            if (tile) {
                tile->Serialize(wire);
            }
        });

        const Rect all(0, 0, kSize.x, kSize.y);
        ASSERT_EQ(mSenderMain.UpdatePalette(clouds->mPaletteUpdate), hx::NoError);
        mSenderMain.Update(Point(0, 0), mSenderDelta, all, PALETTE_LAYER, TRUE_COLOR_LAYER, changed);

        PaletteUpdate received;
        ASSERT_EQ(received.Deserialize(wire), hx::NoError);
        ASSERT_EQ(mViewerMain.UpdatePalette(received), hx::NoError);
        size_t next = 0;
        ForChanged(changed, [&](Point at) {
            const int kind = kinds[next++];
            TilePtr tile = kind < 0 ? nullptr : Make(kind);
            if (tile) {
                ASSERT_EQ(As<PaletteBasedTile>(tile).Deserialize(wire, mViewerMain.GetPalette()), hx::NoError);
            }
            mViewerDelta.SetTile(at, PALETTE_LAYER, std::move(tile));
        });
        mViewerMain.Update(Point(0, 0), mViewerDelta, all, PALETTE_LAYER, TRUE_COLOR_LAYER, changed);
        ASSERT_EQ(wire.size(), 0u);
    }

    void ExpectSamePicture()
    {
        EXPECT_EQ(mSenderMain.GetPalette(), mViewerMain.GetPalette());
        EXPECT_TRUE(mSenderMain.Equals(mViewerMain, PALETTE_LAYER, TRUE_COLOR_LAYER));
        hx::Bitmap sent(16 * kSize.x, 16 * kSize.y, false, 0);
        hx::Bitmap seen(16 * kSize.x, 16 * kSize.y, false, 0);
        mSenderMain.Paint(sent, Point(0, 0), hx::ColorFilter(), 0x00FF00FF);
        mViewerMain.Paint(seen, Point(0, 0), hx::ColorFilter(), 0x00FF00FF);
        hx::Point difference;
        EXPECT_TRUE(sent.Equal(seen, difference)) << "first difference at " << difference;
        PixelColorCount counts[255];
        EXPECT_EQ(mSenderMain.SummarizePixels(counts), mSenderDelta.GetAdaptivePalette()->GetNumberPixels());
        EXPECT_TRUE(mSenderDelta.GetAdaptivePalette()->ComparePixelCount(counts));
    }

    int Moves() const { return mMoves; }
    // Moves whose freed entry the same run gave to a new colour.
    int Reused() const { return mReused; }

private:
    template <class Visit>
    static void ForChanged(const hx::BitArray& changed, Visit visit)
    {
        for (int y = 0; y < kSize.y; ++y) {
            for (int x = 0; x < kSize.x; ++x) {
                if (changed.Test(x, y)) {
                    visit(Point(x, y));
                }
            }
        }
    }

    // 1 to 8 colours of the pool in runs, all coded by the palette.
    TilePtr NewTile(const hx::smart_ptr::Ptr<SortedPixelClouds>& clouds)
    {
        uint32_t pixels[256];
        RunPixels(mRng, mColours, pixels);
        return ClassifyForTest(pixels, clouds).palette;
    }

    std::mt19937 mRng;
    std::vector<uint32_t> mColours;
    // the delta's adaptive palette lives as long as the delta
    LayeredBitmapEx mSenderMain{kSize};
    LayeredBitmapEx mSenderDelta{kSize};
    LayeredBitmapEx mViewerMain{kSize};
    LayeredBitmapEx mViewerDelta{kSize};
    int mMoves = 0;
    int mReused = 0;
};

TEST(LayeredBitmapPaletteRunsTest, ViewerShowsWhatTheSenderHolds)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        SenderAndViewer sides(seed);
        for (int run = 0; run < 60; ++run) {
            sides.Run();
            ASSERT_FALSE(testing::Test::HasFatalFailure()) << "run " << run;
            sides.ExpectSamePicture();
            ASSERT_FALSE(testing::Test::HasFailure()) << "run " << run;
        }
        EXPECT_GT(sides.Moves(), 0) << "entries known to the viewer were merged";
        EXPECT_GT(sides.Reused(), 0) << "a merged entry went to a new colour in the same run";
    }
}

}  // namespace layered_bitmap_palette_test
