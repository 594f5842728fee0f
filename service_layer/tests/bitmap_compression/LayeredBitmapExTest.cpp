// The layered bitmap's grids, tile moves and copies, comparisons, counts and
// hashes, and the fingerprint check.
#include "bitmap_compression/LayeredBitmapEx.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "Crc16.h"
#include "LogCapture.h"
#include "TileTestSupport.h"
#include "bitmap_compression/DctTile.h"
#include "bitmap_compression/ReferenceTile.h"
#include "bitmap_compression/SingleColorTile.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"

namespace layered_bitmap_ex_test {

using namespace service_layer::bmp_processing;
using namespace service_layer::bmp_processing::test;
using hx::Point;
using hx::Rect;

// A single-colour tile whose palette index tells it apart.
TilePtr Indexed(uint8_t index)
{
    TilePtr tile = Make(SINGLE_COLOR_GROUP);
    hx::mem::MemoryAtomList in = List({index});
    EXPECT_EQ(As<SingleColorTile>(tile).Deserialize(in, TestPalette()), hx::NoError);
    return tile;
}

TilePtr Dct(int16_t first)
{
    TilePtr tile = Make(DCT_GROUP);
    As<DctTile>(tile).Coefficients()[0] = first;
    return tile;
}

// The index of the single-colour tile at a position; -1 for none.
int IndexAt(const LayeredBitmapEx& bitmap, Point at)
{
    const MicroTile* tile = bitmap.GetTile(at, PALETTE_LAYER);
    return tile ? static_cast<int>(static_cast<const SingleColorTile*>(tile)->GetIndex()) : -1;
}

int DctAt(const LayeredBitmapEx& bitmap, Point at)
{
    const MicroTile* tile = bitmap.GetTile(at, DCT_LAYER);
    return tile ? static_cast<const DctTile*>(tile)->Coefficients()[0] : -1;
}

// Palette index 10 x + y at every position of the grid.
void FillIndexed(LayeredBitmapEx& bitmap)
{
    const Point size = bitmap.GetSize();
    for (int y = 0; y < size.y; ++y) {
        for (int x = 0; x < size.x; ++x) {
            bitmap.SetTile(Point(x, y), PALETTE_LAYER, Indexed(static_cast<uint8_t>(10 * x + y)));
        }
    }
}

hx::BitArray MarkedArea(const Rect& r)
{
    hx::BitArray mask;
    mask.Resize(Point(r.right, r.bottom), false, nullptr);
    mask.Set(r);
    return mask;
}

TEST(LayeredBitmapExTest, NewBitmapHasNoGrids)
{
    LayeredBitmapEx bitmap(Point(10, 5));
    EXPECT_EQ(bitmap.GetSize(), Point(10, 5));
    for (int layer = PALETTE_LAYER; layer <= NO_LAYER; ++layer) {
        EXPECT_FALSE(bitmap.HasGrid(layer));
        for (Point at : {Point(0, 0), Point(9, 4), Point(10, 0), Point(-1, 2), Point(3, 5)}) {
            EXPECT_EQ(bitmap.GetTile(at, layer), nullptr);
        }
    }
    LayeredBitmapEx same(Point(10, 5));
    LayeredBitmapEx taller(Point(10, 6));
    EXPECT_TRUE(bitmap.Equals(same, PALETTE_LAYER, NO_LAYER));
    EXPECT_FALSE(bitmap.Equals(taller, PALETTE_LAYER, NO_LAYER));
    EXPECT_EQ(bitmap.GetPalette(), std::vector<uint32_t>(255, 0));
}

TEST(LayeredBitmapExTest, OnlyATileMakesAGrid)
{
    LayeredBitmapEx bitmap(Point(4, 4));
    bitmap.SetTile(Point(1, 1), TRUE_COLOR_LAYER, nullptr);
    EXPECT_FALSE(bitmap.HasGrid(TRUE_COLOR_LAYER));
    bitmap.SetTile(Point(1, 1), TRUE_COLOR_LAYER, Make(TRUE_COLOR_GROUP));
    EXPECT_TRUE(bitmap.HasGrid(TRUE_COLOR_LAYER));
    EXPECT_NE(bitmap.GetTile(Point(1, 1), TRUE_COLOR_LAYER), nullptr);
    bitmap.SetTile(Point(1, 1), TRUE_COLOR_LAYER, nullptr);
    EXPECT_EQ(bitmap.GetTile(Point(1, 1), TRUE_COLOR_LAYER), nullptr);
    EXPECT_TRUE(bitmap.HasGrid(TRUE_COLOR_LAYER));
}

TEST(LayeredBitmapExTest, TileOutsideTheGridIsDroppedWithALogLine)
{
    LayeredBitmapEx bitmap(Point(2, 2));
    for (Point at : {Point(2, 0), Point(0, 2), Point(-1, 0)}) {
        hx::test::LogCapture log;
        bitmap.SetTile(at, PALETTE_LAYER, Indexed(1));
        EXPECT_EQ(log.count(), 1);
    }
    hx::test::LogCapture log;
    bitmap.SetTile(Point(0, 0), 7, Indexed(1));
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(bitmap.GetNumberTiles(Rect(0, 0, 2, 2), PALETTE_LAYER, NO_LAYER, nullptr, nullptr), 0);
}

TEST(LayeredBitmapExTest, TileOfAnotherLayersKindIsDroppedWithALogLine)
{
    // painting and palette updates rely on each grid holding its own kinds
    LayeredBitmapEx bitmap(Point(2, 2));
    const std::pair<int, int> wrong[] = {{DCT_GROUP, PALETTE_LAYER},
                                         {SINGLE_COLOR_GROUP, TRUE_COLOR_LAYER},
                                         {TRUE_COLOR_GROUP, DCT_LAYER},
                                         {TRUE_COLOR_GROUP, REFERENCE_LAYER}};
    for (const auto& [group, layer] : wrong) {
        hx::test::LogCapture log;
        bitmap.SetTile(Point(1, 1), layer, TilePtr(MicroTile::Create(group)));
        EXPECT_EQ(log.count(), 1);
        EXPECT_EQ(bitmap.GetTile(Point(1, 1), layer), nullptr);
    }
    bitmap.SetTile(Point(1, 1), TRUE_COLOR_LAYER, TilePtr(MicroTile::Create(TRUE_COLOR_GROUP)));
    EXPECT_NE(bitmap.GetTile(Point(1, 1), TRUE_COLOR_LAYER), nullptr);
}

TEST(LayeredBitmapExTest, ResizeKeepsTilesWherePositionsRemain)
{
    LayeredBitmapEx bitmap(Point(3, 3));
    FillIndexed(bitmap);
    bitmap.Resize(Point(3, 3));
    EXPECT_EQ(IndexAt(bitmap, Point(2, 2)), 22);
    bitmap.Resize(Point(2, 4));
    EXPECT_EQ(bitmap.GetSize(), Point(2, 4));
    EXPECT_EQ(IndexAt(bitmap, Point(1, 2)), 12);
    EXPECT_EQ(IndexAt(bitmap, Point(0, 3)), -1);
    EXPECT_EQ(IndexAt(bitmap, Point(2, 0)), -1);
    EXPECT_EQ(bitmap.GetNumberTiles(Rect(0, 0, 2, 4), PALETTE_LAYER, NO_LAYER, nullptr, nullptr), 6);

    bitmap.SetTile(Point(0, 0), DCT_LAYER, Dct(5));
    bitmap.Resize(Point(0, 7));
    EXPECT_EQ(bitmap.GetSize(), Point(0, 7));
    for (int layer = PALETTE_LAYER; layer < NO_LAYER; ++layer) {
        EXPECT_FALSE(bitmap.HasGrid(layer));
    }
}

TEST(LayeredBitmapExTest, PreserveWorkSizeGrowsRightAndDownOnly)
{
    const struct {
        Rect rect;
        int layer;
        Point size;
        bool trueColourGrid;
    } cases[] = {
        {Rect(2, 3, 12, 4), NO_LAYER, Point(12, 10), false},
        {Rect(-1, 0, 5, 5), NO_LAYER, Point(10, 10), false},
        {Rect(-4, -4, 11, 12), NO_LAYER, Point(11, 12), false},
        {Rect(5, 5, 5, 20), NO_LAYER, Point(10, 10), false},  // empty
        {Rect(0, 0, 1, 1), TRUE_COLOR_LAYER, Point(10, 10), true},
        {Rect(0, 0, 0, 0), TRUE_COLOR_LAYER, Point(10, 10), true},
    };
    for (const auto& c : cases) {
        LayeredBitmapEx bitmap(Point(10, 10));
        FillIndexed(bitmap);
        bitmap.PreserveWorkSize(c.rect, c.layer);
        EXPECT_EQ(bitmap.GetSize(), c.size) << c.rect;
        EXPECT_EQ(bitmap.HasGrid(TRUE_COLOR_LAYER), c.trueColourGrid) << c.rect;
        EXPECT_FALSE(bitmap.HasGrid(DCT_LAYER)) << c.rect;
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 10; ++x) {
                ASSERT_EQ(IndexAt(bitmap, Point(x, y)), 10 * x + y) << c.rect;
            }
        }
    }
}

TEST(LayeredBitmapExTest, GridsBeyond1024TilesAreRefused)
{
    {
        hx::test::LogCapture log;
        LayeredBitmapEx huge(Point(1025, 1));
        EXPECT_EQ(huge.GetSize(), Point(0, 0));
        EXPECT_EQ(log.count(), 1);
    }
    LayeredBitmapEx bitmap(Point(2, 2));
    FillIndexed(bitmap);
    const struct {
        const char* name;
        void (*change)(LayeredBitmapEx&);
    } cases[] = {
        {"PreserveWorkSize", [](LayeredBitmapEx& b) { b.PreserveWorkSize(Rect(0, 0, 3, 1025), NO_LAYER); }},
        {"Resize", [](LayeredBitmapEx& b) { b.Resize(Point(2000, 2)); }},
        {"Resize negative", [](LayeredBitmapEx& b) { b.Resize(Point(-1, 2)); }},
        {"Allocate", [](LayeredBitmapEx& b) { b.Allocate(DCT_LAYER, Point(1, 4096)); }},
    };
    for (const auto& c : cases) {
        hx::test::LogCapture log;
        c.change(bitmap);
        EXPECT_EQ(log.count(), 1) << c.name;
        EXPECT_EQ(bitmap.GetSize(), Point(2, 2)) << c.name;
        EXPECT_EQ(IndexAt(bitmap, Point(1, 1)), 11) << c.name;
    }
    bitmap.PreserveWorkSize(Rect(0, 0, 1024, 1024), NO_LAYER);
    EXPECT_EQ(bitmap.GetSize(), Point(1024, 1024));
}

TEST(LayeredBitmapExTest, AllocateKeepsEveryGridAtTheRecordedSize)
{
    LayeredBitmapEx bitmap(Point(3, 3));
    FillIndexed(bitmap);
    bitmap.Allocate(DCT_LAYER, Point(4, 2));
    EXPECT_EQ(bitmap.GetSize(), Point(4, 2));
    EXPECT_TRUE(bitmap.HasGrid(DCT_LAYER));
    EXPECT_EQ(IndexAt(bitmap, Point(2, 1)), 21);
    EXPECT_EQ(IndexAt(bitmap, Point(2, 2)), -1);
    bitmap.SetTile(Point(3, 1), PALETTE_LAYER, Indexed(99));
    EXPECT_EQ(IndexAt(bitmap, Point(3, 1)), 99);
}

TEST(LayeredBitmapExTest, DeleteEmptiesOneLayer)
{
    LayeredBitmapEx bitmap(Point(2, 2));
    FillIndexed(bitmap);
    bitmap.SetTile(Point(1, 0), DCT_LAYER, Dct(3));
    bitmap.Delete(PALETTE_LAYER);
    EXPECT_FALSE(bitmap.HasGrid(PALETTE_LAYER));
    EXPECT_EQ(DctAt(bitmap, Point(1, 0)), 3);
}

// Source 4 x 3 with palette tiles everywhere and true-colour tiles in its
// first row, but no DCT grid; target 4 x 3 with DCT tiles everywhere and
// palette tiles 200 + 10 x + y.
class LayeredBitmapUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FillIndexed(mSource);
        for (int x = 0; x < 4; ++x) {
            mSource.SetTile(Point(x, 0), TRUE_COLOR_LAYER, Make(TRUE_COLOR_GROUP));
        }
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 4; ++x) {
                mTarget.SetTile(Point(x, y), DCT_LAYER, Dct(static_cast<int16_t>(10 * x + y)));
                mTarget.SetTile(Point(x, y), PALETTE_LAYER, Indexed(static_cast<uint8_t>(200 + 10 * x + y)));
            }
        }
    }

    LayeredBitmapEx mSource{Point(4, 3)};
    LayeredBitmapEx mTarget{Point(4, 3)};
};

TEST_F(LayeredBitmapUpdateTest, MarkedTilesMoveAndMissingLayersEmpty)
{
    hx::BitArray mask = MarkedArea(Rect(1, 0, 3, 2));
    mask.Reset(2, 1);
    mTarget.Update(Point(0, 0), mSource, Rect(0, 0, 4, 3), PALETTE_LAYER, NO_LAYER, mask);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            const bool moved = x >= 1 && x < 3 && y < 2 && !(x == 2 && y == 1);
            const Point at(x, y);
            EXPECT_EQ(IndexAt(mTarget, at), moved ? 10 * x + y : 200 + 10 * x + y) << at;
            EXPECT_EQ(DctAt(mTarget, at), moved ? -1 : 10 * x + y) << at;
            EXPECT_EQ(mTarget.GetTile(at, TRUE_COLOR_LAYER) != nullptr, moved && y == 0) << at;
            EXPECT_EQ(IndexAt(mSource, at), moved ? -1 : 10 * x + y) << at;
            EXPECT_EQ(mSource.GetTile(at, TRUE_COLOR_LAYER) != nullptr, !moved && y == 0) << at;
        }
    }
}

TEST_F(LayeredBitmapUpdateTest, FullMaskMovesEveryTileAndAnEmptyRangeNothing)
{
    const hx::BitArray all = MarkedArea(Rect(0, 0, 4, 3));
    mTarget.Update(Point(0, 0), mSource, Rect(0, 0, 4, 3), TRUE_COLOR_LAYER, TRUE_COLOR_LAYER, all);
    EXPECT_EQ(IndexAt(mTarget, Point(0, 0)), 200);
    mTarget.Update(Point(0, 0), mSource, Rect(0, 0, 4, 3), PALETTE_LAYER, TRUE_COLOR_LAYER, all);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(IndexAt(mTarget, Point(x, y)), 10 * x + y);
            EXPECT_EQ(IndexAt(mSource, Point(x, y)), -1);
            EXPECT_EQ(DctAt(mTarget, Point(x, y)), 10 * x + y);
        }
    }
}

TEST_F(LayeredBitmapUpdateTest, RectangleIsClippedToTheSourceAndGrowsTheTarget)
{
    LayeredBitmapEx target(Point(1, 1));
    target.Update(Point(2, 1), mSource, Rect(-3, -3, 9, 9), PALETTE_LAYER, TRUE_COLOR_LAYER,
                  MarkedArea(Rect(0, 0, 9, 9)));
    EXPECT_EQ(target.GetSize(), Point(6, 4));
    EXPECT_EQ(IndexAt(target, Point(5, 3)), 32);
    EXPECT_EQ(IndexAt(target, Point(2, 1)), 0);
    EXPECT_EQ(target.GetNumberTiles(Rect(0, 0, 6, 4), PALETTE_LAYER, NO_LAYER, nullptr, nullptr), 12);

    // what the target cannot take stays in the source
    LayeredBitmapEx source(Point(3, 1));
    FillIndexed(source);
    LayeredBitmapEx left(Point(2, 1));
    left.Update(Point(-1, 0), source, Rect(0, 0, 3, 1), PALETTE_LAYER, NO_LAYER, MarkedArea(Rect(0, 0, 3, 1)));
    EXPECT_EQ(IndexAt(left, Point(0, 0)), 10);
    EXPECT_EQ(IndexAt(left, Point(1, 0)), 20);
    EXPECT_EQ(IndexAt(source, Point(0, 0)), 0);

    // Past the grid limit the target grows to the limit and the part that
    // fits moves; the rest stays in the source.
    constexpr int kLimit = LayeredBitmapEx::kMaxGridSide;
    LayeredBitmapEx edge(Point(8, 1));
    LayeredBitmapEx far(Point(4, 1));
    FillIndexed(far);
    edge.Update(Point(kLimit - 2, 0), far, Rect(0, 0, 4, 1), PALETTE_LAYER, NO_LAYER, MarkedArea(Rect(0, 0, 4, 1)));
    EXPECT_EQ(edge.GetSize(), Point(kLimit, 1));
    EXPECT_EQ(IndexAt(edge, Point(kLimit - 2, 0)), 0);
    EXPECT_EQ(IndexAt(edge, Point(kLimit - 1, 0)), 10);
    EXPECT_EQ(IndexAt(far, Point(0, 0)), -1);
    EXPECT_EQ(IndexAt(far, Point(2, 0)), 20);
    EXPECT_EQ(IndexAt(far, Point(3, 0)), 30);
}

// Random tiles, masks (whole rows and scattered positions), rectangles and
// offsets against a model of the slots: each marked position of the source
// that lands inside the grown target hands over its slot, tile or none.
TEST(LayeredBitmapExTest, UpdateMatchesAModelOfMovedSlots)
{
    constexpr int kW = 5;
    constexpr int kH = 6;
    std::mt19937 rng(21);
    for (int round = 0; round < 200; ++round) {
        LayeredBitmapEx source(Point(kW, kH));
        LayeredBitmapEx target(Point(kW, kH));
        std::map<std::pair<int, int>, int> from;
        std::map<std::pair<int, int>, int> into;
        const bool emptyTarget = rng() % 3 == 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                if (rng() % 5 < 3) {
                    from[{x, y}] = 1 + x + kW * y;
                    source.SetTile(Point(x, y), PALETTE_LAYER, Indexed(static_cast<uint8_t>(from[{x, y}])));
                }
                if (!emptyTarget && rng() % 3 == 0) {
                    into[{x, y}] = 100 + x + kW * y;
                    target.SetTile(Point(x, y), PALETTE_LAYER, Indexed(static_cast<uint8_t>(into[{x, y}])));
                }
            }
        }
        hx::BitArray mask;
        mask.Resize(Point(kW, kH), false, nullptr);
        for (int y = 0; y < kH; ++y) {
            const bool whole = rng() % 2 == 0;
            for (int x = 0; x < kW; ++x) {
                if (whole || rng() % 2 == 0) {
                    mask.Set(Rect(x, y, x + 1, y + 1));
                }
            }
        }
        const Rect rect = rng() % 2 ? Rect(0, 0, kW, kH)
                                    : Rect(static_cast<int>(rng() % 2), static_cast<int>(rng() % 3), kW,
                                           kH - static_cast<int>(rng() % 2));
        const Point offset(rng() % 4 == 0 ? 1 : 0, static_cast<int>(rng() % 3) - 1);
        SCOPED_TRACE(testing::Message() << "round " << round << " rect " << rect << " offset " << offset);

        target.Update(offset, source, rect, PALETTE_LAYER, TRUE_COLOR_LAYER, mask);

        const Point grown(std::max(kW, rect.right + offset.x), std::max(kH, rect.bottom + offset.y));
        ASSERT_EQ(target.GetSize(), grown);
        for (int y = rect.top; y < rect.bottom; ++y) {
            for (int x = rect.left; x < rect.right; ++x) {
                const int tx = x + offset.x;
                const int ty = y + offset.y;
                if (!mask.Test(x, y) || tx < 0 || ty < 0) {
                    continue;
                }
                const auto moved = from.find({x, y});
                if (moved == from.end()) {
                    into.erase({tx, ty});
                } else {
                    into[{tx, ty}] = moved->second;
                    from.erase(moved);
                }
            }
        }
        for (int y = 0; y < grown.y; ++y) {
            for (int x = 0; x < grown.x; ++x) {
                const auto in = into.find({x, y});
                EXPECT_EQ(IndexAt(target, Point(x, y)), in == into.end() ? -1 : in->second) << Point(x, y);
                const auto left = from.find({x, y});
                EXPECT_EQ(IndexAt(source, Point(x, y)), left == from.end() ? -1 : left->second) << Point(x, y);
            }
        }
    }
}

// A move within one bitmap, as a scroll makes it, in every direction, of a
// rectangle or of a region whose rectangles lie on each other's way: each
// marked position hands its slot over as if all were taken out before any
// was put back, so no tile is dropped on the way.
TEST(LayeredBitmapExTest, UpdateWithinOneBitmapMatchesAModelOfMovedSlots)
{
    constexpr int kW = 5;
    constexpr int kH = 4;
    const Point offsets[] = {Point(-1, 0), Point(1, 0),   Point(0, -1), Point(0, 1),
                             Point(-2, -1), Point(1, -1), Point(-1, 2), Point(2, 1)};
    std::mt19937 rng(8);
    for (const Point& offset : offsets) {
        for (int round = 0; round < 30; ++round) {
            LayeredBitmapEx bitmap(Point(kW, kH));
            std::map<std::pair<int, int>, int> model;
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    if (rng() % 4 != 0) {
                        model[{x, y}] = 1 + x + kW * y;
                        bitmap.SetTile(Point(x, y), PALETTE_LAYER, Indexed(static_cast<uint8_t>(model[{x, y}])));
                    }
                }
            }
            hx::BitArray mask;
            mask.Resize(Point(kW, kH), false, nullptr);
            const bool whole = round % 3 == 0;
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    if (whole || rng() % 3 != 0) {
                        mask.Set(Rect(x, y, x + 1, y + 1));
                    }
                }
            }
            const bool asRegion = round % 2 == 1;
            hx::Region region;
            for (int i = asRegion ? 1 + static_cast<int>(rng() % 3) : 1; i > 0; --i) {
                const int x = static_cast<int>(rng() % kW);
                const int y = static_cast<int>(rng() % kH);
                const int width = 1 + static_cast<int>(rng() % kW);
                const int height = 1 + static_cast<int>(rng() % 2);
                region.AddRect(whole ? Rect(0, 0, kW, kH) : Rect(x, y, x + width, y + height));
            }
            const Rect box = region.GetRgnBox();
            SCOPED_TRACE(testing::Message() << "offset " << offset << " round " << round << " box " << box);

            if (asRegion) {
                bitmap.Update(offset, bitmap, region, PALETTE_LAYER, TRUE_COLOR_LAYER, mask);
            } else {
                bitmap.Update(offset, bitmap, box, PALETTE_LAYER, TRUE_COLOR_LAYER, mask);
            }

            const Point grown(std::max(kW, std::min(kW, box.right) + offset.x),
                              std::max(kH, std::min(kH, box.bottom) + offset.y));
            ASSERT_EQ(bitmap.GetSize(), grown);
            std::vector<std::pair<std::pair<int, int>, int>> moves;
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    const bool fits = x + offset.x >= 0 && y + offset.y >= 0;
                    if (region.PointInRegion(Point(x, y)) && mask.Test(x, y) && fits) {
                        const auto held = model.find({x, y});
                        moves.push_back({{x + offset.x, y + offset.y}, held == model.end() ? -1 : held->second});
                        if (held != model.end()) {
                            model.erase(held);
                        }
                    }
                }
            }
            for (const auto& [to, index] : moves) {
                if (index < 0) {
                    model.erase(to);
                } else {
                    model[to] = index;
                }
            }
            for (int y = 0; y < grown.y; ++y) {
                for (int x = 0; x < grown.x; ++x) {
                    const auto held = model.find({x, y});
                    EXPECT_EQ(IndexAt(bitmap, Point(x, y)), held == model.end() ? -1 : held->second) << Point(x, y);
                }
            }
        }
    }
}

TEST_F(LayeredBitmapUpdateTest, RegionFormMovesEachRectangle)
{
    hx::Region region(Rect(0, 0, 1, 1));
    region.AddRect(Rect(3, 2, 4, 3));
    mTarget.Update(Point(0, 0), mSource, region, PALETTE_LAYER, TRUE_COLOR_LAYER, MarkedArea(Rect(0, 0, 4, 3)));
    EXPECT_EQ(IndexAt(mTarget, Point(0, 0)), 0);
    EXPECT_EQ(IndexAt(mTarget, Point(3, 2)), 32);
    EXPECT_EQ(IndexAt(mTarget, Point(1, 0)), 210);
}

TEST(LayeredBitmapExTest, CloneCopiesTilesFromTheTopLeft)
{
    LayeredBitmapEx source(Point(4, 4));
    FillIndexed(source);
    source.SetTile(Point(2, 2), DCT_LAYER, Dct(7));
    LayeredBitmapEx copy(Point(1, 1));
    copy.SetTile(Point(0, 0), DCT_LAYER, Dct(1));
    copy.Clone(source, Rect(1, 1, 3, 4));
    EXPECT_EQ(copy.GetSize(), Point(2, 3));
    EXPECT_EQ(IndexAt(copy, Point(0, 0)), 11);
    EXPECT_EQ(IndexAt(copy, Point(1, 2)), 23);
    EXPECT_EQ(DctAt(copy, Point(1, 1)), 7);
    EXPECT_EQ(DctAt(copy, Point(0, 0)), 1) << "no source tile: kept";
    EXPECT_EQ(IndexAt(source, Point(1, 1)), 11) << "the source keeps its tiles";
    EXPECT_NE(copy.GetTile(Point(0, 0), PALETTE_LAYER), source.GetTile(Point(1, 1), PALETTE_LAYER));

    LayeredBitmapEx shifted(Point(1, 1));
    shifted.Clone(source, Rect(-1, -1, 2, 2));
    EXPECT_EQ(IndexAt(shifted, Point(1, 1)), 0);
    EXPECT_EQ(IndexAt(shifted, Point(0, 0)), -1);
}

// A bitmap cropped or padded from itself, in every direction: each position
// gets a copy of the tile that was at its source position before the call,
// or keeps its own where there was none, as a copy from another bitmap gives.
TEST(LayeredBitmapExTest, CloneFromItselfCopiesTheTilesAsTheyWere)
{
    const Rect rects[] = {Rect(-1, 0, 3, 3),  Rect(0, -1, 4, 2),  Rect(-1, -1, 3, 2), Rect(1, 1, 4, 3),
                          Rect(1, -1, 4, 2),  Rect(-1, 1, 3, 3),  Rect(-2, -1, 6, 5), Rect(0, 0, 4, 3)};
    for (const Rect& rect : rects) {
        LayeredBitmapEx bitmap(Point(4, 3));
        FillIndexed(bitmap);
        bitmap.SetTile(Point(1, 1), PALETTE_LAYER, nullptr);
        LayeredBitmapEx before(Point(4, 3));
        before.Clone(bitmap, Rect(0, 0, 4, 3));

        bitmap.Clone(bitmap, rect);

        const Point grown(std::max(4, static_cast<int>(rect.Width())), std::max(3, static_cast<int>(rect.Height())));
        ASSERT_EQ(bitmap.GetSize(), grown) << rect;
        for (int y = 0; y < grown.y; ++y) {
            for (int x = 0; x < grown.x; ++x) {
                const Point from(x + rect.left, y + rect.top);
                const bool copied = from.x < rect.right && from.y < rect.bottom && IndexAt(before, from) >= 0;
                EXPECT_EQ(IndexAt(bitmap, Point(x, y)), copied ? IndexAt(before, from) : IndexAt(before, Point(x, y)))
                    << "rect " << rect << " at " << Point(x, y);
            }
        }
    }
}

TEST(LayeredBitmapExTest, EqualsComparesTheLayersOfTheRange)
{
    LayeredBitmapEx a(Point(3, 2));
    LayeredBitmapEx b(Point(3, 2));
    a.Allocate(PALETTE_LAYER, Point(3, 2));
    EXPECT_TRUE(a.Equals(b, PALETTE_LAYER, TRUE_COLOR_LAYER)) << "a grid without tiles";
    a.SetTile(Point(2, 1), PALETTE_LAYER, Indexed(4));
    EXPECT_FALSE(a.Equals(b, PALETTE_LAYER, TRUE_COLOR_LAYER));
    EXPECT_FALSE(b.Equals(a, PALETTE_LAYER, TRUE_COLOR_LAYER));
    b.SetTile(Point(2, 1), PALETTE_LAYER, Indexed(4));
    EXPECT_TRUE(a.Equals(b, PALETTE_LAYER, TRUE_COLOR_LAYER));

    a.SetTile(Point(0, 0), DCT_LAYER, Dct(1));
    b.SetTile(Point(0, 0), DCT_LAYER, Dct(2));
    EXPECT_FALSE(a.Equals(b, DCT_LAYER, REFERENCE_LAYER));
    EXPECT_TRUE(a.Equals(b, PALETTE_LAYER, TRUE_COLOR_LAYER));
    EXPECT_TRUE(a.Equals(b, DCT_LAYER, DCT_LAYER));
    // true-colour tiles compare equal whatever their pixels
    TilePtr white = Make(TRUE_COLOR_GROUP);
    std::fill(As<TrueColorTile>(white).Pixels(), As<TrueColorTile>(white).Pixels() + 256, 0x00FFFFFFu);
    a.SetTile(Point(1, 1), TRUE_COLOR_LAYER, std::move(white));
    b.SetTile(Point(1, 1), TRUE_COLOR_LAYER, Make(TRUE_COLOR_GROUP));
    EXPECT_TRUE(a.Equals(b, TRUE_COLOR_LAYER, DCT_LAYER));
}

TEST(LayeredBitmapExTest, ContainsAsksForATileInAnyLayer)
{
    LayeredBitmapEx bitmap(Point(3, 3));
    bitmap.SetTile(Point(1, 1), REFERENCE_LAYER, Make(REFERENCE_GROUP));
    bitmap.SetTile(Point(2, 0), DCT_LAYER, Dct(0));
    EXPECT_TRUE(bitmap.Contains(hx::BitArray()));
    EXPECT_TRUE(bitmap.Contains(MarkedArea(Rect(0, 0, 0, 0))));
    hx::BitArray mask = MarkedArea(Rect(1, 1, 2, 2));
    EXPECT_TRUE(bitmap.Contains(mask));
    mask.Resize(Point(8, 8), false, nullptr);
    mask.Set(2, 0);
    mask.Set(7, 7);  // outside the grid
    EXPECT_TRUE(bitmap.Contains(mask));
    mask.Set(0, 2);
    EXPECT_FALSE(bitmap.Contains(mask));
}

TEST(LayeredBitmapExTest, NumberOfTilesByColourGroup)
{
    LayeredBitmapEx bitmap(Point(4, 1));
    bitmap.SetTile(Point(0, 0), PALETTE_LAYER, Indexed(1));
    bitmap.SetTile(Point(1, 0), PALETTE_LAYER, Make(FOUR_COLOR_GROUP));
    bitmap.SetTile(Point(1, 0), TRUE_COLOR_LAYER, Make(TRUE_COLOR_GROUP_2));
    bitmap.SetTile(Point(2, 0), DCT_LAYER, Dct(0));
    bitmap.SetTile(Point(3, 0), REFERENCE_LAYER, Make(REFERENCE_GROUP));
    const Rect all(0, 0, 4, 1);
    const struct {
        int first;
        int end;
        int count;
    } cases[] = {
        {SINGLE_COLOR_GROUP, TWO_COLOR_GROUP, 1},    {SINGLE_COLOR_GROUP, TRUE_COLOR_GROUP, 2},
        {SINGLE_COLOR_GROUP, TRUE_COLOR_GROUP_2, 3}, {TRUE_COLOR_GROUP, DCT_GROUP, 1},
        {FOUR_COLOR_GROUP, FOUR_COLOR_GROUP, 0},     {DCT_GROUP, END_GROUP, 2},
        {SINGLE_COLOR_GROUP, END_GROUP, 5},          {TRUE_COLOR_GROUP_2, DCT_GROUP, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bitmap.GetNumberTiles(all, c.first, c.end), c.count) << c.first << ".." << c.end;
    }
    EXPECT_EQ(bitmap.GetNumberTiles(Rect(-5, -5, 2, 9), SINGLE_COLOR_GROUP, END_GROUP), 3) << "clipped";
}

TEST(LayeredBitmapExTest, NumberOfTilesUnderTileAndBlockMasks)
{
    LayeredBitmapEx bitmap(Point(6, 6));
    FillIndexed(bitmap);
    bitmap.SetTile(Point(4, 4), DCT_LAYER, Dct(0));
    hx::StatBitArray tiles;
    tiles.Resize(Point(6, 6));
    tiles.Set(Rect(0, 0, 6, 1));
    tiles.Set(4, 4);
    hx::StatBitArray blocks;
    blocks.Resize(Point(2, 2));
    blocks.Set(1, 1);
    const Rect all(0, 0, 6, 6);
    EXPECT_EQ(bitmap.GetNumberTiles(all, PALETTE_LAYER, NO_LAYER, nullptr, nullptr), 37);
    EXPECT_EQ(bitmap.GetNumberTiles(all, PALETTE_LAYER, TRUE_COLOR_LAYER, &tiles, nullptr), 7);
    EXPECT_EQ(bitmap.GetNumberTiles(all, PALETTE_LAYER, TRUE_COLOR_LAYER, nullptr, &blocks), 9);
    EXPECT_EQ(bitmap.GetNumberTiles(all, PALETTE_LAYER, NO_LAYER, &tiles, &blocks), 2);
    EXPECT_EQ(bitmap.GetNumberTiles(all, DCT_LAYER, PALETTE_LAYER, nullptr, nullptr), 0);
    hx::Region region(Rect(0, 0, 2, 2));
    region.AddRect(Rect(4, 4, 6, 6));
    EXPECT_EQ(bitmap.GetNumberTiles(region, PALETTE_LAYER, NO_LAYER, nullptr, nullptr), 9);
}

TEST(LayeredBitmapExTest, RectWithNumberTilesIncludesTheRowThatReachesTheLimit)
{
    LayeredBitmapEx bitmap(Point(3, 4));
    FillIndexed(bitmap);
    bitmap.SetTile(Point(1, 1), PALETTE_LAYER, nullptr);
    const Rect all(0, 0, 3, 4);
    using Result = std::pair<Rect, int>;
    EXPECT_EQ(bitmap.GetRectWithNumberTiles(Rect(0, 2, 3, 2), 0, 4, 5), Result(Rect(0, 2, 3, 2), 0));
    EXPECT_EQ(bitmap.GetRectWithNumberTiles(all, 0, 4, 5), Result(Rect(0, 0, 3, 2), 5));
    EXPECT_EQ(bitmap.GetRectWithNumberTiles(all, 0, 4, 6), Result(Rect(0, 0, 3, 3), 8));
    EXPECT_EQ(bitmap.GetRectWithNumberTiles(all, 0, 4, 100), Result(all, 11));
    EXPECT_EQ(bitmap.GetRectWithNumberTiles(all, 1, 4, 1), Result(all, 0));
}

TEST(LayeredBitmapExTest, DefinedRegionHoldsThePositionsWithTiles)
{
    LayeredBitmapEx bitmap(Point(4, 2));
    for (Point at : {Point(0, 0), Point(1, 0), Point(3, 0), Point(1, 1)}) {
        bitmap.SetTile(at, DCT_LAYER, Dct(0));
    }
    hx::Region region;
    bitmap.GetDefinedRegion(Rect(-2, 0, 9, 9), DCT_LAYER, region);
    hx::Region expected(Rect(0, 0, 2, 1));
    expected.AddRect(Rect(3, 0, 4, 1));
    expected.AddRect(Rect(1, 1, 2, 2));
    EXPECT_TRUE(region.Equals(expected));
    hx::Region none;
    bitmap.GetDefinedRegion(Rect(0, 0, 4, 2), PALETTE_LAYER, none);
    EXPECT_TRUE(none.IsEmpty());
}

// CRC-16/ARC bit by bit: reflected polynomial 0xA001.
uint16_t BitwiseCrc(uint16_t crc, const std::vector<uint8_t>& bytes)
{
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) {
            crc = static_cast<uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
        }
    }
    return crc;
}

TEST(LayeredBitmapExTest, HashCoversTheTilesInRegionOrder)
{
    LayeredBitmapEx bitmap(Point(3, 3));
    FillIndexed(bitmap);
    bitmap.SetTile(Point(1, 1), PALETTE_LAYER, nullptr);
    const std::vector<uint32_t> palette = TestPalette();
    // single-colour tiles hash their colour, least significant byte first
    const auto bytesOf = [&](std::initializer_list<Point> at) {
        std::vector<uint8_t> bytes;
        for (Point p : at) {
            const uint32_t colour = palette[static_cast<size_t>(10 * p.x + p.y)];
            for (int i = 0; i < 4; ++i) {
                bytes.push_back(static_cast<uint8_t>(colour >> (8 * i)));
            }
        }
        return bytes;
    };
    hx::Region region(Rect(0, 0, 3, 1));
    region.AddRect(Rect(0, 1, 2, 2));
    region.AddRect(Rect(2, 2, 5, 5));  // clipped to (2, 2)
    const uint16_t expected =
        BitwiseCrc(0xFFFF, bytesOf({Point(0, 0), Point(1, 0), Point(2, 0), Point(0, 1), Point(2, 2)})) ^ 0xFFFF;
    EXPECT_EQ(bitmap.GetHash(PALETTE_LAYER, region), expected);
    EXPECT_EQ(bitmap.GetHash(DCT_LAYER, region), 0);

    hx::Crc16 crc{0};
    bitmap.GetHash(crc, PALETTE_LAYER, Rect(1, 0, 3, 2));
    EXPECT_EQ(crc.value, BitwiseCrc(0, bytesOf({Point(1, 0), Point(2, 0), Point(2, 1)})));
}

// A fingerprint of a bitmap's pixels at every tile; CheckForDifference
// compares other pixels with them.
class LayeredBitmapDifferenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::mt19937 rng(3);
        for (int i = 0; i < 64 * 48; ++i) {
            mScreen.Pixels()[i] = static_cast<uint32_t>(rng()) & 0x00FFFFFF;
        }
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 4; ++x) {
                TilePtr fingerprint = Make(REFERENCE_GROUP);
                fingerprint->CopyIn(mScreen.Pixels() + y * 16 * 64 + x * 16, 64, MicroTile::Mask::g_allSet);
                mBitmap.SetTile(Point(x, y), REFERENCE_LAYER, std::move(fingerprint));
            }
        }
    }

    hx::Bitmap mScreen{64, 48, false};
    LayeredBitmapEx mBitmap{Point(4, 3)};
};

TEST_F(LayeredBitmapDifferenceTest, EmptyRegionFindsNothing)
{
    hx::Region out(Rect(1, 2, 3, 4));
    EXPECT_FALSE(mBitmap.CheckForDifference(Point(0, 0), Point(0, 0), hx::Region(), mScreen, 4, out));
    EXPECT_TRUE(out.Equals(hx::Region(Rect(1, 2, 3, 4))));
}

TEST_F(LayeredBitmapDifferenceTest, UnchangedPixelsFindNothingAndAChangeFindsItsTile)
{
    hx::Region out;
    const hx::Region all(Rect(0, 0, 64, 48));
    EXPECT_FALSE(mBitmap.CheckForDifference(Point(0, 0), Point(0, 0), all, mScreen, 0, out));
    EXPECT_TRUE(out.IsEmpty());
    mScreen.Pixels()[20 * 64 + 37] ^= 0x00FFFFFF;
    EXPECT_TRUE(mBitmap.CheckForDifference(Point(0, 0), Point(0, 0), all, mScreen, 0, out));
    EXPECT_TRUE(out.Equals(hx::Region(Rect(32, 16, 48, 32))));

    // grown by the margin, then snapped to tiles
    hx::Region grown;
    EXPECT_TRUE(mBitmap.CheckForDifference(Point(0, 0), Point(0, 0), hx::Region(Rect(36, 20, 40, 24)), mScreen, 5,
                                           grown));
    EXPECT_TRUE(grown.Equals(hx::Region(Rect(16, 0, 48, 32))));
}

TEST_F(LayeredBitmapDifferenceTest, PositionsAreMovedAndOutsideTheGridDiffers)
{
    // the screen's pixel (16, 0) lies on the bitmap's (0, 0)
    hx::Bitmap moved(80, 48, false);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 80; ++x) {
            moved.Pixels()[y * 80 + x] = x >= 16 ? mScreen.Pixels()[y * 64 + x - 16] : 0;
        }
    }
    hx::Region out;
    EXPECT_FALSE(
        mBitmap.CheckForDifference(Point(0, 0), Point(16, 0), hx::Region(Rect(16, 0, 80, 48)), moved, 0, out));
    EXPECT_TRUE(mBitmap.CheckForDifference(Point(0, 0), Point(16, 0), hx::Region(Rect(0, 0, 20, 8)), moved, 0, out));
    EXPECT_TRUE(out.Equals(hx::Region(Rect(0, 0, 16, 16)))) << out;
}

TEST_F(LayeredBitmapDifferenceTest, WithoutFingerprintsTheWholeBoxDiffers)
{
    LayeredBitmapEx empty(Point(4, 3));
    hx::Region out;
    hx::Region region(Rect(5, 6, 7, 8));
    region.AddRect(Rect(20, 30, 21, 31));
    EXPECT_TRUE(empty.CheckForDifference(Point(0, 0), Point(0, 0), region, mScreen, 3, out));
    EXPECT_TRUE(out.Equals(hx::Region(Rect(5, 3, 21, 34))));
}

}  // namespace layered_bitmap_ex_test
