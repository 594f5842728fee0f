// A random model of the sending side: runs of the adaptive palette in which
// new palette tiles replace and remove old ones, as the classifier and the
// window contents do. After every run the palette's entries must count
// exactly the pixels that the living tiles code with their indices.
#include <gtest/gtest.h>

#include <random>

#include "TileTestSupport.h"
#include "bitmap_compression/PaletteMarkers.h"

namespace {

using namespace service_layer::bmp_processing;
using namespace service_layer::bmp_processing::test;
using CloudsPtr = hx::smart_ptr::Ptr<SortedPixelClouds>;

class AdaptivePaletteModel {
public:
    AdaptivePaletteModel(int capacity, uint32_t seed) : mPalette(new SortedPixelClouds(capacity)), mRng(seed)
    {
        for (int i = 0; i < 600; ++i) {
            mColours.push_back(static_cast<uint32_t>(mRng()) & 0x00FFFFFF);
        }
        mTiles.resize(48);
    }

    // One run: new tiles replace old ones at random places, some places
    // empty; then the run is finished and its index moves reach the tiles
    // that were there before it.
    void Run()
    {
        mPalette->SetState(SortedPixelClouds::RUN_STARTED);
        std::vector<bool> madeNow(mTiles.size(), false);
        const int changes = 1 + static_cast<int>(mRng() % 12);
        for (int i = 0; i < changes; ++i) {
            const size_t at = mRng() % mTiles.size();
            if (mRng() % 5 == 0) {
                mTiles[at].reset();
                madeNow[at] = false;
                continue;
            }
            mTiles[at] = NewTile();
            madeNow[at] = static_cast<bool>(mTiles[at]);
            ASSERT_EQ(mPalette->GetNumberPixels(), CountedPixels()) << "during the run";
        }
        mPalette->SetState(SortedPixelClouds::RUN_FINISHED);
        for (size_t at = 0; at < mTiles.size(); ++at) {
            if (madeNow[at]) {
                Palette(at).FinishPaletteIndizes();
            }
        }
        mPalette->SetState(SortedPixelClouds::RUN_ENDED);
        std::vector<uint32_t> remap(256, 0xFFFFFFFF);
        for (const auto& [merged, surviving] : mPalette->mPaletteUpdate.mMoves) {
            remap[merged] = surviving;
        }
        mMoves += static_cast<int>(mPalette->mPaletteUpdate.mMoves.size());
        const std::vector<uint32_t> palette(255, 0);
        for (size_t at = 0; at < mTiles.size(); ++at) {
            if (mTiles[at] && !madeNow[at]) {
                Palette(at).ExchangeColorTable(remap, palette);
            }
        }
    }

    // The plain count: every living tile's palette indices, see-through
    // pixels left out, against each entry's pixels.
    void Check() const
    {
        ASSERT_TRUE(mPalette->CheckConsistency());
        std::vector<int> plain(static_cast<size_t>(mPalette->mCapacity), 0);
        PixelColorCount summary[255];
        int summarised = 0;
        for (size_t at = 0; at < mTiles.size(); ++at) {
            if (!mTiles[at]) {
                continue;
            }
            hx::mem::MemoryAtomList wire;
            Palette(at).Serialize(wire);
            std::vector<uint8_t> bytes = ListBytes(wire);
            if (bytes.size() == 1) {
                bytes.assign(256, bytes[0]);
            }
            for (uint8_t index : bytes) {
                if (index != kSeeThroughIndex) {
                    ASSERT_LT(index, plain.size());
                    ++plain[index];
                }
            }
            summarised += Palette(at).SummarizePixels(summary);
        }
        int total = 0;
        for (size_t i = 0; i < plain.size(); ++i) {
            ASSERT_EQ(mPalette->mStorage[i].mPixels, plain[i]) << "entry " << i;
            ASSERT_EQ(plain[i] > 0, mPalette->InUse(mPalette->mStorage[i])) << "entry " << i;
            total += plain[i];
        }
        EXPECT_EQ(mPalette->GetNumberPixels(), total);
        EXPECT_EQ(summarised, total);
        EXPECT_TRUE(mPalette->ComparePixelCount(summary));
    }

    void Clear() { mTiles.clear(); }
    int Moves() const { return mMoves; }
    const SortedPixelClouds& Clouds() const { return *mPalette; }

private:
    PaletteBasedTile& Palette(size_t at) const { return static_cast<PaletteBasedTile&>(*mTiles[at]); }

    // A tile of 1 to 8 colours from the pool in runs of random length; a
    // third of them are rated true colour (coded see-through).
    TilePtr NewTile()
    {
        uint32_t pixels[256];
        const std::vector<uint32_t> chosen = RunPixels(mRng, mColours, pixels);
        std::vector<uint32_t> trueColour;
        for (uint32_t colour : chosen) {
            if (mRng() % 3 == 0) {
                trueColour.push_back(colour);
            }
        }
        return ClassifyForTest(pixels, mPalette, trueColour).palette;
    }

    int CountedPixels() const
    {
        int sum = 0;
        for (size_t at = 0; at < mTiles.size(); ++at) {
            if (mTiles[at]) {
                PixelColorCount ignored[255];
                // pending tiles are not summarised; count their slots
                const auto& tile = Palette(at);
                if (tile.IsPending()) {
                    sum += PendingPixels(tile);
                } else {
                    sum += tile.SummarizePixels(ignored);
                }
            }
        }
        return sum;
    }

    static int PendingPixels(const PaletteBasedTile& tile)
    {
        hx::mem::MemoryAtomList wire;
        tile.Serialize(wire);
        if (wire.size() == 1) {
            return 256;
        }
        std::vector<uint8_t> slots = ListBytes(wire);
        return static_cast<int>(256 - std::count(slots.begin(), slots.end(), static_cast<uint8_t>(kSeeThroughIndex)));
    }

    CloudsPtr mPalette;
    std::mt19937 mRng;
    std::vector<uint32_t> mColours;
    std::vector<TilePtr> mTiles;
    int mMoves = 0;
};

TEST(AdaptivePaletteModelTest, EntriesCountExactlyTheLivingTilesPixels)
{
    struct Case {
        int capacity;
        uint32_t seed;
    };
    const Case cases[] = {{253, 1}, {253, 2}, {24, 3}, {12, 4}, {5, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", seed " << c.seed);
        AdaptivePaletteModel model(c.capacity, c.seed);
        for (int run = 0; run < 80; ++run) {
            model.Run();
            ASSERT_FALSE(testing::Test::HasFatalFailure()) << "run " << run;
            model.Check();
            ASSERT_FALSE(testing::Test::HasFatalFailure()) << "run " << run;
        }
        EXPECT_GT(model.Clouds().mFinishedRuns, 0);
        if (c.capacity < 48) {
            EXPECT_GT(model.Moves(), 0) << "entries known to the viewers were merged";
        }
        model.Clear();
        EXPECT_EQ(model.Clouds().GetNumberPixels(), 0);
        EXPECT_TRUE(model.Clouds().mClouds.empty());
    }
}

}  // namespace
