#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <iterator>
#include <random>
#include <vector>

#include "BitmapTestUtil.h"
#include "graphic/Bitmap.h"
#include "graphic/PixelBlend.h"
#include "mem/MemoryAtomList.h"

namespace {

using hx::Bitmap;
using hx::Point;
using hx::Rect;
using hx::Region;
using hx::test::MakeBitmap;
using hx::test::PixelsOf;
using hx::test::RandomPixels;

uint32_t Channel(uint32_t v, int c)
{
    return (v >> (8 * c)) & 0xFF;
}

// The blend rule written out channel by channel.
uint32_t ModelBlend(uint32_t s, uint32_t d, uint32_t sourceWeight)
{
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
        out |= ((Channel(s, c) * sourceWeight + Channel(d, c) * (255 - sourceWeight)) >> 8) << (8 * c);
    }
    return out;
}

TEST(BitmapBlitTest, BlendRowMatchesChannelRuleForAllLengths)
{
    std::mt19937 rng(11);
    for (int n = 0; n < 40; ++n) {
        for (bool opacity : {false, true}) {
            auto src = RandomPixels(rng, static_cast<size_t>(n));
            auto dst = RandomPixels(rng, static_cast<size_t>(n));
            if (n > 2) {
                src[0] |= 0xFF000000;
                src[1] &= 0x00FFFFFF;
            }
            auto expected = dst;
            for (int i = 0; i < n; ++i) {
                const uint32_t a = src[i] >> 24;
                expected[i] = ModelBlend(src[i], dst[i], opacity ? a : 255 - a);
            }
            hx::pixel::BlendRow(dst.data(), src.data(), n, opacity);
            ASSERT_EQ(dst, expected) << n << " pixels, opacity " << opacity;
        }
    }
}

TEST(BitmapBlitTest, RegionBlitCopiesOpaqueSourceWithTopBytes)
{
    auto src = MakeBitmap(2, 2, {0x11000001, 0x22000002, 0x33000003, 0x44000004});
    Bitmap dst(3, 3, false, 0);
    dst.BitBlt(Point(1, 1), *src, Region(Rect(0, 0, 2, 2)), false);
    EXPECT_EQ(PixelsOf(dst), (std::vector<uint32_t>{0, 0, 0, 0, 0x11000001, 0x22000002, 0, 0x33000003, 0x44000004}));
}

TEST(BitmapBlitTest, RegionBlitBlendsByTransparencyOrOpacity)
{
    struct Case {
        bool blend;
        uint32_t source, target, expected;
    };
    const Case cases[] = {
        {false, 0x000000FF, 0x00ABCDEF, 0x000000FE},  // opaque blue: 255 x 255 >> 8
        {false, 0xFF000000, 0x00FFFFFF, 0x00FEFEFE},  // fully transparent: the target, darkened
        {true, 0x00000000, 0x00FF8040, 0x00FE7F3F},   // top byte read as opacity 0: D x 255 >> 8
        {true, 0xFF0000FF, 0x00000000, 0x000000FE},
    };
    for (const Case& c : cases) {
        auto src = MakeBitmap(1, 1, {c.source}, true);
        auto dst = MakeBitmap(1, 1, {c.target});
        dst->BitBlt(Point(), *src, Region(Rect(0, 0, 1, 1)), c.blend);
        EXPECT_EQ(dst->GetPixel(Point()).value, c.expected) << std::hex << c.source << " on " << c.target;
    }
}

TEST(BitmapBlitTest, RegionBlitPlacesBoundingBoxCornerAtPointPlusOrigin)
{
    std::mt19937 rng(2);
    auto src = MakeBitmap(20, 20, RandomPixels(rng, 400));
    Bitmap dst(30, 30, false, 0);
    dst.BitBlt(Point(10, 10), *src, Region(Rect(5, 5, 8, 7)), false);
    EXPECT_EQ(dst.GetPixel(Point(10, 10)), src->GetPixel(Point(5, 5)));
    EXPECT_EQ(dst.GetPixel(Point(12, 11)), src->GetPixel(Point(7, 6)));
    EXPECT_EQ(dst.GetPixel(Point(13, 10)).value, 0u);

    dst.SetOrigin(Point(-3, 2));
    dst.BitBlt(Point(10, 10), *src, Region(Rect(5, 5, 6, 6)), false);
    EXPECT_EQ(dst.GetPixel(Point(7, 12)), src->GetPixel(Point(5, 5)));
}

TEST(BitmapBlitTest, RegionBlitWithEmptyClipStillStaysInsideBothBitmaps)
{
    std::mt19937 rng(4);
    auto src = MakeBitmap(4, 4, RandomPixels(rng, 16));
    Bitmap dst(3, 3, false, 0);
    dst.SetClipping(Region());
    dst.BitBlt(Point(1, -1), *src, Region(Rect(-2, -2, 10, 10)), false);
    // corner (-2, -2) lands on (1, -1): source (x, y) on (x + 3, y + 1)
    EXPECT_EQ(dst.GetPixel(Point(0, 0)).value, 0u);
    EXPECT_EQ(dst.GetPixel(Point(2, 1)).value, 0u);
    EXPECT_EQ(dst.GetPixel(Point(0, 1)).value, 0u);
    EXPECT_EQ(dst.GetPixel(Point(2, 2)).value, 0u);

    Bitmap big(10, 10, false, 0);
    big.SetClipping(Region());
    big.BitBlt(Point(-2, -2), *src, Region(Rect(0, 0, 4, 4)), false);
    EXPECT_EQ(big.GetPixel(Point(0, 0)), src->GetPixel(Point(2, 2)));
    EXPECT_EQ(big.GetPixel(Point(1, 1)), src->GetPixel(Point(3, 3)));
    EXPECT_EQ(big.GetPixel(Point(2, 2)).value, 0u);
}

TEST(BitmapBlitTest, RegionBlitClipsAtTargetAfterShift)
{
    auto src = MakeBitmap(2, 1, {7, 8});
    Bitmap dst(4, 1, false, 0);
    dst.SetClipping(Region(Rect(2, 0, 3, 1)));
    dst.BitBlt(Point(1, 0), *src, Region(Rect(0, 0, 2, 1)), false);
    EXPECT_EQ(PixelsOf(dst), (std::vector<uint32_t>{0, 0, 8, 0}));
}

TEST(BitmapBlitTest, ChannelBlitMovesOneByteAndKeepsTheRest)
{
    auto src = MakeBitmap(2, 1, {0x00AB0000, 0x00CD0000});
    auto dst = MakeBitmap(3, 1, {0x11223344, 0x55667788, 0x99AABBCC});
    dst->BitBlt(Point(1, 0), *src, Region(Rect(0, 0, 2, 1)), 24, 16);
    EXPECT_EQ(PixelsOf(*dst), (std::vector<uint32_t>{0x11223344, 0xAB667788, 0xCDAABBCC}));

    // the clip applies before the shift, in source coordinates
    auto clipped = MakeBitmap(3, 1, {0, 0, 0});
    clipped->SetClipping(Region(Rect(1, 0, 2, 1)));
    clipped->BitBlt(Point(1, 0), *src, Region(Rect(0, 0, 2, 1)), 24, 16);
    EXPECT_EQ(PixelsOf(*clipped), (std::vector<uint32_t>{0, 0, 0xCD000000}));
}

TEST(BitmapBlitTest, ExtractAlphaFromWhiteAndBlackRenderings)
{
    struct Case {
        uint32_t onWhite, onBlack, expected;
    };
    const Case cases[] = {
        {0x00406080, 0x00406080, 0x00406080},  // no green difference: opaque
        {0x00FFFFFF, 0x00000000, 0xFF000000},  // 255 apart: transparent
        // green 200 vs 72: opacity 127; channels x 255 / 127
        {0x00C8C8C8, 0x00204820, (128u << 24) | (0x40 << 16) | (0x90 << 8) | 0x40},
    };
    for (const Case& c : cases) {
        auto black = MakeBitmap(1, 1, {c.onBlack});
        auto white = MakeBitmap(1, 1, {c.onWhite});
        white->ExtractAlpha(Point(), *black, Region(Rect(0, 0, 1, 1)));
        EXPECT_EQ(white->GetPixel(Point()).value, c.expected) << std::hex << c.onWhite;
    }
}

TEST(BitmapBlitTest, AddAlphaChannelKeysColourRange)
{
    const uint32_t c = 0x00102030;
    auto b = MakeBitmap(3, 1, {c, 0x00102031, 0x01102030});
    b->AddAlphaChannel(Region(Rect(0, 0, 3, 1)), c, c);
    EXPECT_EQ(PixelsOf(*b), (std::vector<uint32_t>{0xFF000000, 0x00102031, 0x01102030}));
    EXPECT_TRUE(b->m_hasTransparencyChannel);

    // distance 1 + 2 + 3 from low: top byte 249; beyond 255: transparent
    auto range = MakeBitmap(2, 1, {0x00020304, 0x00FFFFFF});
    range->AddAlphaChannel(Region(Rect(0, 0, 2, 1)), 0x00010101, 0x00FFFFFF);
    EXPECT_EQ(PixelsOf(*range), (std::vector<uint32_t>{249u << 24, 0xFF000000}));

    auto none = MakeBitmap(1, 1, {5});
    none->AddAlphaChannel(Region(Rect(0, 0, 1, 1)), 6, 6);
    EXPECT_EQ(none->GetPixel(Point()).value, 5u);
    EXPECT_TRUE(none->m_hasTransparencyChannel);
}

// A region reaching the ends of the int range, moved by an origin: without
// a clip as with one, every pixel whose point before the move lies in it is
// keyed.
TEST(BitmapBlitTest, AddAlphaChannelOfRegionReachingTheEndsOfTheIntRangeCoversTheBitmap)
{
    const uint32_t c = 0x00102030;
    const Point origins[] = {{1, 0}, {-1, 0}, {0, 2}, {-3, -2}};
    for (const Point& origin : origins) {
        for (bool clipped : {false, true}) {
            auto b = MakeBitmap(3, 2, std::vector<uint32_t>(6, c));
            b->SetClipping(clipped ? Region(b->Bounds()) : Region());
            b->SetOrigin(origin);
            b->AddAlphaChannel(Region(Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX)), c, c);
            std::vector<uint32_t> expected(6, c);
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 3; ++x) {
                    if (!clipped || b->Bounds().Contains(Point(x - origin.x, y - origin.y))) {
                        expected[static_cast<size_t>(y * 3 + x)] = 0xFF000000;
                    }
                }
            }
            EXPECT_EQ(PixelsOf(*b), expected) << "origin " << origin << " clipped " << clipped;
        }
    }
}

TEST(BitmapBlitTest, AlphaBlitAtNegativePositionTouchesOnlyTarget)
{
    std::mt19937 rng(8);
    auto src = MakeBitmap(10, 10, RandomPixels(rng, 100), true);
    const auto before = RandomPixels(rng, 36);
    auto dst = MakeBitmap(6, 6, before);
    dst->BitBltAlpha(Point(-3, -2), *src, Rect(0, 0, 10, 10));
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x) {
            const uint32_t s = src->GetPixel(Point(x + 3, y + 2)).value;
            ASSERT_EQ(dst->GetPixel(Point(x, y)).value, ModelBlend(s, before[y * 6 + x], 255 - (s >> 24)))
                << x << "," << y;
        }
    }
}

// Random rectangles against a plain pixel model; pixels outside either
// bitmap are neither read nor written.
TEST(BitmapBlitTest, RectangleBlitsMatchPixelModel)
{
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> coord(-8, 16);
    for (int round = 0; round < 400; ++round) {
        const int sw = 1 + static_cast<int>(rng() % 9), sh = 1 + static_cast<int>(rng() % 9);
        const int dw = 1 + static_cast<int>(rng() % 9), dh = 1 + static_cast<int>(rng() % 9);
        const auto srcPixels = RandomPixels(rng, static_cast<size_t>(sw * sh));
        const auto dstPixels = RandomPixels(rng, static_cast<size_t>(dw * dh));
        auto src = MakeBitmap(sw, sh, srcPixels, true);
        auto dst = MakeBitmap(dw, dh, dstPixels);
        const Rect s(coord(rng), coord(rng), coord(rng), coord(rng));
        const Point p(coord(rng), coord(rng));
        const int op = round % 3;
        if (op == 0) {
            dst->BitBltCopy(p, *src, s);
        } else if (op == 1) {
            dst->BitBltAlpha(p, *src, s);
        } else {
            dst->CopyDelta(p, s, *src);
        }
        // BitBltCopy and CopyDelta put s's corner on p; BitBltAlpha moves by p.
        const Point shift = op == 1 ? p : Point(p.x - s.left, p.y - s.top);
        auto expected = dstPixels;
        for (int y = s.top; y < s.bottom; ++y) {
            for (int x = s.left; x < s.right; ++x) {
                const int tx = x + shift.x, ty = y + shift.y;
                if (x < 0 || y < 0 || x >= sw || y >= sh || tx < 0 || ty < 0 || tx >= dw || ty >= dh) {
                    continue;
                }
                const uint32_t sp = srcPixels[y * sw + x];
                uint32_t& dp = expected[ty * dw + tx];
                if (op == 0) {
                    dp = sp;
                } else if (op == 1) {
                    dp = ModelBlend(sp, dp, 255 - (sp >> 24));
                } else {
                    dp = ((sp ^ dp) & 0xFFFFFF) == 0 ? 0xFF000000 : sp;
                }
            }
        }
        ASSERT_EQ(PixelsOf(*dst), expected) << "round " << round << " op " << op << " s " << s << " p " << p;
    }
}

// A bitmap blitted onto itself, moved by a few pixels in every direction,
// ends as when the source had been a separate copy: no row or box is read
// after the blit has written over it.
TEST(BitmapBlitTest, BlitsOntoTheirOwnPixelsMatchBlitsFromACopy)
{
    using Blit = std::function<void(Bitmap&, const Point&, const Bitmap&)>;
    // Two bands of two boxes each, so that boxes can overwrite one another.
    Region boxes(Rect(1, 1, 3, 3));
    boxes.AddRect(Rect(4, 1, 6, 3));
    boxes.AddRect(Rect(0, 3, 2, 5));
    boxes.AddRect(Rect(3, 3, 7, 5));
    const Blit blits[] = {
        [&](Bitmap& d, const Point& p, const Bitmap& s) { d.BitBlt(Point(p.x + 1, p.y + 1), s, boxes, false); },
        [&](Bitmap& d, const Point& p, const Bitmap& s) { d.BitBlt(Point(p.x + 1, p.y + 1), s, boxes, 24, 8); },
        [&](Bitmap& d, const Point& p, const Bitmap& s) { d.ExtractAlpha(Point(p.x + 1, p.y + 1), s, boxes); },
        [](Bitmap& d, const Point& p, const Bitmap& s) { d.BitBltCopy(Point(p.x + 1, p.y + 1), s, Rect(1, 1, 6, 5)); },
        [&](Bitmap& d, const Point& p, const Bitmap& s) { d.BitBltCopyRegionEx(p, s, boxes); },
        [](Bitmap& d, const Point& p, const Bitmap& s) { d.BitBltAlpha(p, s, Rect(1, 1, 6, 5)); },
        [](Bitmap& d, const Point& p, const Bitmap& s) { d.CopyDelta(Point(p.x + 1, p.y + 1), Rect(1, 1, 6, 5), s); },
    };
    std::mt19937 rng(31);
    for (size_t i = 0; i < std::size(blits); ++i) {
        for (bool transparency : {false, true}) {
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    const auto pixels = RandomPixels(rng, 8 * 7);
                    auto self = MakeBitmap(8, 7, pixels, transparency);
                    auto expected = MakeBitmap(8, 7, pixels, transparency);
                    const auto copy = MakeBitmap(8, 7, pixels, transparency);
                    blits[i](*self, Point(dx, dy), *self);
                    blits[i](*expected, Point(dx, dy), *copy);
                    ASSERT_EQ(PixelsOf(*self), PixelsOf(*expected))
                        << "blit " << i << " moved by " << dx << ", " << dy << " transparency " << transparency;
                }
            }
        }
    }
}

// Points and origins at the ends of the int range: each offset is formed
// without signed overflow, and a source placed off the target draws nothing.
TEST(BitmapBlitTest, BlitsAtTheEndsOfTheIntRangeLeaveTheTargetAlone)
{
    using Blit = std::function<void(Bitmap&, const Point&, const Bitmap&)>;
    const Blit blits[] = {
        [](Bitmap& d, const Point& p, const Bitmap& s) { d.BitBlt(p, s, Region(Rect(0, 0, 2, 2)), false); },
        [](Bitmap& d, const Point& p, const Bitmap& s) { d.BitBlt(p, s, Region(Rect(1, 1, 2, 2)), 24, 16); },
        [](Bitmap& d, const Point& p, const Bitmap& s) { d.ExtractAlpha(p, s, Region(Rect(1, 1, 2, 2))); },
        [](Bitmap& d, const Point& p, const Bitmap& s) { d.BitBltCopy(p, s, Rect(1, 1, 2, 2)); },
        [](Bitmap& d, const Point& p, const Bitmap& s) { d.BitBltCopyRegionEx(p, s, Region(Rect(0, 0, 2, 2))); },
        [](Bitmap& d, const Point& p, const Bitmap& s) { d.BitBltAlpha(p, s, Rect(0, 0, 2, 2)); },
        [](Bitmap& d, const Point& p, const Bitmap& s) { d.CopyDelta(p, Rect(1, 1, 2, 2), s); },
    };
    struct Case {
        Point p, origin;
    };
    const Case cases[] = {
        {{INT32_MIN, INT32_MIN}, {0, 0}},
        {{INT32_MIN, INT32_MIN}, {-5, -5}},
        {{INT32_MAX, INT32_MAX}, {5, 5}},
    };
    auto src = MakeBitmap(2, 2, {1, 2, 3, 4}, true);
    for (const Case& c : cases) {
        for (size_t i = 0; i < std::size(blits); ++i) {
            Bitmap dst(3, 3, false, 9);
            dst.SetOrigin(c.origin);
            dst.SetClipping(Region());
            blits[i](dst, c.p, *src);
            EXPECT_EQ(PixelsOf(dst), std::vector<uint32_t>(9, 9)) << "blit " << i << " at " << c.p << ", " << c.origin;
        }
    }
}

TEST(BitmapBlitTest, CopyRegionExCopiesOnlyInsideBothBitmaps)
{
    std::mt19937 rng(12);
    auto src = MakeBitmap(5, 5, RandomPixels(rng, 25));
    Bitmap dst(4, 4, false, 0);
    Region r(Rect(-3, -3, 2, 2));
    r.AddRect(Rect(3, 3, 9, 9));
    dst.BitBltCopyRegionEx(Point(1, 0), *src, r);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const Point s(x - 1, y);
            const bool copied = s.x >= 0 && s.y >= 0 && r.PointInRegion(s);
            EXPECT_EQ(dst.GetPixel(Point(x, y)).value, copied ? src->GetPixel(s).value : 0u) << x << "," << y;
        }
    }
}

TEST(BitmapBlitTest, CopyDeltaOfIdenticalImagesMarksAllUnchanged)
{
    std::mt19937 rng(13);
    const auto pixels = RandomPixels(rng, 12);
    auto a = MakeBitmap(4, 3, pixels);
    auto b = MakeBitmap(4, 3, pixels);
    b->CopyDelta(Point(), Rect(0, 0, 4, 3), *a);
    EXPECT_EQ(PixelsOf(*b), std::vector<uint32_t>(12, 0xFF000000));
}

TEST(BitmapBlitTest, TransparentFillMixesColourByLevel)
{
    struct Case {
        uint8_t level;
        uint32_t expected;
    };
    // target 0x00FF8040, colour 0x00204060
    const Case cases[] = {{0, 0x00FE7F3F}, {255, 0x001F3F5F}, {128, 0x008E5F4F}};
    for (const Case& c : cases) {
        Bitmap b(2, 1, false, 0x00FF8040);
        b.FillTransparentRect(Rect(1, 0, 5, 5), c.level, 0x00204060);
        EXPECT_EQ(PixelsOf(b), (std::vector<uint32_t>{0x00FF8040, c.expected})) << int(c.level);
    }
    Bitmap region(3, 1, false, 0x00FF8040);
    Region r(Rect(0, 0, 1, 1));
    r.AddRect(Rect(2, 0, 3, 1));
    region.FillTransparentRegion(r, 0, 0);
    EXPECT_EQ(PixelsOf(region), (std::vector<uint32_t>{0x00FE7F3F, 0x00FF8040, 0x00FE7F3F}));
}

TEST(BitmapBlitTest, BufferFormIsRowsOfPixelBytesAndRoundTrips)
{
    std::mt19937 rng(14);
    auto src = MakeBitmap(5, 4, RandomPixels(rng, 20));
    hx::mem::MemoryAtomList buf;
    const Rect s(1, 1, 3, 4);
    src->BitBlt(buf, s);
    ASSERT_EQ(buf.size(), 24u);
    std::vector<uint8_t> bytes(24);
    buf.copy(bytes.data());
    for (int i = 0; i < 6; ++i) {
        const uint32_t v = src->GetPixel(Point(1 + i % 2, 1 + i / 2)).value;
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(bytes[4 * i + k], (v >> (8 * k)) & 0xFF) << i;
        }
    }
    Bitmap dst(5, 4, false, 0);
    EXPECT_EQ(dst.BitBlt(s, buf), hx::NoError);
    EXPECT_EQ(buf.size(), 0u);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(dst.GetPixel(Point(x, y)).value, s.Contains(Point(x, y)) ? src->GetPixel(Point(x, y)).value : 0u);
        }
    }
}

TEST(BitmapBlitTest, BufferReaderRefusesShortBufferAndClipsToBitmap)
{
    hx::mem::MemoryAtomList buf;
    std::vector<uint32_t> values{1, 2, 3, 4, 5, 6};
    buf.push_back(values.data(), 20);
    Bitmap dst(2, 2, false, 0);
    EXPECT_EQ(dst.BitBlt(Rect(0, 0, 2, 3), buf), hx::sl_DataContentError);
    EXPECT_EQ(buf.size(), 20u);
    EXPECT_EQ(PixelsOf(dst), std::vector<uint32_t>(4, 0));

    buf.push_back(values.data() + 5, 4);
    // a 3 x 2 rectangle at (-1, 1): only (0, 1) and (1, 1) lie in the bitmap
    EXPECT_EQ(dst.BitBlt(Rect(-1, 1, 2, 3), buf), hx::NoError);
    EXPECT_EQ(buf.size(), 0u);
    EXPECT_EQ(PixelsOf(dst), (std::vector<uint32_t>{0, 0, 2, 3}));

    // the writer sends pixels outside the bitmap as 0
    hx::mem::MemoryAtomList out;
    dst.BitBlt(out, Rect(1, 1, 3, 2));
    std::vector<uint32_t> written(2);
    ASSERT_EQ(out.size(), 8u);
    out.copy(written.data());
    EXPECT_EQ(written, (std::vector<uint32_t>{3, 0}));
}

// Sides up to 2^32 pixels: the reader's byte count and the writer's row
// size do not wrap into something small.
TEST(BitmapBlitTest, BufferFormOfRectangleBeyondAnyBufferFailsCleanly)
{
    Bitmap b(2, 2, false, 7);
    hx::mem::MemoryAtomList in;
    in.push_back("\x01\x02\x03\x04", 4);
    EXPECT_EQ(b.BitBlt(Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), in), hx::sl_DataContentError);
    EXPECT_EQ(in.size(), 4u);
    EXPECT_EQ(PixelsOf(b), std::vector<uint32_t>(4, 7));

    hx::mem::MemoryAtomList out;
    EXPECT_EQ(b.BitBlt(out, Rect(INT32_MIN, 0, INT32_MAX, 1)), hx::hx_WrongParameter);
    EXPECT_EQ(out.size(), 0u);
}

TEST(BitmapBlitTest, CopyConstructorCopiesPixelsWithinSourceClip)
{
    std::mt19937 rng(15);
    const auto pixels = RandomPixels(rng, 16);
    auto src = MakeBitmap(4, 4, pixels, true);
    Bitmap copy(3, 5, *src);
    EXPECT_TRUE(copy.m_hasTransparencyChannel);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(copy.GetPixel(Point(x, y)).value, pixels[y * 4 + x]);
        }
    }

    src->SetClipping(Region(Rect(0, 0, 2, 2)));
    Bitmap part(4, 4, *src);
    EXPECT_TRUE(part.GetClipping().Equals(Region(Rect(0, 0, 2, 2))));
    EXPECT_EQ(part.GetPixel(Point(1, 1)).value, pixels[5]);
}

}  // namespace
