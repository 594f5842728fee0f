#include "bitmap_compression/SortedPixelClouds.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <tuple>
#include <set>

#include "LogCapture.h"
#include "bitmap_compression/PaletteMarkers.h"
#include "graphic/Bitmap.h"

namespace {

using namespace service_layer::bmp_processing;
using CloudsPtr = hx::smart_ptr::Ptr<SortedPixelClouds>;

std::vector<uint32_t> Keys(const SortedPixelClouds& set)
{
    std::vector<uint32_t> colours;
    for (const auto& entry : set.mClouds) {
        colours.push_back(entry.second->mKeyColor.value);
    }
    return colours;
}

PixelCloud CloudOf(uint32_t colour, int pixels)
{
    PixelCloud cloud;
    cloud.Reset(hx::RGBQUAD(colour), false, 0);
    for (int i = 1; i < pixels; ++i) {
        cloud.AddPixel(hx::RGBQUAD(colour), 0);
    }
    return cloud;
}

void InsertMany(SortedPixelClouds& set, uint32_t colour, int n)
{
    for (int i = 0; i < n; ++i) {
        set.InsertPixel(colour, 0);
    }
}

TEST(SortedPixelCloudsTest, NearPixelJoinsTheLastCloudFarPixelIsLookedUp)
{
    struct Case {
        uint32_t second;
        bool joins;
    };
    const Case cases[] = {
        {0x00808087, true},   // squared distance 49
        {0x00808187, false},  // 50
        {0xFF808080, true},   // another top byte, same colour
    };
    for (const Case& c : cases) {
        SortedPixelClouds set(16);
        const int first = set.InsertPixel(0x00808080, 0);
        const int second = set.InsertPixel(c.second, 0);
        EXPECT_EQ(second == first, c.joins) << std::hex << c.second;
        EXPECT_EQ(set.mClouds.size(), c.joins ? 1u : 2u);
        // only a lookup records the pixel's colour
        EXPECT_EQ(set.mLastColor.value, c.joins ? 0x00808080u : c.second);
        EXPECT_TRUE(set.CheckConsistency());
    }
}

// (0x7F7F7F is 3 away from 0x808080 but sorts far from it.) With three
// clouds every cloud is examined; with four the lookup starts at the last
// key not above the pixel's and misses it.
TEST(SortedPixelCloudsTest, LookupStartDependsOnTheNumberOfClouds)
{
    struct Case {
        std::vector<uint32_t> clouds;
        bool findsNeighbour;
    };
    const Case cases[] = {
        {{0x007F7F7F, 0x00000000, 0x00C00000}, true},
        {{0x007F7F7F, 0x00000000, 0x00C00000, 0x00FFFFFF}, false},
    };
    for (const Case& c : cases) {
        SortedPixelClouds set(16);
        int neighbour = -1;
        for (uint32_t colour : c.clouds) {
            const int id = set.InsertPixel(colour, 0);
            neighbour = neighbour < 0 ? id : neighbour;
        }
        const auto found = set.FindNearestCloud(0x00808080, CloudKey(0x00808080));
        EXPECT_EQ(found != set.mClouds.end() && found->second->mIds.front() == neighbour, c.findsNeighbour)
            << c.clouds.size() << " clouds";
        EXPECT_EQ(set.InsertPixel(0x00808080, 0) == neighbour, c.findsNeighbour);
    }
}

TEST(SortedPixelCloudsTest, ExactKeyIsTakenAtOnce)
{
    SortedPixelClouds set(16);
    set.InsertPixel(0x00000000, 0);
    const int id = set.InsertPixel(0x00FFFFFF, 0);
    set.InsertPixel(0x00000000, 0);
    const auto found = set.FindNearestCloud(0xAAFFFFFF, CloudKey(0x00FFFFFF));
    ASSERT_NE(found, set.mClouds.end());
    EXPECT_EQ(found->second->mIds.front(), id);
}

TEST(SortedPixelCloudsTest, SeventeenthFarColourForcesAMergeWhateverItCosts)
{
    SortedPixelClouds set(16);
    std::vector<uint32_t> colours;
    for (uint32_t r : {0u, 85u, 170u, 255u}) {
        for (uint32_t g : {0u, 255u}) {
            for (uint32_t b : {0u, 255u}) {
                colours.push_back(r << 16 | g << 8 | b);
            }
        }
    }
    ASSERT_EQ(colours.size(), 16u);
    for (uint32_t colour : colours) {
        InsertMany(set, colour, 10);  // every pair costs at least 85^2 x 10
    }
    ASSERT_EQ(set.mClouds.size(), 16u);
    const int id = set.InsertPixel(0x00808080, 0);
    EXPECT_EQ(set.mClouds.size(), 16u);
    EXPECT_EQ(set.GetNumberPixels(), 161);
    EXPECT_EQ(set.CloudOfId(id)->mKeyColor.value, 0x00808080u);
    EXPECT_TRUE(set.CheckConsistency());
}

// Room is made by merging two clouds, so a set asked for fewer holds two.
TEST(SortedPixelCloudsTest, SetTooSmallToMergeStillTakesNewColours)
{
    for (const int capacity : {0, 1, 2}) {
        SCOPED_TRACE(capacity);
        SortedPixelClouds set(capacity);
        for (uint32_t colour : {0x00000000u, 0x00FFFFFFu, 0x00FF0000u, 0x0000FF00u, 0x000000FFu}) {
            InsertMany(set, colour, 3);
            EXPECT_LE(set.mClouds.size(), 2u);
        }
        EXPECT_EQ(set.GetNumberPixels(), 15);
        EXPECT_TRUE(set.CheckConsistency());
    }
}

TEST(SortedPixelCloudsTest, NewKeyInAFullPaletteMakesAtLeastHalfTheRoom)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        CloudsPtr palette(new SortedPixelClouds(253));
        palette->SetState(SortedPixelClouds::RUN_STARTED);
        std::set<uint32_t> keys;
        while (palette->mClouds.size() < 253) {
            const uint32_t colour = static_cast<uint32_t>(rng()) & 0x00FFFFFF;
            if (keys.insert(CloudKey(colour)).second) {
                palette->InsertPixelSet(CloudOf(colour, 1 + static_cast<int>(rng() % 300)));
            }
        }
        const int before = palette->GetNumberPixels();
        uint32_t colour;
        do {
            colour = static_cast<uint32_t>(rng()) & 0x00FFFFFF;
        } while (keys.count(CloudKey(colour)));
        palette->InsertPixelSet(CloudOf(colour, 5));
        EXPECT_LE(palette->mClouds.size(), 253u - 126u + 1u) << "round " << round;
        EXPECT_EQ(palette->GetNumberPixels(), before + 5);
        EXPECT_TRUE(palette->CheckConsistency());
    }
}

TEST(SortedPixelCloudsTest, PackingTwoCloudsLooksAtTheOnePairAndOneCloudAtNone)
{
    SortedPixelClouds set(16);
    InsertMany(set, 0x00000000, 5);
    set.PackClouds(500, 0);
    EXPECT_EQ(set.mClouds.size(), 1u);
    InsertMany(set, 0x00000009, 5);  // 81 x 5 = 405
    ASSERT_EQ(set.mClouds.size(), 2u);
    set.PackClouds(500, 0);
    EXPECT_EQ(Keys(set), std::vector<uint32_t>{0x00000000});
    EXPECT_EQ(set.GetNumberPixels(), 10);
}

TEST(SortedPixelCloudsTest, PackingMergesTheSmallerCloudIntoTheLarger)
{
    SortedPixelClouds set(16);
    InsertMany(set, 0x00000000, 2);
    InsertMany(set, 0x00000009, 5);
    const int small = set.mClouds.begin()->second->mIds.front();
    set.PackClouds(500, 0);
    ASSERT_EQ(set.mClouds.size(), 1u);
    EXPECT_EQ(set.mClouds.begin()->second->mKeyColor.value, 0x00000009u);
    EXPECT_EQ(set.CloudOfId(small), set.mClouds.begin()->second);
}

// Entries 12 apart in red of 1, 2 and 4 pixels: packing merges the first
// into the second and that into the third, which takes the first colour 24
// away. A set that limits its reach merges by choice only as far as the
// reach allows, chains included.
TEST(SortedPixelCloudsTest, MergesByChoiceStayWithinTheReachMergesForRoomDoNot)
{
    const auto entries = [](SortedPixelClouds& set) {
        set.SetState(SortedPixelClouds::RUN_STARTED);
        set.InsertPixelSet(CloudOf(0x00000000, 1));
        set.InsertPixelSet(CloudOf(0x000C0000, 2));
        set.InsertPixelSet(CloudOf(0x00180000, 4));
    };
    const struct {
        const char* name;
        uint32_t limit;
        size_t left;
        uint32_t reach;
    } cases[] = {
        {"no limit", SortedPixelClouds::kNoKey, 1, 24},
        {"limit 22", 22, 2, 12},
        {"limit 11", 11, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SortedPixelClouds set(16);
        set.LimitReach(c.limit);
        entries(set);
        set.PackClouds(SortedPixelClouds::kPackCost, 0);
        EXPECT_EQ(set.mClouds.size(), c.left);
        uint32_t reach = 0;
        for (const auto& entry : set.mClouds) {
            reach = std::max(reach, entry.second->mReach);
        }
        EXPECT_EQ(reach, c.reach);
    }
    // Room for a fourth colour in a set of three is made whatever the reach.
    SortedPixelClouds full(3);
    full.LimitReach(0);
    entries(full);
    EXPECT_FALSE(full.mMadeRoom);
    full.InsertPixelSet(CloudOf(0x000000FF, 1));
    EXPECT_TRUE(full.mMadeRoom);
    EXPECT_LE(full.mClouds.size(), 3u);
    full.SetState(SortedPixelClouds::RUN_STARTED);
    EXPECT_FALSE(full.mMadeRoom);
}

// Black and white of 22018 pixels each cost 195075 x 22018, which a 32-bit
// product wraps to 194054; the truly cheapest pair is black and grey.
TEST(SortedPixelCloudsTest, PackingCostsDoNotWrapForLargeEntries)
{
    SortedPixelClouds set(16);
    set.SetState(SortedPixelClouds::RUN_STARTED);
    set.InsertPixelSet(CloudOf(0x00000000, 22018));
    set.InsertPixelSet(CloudOf(0x00FFFFFF, 22018));
    set.InsertPixelSet(CloudOf(0x00404040, 100));
    set.PackClouds(500, 1);
    EXPECT_EQ(Keys(set), (std::vector<uint32_t>{0x00000000, 0x00FFFFFF}));
    EXPECT_EQ(set.GetNumberPixels(), 2 * 22018 + 100);
}

TEST(SortedPixelCloudsTest, MarkerColoursAreNeverRepresentative)
{
    struct Case {
        uint32_t key;
        uint32_t shown;
    };
    const Case cases[] = {
        {kSeeThroughColor, kMarkerReplacementColor},
        {kUnsetColor, kMarkerReplacementColor},
        {kMarkerReplacementColor, kMarkerReplacementColor},
        {0x00FF54FF, 0x00FF54FF},
    };
    for (const Case& c : cases) {
        SortedPixelClouds set(16);
        set.InsertPixel(c.key, 0);
        set.UpdateMostPopularColor(false, 0);
        EXPECT_EQ(set.mClouds.begin()->second->mMostPopularColor.value, c.shown) << std::hex << c.key;
    }
}

TEST(SortedPixelCloudsTest, RemovingTheLastPixelsFreesTheEntry)
{
    CloudsPtr palette(new SortedPixelClouds(253));
    palette->SetState(SortedPixelClouds::RUN_STARTED);
    const int id = palette->InsertPixelSet(CloudOf(0x00336699, 40));
    palette->SetState(SortedPixelClouds::RUN_FINISHED);
    palette->SetState(SortedPixelClouds::RUN_ENDED);
    const int index = palette->CloudOfId(id)->mStorageIndex;
    palette->RemovePixels(index, 15, 0);
    EXPECT_EQ(palette->mClouds.size(), 1u);
    EXPECT_EQ(palette->GetNumberPixels(), 25);
    palette->RemovePixels(index, 25, 0);
    EXPECT_TRUE(palette->mClouds.empty());
    EXPECT_EQ(palette->mUsed, 0);
    EXPECT_TRUE(palette->CheckConsistency());

    palette->SetState(SortedPixelClouds::RUN_STARTED);
    palette->InsertPixelSet(CloudOf(0x00336699, 3));
    palette->SetState(SortedPixelClouds::RUN_FINISHED);
    EXPECT_EQ(palette->mPaletteUpdate.mDenseEntries.size(), 1u) << "a new entry again";
}

TEST(SortedPixelCloudsTest, RemovingFromAFreeEntryIsRefused)
{
    CloudsPtr palette(new SortedPixelClouds(253));
    hx::test::LogCapture log;
    palette->RemovePixels(7, 10, 0);
    palette->RemovePixels(300, 10, 0);
    EXPECT_EQ(log.count(), 2);
    EXPECT_EQ(palette->mUsed, 0);
    EXPECT_TRUE(palette->CheckConsistency());
}

// A set of two known entries, 0 (black, 100 pixels) and 1 (blue 8, 10
// pixels, 640 away from merging), in a second run that has just added
// white: the full set merged entry 1 into entry 0 and gave white its place.
CloudsPtr PaletteWithMergedEntry(PaletteUpdate* firstRun = nullptr)
{
    CloudsPtr palette(new SortedPixelClouds(2));
    palette->SetState(SortedPixelClouds::RUN_STARTED);
    palette->InsertPixelSet(CloudOf(0x00000000, 100));
    palette->InsertPixelSet(CloudOf(0x00000008, 10));
    palette->SetState(SortedPixelClouds::RUN_FINISHED);
    if (firstRun) {
        *firstRun = palette->mPaletteUpdate;
    }
    palette->SetState(SortedPixelClouds::RUN_ENDED);
    palette->SetState(SortedPixelClouds::RUN_STARTED);
    palette->InsertPixelSet(CloudOf(0x00FFFFFF, 7));
    return palette;
}

TEST(SortedPixelCloudsTest, MergedKnownEntryBecomesAnIndexMove)
{
    PaletteUpdate firstRun;
    CloudsPtr palette = PaletteWithMergedEntry(&firstRun);
    EXPECT_EQ(firstRun.mDenseEntries, (std::map<uint32_t, uint32_t>{{0, 0x00000000}, {1, 0x00000008}}));
    palette->SetState(SortedPixelClouds::RUN_FINISHED);
    EXPECT_EQ(palette->mStorage[1].mKeyColor.value, 0x00FFFFFFu);
    EXPECT_EQ(palette->mPaletteUpdate.mMoves, (std::vector<std::pair<uint8_t, uint8_t>>{{1, 0}}));
    EXPECT_EQ(palette->mPaletteUpdate.mDenseEntries, (std::map<uint32_t, uint32_t>{{1, 0x00FFFFFF}}));
    EXPECT_EQ(palette->mRemapCount, 1);
    EXPECT_EQ(palette->mFinishedRuns, 2);

    // the next run starts without moves
    palette->SetState(SortedPixelClouds::RUN_ENDED);
    palette->SetState(SortedPixelClouds::RUN_STARTED);
    EXPECT_EQ(palette->mRemap[1], -1);
    EXPECT_TRUE(palette->mPaletteUpdate.empty());
}

TEST(SortedPixelCloudsTest, DuringARunAMergedIndexStandsForItsSurvivor)
{
    CloudsPtr palette = PaletteWithMergedEntry();
    // entry 1 now holds white; its old pixels live in entry 0
    palette->RemovePixels(1, 10, 0);
    EXPECT_EQ(palette->mStorage[0].mPixels, 100);
    EXPECT_EQ(palette->mStorage[1].mPixels, 7);
    EXPECT_TRUE(palette->CheckConsistency());
}

TEST(SortedPixelCloudsTest, StartingARunMarksEntriesKnownAndForgetsIdentifiers)
{
    CloudsPtr palette(new SortedPixelClouds(253));
    palette->SetState(SortedPixelClouds::RUN_STARTED);
    const int id = palette->InsertPixelSet(CloudOf(0x00102030, 4));
    const size_t index = static_cast<size_t>(palette->CloudOfId(id)->mStorageIndex);
    palette->SetState(SortedPixelClouds::RUN_FINISHED);
    palette->mPaletteUpdate.mSpareFlag = true;
    palette->SetState(SortedPixelClouds::RUN_STARTED);
    const PixelCloud& cloud = palette->mStorage[index];
    EXPECT_TRUE(cloud.mAssigned);
    EXPECT_TRUE(cloud.mIds.empty());
    EXPECT_EQ(cloud.GetNumberColors(), 0);
    EXPECT_EQ(cloud.mPixels, 4);
    EXPECT_TRUE(palette->mPaletteUpdate.empty());
    EXPECT_FALSE(palette->mPaletteUpdate.mSpareFlag);
    // a known entry touched again gets an identifier of the new run
    EXPECT_EQ(palette->InsertPixelSet(CloudOf(0x00102030, 1)), 0);
    palette->SetState(SortedPixelClouds::RUN_FINISHED);
    EXPECT_TRUE(palette->mPaletteUpdate.empty()) << "known entries are not sent again";
}

TEST(SortedPixelCloudsTest, ComparePixelCountLogsEachDifference)
{
    SortedPixelClouds set(16);
    InsertMany(set, 0x00FF0000, 3);
    PixelColorCount counts[255];
    counts[0].mCount = 3;
    counts[0].mColor = hx::RGBQUAD(0x00FF0000);
    {
        hx::test::LogCapture log;
        EXPECT_TRUE(set.ComparePixelCount(counts));
        EXPECT_EQ(log.count(), 0);
    }
    counts[0].mCount = 5;
    counts[0].mColor = hx::RGBQUAD(0x00123456);
    counts[1].mCount = 0;  // colour unset: only the count is checked
    hx::test::LogCapture log;
    EXPECT_FALSE(set.ComparePixelCount(counts));
    ASSERT_EQ(log.count(), 2);
    EXPECT_NE(log.last().find("expected color 0x123456, found color 0xff0000 instead!"), std::string::npos)
        << log.last();
}

// A tile's tally carries the colour its entry shows, which for the marker
// colours is their stand-in: that is no difference.
TEST(SortedPixelCloudsTest, ComparePixelCountTakesTheColourAnEntryShows)
{
    const struct {
        uint32_t key;
        uint32_t shown;
    } cases[] = {
        {0x00FF0000, 0x00FF0000},
        {kSeeThroughColor, kMarkerReplacementColor},
        {kUnsetColor, kMarkerReplacementColor},
    };
    for (const auto& c : cases) {
        SortedPixelClouds set(16);
        InsertMany(set, c.key, 3);
        set.UpdateMostPopularColor(false, 0);
        ASSERT_EQ(set.mStorage[0].mMostPopularColor.value, c.shown);
        PixelColorCount counts[255];
        counts[0].mCount = 3;
        counts[0].mColor = hx::RGBQUAD(c.shown);
        hx::test::LogCapture log;
        EXPECT_TRUE(set.ComparePixelCount(counts)) << std::hex << c.key;
        EXPECT_EQ(log.count(), 0) << log.last();
    }
}

TEST(SortedPixelCloudsTest, PaintDrawsOneCellPerCloudInKeyOrder)
{
    SortedPixelClouds set(4);
    set.InsertPixel(0x00FFFFFF, 0);
    set.InsertPixel(0x00000010, 0);
    set.UpdateMostPopularColor(false, 0);
    hx::Bitmap bitmap(8, 8, false, 0x00ABCDEF);
    set.Paint(bitmap, 3, hx::Point(2, 2));
    EXPECT_EQ(bitmap.GetPixel(hx::Point(0, 0)).value, 0x00000010u);
    EXPECT_EQ(bitmap.GetPixel(hx::Point(3, 1)).value, 0x00FFFFFFu);
    EXPECT_EQ(bitmap.GetPixel(hx::Point(5, 3)).value, 0u);
    EXPECT_EQ(bitmap.GetPixel(hx::Point(6, 0)).value, 0x00ABCDEFu);
}

// Photo-like colours drift in small steps, text-like ones jump between a
// few.
class TestColours {
public:
    TestColours(std::mt19937& rng, bool photo) : mRng(rng), mPhoto(photo), mDrift(rng() & 0x00FFFFFF) {}

    uint32_t Next()
    {
        if (mPhoto) {
            mDrift = (mDrift + (mRng() % 9) * 0x010101u + (mRng() % 3) * 0x000100u) & 0x00FFFFFF;
            return mDrift;
        }
        return (mRng() % 6) * 0x2A2A2Au + mRng() % 4;
    }

private:
    std::mt19937& mRng;
    bool mPhoto;
    uint32_t mDrift;
};

// The search as plainly stated: up to three clouds in key order from the
// cloud before the first larger key (from the first one when there are no
// more than three); the same key, else the first nearest within the near
// distance.
SortedPixelClouds::Position PlainNearest(SortedPixelClouds& set, uint32_t colour)
{
    auto& clouds = set.mClouds;
    const uint32_t key = CloudKey(colour);
    auto at = clouds.size() <= 3 ? clouds.begin() : clouds.upper_bound(key);
    if (at != clouds.begin()) {
        --at;
    }
    auto best = clouds.end();
    uint32_t bestDistance = SortedPixelClouds::kNearDistance;
    for (int examined = 0; examined < 3 && at != clouds.end(); ++examined, ++at) {
        if (at->first == key) {
            return at;
        }
        const uint32_t d = OpaqueSquareDistance(at->second->mKeyColor.value, colour & 0x00FFFFFF);
        if (d < bestDistance) {
            best = at;
            bestDistance = d;
        }
    }
    return best;
}

TEST(SortedPixelCloudsTest, NearestCloudIsThePlainSearchsAnswer)
{
    // Tile-sized and palette-sized sets, both sides of the counted search's
    // limit, with photo-like and text-like colours.
    std::mt19937 rng(2026);
    for (const int capacity : {3, 16, 40, 253}) {
        for (const bool photo : {true, false}) {
            SortedPixelClouds set(capacity);
            TestColours colours(rng, photo);
            for (int pixel = 0; pixel < 3000; ++pixel) {
                const uint32_t colour = colours.Next();
                const uint32_t query = rng() % 4 == 0 ? colour ^ (rng() & 0x00070707u) : colour;
                ASSERT_EQ(set.FindNearestCloud(query, CloudKey(query)) - set.mClouds.begin(),
                          PlainNearest(set, query) - set.mClouds.begin())
                    << "capacity " << capacity << " pixel " << pixel << " clouds " << set.mClouds.size();
                set.InsertPixel(colour, 0);
                if (pixel % 64 == 0) {
                    ASSERT_TRUE(set.CheckConsistency()) << "capacity " << capacity << " pixel " << pixel;
                }
            }
        }
    }
}

// A run of one colour added at once leaves the set as adding its pixels one
// by one does: counts, sums, edge pixels, sketch and identifiers, on runs
// that meet full sketches, packing and new clouds.
TEST(SortedPixelCloudsTest, RunAddedAtOnceEqualsPixelByPixel)
{
    std::mt19937 rng(29);
    for (const bool photo : {true, false}) {
        SortedPixelClouds single(16);
        SortedPixelClouds runs(16);
        TestColours colours(rng, photo);
        for (int run = 0; run < 2000; ++run) {
            const uint32_t colour = colours.Next();
            const int length = 1 + static_cast<int>(rng() % 6);
            std::vector<int> edges(static_cast<size_t>(length));
            for (int& e : edges) {
                e = static_cast<int>(rng() % 2);
            }
            std::vector<int> expected;
            for (int e : edges) {
                expected.push_back(single.InsertPixel(colour, e));
            }
            const int id = runs.InsertPixel(colour, edges[0]);
            if (length > 1) {
                runs.AddToLastCloud(colour, length - 1, std::accumulate(edges.begin() + 1, edges.end(), 0));
            }
            ASSERT_EQ(expected, std::vector<int>(static_cast<size_t>(length), id)) << "run " << run;
            ASSERT_EQ(Keys(single), Keys(runs)) << "run " << run;
            for (auto a = single.mClouds.begin(), b = runs.mClouds.begin(); a != single.mClouds.end(); ++a, ++b) {
                const PixelCloud& x = *a->second;
                const PixelCloud& y = *b->second;
                ASSERT_EQ(x.mPixels, y.mPixels) << "run " << run;
                ASSERT_EQ(x.mEdgePixels, y.mEdgePixels) << "run " << run;
                ASSERT_EQ(std::tie(x.mSumRed, x.mSumGreen, x.mSumBlue, x.mSumAlpha),
                          std::tie(y.mSumRed, y.mSumGreen, y.mSumBlue, y.mSumAlpha))
                    << "run " << run;
                for (size_t slot = 0; slot < PixelCloud::kTopColors; ++slot) {
                    ASSERT_EQ(x.mTopColors[slot].count, y.mTopColors[slot].count) << "run " << run;
                    ASSERT_EQ(x.mTopColors[slot].colour, y.mTopColors[slot].colour) << "run " << run;
                }
                ASSERT_EQ(x.mIds, y.mIds) << "run " << run;
            }
            ASSERT_TRUE(runs.CheckConsistency()) << "run " << run;
        }
    }
}

}  // namespace
