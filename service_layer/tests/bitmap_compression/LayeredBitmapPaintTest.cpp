// Painting against pixman: the picture that the layers stand for, composited
// by pixman with SRC under the same clip, must equal what Paint draws,
// pixel for pixel, for random clips, origins and scroll positions, on every
// vector width of the painters.
#include <gtest/gtest.h>
#include <pixman.h>

#include <random>

#include "TileTestSupport.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteTile.h"
#include "bitmap_compression/SingleColorTile.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Region.h"

namespace layered_bitmap_paint_test {

using namespace service_layer::bmp_processing;
using namespace service_layer::bmp_processing::test;
using hx::Point;
using hx::Rect;

constexpr uint32_t kBackground = 0x00336699;

// A bitmap of 6 x 4 tiles with a random mix per position: nothing, a
// true-colour tile, a palette tile (opaque or see-through) over true colour
// or over nothing, or only a DCT tile; and the picture it stands for.
struct Scene {
    LayeredBitmapEx bitmap{Point(6, 4)};
    std::vector<uint32_t> picture;  // 96 x 64, background where nothing is
    static constexpr int kWidth = 96;
    static constexpr int kHeight = 64;

    explicit Scene(std::mt19937& rng) : picture(kWidth * kHeight, kBackground)
    {
        const std::vector<uint32_t> palette = TestPalette();
        for (int ty = 0; ty < 4; ++ty) {
            for (int tx = 0; tx < 6; ++tx) {
                const int kind = static_cast<int>(rng() % 7);
                uint32_t base[256];
                std::fill(std::begin(base), std::end(base), kBackground);
                if (kind == 1 || kind == 3) {
                    TilePtr tile = Make(TRUE_COLOR_GROUP);
                    for (uint32_t& p : base) {
                        p = static_cast<uint32_t>(rng()) & 0x00FFFFFF;
                    }
                    tile->CopyIn(base, 16, MicroTile::Mask::g_allSet);
                    bitmap.SetTile(Point(tx, ty), TRUE_COLOR_LAYER, std::move(tile));
                }
                uint32_t shown[256];
                std::copy(std::begin(base), std::end(base), std::begin(shown));
                if (kind == 2 || kind == 3) {
                    // a 4-colour tile: indices 1, 2, 3 and see-through
                    std::vector<uint8_t> indices(256);
                    for (int n = 0; n < 256; ++n) {
                        const int slot = static_cast<int>(rng() % 4);
                        indices[static_cast<size_t>(n)] = slot == 3 ? 253 : static_cast<uint8_t>(slot + 1);
                        if (slot != 3) {
                            shown[n] = palette[static_cast<size_t>(slot + 1)];
                        }
                    }
                    TilePtr tile = Make(FOUR_COLOR_GROUP);
                    hx::mem::MemoryAtomList in = List(indices);
                    EXPECT_EQ(As<PaletteBasedTile>(tile).Deserialize(in, palette), hx::NoError);
                    bitmap.SetTile(Point(tx, ty), PALETTE_LAYER, std::move(tile));
                } else if (kind == 4) {
                    TilePtr tile = Make(SINGLE_COLOR_GROUP);
                    hx::mem::MemoryAtomList in = List({9});
                    EXPECT_EQ(As<PaletteBasedTile>(tile).Deserialize(in, palette), hx::NoError);
                    bitmap.SetTile(Point(tx, ty), PALETTE_LAYER, std::move(tile));
                    std::fill(std::begin(shown), std::end(shown), palette[9]);
                } else if (kind == 5) {
                    bitmap.SetTile(Point(tx, ty), DCT_LAYER, Make(DCT_GROUP));
                } else if (kind == 6) {
                    // a 4-colour tile without see-through pixels
                    std::vector<uint8_t> indices(256);
                    for (int n = 0; n < 256; ++n) {
                        indices[static_cast<size_t>(n)] = static_cast<uint8_t>(20 + rng() % 4);
                        shown[n] = palette[indices[static_cast<size_t>(n)]];
                    }
                    TilePtr tile = Make(FOUR_COLOR_GROUP);
                    hx::mem::MemoryAtomList in = List(indices);
                    EXPECT_EQ(As<PaletteBasedTile>(tile).Deserialize(in, palette), hx::NoError);
                    bitmap.SetTile(Point(tx, ty), PALETTE_LAYER, std::move(tile));
                }
                for (int n = 0; n < 256; ++n) {
                    picture[static_cast<size_t>((ty * 16 + n / 16) * kWidth + tx * 16 + n % 16)] = shown[n];
                }
            }
        }
    }
};

class PixmanImage {
public:
    PixmanImage(int width, int height, uint32_t* pixels)
        : mImage(pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, pixels, width * 4))
    {
    }
    ~PixmanImage() { pixman_image_unref(mImage); }
    PixmanImage(const PixmanImage&) = delete;
    PixmanImage& operator=(const PixmanImage&) = delete;
    pixman_image_t* get() { return mImage; }

private:
    pixman_image_t* mImage;
};

// What pixman makes of the scene: the picture, with background around it,
// composited with SRC into a copy of the destination under the clip that
// the destination's rectangles, bounds and origin give.
std::vector<uint32_t> Expected(const Scene& scene, const std::vector<uint32_t>& before, int width, int height,
                               const std::vector<Rect>& clipRects, Point origin, Point scroll)
{
    // the picture inside a margin of background wide enough for any scroll
    constexpr int kMargin = 256;
    const int sourceWidth = Scene::kWidth + 2 * kMargin;
    const int sourceHeight = Scene::kHeight + 2 * kMargin;
    std::vector<uint32_t> source(static_cast<size_t>(sourceWidth) * sourceHeight, kBackground);
    for (int y = 0; y < Scene::kHeight; ++y) {
        std::copy_n(scene.picture.begin() + y * Scene::kWidth, Scene::kWidth,
                    source.begin() + (y + kMargin) * sourceWidth + kMargin);
    }
    std::vector<uint32_t> out = before;
    PixmanImage src(sourceWidth, sourceHeight, source.data());
    PixmanImage dst(width, height, out.data());
    pixman_region32_t clip;
    pixman_region32_init(&clip);
    for (const Rect& r : clipRects) {
        pixman_region32_union_rect(&clip, &clip, r.left, r.top, static_cast<unsigned>(r.Width()),
                                   static_cast<unsigned>(r.Height()));
    }
    // the destination keeps the part within its bounds, then the origin moves it
    pixman_region32_intersect_rect(&clip, &clip, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    pixman_region32_translate(&clip, origin.x, origin.y);
    pixman_region32_intersect_rect(&clip, &clip, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    pixman_image_set_clip_region32(dst.get(), &clip);
    // destination pixel d shows the picture's pixel d - origin + scroll
    pixman_image_composite32(PIXMAN_OP_SRC, src.get(), nullptr, dst.get(), scroll.x - origin.x + kMargin,
                             scroll.y - origin.y + kMargin, 0, 0, 0, 0, width, height);
    pixman_region32_fini(&clip);
    return out;
}

class LayeredBitmapPaintTest : public EachSimdLevel {};

TEST_P(LayeredBitmapPaintTest, PaintEqualsPixmanCompositeUnderRandomClips)
{
    std::mt19937 rng(1234);
    const hx::ColorFilter neutral;
    for (int round = 0; round < 120; ++round) {
        const Scene scene(rng);
        const int width = 40 + static_cast<int>(rng() % 90);
        const int height = 30 + static_cast<int>(rng() % 70);
        hx::Bitmap dst(width, height, false);
        std::vector<uint32_t> before(static_cast<size_t>(width) * height);
        for (uint32_t& p : before) {
            p = static_cast<uint32_t>(rng()) & 0x00FFFFFF;
        }
        std::copy(before.begin(), before.end(), dst.Pixels());
        std::vector<Rect> clipRects;
        hx::Region clip;
        // every fourth round the whole destination, as a window repaint
        // clips, with tiles over its right and bottom edges
        const int rects = round % 4 == 0 ? 0 : 1 + static_cast<int>(rng() % 4);
        if (rects == 0) {
            clipRects.emplace_back(0, 0, width, height);
            clip.AddRect(clipRects.back());
        }
        for (int i = 0; i < rects; ++i) {
            const int x = static_cast<int>(rng() % (width + 20)) - 10;
            const int y = static_cast<int>(rng() % (height + 20)) - 10;
            const Rect r(x, y, x + 1 + static_cast<int>(rng() % 60), y + 1 + static_cast<int>(rng() % 50));
            clipRects.push_back(r);
            clip.AddRect(r);
        }
        dst.SetClipping(clip);
        const Point origin(static_cast<int>(rng() % 41) - 20, static_cast<int>(rng() % 41) - 20);
        const Point scroll(static_cast<int>(rng() % 161) - 60, static_cast<int>(rng() % 121) - 40);
        dst.SetOrigin(origin);

        scene.bitmap.Paint(dst, scroll, neutral, kBackground);
        const std::vector<uint32_t> expected = Expected(scene, before, width, height, clipRects, origin, scroll);
        const std::vector<uint32_t> painted(dst.Pixels(), dst.Pixels() + expected.size());
        ASSERT_EQ(painted, expected) << "round " << round << ", " << width << " x " << height << ", origin "
                                     << origin << ", scroll " << scroll;
    }
}

TEST_P(LayeredBitmapPaintTest, EmptyClipDrawsNothingAndDctOnlyShowsTheBackground)
{
    LayeredBitmapEx bitmap(Point(2, 1));
    bitmap.SetTile(Point(0, 0), DCT_LAYER, Make(DCT_GROUP));
    hx::Bitmap dst(32, 16, false, 0x00010203);
    dst.SetClipping(hx::Region());
    bitmap.Paint(dst, Point(0, 0), hx::ColorFilter(), kBackground);
    EXPECT_EQ(dst.Pixels()[0], 0x00010203u);

    dst.SetClipping(hx::Region(Rect(0, 0, 32, 16)));
    bitmap.Paint(dst, Point(0, 0), hx::ColorFilter(), kBackground);
    EXPECT_EQ(dst.Pixels()[0], kBackground);
    EXPECT_EQ(dst.Pixels()[31], kBackground);
    bitmap.Paint(dst, Point(0, 0), hx::ColorFilter(), 0x00FF0000);
    EXPECT_EQ(dst.Pixels()[5 * 32 + 20], 0x00FF0000u) << "a new background colour";
}

TEST_P(LayeredBitmapPaintTest, FilterAppliesToTilesAndBackground)
{
    LayeredBitmapEx bitmap(Point(2, 1));
    TilePtr tile = Make(TRUE_COLOR_GROUP);
    std::fill(As<TrueColorTile>(tile).Pixels(), As<TrueColorTile>(tile).Pixels() + 256, 0x00102030u);
    bitmap.SetTile(Point(0, 0), TRUE_COLOR_LAYER, std::move(tile));
    hx::ColorFilter halfRed;
    halfRed.factor[2] = 128;
    halfRed.hasFactor = true;
    hx::Bitmap dst(32, 16, false, 0);
    bitmap.Paint(dst, Point(0, 0), halfRed, 0x00FF0000);
    EXPECT_EQ(dst.Pixels()[0], 0x00082030u);
    EXPECT_EQ(dst.Pixels()[16], 0x007F0000u);
}

// A filter read from the wire keeps the values of a part that a later form
// switches off; the part is no longer in force and must not colour the
// picture.
TEST_P(LayeredBitmapPaintTest, FilterPartsSwitchedOffDoNotApply)
{
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> forms;  // read one after another
        uint32_t tile;
        uint32_t background;
    };
    const std::vector<uint8_t> offsets{0x02, 0x10, 0x00, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00};
    const std::vector<uint8_t> halfFactors{0x01, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x00, 0x01};
    const std::vector<uint8_t> both{0x03, 0x10, 0x00, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00,
                                    0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x00, 0x01};
    const Case cases[] = {
        {"offsets in force", {offsets}, 0x00203040, 0x00504030},
        {"offsets switched off", {offsets, {0x00}}, 0x00102030, 0x00403020},
        {"factors switched off", {halfFactors, {0x00}}, 0x00102030, 0x00403020},
        {"offsets kept, factors switched off", {both, offsets}, 0x00203040, 0x00504030},
    };
    for (const Case& c : cases) {
        hx::ColorFilter filter;
        for (const std::vector<uint8_t>& form : c.forms) {
            size_t used = 0;
            ASSERT_EQ(filter.Decode(form.data(), form.size(), used), hx::NoError) << c.what;
        }
        LayeredBitmapEx bitmap(Point(2, 1));
        TilePtr tile = Make(TRUE_COLOR_GROUP);
        std::fill(As<TrueColorTile>(tile).Pixels(), As<TrueColorTile>(tile).Pixels() + 256, 0x00102030u);
        bitmap.SetTile(Point(0, 0), TRUE_COLOR_LAYER, std::move(tile));
        hx::Bitmap dst(32, 16, false, 0);
        bitmap.Paint(dst, Point(0, 0), filter, 0x00403020);
        EXPECT_EQ(dst.Pixels()[0], c.tile) << c.what;
        EXPECT_EQ(dst.Pixels()[16], c.background) << c.what;
    }
}

TEST_P(LayeredBitmapPaintTest, PaintLayerDrawsOneLayerWithinClipAndBounds)
{
    LayeredBitmapEx bitmap(Point(3, 2));
    const std::vector<uint32_t> palette = TestPalette();
    for (int x = 0; x < 3; ++x) {
        TilePtr tile = Make(SINGLE_COLOR_GROUP);
        hx::mem::MemoryAtomList in = List({static_cast<uint8_t>(x)});
        ASSERT_EQ(As<PaletteBasedTile>(tile).Deserialize(in, palette), hx::NoError);
        bitmap.SetTile(Point(x, 1), PALETTE_LAYER, std::move(tile));
    }
    hx::Bitmap dst(40, 40, false, 0x00ABCDEF);
    dst.SetClipping(hx::Region(Rect(0, 0, 40, 40)));
    dst.SetOrigin(Point(-8, 4));
    bitmap.PaintLayer(dst, PALETTE_LAYER);
    // tile (x, 1) at (16x - 8, 20), within the clip moved by the origin
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            uint32_t expected = 0x00ABCDEF;
            if (y >= 20 && y < 36 && x < 32) {
                expected = palette[static_cast<size_t>((x + 8) / 16)];
            }
            ASSERT_EQ(dst.Pixels()[y * 40 + x], expected) << x << ", " << y;
        }
    }
    bitmap.PaintLayer(dst, TRUE_COLOR_LAYER);
    bitmap.PaintLayer(dst, 9);
}

INSTANTIATE_TEST_SUITE_P(Simd, LayeredBitmapPaintTest, kEverySimdLevel, SimdName);

}  // namespace layered_bitmap_paint_test
