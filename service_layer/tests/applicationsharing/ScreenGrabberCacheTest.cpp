#include "applicationsharing/ScreenGrabberCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture/CaptureTestSupport.h"
#include "capture/GrabTestSupport.h"
#include "LogCapture.h"
#include "opengl/OpenGL.h"

namespace {

using capture_test::BackEnd;
using hx::Point;
using hx::Rect;
using service_layer::ScreenGrabberCache;

// One main display of random pixels, a cache over it on an injected clock
// that starts at 5000 ms.
class ScreenGrabberCacheTest : public capture_test::CaptureTest {
protected:
    static constexpr int kWidth = 200;
    static constexpr int kHeight = 150;

    void SetUp() override
    {
        CaptureTest::SetUp();
        capture_test::gTestNow = 5000;
        UseScreen(kWidth, kHeight);
    }

    void UseScreen(int width, int height)
    {
        ASSERT_TRUE(platform::SetDisplays({{1, CGRectMake(0, 0, width, height)}}));
        capture_test::FillRandom(1, width, height, 35);
    }

    std::unique_ptr<ScreenGrabberCache> MakeCache()
    {
        auto cache = std::make_unique<ScreenGrabberCache>();
        cache->SetClock(&capture_test::TestNow);
        cache->Init();
        return cache;
    }

    // Grabs the region, every tile of which the cache then holds as
    // current, and empties the pending set.
    static void Settle(ScreenGrabberCache& cache, const Rect& area)
    {
        hx::Bitmap bitmap(kWidth, kHeight, false);
        hx::Region changed;
        cache.Grab(hx::Region(area), changed, Point(0, 0), bitmap, 1000);
        hx::threading::BasicLock<> lock(cache);
        cache.FlushUnevented();
    }

    // Writes one pixel of the main display.
    static void Poke(int x, int y, uint32_t colour)
    {
        platform::WriteDisplayPixels(1, x, y, 1, 1, &colour, 1);
    }

    static uint32_t Screen(int x, int y)
    {
        uint32_t colour = 0;
        platform::ReadDisplayPixels(1, x, y, 1, 1, &colour, 1);
        return colour & 0x00FFFFFFu;
    }

    static bool Pending(ScreenGrabberCache& cache, uint32_t column, uint32_t row)
    {
        hx::threading::BasicLock<> lock(cache);
        const bool inSet = cache.GetPendingTiles().count({column, row}) != 0;
        EXPECT_EQ(inSet, cache.GetTile(column, row).mPending) << "pending mark and set disagree";
        return inSet;
    }
};

TEST_F(ScreenGrabberCacheTest, ScreenNotAMultipleOfTheTileSizeGetsAnExtraRowAndOneLogLine)
{
    UseScreen(1440, 900);
    hx::test::LogCapture log;
    const auto cache = MakeCache();
    std::vector<std::string> tileLines;
    for (const std::string& line : log.lines()) {
        if (line.find("TileSize") != std::string::npos) {
            tileLines.push_back(line);
        }
    }
    ASSERT_EQ(tileLines.size(), 1u);
    EXPECT_NE(tileLines[0].find("Y TileSize 32 is not a valid multiplicative of ScreenHeight 900 can lead to errors "
                                "and poor performance"),
              std::string::npos)
        << tileLines[0];
    hx::threading::BasicLock<> lock(*cache);
    EXPECT_EQ(cache->GetTileColumns(), 45u);
    EXPECT_EQ(cache->GetTileRows(), 29u);
    EXPECT_EQ(cache->GetCopy()->Width(), 1440);
    EXPECT_EQ(cache->GetCopy()->Height(), 928);
    EXPECT_EQ(cache->GetPendingTiles().size(), 45u * 29u) << "the whole screen starts pending";
}

TEST_F(ScreenGrabberCacheTest, FirstGrabReportsEveryTileAndCopiesTheScreen)
{
    for (const BackEnd backEnd : {BackEnd::ScreenImages, BackEnd::OpenGL}) {
        SCOPED_TRACE(Name(backEnd));
        capture_test::UseBackEnd(backEnd);
        const auto cache = MakeCache();
        hx::Region region(Rect(10, 5, 70, 40));
        region.AddRect(Rect(150, 100, 200, 150));
        hx::Bitmap bitmap(kWidth + 10, kHeight + 10, false, 0);
        hx::Region changed;
        EXPECT_TRUE(cache->Grab(region, changed, Point(3, 4), bitmap, 1000));

        EXPECT_TRUE(changed.Equals(hx::Region(Rect(0, 0, 224, 160)))) << "every tile under the bounding box";
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t want = region.PointInRegion(Point(x, y)) ? Screen(x, y) : 0u;
                ASSERT_EQ(capture_test::PixelAt(bitmap, x + 3, y + 4), want) << x << ", " << y;
            }
        }
    }
}

TEST_F(ScreenGrabberCacheTest, TilesAreReadAgainOnlyWhenOlderThanTheMaximumAge)
{
    struct Case {
        uint64_t age;
        bool reread;
    };
    for (const Case c : {Case{1000, false}, Case{1001, true}}) {
        SCOPED_TRACE(c.age);
        const auto cache = MakeCache();
        Settle(*cache, Rect(0, 0, 32, 32));
        const uint32_t before = Screen(5, 5);
        Poke(5, 5, before ^ 0x00FFFFFFu);
        capture_test::gTestNow += c.age;

        hx::Bitmap bitmap(32, 32, false, 0);
        hx::Region changed;
        EXPECT_EQ(cache->Grab(hx::Region(Rect(0, 0, 32, 32)), changed, Point(0, 0), bitmap, 1000), c.reread);
        EXPECT_EQ(capture_test::PixelAt(bitmap, 5, 5), c.reread ? Screen(5, 5) : before);
        EXPECT_EQ(changed.Equals(hx::Region(Rect(0, 0, 32, 32))), c.reread);
        EXPECT_EQ(Pending(*cache, 0, 0), c.reread) << "a verified change waits to be reported";
        capture_test::gTestNow = 5000;
    }
}

// Boxes grabbed together are each brought up to date, as one by one: tiles
// under the first and last boxes are read when stale (or, the last, when
// injected), the tile under the middle box, checked lately, is served from
// the copy; each box lands at its screen position plus dest, whatever offset
// moved it there.
TEST_F(ScreenGrabberCacheTest, BoxesGrabbedTogetherAreEachBroughtUpToDate)
{
    struct Case {
        bool injected;
        unsigned int maxAgeMs;
        bool firstRead;
    };
    for (const Case c : {Case{false, 1000, true}, Case{true, 100000, false}}) {
        SCOPED_TRACE(c.injected);
        const auto cache = MakeCache();
        Settle(*cache, Rect(0, 0, kWidth, kHeight));
        capture_test::gTestNow = 5600;
        {
            hx::Bitmap lately(kWidth, kHeight, false);
            hx::Region changed;
            cache->Grab(hx::Region(Rect(96, 0, 128, 32)), changed, Point(0, 0), lately, 0);
        }
        const Point pokes[] = {Point(5, 5), Point(100, 5), Point(170, 120)};
        uint32_t before[3];
        for (int i = 0; i < 3; ++i) {
            before[i] = Screen(pokes[i].x, pokes[i].y);
            Poke(pokes[i].x, pokes[i].y, before[i] ^ 0x00FFFFFFu);
        }
        if (c.injected) {
            cache->InjectUpdate(hx::Region(Rect(170, 120, 171, 121)));
        }
        capture_test::gTestNow = 6100;
        hx::Region screenBoxes(Rect(0, 0, 10, 10));
        screenBoxes.AddRect(Rect(98, 2, 102, 8));
        screenBoxes.AddRect(Rect(168, 118, 175, 125));
        const Point offset(-7, 4);
        hx::Region local(screenBoxes);
        local.OffsetRgn(Point(7, -4));
        const Point dest(3, 2);
        hx::Bitmap bitmap(kWidth + 10, kHeight + 10, false, 0);
        ScreenGrabberCache::CopySync sync;
        cache->GrabBoxes(local, offset, dest, bitmap, c.maxAgeMs, sync);
        const auto at = [&](const Point& p) { return capture_test::PixelAt(bitmap, p.x + dest.x, p.y + dest.y); };
        EXPECT_EQ(at(pokes[0]), c.firstRead ? Screen(5, 5) : before[0]);
        EXPECT_EQ(at(pokes[1]), before[1]);
        EXPECT_EQ(at(pokes[2]), Screen(170, 120));
        EXPECT_EQ(at(Point(50, 50)), 0u) << "outside the boxes";
        capture_test::gTestNow = 5000;
    }
}

TEST_F(ScreenGrabberCacheTest, StaleTileWithTheSamePixelsIsReadButNotReported)
{
    capture_test::UseBackEnd(BackEnd::OpenGL);
    const auto cache = MakeCache();
    Settle(*cache, Rect(0, 0, 64, 32));
    capture_test::gTestNow += 2000;
    const uint32_t reads = platform::ReadPixelsCallCount();
    hx::Bitmap bitmap(64, 32, false, 0);
    hx::Region changed;
    EXPECT_FALSE(cache->Grab(hx::Region(Rect(0, 0, 64, 32)), changed, Point(0, 0), bitmap, 1000));
    EXPECT_GT(platform::ReadPixelsCallCount(), reads);
    EXPECT_TRUE(changed.IsEmpty());
    EXPECT_FALSE(Pending(*cache, 0, 0));
    EXPECT_FALSE(Pending(*cache, 1, 0));
    hx::threading::BasicLock<> lock(*cache);
    EXPECT_EQ(cache->GetTile(0, 0).mCheckedTime, capture_test::gTestNow.load());
}

TEST_F(ScreenGrabberCacheTest, FreshTilesAreServedFromTheCopyWithoutReadingTheScreen)
{
    capture_test::UseBackEnd(BackEnd::OpenGL);
    const auto cache = MakeCache();
    Settle(*cache, Rect(0, 0, kWidth, kHeight));
    const uint32_t reads = platform::ReadPixelsCallCount();
    capture_test::gTestNow += 10;
    hx::Bitmap bitmap(kWidth, kHeight, false, 0);
    hx::Region changed;
    EXPECT_FALSE(cache->Grab(hx::Region(Rect(0, 0, kWidth, kHeight)), changed, Point(0, 0), bitmap, 1000));
    EXPECT_EQ(platform::ReadPixelsCallCount(), reads);
    EXPECT_EQ(capture_test::PixelAt(bitmap, 199, 149), Screen(199, 149));
    hx::threading::BasicLock<> lock(*cache);
    EXPECT_EQ(cache->GetTile(0, 0).mCheckedTime, 5000u) << "only a read proves the copy current";
}

TEST_F(ScreenGrabberCacheTest, InjectedRegionsMarkTheTilesTheyOverlap)
{
    struct Case {
        const char* name;
        Rect rect;
        std::vector<ScreenGrabberCache::TilePosition> tiles;
    };
    const Case cases[] = {
        {"inside one tile", {40, 40, 50, 50}, {{1, 1}}},
        {"touching the left tile's right edge", {32, 0, 40, 10}, {{1, 0}}},
        {"touching the upper tile's bottom edge", {0, 32, 10, 40}, {{0, 1}}},
        {"across four tiles", {31, 31, 33, 33}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
        {"partly off the screen", {-50, 140, 10, 400}, {{0, 4}}},
        {"off the screen", {-50, -50, 0, 0}, {}},
        {"empty", {60, 60, 60, 90}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cache = MakeCache();
        Settle(*cache, Rect(0, 0, kWidth, kHeight));
        cache->InjectUpdate(hx::Region(c.rect));
        hx::threading::BasicLock<> lock(*cache);
        const auto& pending = cache->GetPendingTiles();
        EXPECT_EQ(std::vector<ScreenGrabberCache::TilePosition>(pending.begin(), pending.end()), c.tiles);
        for (const auto& [column, row] : c.tiles) {
            EXPECT_TRUE(cache->GetTile(column, row).mChanged);
        }
    }
}

TEST_F(ScreenGrabberCacheTest, InjectedTilesAreReadWithoutComparing)
{
    const auto cache = MakeCache();
    Settle(*cache, Rect(0, 0, kWidth, kHeight));
    cache->InjectUpdate(hx::Region(Rect(40, 40, 41, 41)));
    hx::Bitmap bitmap(kWidth, kHeight, false, 0);
    hx::Region changed;
    EXPECT_TRUE(cache->Grab(hx::Region(Rect(0, 0, kWidth, kHeight)), changed, Point(0, 0), bitmap, 1000))
        << "an injected tile is reported even though its pixels are the same";
    EXPECT_TRUE(changed.Equals(hx::Region(Rect(32, 32, 64, 64))));
}

// Two changes in tile (1, 1), the first always noticed: a tile checked
// within the maximum age reads only what the notices named and keeps its
// checked time; a stale tile, or one where a scan found a change the notices
// did not name, is read whole.
TEST_F(ScreenGrabberCacheTest, ChangedTileCheckedLatelyReadsOnlyTheNoticedPart)
{
    struct Case {
        const char* name;
        uint64_t age;
        bool secondNoticed;
        bool scanned;
        bool secondRead;
        bool checkedNow;
    };
    const Case cases[] = {
        {"checked lately", 10, false, false, false, false},
        {"stale", 2000, false, false, true, true},
        {"both noticed", 10, true, false, true, false},
        {"scan found the other change", 10, false, true, true, true},
    };
    const Point first(40, 40);
    const Point second(60, 63);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cache = MakeCache();
        Settle(*cache, Rect(0, 0, kWidth, kHeight));
        const uint32_t before = Screen(second.x, second.y);
        Poke(first.x, first.y, Screen(first.x, first.y) ^ 0x00123456u);
        Poke(second.x, second.y, before ^ 0x00654321u);
        cache->InjectUpdate(hx::Region(Rect(first.x, first.y, first.x + 1, first.y + 1)));
        if (c.secondNoticed) {
            cache->InjectUpdate(hx::Region(Rect(second.x, second.y, second.x + 1, second.y + 1)));
        }
        if (c.scanned) {
            cache->ScanDoubleLine(2);
        }
        capture_test::gTestNow += c.age;
        hx::Bitmap bitmap(kWidth, kHeight, false, 0);
        hx::Region changed;
        EXPECT_TRUE(cache->Grab(hx::Region(Rect(32, 32, 64, 64)), changed, Point(0, 0), bitmap, 1000));
        EXPECT_TRUE(changed.Equals(hx::Region(Rect(32, 32, 64, 64)))) << "the tile is reported whole";
        EXPECT_EQ(capture_test::PixelAt(bitmap, first.x, first.y), Screen(first.x, first.y));
        EXPECT_EQ(capture_test::PixelAt(bitmap, second.x, second.y), c.secondRead ? Screen(second.x, second.y) : before);
        {
            hx::threading::BasicLock<> lock(*cache);
            EXPECT_EQ(cache->GetTile(1, 1).mCheckedTime, c.checkedNow ? capture_test::gTestNow.load() : 5000u);
        }
        capture_test::gTestNow = 5000;
    }
}

// A notice that runs across several tiles, as a line of typing does: only
// the tile whose pixels changed takes a new version (a synced bitmap then
// takes it whole again, losing a mark written into it), wherever in the
// line the change lies; every noticed tile is reported.
TEST_F(ScreenGrabberCacheTest, NoticedLineAcrossTilesRenewsOnlyTheTilesThatChanged)
{
    struct Case {
        const char* name;
        int changedColumn;  // -1: none
        Point at;
    };
    const Case cases[] = {
        {"nothing changed", -1, Point(0, 0)},
        {"first pixel of the line", 0, Point(10, 40)},
        {"last pixel of the line", 4, Point(149, 49)},
        {"inside a middle tile", 3, Point(100, 45)},
    };
    const Rect line(10, 40, 150, 50);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cache = MakeCache();
        Settle(*cache, Rect(0, 0, kWidth, kHeight));
        hx::Bitmap bitmap(kWidth, kHeight, false, 0);
        ScreenGrabberCache::CopySync sync;
        hx::Region changed;
        cache->Grab(hx::Region(Rect(0, 0, kWidth, kHeight)), changed, Point(0, 0), bitmap, 1000, &sync);
        // One mark per tile of the line, below the noticed lines.
        constexpr uint32_t kMark = 0x00ABCDEFu;
        for (int column = 0; column < 5; ++column) {
            bitmap.Pixels()[60 * kWidth + column * 32 + 20] = kMark;
        }
        if (c.changedColumn >= 0) {
            Poke(c.at.x, c.at.y, Screen(c.at.x, c.at.y) ^ 0x00010203u);
        }
        cache->InjectUpdate(hx::Region(line));
        capture_test::gTestNow += 10;
        changed.Clear();
        EXPECT_TRUE(cache->Grab(hx::Region(Rect(0, 0, kWidth, kHeight)), changed, Point(0, 0), bitmap, 1000, &sync));
        EXPECT_TRUE(changed.Equals(hx::Region(Rect(0, 32, 160, 64)))) << "every noticed tile is reported";
        for (int column = 0; column < 5; ++column) {
            const int x = column * 32 + 20;
            EXPECT_EQ(capture_test::PixelAt(bitmap, x, 60), column == c.changedColumn ? Screen(x, 60) : kMark)
                << "column " << column;
        }
        if (c.changedColumn >= 0) {
            EXPECT_EQ(capture_test::PixelAt(bitmap, c.at.x, c.at.y), Screen(c.at.x, c.at.y));
        }
        capture_test::gTestNow = 5000;
    }
}

// Whole rows of both bitmaps lie in one block each: a difference is found
// at either end of the rows compared, and rows outside them do not count.
TEST_F(ScreenGrabberCacheTest, ValidateAreaOfWholeRowsFindsADifferenceAtEitherEnd)
{
    constexpr int kW = 192;
    constexpr int kH = 96;
    UseScreen(kW, kH);
    const auto cache = MakeCache();
    Settle(*cache, Rect(0, 0, kW, kH));
    hx::Bitmap bitmap(kW, kH, false, 0);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            bitmap.Pixels()[y * kW + x] = Screen(x, y);
        }
    }
    struct Case {
        const char* name;
        Point at;
        bool found;
    };
    const Case cases[] = {
        {"first pixel", Point(0, 32), true},
        {"last pixel", Point(kW - 1, 63), true},
        {"row above", Point(kW - 1, 31), false},
        {"row below", Point(0, 64), false},
    };
    const Rect rows(0, 32, kW, 64);
    EXPECT_TRUE(cache->ValidateArea(bitmap, rows, Point(0, 0)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t& pixel = bitmap.Pixels()[c.at.y * kW + c.at.x];
        pixel ^= 0x00000100u;
        EXPECT_EQ(cache->ValidateArea(bitmap, rows, Point(0, 0)), !c.found);
        EXPECT_FALSE(cache->ValidateArea(bitmap, Rect(0, 0, kW, kH), Point(0, 0))) << "the whole bitmap";
        pixel ^= 0x00000100u;
    }
}

TEST_F(ScreenGrabberCacheTest, GrabInjectedOnlyReadsOnlyTheChangedTiles)
{
    const auto cache = MakeCache();
    Settle(*cache, Rect(0, 0, kWidth, kHeight));
    const uint32_t injected = Screen(40, 40) ^ 0x00123456u;
    const uint32_t unseen = Screen(5, 5) ^ 0x00654321u;
    Poke(40, 40, injected);
    Poke(5, 5, unseen);
    cache->InjectUpdate(hx::Region(Rect(40, 40, 41, 41)));
    capture_test::gTestNow += 100000;
    hx::Bitmap bitmap(kWidth, kHeight, false, 0);
    EXPECT_TRUE(cache->GrabInjectedOnly(hx::Region(Rect(0, 0, 64, 64)), Point(0, 0), bitmap));
    EXPECT_EQ(capture_test::PixelAt(bitmap, 40, 40), injected);
    EXPECT_NE(capture_test::PixelAt(bitmap, 5, 5), unseen) << "no age check";
    EXPECT_FALSE(cache->GrabInjectedOnly(hx::Region(Rect(0, 0, 64, 64)), Point(0, 0), bitmap));
    hx::threading::BasicLock<> lock(*cache);
    EXPECT_FALSE(cache->GetTile(1, 1).mChanged);
}

TEST_F(ScreenGrabberCacheTest, CompareLineRecordsEachDifferingTileOnce)
{
    const auto cache = MakeCache();
    Settle(*cache, Rect(0, 0, kWidth, kHeight));
    hx::threading::BasicLock<> lock(*cache);
    const hx::Bitmap& copy = *cache->GetCopy();
    std::vector<unsigned int> line(copy.Pixels() + 40 * copy.Width(), copy.Pixels() + 40 * copy.Width() + kWidth);
    line[33] ^= 1;
    line[60] ^= 1;
    line[199] ^= 1;
    EXPECT_TRUE(cache->CompareLine(40, line.data()));
    const auto& pending = cache->GetPendingTiles();
    EXPECT_EQ(std::vector<ScreenGrabberCache::TilePosition>(pending.begin(), pending.end()),
              (std::vector<ScreenGrabberCache::TilePosition>{{1, 1}, {6, 1}}));
    EXPECT_TRUE(cache->GetTile(1, 1).mChanged);
    EXPECT_EQ(copy.Pixels()[40 * copy.Width() + 33] ^ 1, line[33]) << "the copy stays";
    EXPECT_FALSE(cache->CompareLine(40, line.data())) << "pending tiles are not compared again";
}

TEST_F(ScreenGrabberCacheTest, ScanLineFollowsTheScreenLineByLine)
{
    const auto cache = MakeCache();
    Settle(*cache, Rect(0, 0, kWidth, kHeight));
    Poke(100, 70, Screen(100, 70) ^ 0x00FF0000u);
    Poke(10, 71, Screen(10, 71) ^ 0x00FF0000u);

    std::vector<unsigned int> columns;
    unsigned int row = 99;
    EXPECT_FALSE(cache->ScanLine(columns, row, 69));
    EXPECT_EQ(row, 99u);
    EXPECT_TRUE(cache->ScanLine(columns, row, 70));
    EXPECT_EQ(row, 2u);
    EXPECT_EQ(columns, std::vector<unsigned int>{3});
    hx::Region region;
    EXPECT_TRUE(cache->ScanLine(region, 71));
    EXPECT_TRUE(region.Equals(hx::Region(Rect(0, 64, 32, 96)).Union(hx::Region(Rect(96, 64, 128, 96)))))
        << "every changed tile of the row";
    EXPECT_FALSE(cache->ScanLine(70)) << "the copy took the line";
    hx::threading::BasicLock<> lock(*cache);
    EXPECT_EQ(cache->GetCopy()->Pixels()[70 * cache->GetCopy()->Width() + 100], Screen(100, 70));
}

// Lines scanned together act as single scans, one after the other, and the
// statistics count every line, also those below the screen.
TEST_F(ScreenGrabberCacheTest, LinesScannedTogetherActAndCountAsSingleScans)
{
    for (const BackEnd backEnd : {BackEnd::ScreenImages, BackEnd::OpenGL}) {
        SCOPED_TRACE(Name(backEnd));
        capture_test::UseBackEnd(backEnd);
        const auto cache = MakeCache();
        Settle(*cache, Rect(0, 0, kWidth, kHeight));
        Poke(0, 16, Screen(0, 16) ^ 0x1u);                      // first pixel of a scanned line
        Poke(kWidth - 1, 144, Screen(kWidth - 1, 144) ^ 0x1u);  // last pixel of the last one
        Poke(50, 17, Screen(50, 17) ^ 0x1u);                    // not scanned
        cache->ScanLines(16, 32, 6);  // 16, 48, 80, 112, 144 and 176, below the screen
        hx::threading::BasicLock<> lock(*cache);
        EXPECT_EQ(cache->GetPendingTiles(), (std::set<ScreenGrabberCache::TilePosition>{{0, 0}, {6, 4}}));
        EXPECT_TRUE(cache->GetTile(6, 4).mChanged);
        EXPECT_FALSE(cache->GetTile(1, 0).mChanged);
        const hx::Bitmap& copy = *cache->GetCopy();
        EXPECT_EQ(copy.Pixels()[16 * copy.Width()], Screen(0, 16)) << "the copy took the lines";
        EXPECT_EQ(copy.Pixels()[144 * copy.Width() + kWidth - 1], Screen(kWidth - 1, 144));
        std::ostringstream text;
        text << *cache;
        EXPECT_NE(text.str().find("Line Scans       \t\t6Duration "), std::string::npos) << text.str();
    }
}

TEST_F(ScreenGrabberCacheTest, ScanLineBelowTheScreenReadsNothing)
{
    capture_test::UseBackEnd(BackEnd::OpenGL);
    const auto cache = MakeCache();
    const uint32_t reads = platform::ReadPixelsCallCount();
    EXPECT_FALSE(cache->ScanLine(kHeight));
    EXPECT_FALSE(cache->ScanLine(kHeight + 5));
    EXPECT_EQ(platform::ReadPixelsCallCount(), reads);
}

TEST_F(ScreenGrabberCacheTest, ScanDoubleLineComparesBothSidesOfTheRowEdgeWithoutCopying)
{
    const auto cache = MakeCache();
    Settle(*cache, Rect(0, 0, kWidth, kHeight));
    Poke(100, 63, Screen(100, 63) ^ 1u);
    Poke(10, 64, Screen(10, 64) ^ 1u);
    EXPECT_FALSE(cache->ScanDoubleLine(1));
    EXPECT_TRUE(cache->ScanDoubleLine(2));
    {
        hx::threading::BasicLock<> lock(*cache);
        const auto& pending = cache->GetPendingTiles();
        EXPECT_EQ(std::vector<ScreenGrabberCache::TilePosition>(pending.begin(), pending.end()),
                  (std::vector<ScreenGrabberCache::TilePosition>{{0, 2}, {3, 1}}));
        EXPECT_NE(cache->GetCopy()->Pixels()[63 * cache->GetCopy()->Width() + 100], Screen(100, 63));
    }
    EXPECT_FALSE(cache->ScanDoubleLine(5)) << "row 5 starts below the screen";
}

TEST_F(ScreenGrabberCacheTest, ScanDoubleLineOfRowZeroIsALineScan)
{
    const auto single = MakeCache();
    const auto twin = MakeCache();
    Settle(*single, Rect(0, 0, kWidth, kHeight));
    Settle(*twin, Rect(0, 0, kWidth, kHeight));
    Poke(50, 0, Screen(50, 0) ^ 1u);
    EXPECT_TRUE(single->ScanDoubleLine(0));
    EXPECT_TRUE(twin->ScanLine(0));
    hx::threading::BasicLock<> lock(*single);
    hx::threading::BasicLock<> lockTwin(*twin);
    EXPECT_EQ(single->GetPendingTiles(), twin->GetPendingTiles());
    EXPECT_FALSE(ScreenGrabberCache::CompareRect(Rect(0, 0, kWidth, 1), *single->GetCopy(), *twin->GetCopy()));
    std::ostringstream text;
    text << *single;
    EXPECT_NE(text.str().find("Double Line Scans\t\t0Duration 0"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Line Scans       \t\t1Duration"), std::string::npos) << text.str();
}

TEST_F(ScreenGrabberCacheTest, ScanFindsEveryChangedTileAndTakesTheScreen)
{
    const auto cache = MakeCache();
    Settle(*cache, Rect(0, 0, kWidth, kHeight));
    Poke(5, 100, Screen(5, 100) ^ 1u);
    Poke(199, 149, Screen(199, 149) ^ 1u);
    capture_test::gTestNow += 7;
    cache->Scan();
    hx::threading::BasicLock<> lock(*cache);
    const auto& pending = cache->GetPendingTiles();
    EXPECT_EQ(std::vector<ScreenGrabberCache::TilePosition>(pending.begin(), pending.end()),
              (std::vector<ScreenGrabberCache::TilePosition>{{0, 3}, {6, 4}}));
    EXPECT_FALSE(cache->GetTile(0, 3).mChanged) << "the copy is the screen now";
    EXPECT_EQ(cache->GetTile(3, 2).mCheckedTime, capture_test::gTestNow.load());
    EXPECT_EQ(cache->GetCopy()->Pixels()[149 * cache->GetCopy()->Width() + 199], Screen(199, 149));
}

TEST_F(ScreenGrabberCacheTest, CompleteScanTakesTheScreenAndKeepsThePendingSet)
{
    const auto cache = MakeCache();
    capture_test::gTestNow += 3;
    cache->CompleteScan();
    hx::threading::BasicLock<> lock(*cache);
    EXPECT_EQ(cache->GetPendingTiles().size(), 7u * 5u);
    EXPECT_FALSE(cache->GetTile(6, 4).mChanged);
    EXPECT_EQ(cache->GetTile(6, 4).mCheckedTime, 5003u);
    EXPECT_FALSE(ScreenGrabberCache::CompareRect(Rect(0, 0, kWidth, kHeight), *cache->GetCopy(),
                                                 *cache->GetCopy()));
    EXPECT_EQ(cache->GetCopy()->Pixels()[149 * cache->GetCopy()->Width() + 199], Screen(199, 149));
}

TEST_F(ScreenGrabberCacheTest, TuneCheckedOnlyRaisesCheckedTimes)
{
    const auto cache = MakeCache();
    Settle(*cache, Rect(0, 0, 32, 32));
    cache->TuneChecked(0);
    cache->TuneChecked(3000);
    hx::threading::BasicLock<> lock(*cache);
    EXPECT_EQ(cache->GetTile(0, 0).mCheckedTime, 5000u);
    EXPECT_EQ(cache->GetTile(1, 0).mCheckedTime, 3000u);
}

TEST_F(ScreenGrabberCacheTest, ValidateAreaComparesOnlyTheOnScreenPart)
{
    const auto cache = MakeCache();
    Settle(*cache, Rect(0, 0, kWidth, kHeight));
    // A bitmap that holds screen columns -20 to 19 of lines 10 to 29 (the
    // part left of the screen is garbage).
    hx::Bitmap bitmap(40, 20, false, 0x00ABCDEF);
    for (int y = 0; y < 20; ++y) {
        for (int x = 20; x < 40; ++x) {
            bitmap.Pixels()[y * 40 + x] = Screen(x - 20, y + 10);
        }
    }
    EXPECT_TRUE(cache->ValidateArea(bitmap, Rect(0, 0, 40, 20), Point(-20, 10)));
    EXPECT_TRUE(cache->ValidateArea(bitmap, Rect(0, 0, 20, 20), Point(-20, 10))) << "nothing on the screen";
    EXPECT_TRUE(cache->ValidateArea(bitmap, Rect(0, 0, 400, 400), Point(-20, 10))) << "cut to the bitmap";
    bitmap.Pixels()[5 * 40 + 39] ^= 1;
    EXPECT_FALSE(cache->ValidateArea(bitmap, Rect(0, 0, 40, 20), Point(-20, 10)));
}

// A destination so far off that the bitmap lies more than the int32 range
// away from the copy leaves the bitmap as it was, whichever synced grab
// copies into it.
TEST_F(ScreenGrabberCacheTest, SyncedGrabsToADestinationFarBeyondTheBitmapCopyNothing)
{
    enum class Path { Grab, GrabRect, GrabBoxes };
    constexpr int32_t kFar = std::numeric_limits<int32_t>::min();
    const Point dests[] = {Point(kFar, 0), Point(0, kFar), Point(kFar, kFar)};
    constexpr uint32_t kUntouched = 0x00ABCDEFu;
    const auto cache = MakeCache();
    for (const Path path : {Path::Grab, Path::GrabRect, Path::GrabBoxes}) {
        for (const Point& dest : dests) {
            SCOPED_TRACE("path " + std::to_string(static_cast<int>(path)) + ", dest " + std::to_string(dest.x) +
                         ", " + std::to_string(dest.y));
            hx::Bitmap bitmap(64, 64, false, kUntouched);
            ScreenGrabberCache::CopySync sync;
            const Rect rect(0, 0, kWidth, kHeight);
            switch (path) {
            case Path::Grab: {
                hx::Region changed;
                cache->Grab(hx::Region(rect), changed, dest, bitmap, 0, &sync);
                break;
            }
            case Path::GrabRect:
                cache->GrabRect(rect, dest, bitmap, 0, sync);
                break;
            case Path::GrabBoxes:
                cache->GrabBoxes(hx::Region(rect), Point(0, 0), dest, bitmap, 0, sync);
                break;
            }
            const std::vector<uint32_t> untouched(64 * 64, kUntouched);
            EXPECT_EQ(capture_test::FirstDifference(bitmap, untouched), "");
        }
    }
}

TEST_F(ScreenGrabberCacheTest, FlushOfAnEmptyPendingSetChangesNothing)
{
    const auto cache = MakeCache();
    Settle(*cache, Rect(0, 0, kWidth, kHeight));
    hx::threading::BasicLock<> lock(*cache);
    cache->FlushUnevented();
    EXPECT_TRUE(cache->GetPendingTiles().empty());
    EXPECT_FALSE(cache->GetTile(0, 0).mPending);
    EXPECT_FALSE(cache->GetTile(0, 0).mChanged);
}

TEST_F(ScreenGrabberCacheTest, StatisticsOfUnusedCountersPrintZero)
{
    const auto cache = MakeCache();
    std::ostringstream text;
    text << *cache;
    EXPECT_EQ(text.str(),
              "ScreenGrabberCache Statistics\n"
              "Double Line Scans\t\t0Duration 0 Duration/Call 0\n"
              "Line Scans       \t\t0Duration 0 Duration/Call 0\n"
              "Scans            \t\t0Duration 0 Duration/Call 0\n");
}

TEST_F(ScreenGrabberCacheTest, TileSizeChangesRebuildAndBadSizesAreRefused)
{
    const auto cache = MakeCache();
    Settle(*cache, Rect(0, 0, kWidth, kHeight));
    cache->SetTileSize(Point(50, 50));
    {
        hx::threading::BasicLock<> lock(*cache);
        EXPECT_EQ(cache->GetTileColumns(), 4u);
        EXPECT_EQ(cache->GetTileRows(), 3u);
        EXPECT_EQ(cache->GetPendingTiles().size(), 12u) << "everything is pending again";
    }
    for (const Point bad : {Point(0, 32), Point(32, 0), Point(-1, 32), Point(32, 16385)}) {
        hx::test::LogCapture log;
        cache->SetTileSize(bad);
        EXPECT_EQ(log.count(), 1);
        hx::threading::BasicLock<> lock(*cache);
        EXPECT_EQ(cache->GetTileSize(), Point(50, 50));
    }
}

TEST_F(ScreenGrabberCacheTest, ScreenSizeChangeRebuildsOnlyABuiltCache)
{
    ScreenGrabberCache unbuilt;
    unbuilt.OnChangedScreenSize();
    EXPECT_FALSE(unbuilt.IsInitialised());
    // Before Init the cache acts on an empty screen.
    hx::Bitmap bitmap(8, 8, false, 0x00123456);
    hx::Region changed;
    EXPECT_FALSE(unbuilt.Grab(hx::Region(Rect(0, 0, 8, 8)), changed, Point(0, 0), bitmap, 0));
    EXPECT_FALSE(unbuilt.GrabInjectedOnly(hx::Region(Rect(0, 0, 8, 8)), Point(0, 0), bitmap));
    EXPECT_FALSE(unbuilt.ScanLine(0));
    EXPECT_FALSE(unbuilt.ScanDoubleLine(1));
    unbuilt.Scan();
    unbuilt.CompleteScan();
    EXPECT_TRUE(unbuilt.ValidateArea(bitmap, Rect(0, 0, 8, 8), Point(0, 0)));
    EXPECT_EQ(capture_test::PixelAt(bitmap, 7, 7), 0x00123456u);

    const auto cache = MakeCache();
    ASSERT_TRUE(platform::SetDisplays({{1, CGRectMake(0, 0, 64, 64)}}));
    service_layer::DisplayDescription::ReleaseSingleton();
    cache->OnChangedScreenSize();
    hx::threading::BasicLock<> lock(*cache);
    EXPECT_EQ(cache->GetTileColumns(), 2u);
    EXPECT_EQ(cache->GetCopy()->Width(), 64);
}

// A capturer is built on every client, also on one that only views: the
// screen's pictures are made by the first grab, not by Init, and a rebuild
// drops them until the next.
TEST_F(ScreenGrabberCacheTest, ScreenPicturesAreHeldOnlyOnceTheCacheGrabs)
{
    UseScreen(1280, 800);
    const auto cache = MakeCache();
    const size_t screen = size_t{1280} * 800 * 4;
    const auto held = [&] {
        hx::threading::BasicLock<> lock(*cache);
        return cache->PictureBytes();
    };
    EXPECT_LT(held(), screen / 100) << "built, never grabbed";

    hx::Bitmap bitmap(1280, 800, false, 0);
    hx::Region changed;
    EXPECT_TRUE(cache->Grab(hx::Region(Rect(0, 0, 1280, 800)), changed, Point(0, 0), bitmap, 1000));
    EXPECT_GE(held(), screen);
    EXPECT_EQ(capture_test::PixelAt(bitmap, 1279, 799), Screen(1279, 799));

    cache->OnChangedScreenSize();
    EXPECT_LT(held(), screen / 100) << "rebuilt, not grabbed since";
    Poke(700, 400, 0x00ABCDEF);
    cache->Grab(hx::Region(Rect(0, 0, 1280, 800)), changed, Point(0, 0), bitmap, 1000);
    EXPECT_EQ(capture_test::PixelAt(bitmap, 700, 400), 0x00ABCDEFu);
}

// Displays whose common bounding box no screen reaches (a display far
// from the main one, or a row wider than the largest screen) would need a
// copy of that box: the cache covers the main display alone, which is all
// it reads, and says so in one log line.
TEST_F(ScreenGrabberCacheTest, DisplaysSpanningMoreThanAScreenLeaveTheMainDisplayCopied)
{
    const struct {
        const char* name;
        CGRect other;
    } cases[] = {
        {"far right", CGRectMake(2e9, 0, 1280, 1024)},
        {"far below", CGRectMake(0, 2e9, 1280, 1024)},
        {"far left", CGRectMake(-2e9, -2e9, 1280, 1024)},
        {"a row wider than a screen", CGRectMake(1440, 0, 16384, 1024)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::SetDisplays({{1, CGRectMake(0, 0, 1440, 900)}, {2, c.other}}));
        service_layer::DisplayDescription::ReleaseSingleton();
        capture_test::FillRandom(1, 1440, 900, 21);
        hx::test::LogCapture log;
        const auto cache = MakeCache();
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) {
                                    return line.find("the copy covers the main display only") != std::string::npos;
                                }),
                  1);
        {
            hx::threading::BasicLock<> lock(*cache);
            EXPECT_EQ(cache->GetTileRect(0, 0), Rect(0, 0, 32, 32));
            EXPECT_EQ(cache->GetCopy()->Width(), 1440);
            EXPECT_EQ(cache->GetCopy()->Height(), 928);
        }
        hx::Bitmap bitmap(16, 16, false, 0);
        hx::Region changed;
        EXPECT_TRUE(cache->Grab(hx::Region(Rect(1424, 884, 1440, 900)), changed, Point(-1424, -884), bitmap, 0));
        EXPECT_EQ(capture_test::PixelAt(bitmap, 15, 15), Screen(1439, 899));
    }
}

// Two displays: the copy starts at the left display's corner, and every
// operation speaks screen coordinates.
TEST_F(ScreenGrabberCacheTest, CopyPixelsLieAtTheirScreenPositionsFromTheOrigin)
{
    ASSERT_TRUE(platform::SetDisplays(capture_test::kTwoDisplays));
    capture_test::FillRandom(1, 1440, 900, 7);
    const auto cache = MakeCache();
    {
        hx::threading::BasicLock<> lock(*cache);
        EXPECT_EQ(cache->GetTileRect(0, 0), Rect(-1280, 0, -1248, 32));
        EXPECT_EQ(cache->GetCopy()->Width(), 2720);
    }
    const hx::Region region(Rect(-10, 100, 20, 140));
    hx::Bitmap bitmap(64, 64, false, 0);
    hx::Region changed;
    EXPECT_TRUE(cache->Grab(region, changed, Point(20, -90), bitmap, 0));
    EXPECT_EQ(changed.GetRgnBox(), Rect(-32, 96, 32, 160));
    EXPECT_EQ(capture_test::PixelAt(bitmap, 20 + 0, 100 - 90), Screen(0, 100));
    EXPECT_EQ(capture_test::PixelAt(bitmap, 20 + 19, 139 - 90), Screen(19, 139));
    EXPECT_EQ(capture_test::PixelAt(bitmap, 20 - 10, 100 - 90), 0u) << "the other display is not read";

    EXPECT_TRUE(cache->ValidateArea(bitmap, Rect(20, 10, 40, 50), Point(-20, 90)));
    {
        hx::threading::BasicLock<> lock(*cache);
        cache->FlushUnevented();
    }
    cache->InjectUpdate(hx::Region(Rect(0, 100, 1, 101)));
    hx::threading::BasicLock<> lock(*cache);
    EXPECT_EQ(cache->GetPendingTiles().count({40, 3}), 1u);
    Poke(3, 40, Screen(3, 40) ^ 1u);
    EXPECT_TRUE(cache->ScanLine(40));
    EXPECT_EQ(cache->GetPendingTiles().count({40, 1}), 1u);
}

// A change of one colour byte at the first and last pixels of lines and of
// the frame, and at a tile edge, is found by a line scan (with and without
// the screen held) and by a grab of the stale tile, whichever back end reads
// the screen; a change of the unused top byte alone is found by neither.
TEST_F(ScreenGrabberCacheTest, ChangesAtTheEdgesOfLinesAndOfTheFrameAreFoundByEveryPath)
{
    struct Place {
        const char* name;
        int x;
        int y;
    };
    const Place places[] = {
        {"first pixel of the frame", 0, 0},
        {"last pixel of the frame", kWidth - 1, kHeight - 1},
        {"first pixel of a line", 0, 77},
        {"last pixel of a line", kWidth - 1, 77},
        {"last pixel of a tile", 31, 40},
        {"first pixel of the next tile", 32, 40},
    };
    struct Change {
        const char* name;
        uint32_t bits;
        bool found;
    };
    const Change changes[] = {
        {"blue", 0x00000001u, true},
        {"green", 0x00008000u, true},
        {"red", 0x00800000u, true},
        {"top byte only", 0x01000000u, false},
    };
    enum class Path { ScanLine, HeldScanLine, Grab };
    for (const BackEnd backEnd : {BackEnd::ScreenImages, BackEnd::OpenGL}) {
        capture_test::UseBackEnd(backEnd);
        for (const Path path : {Path::ScanLine, Path::HeldScanLine, Path::Grab}) {
            for (const Place& place : places) {
                for (const Change& change : changes) {
                    SCOPED_TRACE(std::string(Name(backEnd)) + ", path " + std::to_string(static_cast<int>(path)) +
                                 ", " + place.name + ", " + change.name);
                    const auto cache = MakeCache();
                    Settle(*cache, Rect(0, 0, kWidth, kHeight));
                    uint32_t word = 0;
                    platform::ReadDisplayPixels(1, place.x, place.y, 1, 1, &word, 1);
                    Poke(place.x, place.y, word ^ change.bits);
                    const auto column = static_cast<uint32_t>(place.x / 32);
                    const auto row = static_cast<uint32_t>(place.y / 32);
                    if (path == Path::Grab) {
                        capture_test::gTestNow += 1;
                        hx::Bitmap bitmap(kWidth, kHeight, false, 0);
                        hx::Region changed;
                        EXPECT_EQ(cache->Grab(hx::Region(Rect(place.x, place.y, place.x + 1, place.y + 1)), changed,
                                              Point(0, 0), bitmap, 0),
                                  change.found);
                        EXPECT_EQ(capture_test::PixelAt(bitmap, place.x, place.y), Screen(place.x, place.y));
                    } else {
                        if (path == Path::HeldScanLine) {
                            cache->HoldScreen();
                        }
                        EXPECT_EQ(cache->ScanLine(static_cast<unsigned int>(place.y)), change.found);
                        cache->ReleaseScreen();
                    }
                    EXPECT_EQ(Pending(*cache, column, row), change.found);
                    hx::threading::BasicLock<> lock(*cache);
                    const hx::Bitmap& copy = *cache->GetCopy();
                    EXPECT_EQ(copy.Pixels()[static_cast<size_t>(place.y * copy.Width() + place.x)],
                              Screen(place.x, place.y))
                        << "the copy holds the colour, top byte 0";
                }
            }
        }
    }
}

// While the display gives no image, nothing is read: no path takes a failed
// read as the screen, reports a change from it or marks a tile current. Once
// images come back, a detector called again finds the change, and a grab
// shows it.
TEST_F(ScreenGrabberCacheTest, AScreenThatGivesNoImageLeavesTheCopyAndTheTilesDue)
{
    constexpr int kX = 37;
    constexpr int kY = 32;  // the top line of tile row 1
    const auto grab = [](ScreenGrabberCache& c) {
        hx::Bitmap bitmap(kWidth, kHeight, false, 0);
        hx::Region changed;
        return c.Grab(hx::Region(Rect(0, 0, kWidth, kHeight)), changed, Point(0, 0), bitmap, 1000);
    };
    struct Case {
        const char* name;
        bool noticed;    // the change was injected
        uint64_t later;  // ms the clock goes on before the call
        bool (*call)(ScreenGrabberCache&);
        bool repeated;  // called again once images are back
    };
    const Case cases[] = {
        {"grab of a noticed change", true, 0, grab, false},
        {"grab of a stale tile", false, 2000, grab, false},
        {"injected-only grab", true, 0,
         [](ScreenGrabberCache& c) {
             hx::Bitmap bitmap(kWidth, kHeight, false, 0);
             return c.GrabInjectedOnly(hx::Region(Rect(0, 0, kWidth, kHeight)), Point(0, 0), bitmap);
         },
         false},
        {"line scan", false, 0, [](ScreenGrabberCache& c) { return c.ScanLine(kY); }, true},
        {"double line scan", false, 0, [](ScreenGrabberCache& c) { return c.ScanDoubleLine(1); }, true},
        {"scan", false, 0,
         [](ScreenGrabberCache& c) {
             c.Scan();
             return false;
         },
         true},
        {"complete scan", true, 0,
         [](ScreenGrabberCache& c) {
             c.CompleteScan();
             return false;
         },
         false},
    };
    capture_test::UseBackEnd(BackEnd::ScreenImages);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture_test::gTestNow = 5000;
        UseScreen(kWidth, kHeight);
        const auto cache = MakeCache();
        Settle(*cache, Rect(0, 0, kWidth, kHeight));
        const uint32_t before = Screen(kX, kY);
        Poke(kX, kY, before ^ 0x00808080u);
        if (c.noticed) {
            cache->InjectUpdate(hx::Region(Rect(kX, kY, kX + 1, kY + 1)));
        }
        capture_test::gTestNow += c.later;
        const auto copied = [&cache] {
            hx::threading::BasicLock<> lock(*cache);
            const hx::Bitmap& copy = *cache->GetCopy();
            return copy.Pixels()[static_cast<size_t>(kY * copy.Width() + kX)];
        };

        platform::SetDisplayImagesFail(true);
        EXPECT_FALSE(c.call(*cache)) << "nothing was read, so nothing was found";
        EXPECT_EQ(copied(), before) << "the copy keeps what it held";

        platform::SetDisplayImagesFail(false);
        if (c.repeated) {
            c.call(*cache);
        }
        hx::Bitmap bitmap(kWidth, kHeight, false, 0);
        hx::Region changed;
        EXPECT_TRUE(cache->Grab(hx::Region(Rect(0, 0, kWidth, kHeight)), changed, Point(0, 0), bitmap, 1000) ||
                    c.repeated)
            << "the change is still due";
        EXPECT_EQ(capture_test::PixelAt(bitmap, kX, kY), Screen(kX, kY)) << "the change is grabbed in the end";
        EXPECT_EQ(copied(), Screen(kX, kY));
    }
}

// A held screen is the screen of the moment it was held, for line scans and
// grabs alike: later changes are found once it is released.
TEST_F(ScreenGrabberCacheTest, ScansAndGrabsOfAHeldScreenSeeTheMomentOfTheHold)
{
    const auto cache = MakeCache();
    Settle(*cache, Rect(0, 0, kWidth, kHeight));
    {
        const ScreenGrabberCache::ScreenHold hold(*cache);
        Poke(50, 20, Screen(50, 20) ^ 0x00010101u);
        cache->HoldScreen();
        cache->ReleaseScreen();
        EXPECT_FALSE(cache->ScanLine(20)) << "a nested hold keeps the outer moment";
        capture_test::gTestNow += 1;
        hx::Bitmap bitmap(kWidth, kHeight, false, 0);
        hx::Region changed;
        EXPECT_FALSE(cache->Grab(hx::Region(Rect(50, 20, 51, 21)), changed, Point(0, 0), bitmap, 0));
    }
    EXPECT_TRUE(cache->ScanLine(20));
    EXPECT_TRUE(Pending(*cache, 1, 0));
}

// A model of the screen and of what the grabs made current: the framebuffer
// changes at random, some changes are injected and the others must be
// found by polling or by ageing; after every grab with maximum age 0 the
// bitmap holds the screen on the region, and the changed region covers
// every tile under its bounding box whose pixels differ from what an
// earlier grab made current. As the update events do, the consumer takes
// the pending tiles before each grab and adds those not yet grabbed to its
// changed region: a scan that finds a change in a pending tile brings the
// copy up to date and leaves the report to the pending set.
TEST_F(ScreenGrabberCacheTest, RandomChangesAreAlwaysFoundAndGrabbed)
{
    constexpr int kW = 150;
    constexpr int kH = 100;
    for (const BackEnd backEnd : {BackEnd::ScreenImages, BackEnd::OpenGL}) {
        for (const int tile : {32, 16, 24}) {
            SCOPED_TRACE(std::string(Name(backEnd)) + ", tile " + std::to_string(tile));
            capture_test::UseBackEnd(backEnd);
            UseScreen(kW, kH);
            service_layer::DisplayDescription::ReleaseSingleton();
            std::mt19937 rng(static_cast<uint32_t>(tile));
            auto cache = std::make_unique<ScreenGrabberCache>();
            cache->SetClock(&capture_test::TestNow);
            cache->SetTileSize(Point(tile, tile));
            cache->Init();
            std::vector<uint32_t> seen(kW * kH, 0xFFFFFFFFu);  // what the consumer last got
            hx::Region reported;  // pending tiles taken and not grabbed since
            hx::Bitmap bitmap(kW, kH, false, 0);
            for (int step = 0; step < 60; ++step) {
                for (int change = static_cast<int>(rng() % 4); change > 0; --change) {
                    const int x = static_cast<int>(rng() % kW);
                    const int y = static_cast<int>(rng() % kH);
                    // one draw a statement: the order of a call's arguments is the compiler's
                    const int w = 1 + static_cast<int>(rng() % 20);
                    const int h = 1 + static_cast<int>(rng() % 20);
                    const Rect r(x, y, std::min(kW, x + w), std::min(kH, y + h));
                    const uint32_t colour = static_cast<uint32_t>(rng());
                    std::vector<uint32_t> pixels(static_cast<size_t>(r.Width() * r.Height()), colour);
                    platform::WriteDisplayPixels(1, r.left, r.top, r.Width(), r.Height(), pixels.data(),
                                                 static_cast<size_t>(r.Width()));
                    if (rng() % 2) {
                        cache->InjectUpdate(hx::Region(r));
                    }
                }
                for (int scan = static_cast<int>(rng() % 5); scan > 0; --scan) {
                    cache->ScanLine(static_cast<unsigned int>(rng() % (kH + 5)));
                }
                if (rng() % 4 == 0) {
                    cache->ScanDoubleLine(static_cast<unsigned int>(rng() % 5));
                }
                capture_test::gTestNow += 1;
                const int x = static_cast<int>(rng() % kW);
                const int y = static_cast<int>(rng() % kH);
                const hx::Region region(Rect(x - 10, y - 10, x + static_cast<int>(rng() % 80), y + 40));
                {
                    hx::threading::BasicLock<> lock(*cache);
                    for (const auto& [column, row] : cache->GetPendingTiles()) {
                        reported.AddRect(cache->GetTileRect(column, row));
                    }
                    cache->FlushUnevented();
                }
                hx::Region changed(reported);
                cache->Grab(region, changed, Point(0, 0), bitmap, 0);

                const std::vector<uint32_t> screen = capture_test::DisplayPixels(1, kW, kH);
                // Every tile under the region's bounding box is current now.
                const Rect box = region.GetRgnBox().Intersection(Rect(0, 0, kW, kH));
                const Rect tiles = box.IsEmpty() ? Rect()
                                                 : Rect(box.left / tile * tile, box.top / tile * tile,
                                                        std::min(kW, (box.right + tile - 1) / tile * tile),
                                                        std::min(kH, (box.bottom + tile - 1) / tile * tile));
                for (int py = tiles.top; py < tiles.bottom; ++py) {
                    for (int px = tiles.left; px < tiles.right; ++px) {
                        const size_t i = static_cast<size_t>(py * kW + px);
                        const uint32_t now = screen[i] & 0x00FFFFFFu;
                        if (region.PointInRegion(Point(px, py))) {
                            ASSERT_EQ(capture_test::PixelAt(bitmap, px, py), now) << "step " << step;
                        }
                        if (seen[i] != now) {
                            const Rect tileRect(px / tile * tile, py / tile * tile, px / tile * tile + tile,
                                                py / tile * tile + tile);
                            ASSERT_EQ(changed.RectInRegion(tileRect), hx::RectangleIn)
                                << "step " << step << " at " << px << ", " << py;
                        }
                        seen[i] = now;
                    }
                }
                if (!tiles.IsEmpty()) {
                    // the whole tiles, past the screen's edge too
                    reported.AssignSubtract(hx::Region(Rect(tiles.left, tiles.top,
                                                            (tiles.right + tile - 1) / tile * tile,
                                                            (tiles.bottom + tile - 1) / tile * tile)));
                }
            }
        }
    }
}

// A bitmap filled through grabs that skip the tiles it already holds ends
// up exactly as one filled by plain copies (the shadow), whatever changes the
// copy in between: scans, injected and stale tiles, whole-screen scans, a
// new tile grid, a moved bitmap, or pixels written into the bitmap by a
// writer that then drops what its sync knew. Changes sit on tile edges as
// often as anywhere. ValidateArea, which passes over the tiles the bitmap
// holds, answers as a whole comparison would. A mirror of that bitmap, of
// another size, likewise ends up as plain copies of it leave one.
TEST_F(ScreenGrabberCacheTest, SyncedGrabsLeaveTheBitmapAsPlainCopiesWould)
{
    constexpr int kW = 150;
    constexpr int kH = 100;
    for (const BackEnd backEnd : {BackEnd::ScreenImages, BackEnd::OpenGL}) {
        for (const int tile : {32, 24}) {
            SCOPED_TRACE(std::string(Name(backEnd)) + ", tile " + std::to_string(tile));
            capture_test::UseBackEnd(backEnd);
            UseScreen(kW, kH);
            service_layer::DisplayDescription::ReleaseSingleton();
            std::mt19937 rng(static_cast<uint32_t>(tile) * 7 + static_cast<uint32_t>(backEnd));
            auto cache = std::make_unique<ScreenGrabberCache>();
            cache->SetClock(&capture_test::TestNow);
            cache->SetTileSize(Point(tile, tile));
            cache->Init();
            hx::Bitmap bitmap(90, 70, false, 0);
            hx::Bitmap shadow(90, 70, false, 0);
            ScreenGrabberCache::CopySync sync;
            // Filled from bitmap by mirroring, and by plain copies.
            hx::Bitmap mirror(100, 60, false, 0);
            hx::Bitmap mirrorShadow(100, 60, false, 0);
            ScreenGrabberCache::CopySync mirrorSync;
            // Filled box by box, as windows are, with its own draws so that
            // the sequence above stays as it was.
            hx::Bitmap boxed(90, 70, false, 0);
            hx::Bitmap boxedShadow(90, 70, false, 0);
            ScreenGrabberCache::CopySync boxedSync;
            std::mt19937 boxRng(rng());
            const Point dests[] = {Point(0, 0), Point(-20, -10), Point(-100, -60), Point(15, 5)};
            Point dest = dests[0];
            const auto coordinate = [&](int size) {
                // A tile's first or last pixel half of the time.
                const int at = static_cast<int>(rng() % static_cast<uint32_t>(size));
                return rng() % 2 ? at : std::min(size - 1, at / tile * tile + (rng() % 2 ? tile - 1 : 0));
            };
            for (int step = 0; step < 80; ++step) {
                SCOPED_TRACE("step " + std::to_string(step));
                for (int change = static_cast<int>(rng() % 3); change > 0; --change) {
                    const int x = coordinate(kW);
                    const int y = coordinate(kH);
                    const uint32_t colour = Screen(x, y) ^ (1u << (rng() % 24));
                    Poke(x, y, colour);
                    if (rng() % 2) {
                        cache->InjectUpdate(hx::Region(Rect(x, y, x + 1, y + 1)));
                    }
                }
                switch (rng() % 12) {
                case 0:
                    cache->Scan();
                    break;
                case 1:
                    cache->CompleteScan();
                    break;
                case 2: {
                    hx::Bitmap other(kW, kH, false, 0);
                    cache->GrabInjectedOnly(hx::Region(Rect(0, 0, kW, kH)), Point(0, 0), other);
                    break;
                }
                case 3:
                    cache->SetTileSize(Point(tile, tile));
                    break;
                case 4:
                    dest = dests[rng() % 4];
                    break;
                case 5: {
                    // Written apart from the cache, which then knows nothing
                    // the bitmap holds.
                    const int x = coordinate(90);
                    const int y = coordinate(70);
                    bitmap.Pixels()[y * 90 + x] ^= 0x10u;
                    shadow.Pixels()[y * 90 + x] ^= 0x10u;
                    sync.Reset();
                    const Rect whole(0, 0, 90, 70);
                    EXPECT_EQ(cache->ValidateArea(bitmap, whole, Point(-dest.x, -dest.y), &sync),
                              cache->ValidateArea(shadow, whole, Point(-dest.x, -dest.y)));
                    break;
                }
                default:
                    for (int scan = static_cast<int>(rng() % 4); scan > 0; --scan) {
                        cache->ScanLine(static_cast<unsigned int>(rng() % kH));
                    }
                }
                capture_test::gTestNow += rng() % 3;
                const int x = coordinate(kW);
                const int y = coordinate(kH);
                const hx::Region region(Rect(x - static_cast<int>(rng() % 40), y - static_cast<int>(rng() % 40),
                                             x + 1 + static_cast<int>(rng() % 60), y + 1 + static_cast<int>(rng() % 60)));
                hx::Region changed;
                cache->Grab(region, changed, dest, bitmap, rng() % 2, &sync);
                {
                    hx::threading::BasicLock<> lock(*cache);
                    shadow.BitBltCopyRegionEx(dest, *cache->GetCopy(), region);
                }
                const std::vector<uint32_t> expected(shadow.Pixels(), shadow.Pixels() + 90 * 70);
                ASSERT_EQ(capture_test::FirstDifference(bitmap, expected), "");
                {
                    // Up to three boxes around the region's, some overlapping
                    // the same tiles, given in coordinates moved by offset.
                    const Point offset(static_cast<int>(boxRng() % 50) - 25, static_cast<int>(boxRng() % 50) - 25);
                    hx::Region onScreen(region);
                    for (int extra = static_cast<int>(boxRng() % 3); extra > 0; --extra) {
                        const int bx = static_cast<int>(boxRng() % kW);
                        const int by = static_cast<int>(boxRng() % kH);
                        onScreen.AddRect(Rect(bx, by, bx + 1 + static_cast<int>(boxRng() % 30),
                                              by + 1 + static_cast<int>(boxRng() % 30)));
                    }
                    hx::Region local(onScreen);
                    local.OffsetRgn(Point(-offset.x, -offset.y));
                    cache->GrabBoxes(local, offset, dest, boxed, boxRng() % 2, boxedSync);
                    hx::threading::BasicLock<> lock(*cache);
                    boxedShadow.BitBltCopyRegionEx(dest, *cache->GetCopy(), onScreen);
                }
                const std::vector<uint32_t> boxedExpected(boxedShadow.Pixels(), boxedShadow.Pixels() + 90 * 70);
                ASSERT_EQ(capture_test::FirstDifference(boxed, boxedExpected), "");
                const Rect part = rng() % 3 ? Rect(0, 0, 90, 70)
                                            : Rect(coordinate(90), coordinate(70), 1 + coordinate(90) + 40,
                                                   1 + coordinate(70) + 30);
                cache->MirrorRect(bitmap, sync, part, mirror, mirrorSync);
                mirrorShadow.BitBltCopy(part.TopLeft(), bitmap, part);
                const std::vector<uint32_t> mirrored(mirrorShadow.Pixels(), mirrorShadow.Pixels() + 100 * 60);
                ASSERT_EQ(capture_test::FirstDifference(mirror, mirrored), "");
                const Rect probe(static_cast<int>(rng() % 90), static_cast<int>(rng() % 70), 90, 70);
                EXPECT_EQ(cache->ValidateArea(bitmap, probe, Point(-dest.x, -dest.y), &sync),
                          cache->ValidateArea(shadow, probe, Point(-dest.x, -dest.y)));
            }
        }
    }
}

// Mirroring copies only the tiles that changed in the source since the
// target last took them: a mark in the target stays where its tile did not
// change and goes where it did; parts of the source off the screen are
// copied every time.
TEST_F(ScreenGrabberCacheTest, MirrorCopiesOnlyTheTilesThatChangedInTheSource)
{
    auto cache = MakeCache();
    // Bitmap pixel p shows screen pixel p - dest: its first 20 columns lie
    // beyond the screen.
    const Point dest(20, 0);
    hx::Bitmap source(kWidth, kHeight, false, 0);
    ScreenGrabberCache::CopySync sync;
    cache->GrabRect(Rect(0, 0, kWidth, kHeight), dest, source, 1000, sync);
    hx::Bitmap target(kWidth + 64, kHeight + 64, false, 0);
    ScreenGrabberCache::CopySync targetSync;
    const Rect whole(0, 0, kWidth, kHeight);
    cache->MirrorRect(source, sync, whole, target, targetSync);
    ASSERT_FALSE(ScreenGrabberCache::CompareRect(whole, source, target));

    constexpr uint32_t kMark = 0x00ABCDEFu;
    const auto mark = [&](int x, int y) { target.Pixels()[y * target.Width() + x] = kMark; };
    mark(40, 40);   // tile (0, 1) of the screen
    mark(100, 40);  // tile (2, 1)
    mark(5, 5);     // beyond the screen's left edge: no tile
    Poke(100 - dest.x, 40, Screen(100 - dest.x, 40) ^ 0x0101u);
    cache->InjectUpdate(hx::Region(Rect(100 - dest.x, 40, 100 - dest.x + 1, 41)));
    cache->GrabRect(Rect(0, 0, kWidth, kHeight), dest, source, 1000, sync);
    cache->MirrorRect(source, sync, whole, target, targetSync);

    EXPECT_EQ(capture_test::PixelAt(target, 40, 40), kMark);
    EXPECT_EQ(capture_test::PixelAt(target, 100, 40), Screen(100 - dest.x, 40));
    EXPECT_EQ(capture_test::PixelAt(target, 5, 5), capture_test::PixelAt(source, 5, 5));
    // A new target state copies everything again.
    targetSync.Reset();
    cache->MirrorRect(source, sync, whole, target, targetSync);
    EXPECT_FALSE(ScreenGrabberCache::CompareRect(whole, source, target));
}

}  // namespace
