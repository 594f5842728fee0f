#include "graphic/Bitmap.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "BitmapTestUtil.h"
#include "coregraphics/CoreGraphics.h"
#include "graphic/BitmapContext.h"
#include "graphic/mac_osx/BitmapContext_macosx.h"

namespace {

using hx::Bitmap;
using hx::Point;
using hx::Rect;
using hx::Region;
using hx::RGBQUAD;
using hx::test::MakeBitmap;
using hx::test::PixelsOf;

constexpr uint32_t kInk = 0x00112233;

// The positions of the pixels that hold the ink.
std::set<std::pair<int, int>> Inked(const Bitmap& b)
{
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < b.Height(); ++y) {
        for (int x = 0; x < b.Width(); ++x) {
            if (b.GetPixel(Point(x, y)).value == kInk) {
                out.insert({x, y});
            }
        }
    }
    return out;
}

TEST(BitmapTest, ZeroSizedBitmapHasNoPixelsButOneStackEntry)
{
    Bitmap b(0, 5, false);
    EXPECT_EQ(b.m_pixels, nullptr);
    EXPECT_EQ(b.m_context, nullptr);
    ASSERT_EQ(b.mProperties.size(), 1u);
    EXPECT_TRUE(b.GetClipping().IsEmpty());
    EXPECT_EQ(b.Stride(), 0);

    Bitmap negative(-3, 4, false);
    EXPECT_TRUE(negative.IsEmpty());
    EXPECT_EQ(negative.m_pixels, nullptr);
}

TEST(BitmapTest, InitKeepsFirstEntryOriginAndClipsToNewBounds)
{
    Bitmap b(4, 4, false);
    b.SetOrigin(Point(2, 3));
    b.mProperties.push_back({Region(Rect(0, 0, 1, 1)), Point(7, 7)});
    b.mProperties.push_back({Region(Rect(0, 0, 2, 2)), Point(8, 8)});
    b.Init(10, 6);
    ASSERT_EQ(b.mProperties.size(), 1u);
    EXPECT_EQ(b.GetOrigin(), Point(2, 3));
    EXPECT_TRUE(b.GetClipping().Equals(Region(Rect(0, 0, 10, 6))));
    EXPECT_NE(b.m_pixels, nullptr);
    EXPECT_NE(b.m_context, nullptr);
}

// A new size on a bitmap's own buffer: taken only where the buffer holds
// it, with the pixels as they were, and the giver left empty; the size
// taken over may be taken over again up to the whole buffer.
TEST(BitmapTest, AnotherSizeTakesOverAnOwnBufferThatHoldsIt)
{
    hx::smart_ptr::Ptr<Bitmap> first = Bitmap::TryCreate(8, 6, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Capacity(), 48u);
    first->FillRect(first->Bounds(), RGBQUAD(kInk));
    const uint32_t* pixels = first->Pixels();
    EXPECT_FALSE(Bitmap::TakePixelsOf(*first, 7, 7)) << "49 pixels do not fit in 48";
    EXPECT_EQ(first->Width(), 8);
    const hx::smart_ptr::Ptr<Bitmap> second = Bitmap::TakePixelsOf(*first, 6, 7);
    ASSERT_TRUE(second);
    EXPECT_TRUE(first->IsEmpty());
    EXPECT_EQ(first->Pixels(), nullptr);
    EXPECT_EQ(first->Capacity(), 0u);
    EXPECT_EQ(second->Pixels(), pixels);
    EXPECT_EQ(second->Bounds(), Rect(0, 0, 6, 7));
    EXPECT_TRUE(second->GetClipping().Equals(Region(Rect(0, 0, 6, 7))));
    EXPECT_EQ(Inked(*second).size(), 42u);
    const hx::smart_ptr::Ptr<Bitmap> third = Bitmap::TakePixelsOf(*second, 12, 4);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->Pixels(), pixels);
    EXPECT_EQ(third->Capacity(), 48u);
    EXPECT_FALSE(Bitmap::TakePixelsOf(*first, 1, 1)) << "an empty bitmap has no buffer to give";
    Bitmap borrowed(0, 0, false);
    borrowed.Init_wo_Context(third->Pixels(), 12, 4, false);
    EXPECT_FALSE(Bitmap::TakePixelsOf(borrowed, 2, 2)) << "pixels of another's are not given away";
    EXPECT_TRUE(Bitmap::TryCreate(0, 9, false)->IsEmpty());
}

TEST(BitmapTest, OriginTranslatesAndSets)
{
    Bitmap b(2, 2, false);
    b.TranslateOrigin(Point(3, 4));
    b.SetOrigin(Point(10, 10));
    EXPECT_EQ(b.GetOrigin(), Point(10, 10));
    b.TranslateOrigin(Point(-1, 2));
    EXPECT_EQ(b.GetOrigin(), Point(9, 12));
}

TEST(BitmapTest, SetClippingStaysInsideBitmap)
{
    Bitmap b(5, 5, false);
    b.SetClipping(Region(Rect(-2, 3, 9, 20)));
    EXPECT_TRUE(b.GetClipping().Equals(Region(Rect(0, 3, 5, 5))));

    // A clip of two boxes reaching past each edge in turn, and one inside.
    struct Case {
        const char* name;
        Rect second;
        Rect kept;
    };
    const Case cases[] = {
        {"inside", Rect(3, 3, 5, 5), Rect(3, 3, 5, 5)},
        {"past the left edge", Rect(-1, 3, 2, 4), Rect(0, 3, 2, 4)},
        {"past the top edge", Rect(3, -1, 4, 1), Rect(3, 0, 4, 1)},
        {"past the right edge", Rect(3, 3, 6, 4), Rect(3, 3, 5, 4)},
        {"past the bottom edge", Rect(2, 4, 3, 7), Rect(2, 4, 3, 5)},
        {"wholly outside", Rect(7, 7, 9, 9), Rect()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Region clip(Rect(0, 0, 1, 1));
        clip.AddRect(c.second);
        b.SetClipping(clip);
        Region expected(Rect(0, 0, 1, 1));
        if (!c.kept.IsEmpty()) {
            expected.AddRect(c.kept);
        }
        EXPECT_TRUE(b.GetClipping().Equals(expected));
        EXPECT_EQ(b.GetClipping().GetRgnBox(), expected.GetRgnBox());
    }
    Bitmap empty(0, 0, false);
    empty.SetClipping(Region(Rect(0, 0, 2, 2)));
    EXPECT_TRUE(empty.GetClipping().IsEmpty()) << "nothing of an empty bitmap can be drawn";
}

TEST(BitmapTest, ColourConstructorClearsTopByteWithoutTransparency)
{
    Bitmap opaque(2, 2, false, 0x80FF0000);
    Bitmap transparent(2, 2, true, 0x80FF0000);
    EXPECT_EQ(PixelsOf(opaque), std::vector<uint32_t>(4, 0x00FF0000));
    EXPECT_EQ(PixelsOf(transparent), std::vector<uint32_t>(4, 0x80FF0000));
}

// FillRect against a plain pixel model: r within the clip (when there is
// one), moved by the origin, within the bitmap.
TEST(BitmapTest, FillRectMatchesPixelModel)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(-6, 18);
    for (int round = 0; round < 300; ++round) {
        const int w = 1 + static_cast<int>(rng() % 12);
        const int h = 1 + static_cast<int>(rng() % 12);
        Bitmap b(w, h, rng() % 2 == 0, 0);
        const bool clipped = rng() % 2 == 0;
        const Rect clipRect(coord(rng), coord(rng), coord(rng), coord(rng));
        b.SetClipping(clipped ? Region(clipRect) : Region());
        const Point origin(coord(rng) / 2, coord(rng) / 2);
        b.SetOrigin(origin);
        const Rect r(coord(rng), coord(rng), coord(rng), coord(rng));
        const uint32_t colour = static_cast<uint32_t>(rng());
        b.FillRect(r, RGBQUAD(colour));

        const Region& clip = b.GetClipping();
        const uint32_t expectedColour = b.m_hasTransparencyChannel ? colour : colour & 0xFFFFFF;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const Point q(x - origin.x, y - origin.y);
                const bool inside = r.Contains(q) && (clip.IsEmpty() || clip.PointInRegion(q));
                ASSERT_EQ(b.GetPixel(Point(x, y)).value, inside ? expectedColour : 0u)
                    << "round " << round << " at " << x << "," << y;
            }
        }
    }
}

// Rectangles that reach the ends of the int range, as "fill everything"
// does, moved by an origin: without a clip as with one, the pixels filled
// are those whose point before the move lies in the rectangle.
TEST(BitmapTest, FillOfRectangleReachingTheEndsOfTheIntRangeCoversTheBitmap)
{
    const Rect rects[] = {
        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
        {-5, 1, INT32_MAX, 3},
        {INT32_MIN, 0, 2, INT32_MAX},
    };
    const Point origins[] = {{1, 0}, {-1, 0}, {0, 2}, {3, -2}};
    for (const Rect& r : rects) {
        for (const Point& origin : origins) {
            for (bool clipped : {false, true}) {
                Bitmap b(6, 5, false, 0);
                b.SetClipping(clipped ? Region(b.Bounds()) : Region());
                b.SetOrigin(origin);
                b.FillRect(r, RGBQUAD(kInk));
                std::set<std::pair<int, int>> expected;
                for (int y = 0; y < 5; ++y) {
                    for (int x = 0; x < 6; ++x) {
                        const Point q(x - origin.x, y - origin.y);
                        if (r.Contains(q) && (!clipped || b.Bounds().Contains(q))) {
                            expected.insert({x, y});
                        }
                    }
                }
                EXPECT_EQ(Inked(b), expected) << r << " origin " << origin << " clipped " << clipped;
            }
        }
    }
}

TEST(BitmapTest, DrawLinePlotsNearestPixelsInEitherDirection)
{
    struct Case {
        Point a, b;
        std::set<std::pair<int, int>> points;
    };
    const Case cases[] = {
        {{0, 0}, {5, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
        {{5, 2}, {0, 0}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
        {{3, 3}, {3, 3}, {{3, 3}}},
        {{1, 0}, {1, 3}, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}},
        {{0, 3}, {3, 0}, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}},
        {{0, 4}, {2, 0}, {{2, 0}, {2, 1}, {1, 2}, {1, 3}, {0, 4}}},
    };
    for (const Case& c : cases) {
        Bitmap b(8, 8, false, 0);
        b.DrawLine(c.a, c.b, kInk);
        EXPECT_EQ(Inked(b), c.points) << c.a << " to " << c.b;
    }
}

TEST(BitmapTest, DrawLineRespectsOriginClipAndBounds)
{
    Bitmap b(4, 4, false, 0);
    b.SetOrigin(Point(1, 1));
    b.DrawLine(Point(-3, 0), Point(5, 0), kInk);
    EXPECT_EQ(Inked(b), (std::set<std::pair<int, int>>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));

    Bitmap clipped(4, 4, false, 0);
    clipped.SetClipping(Region(Rect(0, 0, 2, 4)));
    clipped.DrawLine(Point(0, 2), Point(3, 2), kInk);
    EXPECT_EQ(Inked(clipped), (std::set<std::pair<int, int>>{{0, 2}, {1, 2}}));

    Bitmap empty(4, 4, false, 0);
    empty.SetClipping(Region());
    empty.DrawLine(Point(0, 0), Point(3, 3), kInk);
    EXPECT_TRUE(Inked(empty).empty());
}

// Every line between points of a small square, also moved by an origin and
// running off the bitmap, plots what a walk of one step per pixel plots that
// keeps the point nearest the exact line (straight on a tie).
TEST(BitmapTest, DrawLineMatchesStepByStepWalk)
{
    auto walk = [](Point a, Point b, Point origin, int width, int height) {
        if (std::abs(b.y - a.y) < std::abs(b.x - a.x) ? b.x < a.x : b.y < a.y) {
            std::swap(a, b);
        }
        const bool xMajor = std::abs(b.y - a.y) < std::abs(b.x - a.x);
        const Point straight = xMajor ? Point(1, 0) : Point(0, 1);
        const Point diagonal = xMajor ? Point(1, a.y <= b.y ? 1 : -1) : Point(a.x <= b.x ? 1 : -1, 1);
        const int ex = b.x - a.x, ey = b.y - a.y;
        auto off = [&](int x, int y) { return std::abs(ex * (y - a.y) - ey * (x - a.x)); };
        std::set<std::pair<int, int>> out;
        int x = a.x, y = a.y;
        for (int i = 0; i <= std::max(ex, ey); ++i) {
            if (x + origin.x >= 0 && x + origin.x < width && y + origin.y >= 0 && y + origin.y < height) {
                out.insert({x + origin.x, y + origin.y});
            }
            const bool keep = off(x + straight.x, y + straight.y) <= off(x + diagonal.x, y + diagonal.y);
            x += keep ? straight.x : diagonal.x;
            y += keep ? straight.y : diagonal.y;
        }
        return out;
    };
    for (const Point origin : {Point(0, 0), Point(2, -1)}) {
        for (int ax = -4; ax <= 4; ++ax) {
            for (int ay = -4; ay <= 4; ++ay) {
                for (int bx = -4; bx <= 4; ++bx) {
                    for (int by = -4; by <= 4; ++by) {
                        Bitmap bitmap(5, 4, false, 0);
                        bitmap.SetOrigin(origin);
                        bitmap.DrawLine(Point(ax, ay), Point(bx, by), kInk);
                        ASSERT_EQ(Inked(bitmap), walk(Point(ax, ay), Point(bx, by), origin, 5, 4))
                            << Point(ax, ay) << " to " << Point(bx, by) << " origin " << origin;
                    }
                }
            }
        }
    }
}

// A line across the whole int range costs what lies on the bitmap, not the
// 2^32 steps it spans.
TEST(BitmapTest, DrawLineAcrossTheIntRangeCostsOnlyWhatLiesOnTheBitmap)
{
    struct Case {
        Point a, b;
        std::set<std::pair<int, int>> points;
    };
    const Case cases[] = {
        {{INT32_MIN, 1}, {INT32_MAX, 1}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
        {{2, INT32_MAX}, {2, INT32_MIN}, {{2, 0}, {2, 1}, {2, 2}, {2, 3}}},
        {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
    };
    for (const Case& c : cases) {
        hx::smart_ptr::Ptr<Bitmap> b(new Bitmap(4, 4, false, 0));
        std::promise<void> drawn;
        auto done = drawn.get_future();
        // A walk over every step would outlast the wait; it then runs on,
        // detached, holding its own reference to the bitmap.
        std::thread painter([b, from = c.a, to = c.b, drawn = std::move(drawn)]() mutable {
            b->DrawLine(from, to, kInk);
            drawn.set_value();
        });
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            painter.detach();
            FAIL() << c.a << " to " << c.b << " still drawing after 10 s";
        }
        painter.join();
        EXPECT_EQ(Inked(*b), c.points) << c.a << " to " << c.b;
    }
}

TEST(BitmapTest, DrawRectOutlinesRowsAndColumnsJustOutsideRightAndBottom)
{
    Bitmap b(6, 5, false, 0);
    b.DrawRect(Rect(1, 1, 4, 3), kInk);
    std::set<std::pair<int, int>> expected;
    for (int x = 1; x <= 3; ++x) {
        expected.insert({x, 1});
        expected.insert({x, 3});
    }
    for (int y = 1; y <= 2; ++y) {
        expected.insert({1, y});
        expected.insert({4, y});
    }
    EXPECT_EQ(Inked(b), expected);
    EXPECT_NE(b.GetPixel(Point(4, 3)).value, kInk);
}

TEST(BitmapTest, InvertTurnsTopByteOrReversesBytes)
{
    struct Case {
        bool top, reverse;
        uint32_t expected;
    };
    // bytes from byte 0: 0x44 (blue), 0x33, 0x22, 0x11 (top)
    const Case cases[] = {
        {false, false, 0x11223344},
        {true, false, 0xEE223344},
        {false, true, 0x44332211},
        {true, true, 0x443322EE},
    };
    for (const Case& c : cases) {
        Bitmap b(3, 1, true, 0x11223344);
        b.Invert(Rect(1, -5, 9, 9), c.top, c.reverse);
        EXPECT_EQ(PixelsOf(b), (std::vector<uint32_t>{0x11223344, c.expected, c.expected}))
            << c.top << c.reverse;
    }
    Bitmap opaque(1, 1, true, 0x00ABCDEF);
    opaque.Invert(Rect(0, 0, 1, 1), true, false);
    EXPECT_EQ(opaque.GetPixel(Point()).value, 0xFFABCDEFu);
}

TEST(BitmapTest, FlipYReversesRowsAndKeepsOddMiddle)
{
    for (int h : {0, 1, 2, 3, 4}) {
        std::vector<uint32_t> pixels;
        for (int i = 0; i < 2 * h; ++i) {
            pixels.push_back(static_cast<uint32_t>(i));
        }
        auto b = MakeBitmap(2, h, pixels);
        b->FlipY();
        std::vector<uint32_t> expected;
        for (int y = h - 1; y >= 0; --y) {
            expected.push_back(static_cast<uint32_t>(2 * y));
            expected.push_back(static_cast<uint32_t>(2 * y + 1));
        }
        EXPECT_EQ(PixelsOf(*b), expected) << h << " rows";
    }
}

TEST(BitmapTest, EqualReportsFirstDifferenceCountedFromBottomRow)
{
    std::mt19937 rng(3);
    const auto pixels = hx::test::RandomPixels(rng, 12);
    auto a = MakeBitmap(4, 3, pixels);
    auto b = MakeBitmap(4, 3, pixels);
    Point where(-1, -1);
    EXPECT_TRUE(a->Equal(*b, where));
    EXPECT_EQ(where, Point(-1, -1));

    b->m_pixels[11] ^= 1;
    EXPECT_FALSE(a->Equal(*b, where));
    EXPECT_EQ(where, Point(3, 0));
    b->m_pixels[1] ^= 1;
    EXPECT_FALSE(a->Equal(*b, where));
    EXPECT_EQ(where, Point(1, 2));

    Bitmap other(3, 4, false);
    where = Point(-1, -1);
    EXPECT_FALSE(a->Equal(other, where));
    EXPECT_EQ(where, Point(-1, -1));
    EXPECT_TRUE(Bitmap(0, 3, false).Equal(Bitmap(5, 0, false), where));
}

TEST(BitmapTest, PsnrAveragesChannelsThatDiffer)
{
    std::mt19937 rng(5);
    const auto pixels = hx::test::RandomPixels(rng, 16);
    auto a = MakeBitmap(4, 4, pixels);
    auto same = MakeBitmap(4, 4, pixels);
    EXPECT_EQ(a->ComputePSNR(*same), 0.0f);

    // red differs by 128 in one of 16 pixels; the other channels do not count
    auto other = MakeBitmap(4, 4, pixels);
    other->m_pixels[0] ^= 0x00800000;
    EXPECT_NEAR(a->ComputePSNR(*other), 10.0 * std::log10(65025.0 / (128.0 * 128.0 / 16.0)), 1e-4);

    // the top byte does not count
    auto top = MakeBitmap(4, 4, pixels);
    top->m_pixels[3] ^= 0xFF000000;
    EXPECT_EQ(a->ComputePSNR(*top), 0.0f);

    EXPECT_EQ(Bitmap(0, 0, false).ComputePSNR(*a), 0.0f);
    EXPECT_EQ(a->ComputePSNR(Bitmap(2, 2, false)), 0.0f);
}

TEST(BitmapTest, DeltaBoundingRectCoversDifferingPixels)
{
    Bitmap a(10, 9, false, 0);
    Bitmap b(10, 9, false, 0);
    EXPECT_EQ(a.GetDeltaBoundingRect(b), Rect(10, 9, 0, 0));
    b.m_pixels[7 * 10 + 5] = 1;
    EXPECT_EQ(a.GetDeltaBoundingRect(b), Rect(5, 7, 6, 8));
    b.m_pixels[2 * 10 + 8] = 1;
    b.m_pixels[8 * 10 + 1] = 1;
    EXPECT_EQ(a.GetDeltaBoundingRect(b), Rect(1, 2, 9, 9));

    EXPECT_EQ(Bitmap(0, 0, false).GetDeltaBoundingRect(b), Rect(10, 9, 0, 0));
    EXPECT_EQ(Bitmap(3, 3, false).GetDeltaBoundingRect(b), Rect(0, 0, 10, 9));
}

TEST(BitmapTest, MainColorSamplesEveryStepPixel)
{
    struct Case {
        int size;
        int step;
    };
    for (const Case c : {Case{10, 4}, Case{100, 40}}) {
        // the sampled pixels carry one colour, all others another one
        Bitmap b(c.size, c.size, false, 0x000000FF);
        const int area = c.size * c.size;
        for (int i = 0; i < area; i += c.step) {
            b.m_pixels[i] = 0x00FF0000;
        }
        const auto [count, colour] = b.GetMainColor(Region(Rect(0, 0, c.size, c.size)));
        EXPECT_EQ(colour.value, 0x00FF0000u) << c.size;
        EXPECT_EQ(count, (area + c.step - 1) / c.step) << c.size;
    }
}

TEST(BitmapTest, MainColorCarriesOffsetAcrossRectanglesAndPrefersSmallerValue)
{
    // two 3 x 1 boxes, step 4: samples at offset 0 of the first box and
    // offset 1 of the second
    Bitmap b(8, 3, false, 0);
    b.m_pixels[0] = 5;
    b.m_pixels[2 * 8 + 5] = 3;
    Region r(Rect(0, 0, 3, 1));
    r.AddRect(Rect(4, 2, 7, 3));
    const auto [count, colour] = b.GetMainColor(r);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(colour.value, 3u);

    Bitmap clipped(4, 4, false, 9);
    clipped.SetClipping(Region());
    EXPECT_EQ(clipped.GetMainColor(Region()).first, 0);
    EXPECT_EQ(clipped.GetMainColor(Region(Rect(0, 0, 4, 4))), std::make_pair(4, RGBQUAD(9)));
}

TEST(BitmapTest, AdoptedPixelsStayTheCallers)
{
    std::vector<uint32_t> mine(6, 0x42);
    {
        Bitmap b(2, 2, false);
        b.Init_wo_Context(mine.data(), 3, 2, true);
        EXPECT_EQ(b.m_context, nullptr);
        EXPECT_FALSE(b.OwnsPixels());
        EXPECT_TRUE(b.m_hasTransparencyChannel);
        EXPECT_EQ(b.GetPixel(Point(2, 1)).value, 0x42u);
        b.Init(1, 1);
        EXPECT_TRUE(b.OwnsPixels());
        b.Init_wo_Context(mine.data(), 3, 2, false);
    }
    EXPECT_EQ(mine, std::vector<uint32_t>(6, 0x42));

    Bitmap fresh(0, 0, false);
    fresh.mProperties.clear();
    fresh.Init_wo_Context(mine.data(), 3, 2, false);
    ASSERT_EQ(fresh.mProperties.size(), 1u);
    EXPECT_TRUE(fresh.GetClipping().Equals(Region(Rect(0, 0, 3, 2))));
}

// A bitmap of more than 2^31 pixels, over address space that is only
// reserved: the pages a test touches are all it costs.
class HugeBitmapTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 65536;
    static constexpr int kHeight = 32769;
    static constexpr size_t kBytes = size_t{kWidth} * kHeight * 4;

    void SetUp() override
    {
        void* at = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (at == MAP_FAILED) {
            GTEST_SKIP() << "no address space for " << kBytes << " bytes";
        }
        mPixels = static_cast<uint32_t*>(at);
        mBitmap.Init_wo_Context(mPixels, kWidth, kHeight, false);
    }
    void TearDown() override
    {
        if (mPixels != nullptr) {
            munmap(mPixels, kBytes);
        }
    }
    uint32_t& At(int x, int y) { return mPixels[size_t{kWidth} * static_cast<size_t>(y) + static_cast<size_t>(x)]; }

    uint32_t* mPixels = nullptr;
    Bitmap mBitmap{0, 0, false};
};

TEST_F(HugeBitmapTest, PixelsBeyondTwoToThe31stAreAddressedInTheirRow)
{
    At(3, kHeight - 1) = 0x00ABCDEF;
    EXPECT_EQ(mBitmap.GetPixel(Point(3, kHeight - 1)).value, 0x00ABCDEFu);
    mBitmap.FillRect(Rect(kWidth - 2, kHeight - 1, kWidth, kHeight), RGBQUAD(0x00123456));
    EXPECT_EQ(mBitmap.GetPixel(Point(kWidth - 1, kHeight - 1)).value, 0x00123456u);
    EXPECT_EQ(At(kWidth - 2, kHeight - 1), 0x00123456u);
}

TEST(BitmapTest, EmptiedStackReadsAsEmptyEntry)
{
    Bitmap b(3, 3, false, 0);
    b.mProperties.clear();
    EXPECT_TRUE(b.GetClipping().IsEmpty());
    EXPECT_EQ(b.GetOrigin(), Point());
    b.FillRect(Rect(0, 0, 1, 1), RGBQUAD(7));
    EXPECT_EQ(b.GetPixel(Point()).value, 7u);
    b.TranslateOrigin(Point(1, 1));
    EXPECT_EQ(b.GetOrigin(), Point(1, 1));
}

TEST(BitmapTest, ContextFollowsPixelsAndLeavesNoReferences)
{
    const int64_t contexts = platform::LiveBitmapContexts();
    const int64_t spaces = platform::LiveColorSpaces();
    EXPECT_FALSE(hx::BitmapContext::IsContextManagingPixelBuffer());
    {
        Bitmap b(3, 2, false);
        ASSERT_NE(b.m_context, nullptr);
        auto* context = static_cast<hx::macosx::BitmapContext_macosx*>(b.m_context);
        CGContextRef cg = context->GetContext();
        ASSERT_NE(cg, nullptr);
        EXPECT_EQ(CGBitmapContextGetData(cg), b.m_pixels);
        EXPECT_EQ(CGBitmapContextGetWidth(cg), 3u);
        EXPECT_EQ(CGBitmapContextGetHeight(cg), 2u);
        EXPECT_EQ(CGBitmapContextGetBytesPerRow(cg), 12u);
        EXPECT_EQ(CGBitmapContextGetBitmapInfo(cg), 0x2002u);
        EXPECT_EQ(CFGetRetainCount(CGBitmapContextGetColorSpace(cg)), 1) << "only the context holds its space";
        EXPECT_EQ(platform::LiveBitmapContexts(), contexts + 1);
        b.Init(0, 4);
        EXPECT_EQ(b.m_context, nullptr);
        EXPECT_EQ(platform::LiveBitmapContexts(), contexts);
        b.Init(5, 5);
    }
    EXPECT_EQ(platform::LiveBitmapContexts(), contexts);
    EXPECT_EQ(platform::LiveColorSpaces(), spaces);
}

TEST(BitmapTest, SetColorSpaceIsSharedByNewContexts)
{
    ASSERT_EQ(hx::macosx::BitmapContext_macosx::GetColorSpace(), nullptr);
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB);
    hx::macosx::BitmapContext_macosx::SetColorSpace(space);
    CFRelease(space);
    EXPECT_EQ(CFGetRetainCount(space), 1);
    for (int i = 0; i < 3; ++i) {
        Bitmap b(2, 2, false);
        auto* context = static_cast<hx::macosx::BitmapContext_macosx*>(b.m_context);
        EXPECT_EQ(CGBitmapContextGetColorSpace(context->GetContext()), space);
        EXPECT_EQ(CFGetRetainCount(space), 2);
    }
    EXPECT_EQ(CFGetRetainCount(space), 1);
    hx::macosx::gColorSpace = nullptr;
    CFRelease(space);
}

// Operations on two bitmaps take the lock of the lower address first,
// whichever side it is on: while that lock is held elsewhere they wait
// holding nothing, so two threads working in opposite directions cannot
// wait on each other.
TEST(BitmapTest, TwoBitmapOperationsTakeTheLowerAddressFirst)
{
    hx::smart_ptr::Ptr<Bitmap> a(new Bitmap(16, 16, true, 0x80102030));
    hx::smart_ptr::Ptr<Bitmap> b(new Bitmap(16, 16, true, 0x40302010));
    Bitmap* low = std::less<Bitmap*>()(a.get(), b.get()) ? a.get() : b.get();
    Bitmap* high = low == a.get() ? b.get() : a.get();
    const std::function<void(Bitmap&, Bitmap&)> operations[] = {
        [](Bitmap& x, Bitmap& y) { x.BitBltAlpha(Point(1, 1), y, Rect(0, 0, 4, 4)); },
        [](Bitmap& x, Bitmap& y) { x.GetDeltaBoundingRect(y); },
    };
    using Clock = std::chrono::steady_clock;
    for (const auto& operation : operations) {
        for (const auto& [x, y] : {std::pair(low, high), std::pair(high, low)}) {
            low->acquire_write();
            std::atomic<bool> started = false;
            auto done = std::async(std::launch::async, [&, x = x, y = y] {
                started = true;
                operation(*x, *y);
            });
            for (const auto until = Clock::now() + std::chrono::seconds(10); !started && Clock::now() < until;) {
                std::this_thread::yield();
            }
            // Long enough for a thread that takes the higher lock first to
            // have taken it.
            bool highTaken = false;
            for (const auto until = Clock::now() + std::chrono::milliseconds(50); !highTaken && Clock::now() < until;) {
                highTaken = !high->try_acquire_write();
                if (!highTaken) {
                    high->release();
                }
                std::this_thread::yield();
            }
            const bool waited = done.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
            low->release();
            ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_TRUE(waited) << "the operation did not wait for the lower lock";
            EXPECT_FALSE(highTaken) << "the higher lock was taken first";
        }
    }
}

// Origins, lines and outlines at the ends of the int range: positions are
// formed without signed overflow, and an outline costs what lies on the
// bitmap, not what its rectangle spans.
TEST(BitmapTest, DrawingAtTheEndsOfTheIntRangeStaysOnTheBitmap)
{
    Bitmap b(6, 5, false, 0);
    b.SetOrigin(Point(INT32_MAX, INT32_MAX));
    b.TranslateOrigin(Point(INT32_MAX, 1));
    EXPECT_EQ(b.GetOrigin(), Point(-2, INT32_MIN));
    b.DrawLine(Point(0, 0), Point(3, 0), kInk);
    EXPECT_TRUE(Inked(b).empty());

    b.SetOrigin(Point(-1, 0));
    EXPECT_EQ(b.GetOrigin(), Point(-1, 0));
    b.DrawRect(Rect(INT32_MIN, 1, INT32_MAX, 3), kInk);
    std::set<std::pair<int, int>> expected;
    for (int x = 0; x < 6; ++x) {
        expected.insert({x, 1});
        expected.insert({x, 3});
    }
    EXPECT_EQ(Inked(b), expected);
}

}  // namespace
