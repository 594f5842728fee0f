// Bitmap characters from tile bitmaps: the shared colour table, rows tile
// row by pixel row, masked-out and missing tiles, and the JPEG form; the
// zlib data inflate (zlib and Python's zlib) to the tile model, JPEG
// bitmaps decode with djpeg.
#include <gtest/gtest.h>

#include <random>

#include "ExternalTool.h"
#include "FlashTestSupport.h"
#include "bitmap_compression/JpegTestSupport.h"
#include "flash/Bitmap.h"
#include "flash/SwfMovieClip.h"
#include "flash/SwfRecords.h"
#include "flash/SwfTileShape.h"

namespace swf_bitmap_test {

using namespace flash;
using namespace flash::test;
using Bytes = flash::test::Bytes;

// One lossless bitmap tag as written.
struct Lossless {
    uint16_t id = 0;
    uint8_t format = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t tableSize = 0;
    Bytes data;  // the zlib stream
};

class SwfBitmapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mClip.Create(mRoot, 9, 5, -1, false, true, false, true, true, hx::Point(640, 480), 0x91A7B2, false);
    }
    std::vector<Tag> Written(Bytes& movie)
    {
        mClip.Close();
        movie = mRoot.Written();
        return Tags(movie);
    }
    std::vector<Lossless> LosslessTags()
    {
        Bytes movie;
        std::vector<Lossless> out;
        for (const Tag& tag : Written(movie)) {
            if (tag.code != kTagDefineBitsLossless2) {
                continue;
            }
            EXPECT_TRUE(tag.longForm);
            Lossless l;
            l.id = U16At(movie, tag.bodyAt);
            l.format = movie[tag.bodyAt + 2];
            l.width = U16At(movie, tag.bodyAt + 3);
            l.height = U16At(movie, tag.bodyAt + 5);
            l.tableSize = movie[tag.bodyAt + 7];
            l.data.assign(movie.begin() + static_cast<ptrdiff_t>(tag.bodyAt + 8),
                          movie.begin() + static_cast<ptrdiff_t>(tag.bodyAt + tag.length));
            out.push_back(l);
        }
        return out;
    }

    MemoryRoot mRoot;
    SwfMovieClip mClip;
    std::mt19937 mRng{5656};
};

TEST_F(SwfBitmapTest, ThreeByTwoTilesGiveFortyEightByteRows)
{
    PaletteModel model(hx::Point(3, 2));
    for (int n = 0; n < 6; ++n) {
        model.Fill(n % 3, n / 3, mRng, 200);
    }
    const hx::BitArray mask = MaskOf(model.size, true);
    const hx::Rect rect(0, 0, 3, 2);
    ASSERT_EQ(Bitmap::SerializeBitmap(mClip, rect, model.bitmap, bmp::PALETTE_LAYER, mask), 1);
    const std::vector<Lossless> tags = LosslessTags();
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].id, 1);
    EXPECT_EQ(tags[0].format, 3);
    EXPECT_EQ(tags[0].width, 48);
    EXPECT_EQ(tags[0].height, 32);
    const Bytes table = model.Table(rect, mask);
    EXPECT_EQ(tags[0].tableSize + 1u, table.size() / 4);
    const std::optional<Bytes> plain = Inflate(tags[0].data.data(), tags[0].data.size());
    ASSERT_TRUE(plain);
    Bytes expected = table;
    const Bytes rows = model.Rows(rect, mask);
    EXPECT_EQ(rows.size(), 48u * 32);
    expected.insert(expected.end(), rows.begin(), rows.end());
    EXPECT_EQ(*plain, expected);
}

TEST_F(SwfBitmapTest, MaskedOutAndMissingTilesAreTransparent)
{
    const struct {
        const char* name;
        bool maskAll;
        int highest;
    } cases[] = {
        {"nothing in the mask", false, 254},
        {"everything in the mask, no tiles", true, 253},
    };
    for (const auto& c : cases) {
        MemoryRoot root;
        SwfMovieClip clip;
        clip.Create(root, 9, 5, -1, false, true, false, true, true, hx::Point(64, 64), 0, false);
        PaletteModel model(hx::Point(2, 2));
        model.Fill(0, 0, mRng, 10);
        model.bitmap.Allocate(bmp::PALETTE_LAYER, model.size);
        const hx::BitArray mask = MaskOf(model.size, c.maskAll);
        const hx::Rect rect = c.maskAll ? hx::Rect(1, 0, 2, 2) : hx::Rect(0, 0, 2, 2);
        ASSERT_EQ(Bitmap::SerializeBitmap(clip, rect, model.bitmap, bmp::PALETTE_LAYER, mask), 1) << c.name;
        clip.Close();
        const Bytes movie = root.Written();
        bool seen = false;
        for (const Tag& tag : Tags(movie)) {
            if (tag.code == kTagDefineBitsLossless2) {
                seen = true;
                EXPECT_EQ(movie[tag.bodyAt + 7], c.highest) << c.name;
                const std::optional<Bytes> plain = Inflate(&movie[tag.bodyAt + 8], tag.length - 8);
                ASSERT_TRUE(plain) << c.name;
                Bytes expected = model.Table(rect, mask);
                const Bytes rows = model.Rows(rect, mask);
                EXPECT_EQ(rows, Bytes(rows.size(), static_cast<uint8_t>(c.highest))) << c.name;
                expected.insert(expected.end(), rows.begin(), rows.end());
                EXPECT_EQ(*plain, expected) << c.name;
                // the marker's entry transparent, premultiplied
                EXPECT_EQ(Bytes(plain->begin() + c.highest * 4, plain->begin() + c.highest * 4 + 4),
                          (Bytes{0, 0, 0, 0}))
                    << c.name;
            }
        }
        EXPECT_TRUE(seen) << c.name;
    }
}

TEST_F(SwfBitmapTest, SmallIndicesGiveASmallTable)
{
    PaletteModel model(hx::Point(4, 3));
    for (int n = 0; n < 12; ++n) {
        model.Fill(n % 4, n / 4, mRng, 10);
    }
    const hx::BitArray mask = MaskOf(model.size, true);
    ASSERT_NE(Bitmap::SerializeBitmap(mClip, hx::Rect(0, 0, 4, 3), model.bitmap, bmp::PALETTE_LAYER, mask), 0);
    const std::vector<Lossless> tags = LosslessTags();
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_LT(tags[0].tableSize, 10);
    EXPECT_EQ(tags[0].tableSize + 1u, model.Table(hx::Rect(0, 0, 4, 3), mask).size() / 4);
}

TEST_F(SwfBitmapTest, BitmapsTakeConsecutiveIdsAndOtherLayersNone)
{
    PaletteModel model(hx::Point(2, 2));
    model.Fill(0, 0, mRng, 50);
    const hx::BitArray mask = MaskOf(model.size, true);
    EXPECT_EQ(Bitmap::SerializeBitmap(mClip, hx::Rect(0, 0, 1, 1), model.bitmap, bmp::PALETTE_LAYER, mask), 1);
    EXPECT_EQ(Bitmap::SerializeBitmap(mClip, hx::Rect(0, 0, 2, 2), model.bitmap, bmp::PALETTE_LAYER, mask), 2);
    EXPECT_EQ(Bitmap::SerializeBitmap(mClip, hx::Rect(0, 0, 2, 2), model.bitmap, bmp::TRUE_COLOR_LAYER, mask), 0);
    EXPECT_EQ(Bitmap::SerializeBitmap(mClip, hx::Rect(0, 0, 2, 2), model.bitmap, bmp::DCT_LAYER, mask), 0)
        << "no DCT grid, no JPEG bytes";
    EXPECT_EQ(mClip.GetCharacterId(), 2);
    EXPECT_EQ(LosslessTags().size(), 2u);
}

TEST_F(SwfBitmapTest, PythonZlibInflatesEveryBitmapToTheModel)
{
    PaletteModel model(hx::Point(9, 5));
    for (int n = 0; n < 45; ++n) {
        model.Fill(n % 9, n / 9, mRng, 253, n % 7 == 3);
    }
    hx::BitArray mask = MaskOf(model.size, true);
    mask.Reset(hx::Rect(2, 1, 4, 3));
    const hx::Rect rects[] = {{0, 0, 9, 5}, {3, 2, 8, 4}, {8, 4, 9, 5}, {0, 0, 0, 0}};
    for (const hx::Rect& rect : rects) {
        ASSERT_NE(Bitmap::SerializeBitmap(mClip, rect, model.bitmap, bmp::PALETTE_LAYER, mask), 0);
    }
    const std::vector<Lossless> tags = LosslessTags();
    ASSERT_EQ(tags.size(), std::size(rects));
    for (size_t i = 0; i < tags.size(); ++i) {
        hx::test::TempFile file(tags[i].data);
        const auto out = hx::test::RunCommand(
            "/usr/bin/python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1], \"rb\").read()))' " +
            file.path());
        ASSERT_TRUE(out) << "Python's zlib refused bitmap " << i;
        Bytes expected = model.Table(rects[i], mask);
        const Bytes rows = model.Rows(rects[i], mask);
        expected.insert(expected.end(), rows.begin(), rows.end());
        EXPECT_EQ(Bytes(out->begin(), out->end()), expected) << i;
        EXPECT_EQ(tags[i].width, rects[i].Width() * 16);
        EXPECT_EQ(tags[i].height, rects[i].Height() * 16);
    }
}

TEST_F(SwfBitmapTest, JpegBitmapCarriesTheLayersImageAndDecodesWithDjpeg)
{
    bmp::LayeredBitmapEx bitmap(hx::Point(4, 3));
    FillDct(bitmap, hx::Rect(0, 0, 4, 3), mRng);
    hx::BitArray mask = MaskOf(hx::Point(4, 3), true);
    mask.Reset(hx::Rect(1, 1, 2, 2));
    const hx::Rect rect(1, 0, 4, 2);
    hx::mem::MemoryAtomList image;
    ASSERT_GT(bitmap.SerializeDctLayer(true, image, rect, &mask), 0);
    ASSERT_EQ(Bitmap::SerializeBitmap(mClip, rect, bitmap, bmp::DCT_LAYER, mask), 1);
    Bytes movie;
    const std::vector<Tag> tags = Written(movie);
    bool seen = false;
    for (const Tag& tag : tags) {
        if (tag.code != kTagDefineBitsJPEG2) {
            continue;
        }
        seen = true;
        EXPECT_TRUE(tag.longForm);
        EXPECT_EQ(U16At(movie, tag.headerAt), 0x057F);
        EXPECT_EQ(tag.length, image.size() + 2);
        EXPECT_EQ(U16At(movie, tag.bodyAt), 1);
        const Bytes jpeg(movie.begin() + static_cast<ptrdiff_t>(tag.bodyAt + 2),
                         movie.begin() + static_cast<ptrdiff_t>(tag.bodyAt + tag.length));
        EXPECT_EQ(jpeg, BytesOf(image));
        const auto ppm = bmp::test::RunJpegTool("djpeg -ppm", jpeg);
        ASSERT_TRUE(ppm) << "djpeg refused the bitmap";
        EXPECT_EQ(bmp::test::PpmPixels(*ppm, 48, 32).size(), 48u * 32 * 3);
    }
    EXPECT_TRUE(seen);
}

TEST_F(SwfBitmapTest, TileRectangleIsBitmapShapeAndNamedPlacement)
{
    PaletteModel model(hx::Point(2, 1));
    model.Fill(0, 0, mRng, 100);
    model.Fill(1, 0, mRng, 100);
    const hx::BitArray mask = MaskOf(model.size, true);
    std::string name;
    ASSERT_TRUE(PlaceTileBitmap(mClip, model.bitmap, hx::Rect(0, 0, 2, 1), bmp::PALETTE_LAYER, mask, name));
    EXPECT_EQ(name, "s2");
    EXPECT_EQ(mClip.GetDepth(), 1);
    bmp::LayeredBitmapEx noDct(hx::Point(2, 1));
    EXPECT_FALSE(PlaceTileBitmap(mClip, noDct, hx::Rect(0, 0, 2, 1), bmp::DCT_LAYER, mask, name));
    Bytes movie;
    std::vector<int> codes;
    for (const Tag& tag : Written(movie)) {
        codes.push_back(tag.code);
        if (tag.code == kTagPlaceObject3) {
            EXPECT_EQ(Bytes(movie.begin() + static_cast<ptrdiff_t>(tag.bodyAt), movie.end() - 2),
                      (Bytes{0x22, 0x00, 0x00, 0x00, 0x02, 0x00, 's', '2', 0x00}));
        }
        if (tag.code == kTagDefineShape3) {
            hx::mem::MemoryAtomList twips;
            RECT(hx::Rect(0, 0, 640, 320)).AppendTo(twips);
            const Bytes rect(movie.begin() + static_cast<ptrdiff_t>(tag.bodyAt + 2),
                             movie.begin() + static_cast<ptrdiff_t>(tag.bodyAt + 2 + twips.size()));
            EXPECT_EQ(rect, BytesOf(twips));
        }
    }
    EXPECT_EQ(codes, (std::vector<int>{kTagFileAttributes, kTagSetBackgroundColor, kTagDefineBitsLossless2,
                                       kTagDefineShape3, kTagPlaceObject3, kTagEnd}));
    EXPECT_EQ(ShapeName(26), "s1a");
    EXPECT_EQ(ShapeName(0xFFFF), "sffff");
}

}  // namespace swf_bitmap_test
