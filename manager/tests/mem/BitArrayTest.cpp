#include "mem/BitArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "graphic/Region.h"
#include "LogCapture.h"

namespace {

using hx::BitArray;
using hx::Point;
using hx::Rect;
using hx::Region;
using hx::StatBitArray;

StatBitArray Sized(int w, int h)
{
    StatBitArray a;
    a.Resize(Point(w, h));
    return a;
}

TEST(BitArrayTest, SingleBitsReportWhetherTheyChanged)
{
    StatBitArray a = Sized(8, 2);
    EXPECT_EQ(a.Set(5, 0), 1);
    EXPECT_EQ(a.Set(5, 0), 0);
    EXPECT_EQ(a.Reset(5, 0), -1);
    EXPECT_EQ(a.Reset(5, 0), 0);
    EXPECT_EQ(a.SumSetPositions(), 0);
}

TEST(BitArrayTest, RectanglesAreClippedToTheArray)
{
    StatBitArray a = Sized(33, 4);
    EXPECT_EQ(a.Set(Rect(-10, -10, 40, 2)), 66);
    EXPECT_EQ(a.RowCounts(), (std::vector<int>{33, 33, 0, 0}));
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(a.Bits().Row(y)[1], 1u) << "column 33 stays clear in row " << y;
    }
    EXPECT_EQ(a.Reset(Rect(30, 1, 100, 100)), 3);
    EXPECT_EQ(a.SumSetPositions(), 63);
    EXPECT_TRUE(a.CheckConsistency());
}

// The plain array's rectangle fills against a bool grid: a full array has
// rectangles cleared, whole-width ones (which clear their rows in one run)
// among them, clipped at every edge.
TEST(BitArrayTest, RectangleFillsClearExactlyTheirBits)
{
    const struct {
        int width;
        Rect cleared;
    } cases[] = {
        {40, Rect(-3, 2, 50, 4)},    // whole rows in the middle
        {64, Rect(0, -2, 64, 1)},    // the first row, clipped above
        {64, Rect(-1, 5, 65, 9)},    // the last row, clipped below
        {40, Rect(0, 0, 40, 6)},     // every row
        {40, Rect(1, 1, 40, 3)},     // one column short of whole rows
        {64, Rect(33, 0, 64, 6)},    // the second word of each row
    };
    constexpr int kHeight = 6;
    for (const auto& c : cases) {
        BitArray a;
        a.Resize(Point(c.width, kHeight), false, nullptr);
        a.Set(Rect(-5, -5, 1000, 1000));
        a.Reset(c.cleared);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const bool inside = x >= c.cleared.left && x < c.cleared.right && y >= c.cleared.top &&
                                    y < c.cleared.bottom;
                ASSERT_EQ(a.Test(x, y), !inside) << "width " << c.width << " at " << x << ", " << y;
            }
            if (c.width == 40) {
                EXPECT_EQ(std::as_const(a).Row(y)[1] & ~0xFFu, 0u) << "bits beyond the width stay clear in row " << y;
            }
        }
    }
}

TEST(BitArrayTest, RegionBoundingBoxAndCount)
{
    StatBitArray a = Sized(64, 8);
    EXPECT_EQ(a.Bits().GetRgnBox(), (std::pair<Rect, int>(Rect(64, 8, 0, 0), 0)));
    a.Set(3, 1);
    a.Set(40, 5);
    EXPECT_EQ(a.Bits().GetRgnBox(), (std::pair<Rect, int>(Rect(3, 1, 41, 6), 2)));
}

TEST(BitArrayTest, NegateKeepsBitsBeyondTheWidthClear)
{
    StatBitArray a = Sized(40, 2);
    a.Negate();
    EXPECT_EQ(a.SumSetPositions(), 80);
    EXPECT_EQ(a.RowCounts(), (std::vector<int>{40, 40}));
    EXPECT_EQ(a.Bits().Row(0)[1], 0xFFu);
    EXPECT_EQ(a.Bits().Row(1)[1], 0xFFu);
}

TEST(BitArrayTest, ContainmentOfOneArrayInAnother)
{
    auto with = [](std::vector<Point> bits) {
        StatBitArray a = Sized(8, 8);
        for (Point p : bits) {
            a.Set(p.x, p.y);
        }
        return a;
    };
    const struct {
        std::vector<Point> mine;
        std::vector<Point> theirs;
        int expected;
    } cases[] = {
        {{}, {}, 1},
        {{{1, 1}}, {}, 1},
        {{}, {{1, 1}}, 0},
        {{{1, 1}, {2, 2}}, {{1, 1}}, 1},
        {{{1, 1}, {2, 2}}, {{5, 5}}, 0},
        {{{1, 1}, {2, 2}}, {{1, 1}, {5, 5}}, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with(c.mine).BitArrayInBitArray(with(c.theirs)), c.expected);
    }
    StatBitArray wide = Sized(100, 1);
    wide.Set(90, 0);
    EXPECT_EQ(with({{1, 1}}).BitArrayInBitArray(wide), 0);
}

TEST(BitArrayTest, UnionFromAWiderSourceStaysInsideTheWidth)
{
    StatBitArray src = Sized(100, 2);
    src.Set(Rect(0, 0, 100, 2));
    StatBitArray a = Sized(40, 2);
    EXPECT_EQ(a.AssignUnion(0, src.Bits(), 0, 2), 80);
    EXPECT_EQ(a.Bits().Row(0)[1], 0xFFu);
    EXPECT_TRUE(a.CheckConsistency());
}

TEST(BitArrayTest, IntersectWithANarrowerSourceClearsTheColumnsBeyondIt)
{
    StatBitArray a = Sized(100, 1);
    a.Set(Rect(0, 0, 100, 1));
    StatBitArray narrow = Sized(40, 1);
    narrow.Set(Rect(0, 0, 40, 1));
    EXPECT_EQ(a.AssignIntersect(0, narrow.Bits(), 0, 1), -60);
    EXPECT_EQ(a.SumSetPositions(), 40);
    BitArray plain = a.Bits();
    EXPECT_TRUE(plain.AssignIntersect(0, narrow.Bits(), 0, 1));
    EXPECT_TRUE(a.CheckConsistency());
}

TEST(BitArrayTest, IntersectWithASourceOfWholeWordsReadsNothingBeyondIt)
{
    // The source's words end exactly at its width: nothing after them is read.
    StatBitArray a = Sized(128, 1);
    a.Set(Rect(0, 0, 128, 1));
    StatBitArray narrow = Sized(64, 1);
    narrow.Set(Rect(0, 0, 64, 1));
    EXPECT_EQ(a.AssignIntersect(0, narrow.Bits(), 0, 1), -64);
    EXPECT_EQ(a.SumSetPositions(), 64);
    EXPECT_EQ(a.Bits().Row(0)[2], 0u);
    EXPECT_TRUE(a.CheckConsistency());
}

TEST(BitArrayTest, DownsizingOrsEachTileIntoOneBit)
{
    StatBitArray src = Sized(4, 4);
    src.Set(3, 3);
    StatBitArray a = Sized(2, 2);
    EXPECT_EQ(a.AssignDownsizedTiles(0, src.Bits(), 0, 4, 2, 2), 1);
    EXPECT_TRUE(a.Test(1, 1));
    EXPECT_EQ(a.SumSetPositions(), 1);

    // A last, incomplete group of rows still counts.
    StatBitArray three = Sized(4, 3);
    three.Set(0, 2);
    StatBitArray b = Sized(2, 2);
    EXPECT_EQ(b.AssignDownsizedTiles(0, three.Bits(), 0, 3, 2, 2), 1);
    EXPECT_EQ(b.RowCounts(), (std::vector<int>{0, 1}));
}

TEST(BitArrayTest, ResizeClearsWhatFallsOutsideAndKeepsTheRest)
{
    StatBitArray a = Sized(64, 64);
    a.Set();
    EXPECT_EQ(a.SumSetPositions(), 4096);
    EXPECT_EQ(a.Resize(Point(32, 32)), 3072);
    EXPECT_EQ(a.Resize(Point(64, 64)), 0);
    EXPECT_EQ(a.SumSetPositions(), 1024);
    EXPECT_EQ(a.Bits().GetRgnBox(), (std::pair<Rect, int>(Rect(0, 0, 32, 32), 1024)));
    EXPECT_TRUE(a.CheckConsistency());
}

TEST(BitArrayTest, StorageGrowsGeometricallyAndNeverShrinks)
{
    BitArray a;
    a.Resize(Point(40, 10), false, nullptr);
    EXPECT_EQ(a.wordsPerRow(), 2);
    EXPECT_EQ(a.rowCapacity(), 10);
    a.Resize(Point(70, 11), false, nullptr);
    EXPECT_EQ(a.wordsPerRow(), 3);
    EXPECT_EQ(a.rowCapacity(), 15);
    a.Resize(Point(1, 1), false, nullptr);
    EXPECT_EQ(a.wordsPerRow(), 3);
    EXPECT_EQ(a.rowCapacity(), 15);
}

TEST(BitArrayTest, IteratorVisitsSetBitsInRowOrder)
{
    StatBitArray a = Sized(40, 4);
    a.Set(31, 2);
    StatBitArray::iterator it(Point(0, 0), a.Bits());
    EXPECT_EQ(Point(it.x, it.y), Point(31, 2));
    ++it;
    EXPECT_TRUE(it.AtEnd());
    EXPECT_EQ(it.y, 4);
    ++it;
    EXPECT_TRUE(it.AtEnd());
    a.Set(0, 0);
    a.Set(39, 3);
    std::vector<Point> seen;
    for (StatBitArray::iterator at(Point(0, 0), a.Bits()); !at.AtEnd(); ++at) {
        seen.emplace_back(at.x, at.y);
    }
    EXPECT_EQ(seen, (std::vector<Point>{{0, 0}, {31, 2}, {39, 3}}));
    StatBitArray::iterator from(Point(32, 2), a.Bits());
    EXPECT_EQ(Point(from.x, from.y), Point(39, 3));
}

TEST(BitArrayTest, ConsistencyCheckNamesTheRowThatDisagrees)
{
    StatBitArray a = Sized(8, 3);
    a.Set(1, 1);
    StatBitArray bad = a;
    bad.Set(2, 1);
    // A row's bits changed behind the counts' back.
    const_cast<BitArray&>(bad.Bits()).Reset(2, 1);
    hx::test::LogCapture log;
    EXPECT_TRUE(a.CheckConsistency());
    EXPECT_FALSE(bad.CheckConsistency());
    EXPECT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("pixelInRow: 1, current: 2 at row = 1"), std::string::npos) << log.last();
}

// ---- model-based random test ----

// A byte a bit: the bit proxies of std::vector<bool> cost the unoptimised
// tests many times a byte's access, and every step checks the whole grid.
using Grid = std::vector<std::vector<uint8_t>>;

class BitModel {
public:
    explicit BitModel(uint32_t seed) : mRandom(seed) {}

    void Step()
    {
        int w = mWidth;
        int h = static_cast<int>(mGrid.size());
        switch (Pick(12)) {
        case 0: {
            if (w == 0 || h == 0) {
                break;
            }
            int x = Pick(w);
            int y = Pick(h);
            bool set = Pick(2);
            int changed = set ? mArray.Set(x, y) : mArray.Reset(x, y);
            ASSERT_EQ(changed, mGrid[y][x] == set ? 0 : (set ? 1 : -1));
            mGrid[y][x] = set;
            break;
        }
        case 1: {
            Rect r = RandomRect(w, h);
            bool set = Pick(2);
            int changed = set ? mArray.Set(r) : mArray.Reset(r);
            int painted = Paint(mGrid, r, set);
            ASSERT_EQ(changed, set ? painted : -painted);
            break;
        }
        case 2: {
            Region g;
            for (int i = Pick(4); i >= 0; --i) {
                g.AddRect(RandomRect(w, h));
            }
            bool set = Pick(2);
            Grid before = mGrid;
            int changed = set ? mArray.Set(g) : mArray.Reset(g);
            int expected = 0;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    if (g.PointInRegion(Point(x, y)) && mGrid[y][x] != set) {
                        mGrid[y][x] = set;
                        ++expected;
                    }
                }
            }
            ASSERT_EQ(changed, expected);
            break;
        }
        case 3:
            mArray.Negate();
            for (auto& row : mGrid) {
                for (uint8_t& bit : row) {
                    bit = !bit;
                }
            }
            break;
        case 4: {
            Point size(Pick(100), Pick(40));
            int cleared = mArray.Resize(size);
            int expected = 0;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    expected += mGrid[y][x] && (x >= size.x || y >= size.y);
                }
            }
            ASSERT_EQ(cleared, expected);
            Grid resized(size.y, std::vector<uint8_t>(size.x, false));
            for (int y = 0; y < std::min(h, size.y); ++y) {
                for (int x = 0; x < std::min(w, size.x); ++x) {
                    resized[y][x] = mGrid[y][x];
                }
            }
            mGrid = resized;
            mWidth = size.x;
            break;
        }
        case 5:
        case 6: {
            // A row operation with another array of its own size.
            Grid other = RandomGrid();
            StatBitArray src = FromGrid(other);
            int sw = static_cast<int>(Width(other));
            int sh = static_cast<int>(other.size());
            if (h == 0 || sh == 0) {
                break;
            }
            int dstRow = Pick(h);
            int srcRow = Pick(sh);
            int rows = Pick(std::min(h - dstRow, sh - srcRow) + 1);
            int n = std::min(w, sw);
            int op = Pick(4);
            int change = 0;
            switch (op) {
            case 0: change = mArray.AssignUnion(dstRow, src.Bits(), srcRow, rows); break;
            case 1: change = mArray.AssignIntersect(dstRow, src.Bits(), srcRow, rows); break;
            case 2: change = mArray.AssignSubtract(dstRow, src.Bits(), srcRow, rows); break;
            case 3: change = mArray.Assign(dstRow, src, srcRow, rows); break;
            }
            int expected = 0;
            for (int i = 0; i < rows && n > 0; ++i) {
                for (int x = 0; x < w; ++x) {
                    bool d = mGrid[dstRow + i][x];
                    bool s = x < sw && other[srcRow + i][x];
                    bool after = d;
                    if (op == 0 && x < n) {
                        after = d || s;
                    } else if (op == 1) {
                        after = d && s;
                    } else if (op == 2 && x < n) {
                        after = d && !s;
                    } else if (op == 3) {
                        after = s;
                    }
                    expected += static_cast<int>(after) - static_cast<int>(d);
                    mGrid[dstRow + i][x] = after;
                }
            }
            ASSERT_EQ(change, expected) << "operation " << op;
            break;
        }
        case 7: {
            Grid fine = RandomGrid();
            StatBitArray src = FromGrid(fine);
            int xf = 1 + Pick(4);
            int yf = 1 + Pick(4);
            int sw = static_cast<int>(Width(fine));
            int sh = static_cast<int>(fine.size());
            int rows = Pick(sh + 2);  // rows beyond the source read as 0
            int dstRow = h == 0 ? 0 : Pick(h);
            int change = mArray.AssignDownsizedTiles(dstRow, src.Bits(), 0, rows, xf, yf);
            int expected = 0;
            for (int i = 0; i < std::min(rows, sh); ++i) {
                for (int k = 0; k < sw; ++k) {
                    int x = k / xf;
                    int y = dstRow + i / yf;
                    if (fine[i][k] && x < w && y < h && !mGrid[y][x]) {
                        mGrid[y][x] = true;
                        ++expected;
                    }
                }
            }
            ASSERT_EQ(change, expected);
            break;
        }
        case 8: {
            std::pair<Rect, int> box = mArray.Bits().GetRgnBox();
            Rect expected(w, h, 0, 0);
            int count = 0;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    if (mGrid[y][x]) {
                        ++count;
                        expected = Rect(std::min(expected.left, x), std::min(expected.top, y),
                                        std::max(expected.right, x + 1), std::max(expected.bottom, y + 1));
                    }
                }
            }
            ASSERT_EQ(box, (std::pair<Rect, int>(expected, count)));
            break;
        }
        case 9: {
            Grid other = RandomGrid();
            int result = mArray.BitArrayInBitArray(FromGrid(other));
            bool any = false;
            bool in = false;
            bool out = false;
            bool mine = false;
            for (size_t y = 0; y < std::max(mGrid.size(), other.size()); ++y) {
                for (size_t x = 0; x < std::max<size_t>(w, Width(other)); ++x) {
                    bool a = y < mGrid.size() && x < static_cast<size_t>(w) && mGrid[y][x];
                    bool b = y < other.size() && x < Width(other) && other[y][x];
                    any = any || b;
                    mine = mine || a;
                    in = in || (a && b);
                    out = out || (b && !a);
                }
            }
            ASSERT_EQ(result, !any ? 1 : !mine ? 0 : (in && out) ? 2 : (out ? 0 : 1));
            break;
        }
        case 10: {
            std::vector<std::pair<int, int>> seen;
            for (StatBitArray::iterator at(Point(Pick(w + 1), Pick(h + 1)), mArray.Bits()); !at.AtEnd(); ++at) {
                seen.emplace_back(at.y, at.x);
            }
            ASSERT_TRUE(std::is_sorted(seen.begin(), seen.end()));
            for (auto [y, x] : seen) {
                ASSERT_TRUE(mGrid[y][x]);
            }
            break;
        }
        case 11: {
            bool set = Pick(2);
            if (set) {
                mArray.Set();
            } else {
                mArray.Reset();
            }
            mGrid = Grid(h, std::vector<uint8_t>(w, set));
            break;
        }
        }
    }

    void Check() const
    {
        ASSERT_TRUE(mArray.CheckConsistency());
        ASSERT_EQ(mArray.height(), static_cast<int>(mGrid.size()));
        ASSERT_EQ(mArray.width(), mWidth);
        ASSERT_TRUE(mArray.Equals(FromGrid(mGrid, mWidth)));
        const BitArray& bits = mArray.Bits();
        // Nothing is set outside the width and height, in any stored word.
        // Word by word; a word that differs names its first wrong bit.
        for (int y = 0; y < bits.rowCapacity(); ++y) {
            for (int w = 0; w < bits.wordsPerRow(); ++w) {
                const uint32_t word = bits.Row(y)[w];
                uint32_t expected = 0;
                for (int b = 0; b < 32; ++b) {
                    const int x = w * 32 + b;
                    if (y < bits.height() && x < bits.width() && mGrid[y][x]) {
                        expected |= 1u << b;
                    }
                }
                if (word == expected) {
                    continue;
                }
                for (int b = 0; b < 32; ++b) {
                    ASSERT_EQ((word >> b) & 1u, (expected >> b) & 1u) << "bit " << w * 32 + b << ", " << y;
                }
            }
        }
    }

private:
    int Pick(int n) { return n <= 0 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(mRandom); }
    static size_t Width(const Grid& g) { return g.empty() ? 0 : g[0].size(); }
    Rect RandomRect(int w, int h)
    {
        int l = Pick(w + 20) - 10;
        int t = Pick(h + 20) - 10;
        return Rect(l, t, l + Pick(w + 10), t + Pick(h + 10));
    }
    Grid RandomGrid()
    {
        int w = Pick(100);
        int h = Pick(40);
        Grid g(h, std::vector<uint8_t>(w, false));
        int density = Pick(4);
        for (auto& row : g) {
            for (size_t x = 0; x < row.size(); ++x) {
                row[x] = Pick(4) < density;
            }
        }
        return g;
    }
    static StatBitArray FromGrid(const Grid& g, int width = -1)
    {
        StatBitArray a;
        a.Resize(Point(width < 0 ? static_cast<int>(Width(g)) : width, static_cast<int>(g.size())));
        for (size_t y = 0; y < g.size(); ++y) {
            for (size_t x = 0; x < g[y].size(); ++x) {
                if (g[y][x]) {
                    a.Set(static_cast<int>(x), static_cast<int>(y));
                }
            }
        }
        return a;
    }
    static int Paint(Grid& g, const Rect& r, bool set)
    {
        int changed = 0;
        for (int y = std::max(r.top, 0); y < std::min<int>(r.bottom, static_cast<int>(g.size())); ++y) {
            for (int x = std::max(r.left, 0); x < std::min<int>(r.right, static_cast<int>(Width(g))); ++x) {
                if (g[y][x] != set) {
                    g[y][x] = set;
                    changed += set ? 1 : -1;
                }
            }
        }
        return changed;
    }

    std::mt19937 mRandom;
    StatBitArray mArray;
    Grid mGrid;
    int mWidth = 0;  // kept apart: a grid without rows has no width
};

TEST(BitArrayTest, RandomOperationsAgreeWithABoolGrid)
{
    for (uint32_t seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        BitModel model(seed);
        for (int step = 0; step < 1500; ++step) {
            model.Step();
            ASSERT_NO_FATAL_FAILURE(model.Check()) << "step " << step;
        }
    }
}

}  // namespace
