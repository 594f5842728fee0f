#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BitmapTestUtil.h"
#include "ExternalTool.h"
#include "FullLog.h"
#include "graphic/Bitmap.h"

namespace {

using hx::Bitmap;
using hx::Point;
using hx::Rect;
using hx::test::MakeBitmap;
using hx::test::PixelsOf;
using hx::test::RandomPixels;
using hx::test::ReadAll;
using hx::test::TempDir;
using hx::test::WriteAll;

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

std::vector<uint8_t> Le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

TEST(BitmapBmpTest, ThreeByTwoWithoutTransparencyIs78ByteTopDown24BitFile)
{
    TempDir dir;
    auto b = MakeBitmap(3, 2, {0xFF010203, 0x00040506, 0x00070809, 0x000A0B0C, 0x000D0E0F, 0x00101112});
    ASSERT_EQ(b->SaveBMPFile(dir.File("a.bmp")), hx::NoError);
    std::vector<uint8_t> expected = {'B', 'M'};
    for (uint32_t v : {78u, 0u, 54u, 40u, 3u, static_cast<uint32_t>(-2)}) {
        auto le = Le32(v);
        expected.insert(expected.end(), le.begin(), le.end());
    }
    expected.insert(expected.end(), {1, 0, 24, 0});
    for (uint32_t v : {0u, 24u, 0u, 0u, 0u, 0u}) {
        auto le = Le32(v);
        expected.insert(expected.end(), le.begin(), le.end());
    }
    expected.insert(expected.end(), {3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0});
    expected.insert(expected.end(), {0x0C, 0x0B, 0x0A, 0x0F, 0x0E, 0x0D, 0x12, 0x11, 0x10, 0, 0, 0});
    EXPECT_EQ(ReadAll(dir.File("a.bmp")), expected);
}

TEST(BitmapBmpTest, SavedFilesLoadBackAtBothDepths)
{
    TempDir dir;
    std::mt19937 rng(1);
    for (bool transparency : {false, true}) {
        for (Point size : {Point(1, 1), Point(5, 3), Point(4, 7), Point(0, 0)}) {
            const auto pixels = RandomPixels(rng, static_cast<size_t>(size.x * size.y));
            auto b = MakeBitmap(size.x, size.y, pixels, transparency);
            const std::string path = dir.File("r.bmp");
            ASSERT_EQ(b->SaveBMPFile(path), hx::NoError);
            const size_t row = transparency ? size.x * 4 : (size.x * 3 + 3) / 4 * 4;
            EXPECT_EQ(ReadAll(path).size(), 54 + row * size.y);

            Bitmap loaded(1, 1, false);
            ASSERT_EQ(loaded.LoadBMPFile(path, 1, 1, false), hx::NoError);
            auto expected = pixels;
            for (uint32_t& v : expected) {
                v &= transparency ? 0xFFFFFFFF : 0x00FFFFFF;
            }
            EXPECT_EQ(PixelsOf(loaded), expected) << size << " transparency " << transparency;
            EXPECT_EQ(loaded.Width(), size.x);
            EXPECT_EQ(loaded.Height(), size.y);
        }
    }
}

// A hand-made 32-bit file, bottom row first, pixel data behind a gap.
std::vector<uint8_t> BottomUpFile(int width, int height, const std::vector<uint32_t>& topDown, uint32_t gap)
{
    std::vector<uint8_t> bytes(54 + gap, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    Put32(bytes, 10, 54 + gap);
    Put32(bytes, 14, 40);
    Put32(bytes, 18, static_cast<uint32_t>(width));
    Put32(bytes, 22, static_cast<uint32_t>(height));
    bytes[26] = 1;
    bytes[28] = 32;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            auto le = Le32(topDown[y * width + x]);
            bytes.insert(bytes.end(), le.begin(), le.end());
        }
    }
    Put32(bytes, 2, static_cast<uint32_t>(bytes.size()));
    return bytes;
}

TEST(BitmapBmpTest, BottomUpFileIsTurnedUprightAndDataOffsetHonoured)
{
    TempDir dir;
    const std::vector<uint32_t> pixels{1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(WriteAll(dir.File("b.bmp"), BottomUpFile(2, 3, pixels, 10)));
    Bitmap b(0, 0, false);
    ASSERT_EQ(b.LoadBMPFile(dir.File("b.bmp"), 1, 1, false), hx::NoError);
    EXPECT_EQ(PixelsOf(b), pixels);

    ASSERT_EQ(b.LoadBMPFile(dir.File("b.bmp"), 1, 1, true), hx::NoError);
    EXPECT_EQ(b.GetPixel(Point(1, 2)).value, 0xFF000006u) << "invertAlpha turns the top byte";
}

TEST(BitmapBmpTest, SizeStepsRaiseAllocationAndFillOnlyTheImage)
{
    TempDir dir;
    std::mt19937 rng(2);
    const auto pixels = RandomPixels(rng, 20 * 3, 0x00FFFFFF);
    ASSERT_EQ(MakeBitmap(20, 3, pixels)->SaveBMPFile(dir.File("s.bmp")), hx::NoError);
    Bitmap b(0, 0, false);
    ASSERT_EQ(b.LoadBMPFile(dir.File("s.bmp"), 16, 4, false), hx::NoError);
    ASSERT_EQ(b.Width(), 32);
    ASSERT_EQ(b.Height(), 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 32; ++x) {
            const uint32_t expected = x < 20 && y < 3 ? pixels[y * 20 + x] : 0;
            ASSERT_EQ(b.GetPixel(Point(x, y)).value, expected) << x << "," << y;
        }
    }
}

TEST(BitmapBmpTest, BadFilesFailAndLeaveBitmapAsItWas)
{
    TempDir dir;
    auto good = MakeBitmap(3, 2, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(good->SaveBMPFile(dir.File("good.bmp")), hx::NoError);
    const std::vector<uint8_t> valid = ReadAll(dir.File("good.bmp"));
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        size_t keep;
    };
    const size_t all = valid.size();
    const Case cases[] = {
        {"signature", 0, 0x4D41, all},
        {"header size", 14, 12, all},
        {"8 bits", 28, 8, all},
        {"compressed", 30, 1, all},
        {"too wide", 18, 16385, all},
        {"negative width", 18, static_cast<uint32_t>(-3), all},
        {"too high", 22, static_cast<uint32_t>(-16385), all},
        {"lowest height", 22, 0x80000000u, all},
        {"data inside headers", 10, 20, all},
        {"data beyond end", 10, 60, all},
        {"huge data offset", 10, 0xFFFFFFF0u, all},
        {"last byte missing", 0, 'B' | 'M' << 8, all - 1},
        {"headers cut", 0, 'B' | 'M' << 8, 40},
        {"empty file", 0, 'B' | 'M' << 8, 0},
    };
    std::mt19937 rng(3);
    const auto before = RandomPixels(rng, 4);
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = valid;
        if (c.at == 0) {
            bytes[0] = static_cast<uint8_t>(c.value);
            bytes[1] = static_cast<uint8_t>(c.value >> 8);
        } else if (c.at == 28) {
            bytes[28] = static_cast<uint8_t>(c.value);
        } else {
            Put32(bytes, c.at, c.value);
        }
        bytes.resize(c.keep);
        const std::string path = dir.File("bad.bmp");
        ASSERT_TRUE(WriteAll(path, bytes));
        auto b = MakeBitmap(2, 2, before);
        EXPECT_NE(b->LoadBMPFile(path, 1, 1, false), hx::NoError) << c.name;
        EXPECT_EQ(b->Width(), 2) << c.name;
        EXPECT_EQ(PixelsOf(*b), before) << c.name;
    }
}

TEST(BitmapBmpTest, MissingFileAndUnwritableTargetsReportTheirCodes)
{
    auto b = MakeBitmap(1, 1, {7});
    EXPECT_EQ(b->LoadBMPFile("/nonexistent/x.bmp", 1, 1, false), hx::hx_CouldNotOpenFile);
    EXPECT_EQ(b->GetPixel(Point()).value, 7u);
    EXPECT_EQ(b->SaveBMPFile("/nonexistent/x.bmp"), hx::hx_CouldNotWriteFile);
    // a device that takes no data
    Bitmap big(64, 64, true, 0);
    EXPECT_EQ(big.SaveBMPFile("/dev/full"), hx::hx_CouldNotWriteFile);
    Bitmap big24(64, 64, false, 0);
    EXPECT_EQ(big24.SaveBMPFile("/dev/full"), hx::hx_CouldNotWriteFile);

    Bitmap missing("/nonexistent/x.bmp", 1, 1, false);
    EXPECT_TRUE(missing.IsEmpty());
    EXPECT_EQ(missing.m_pixels, nullptr);
    EXPECT_EQ(missing.mProperties.size(), 1u);
}

TEST(BitmapBmpTest, UnknownEndingIsLoggedAndTriedAsBmp)
{
    TempDir dir;
    ASSERT_EQ(MakeBitmap(1, 1, {0x00123456})->SaveBMPFile(dir.File("x.Bmp")), hx::NoError);
    static std::vector<std::string> lines;
    lines.clear();
    const hx::LogSink previous = hx::SetLogSink([](int, const std::string& line) { lines.push_back(line); });
    Bitmap b(dir.File("x.Bmp"), 1, 1, false);
    hx::SetLogSink(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("File format Bmp unknown, trying BMP... "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("manager/src/graphic/BitmapFile: "), std::string::npos) << lines[0];
    EXPECT_EQ(PixelsOf(b), std::vector<uint32_t>{0x00123456});
}

TEST(BitmapBmpTest, ColourAndMaskGiveTopBytesWhereTheyOverlap)
{
    TempDir dir;
    ASSERT_EQ(MakeBitmap(3, 2, {1, 2, 3, 4, 5, 6})->SaveBMPFile(dir.File("c.bmp")), hx::NoError);
    ASSERT_EQ(MakeBitmap(2, 1, {0x00AB0000, 0x00CD00FF})->SaveBMPFile(dir.File("m.bmp")), hx::NoError);

    Bitmap masked(dir.File("c.bmp"), dir.File("m.bmp"), 1, 1, false);
    EXPECT_TRUE(masked.m_hasTransparencyChannel);
    EXPECT_EQ(PixelsOf(masked), (std::vector<uint32_t>{0xAB000001, 0xCD000002, 3, 4, 5, 6}));

    Bitmap inverted(dir.File("c.bmp"), dir.File("m.bmp"), 1, 1, true);
    EXPECT_EQ(PixelsOf(inverted),
              (std::vector<uint32_t>{0x54000001, 0x32000002, 0xFF000003, 0xFF000004, 0xFF000005, 0xFF000006}));

    Bitmap plain(dir.File("c.bmp"), "", 1, 1, false);
    EXPECT_EQ(PixelsOf(plain), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));

    Bitmap none("", dir.File("m.bmp"), 1, 1, false);
    EXPECT_TRUE(none.IsEmpty());
}

// ImageMagick and PIL read our files with our colours.
TEST(BitmapBmpTest, IndependentReadersSeeOurColours)
{
    TempDir dir;
    std::mt19937 rng(4);
    const auto pixels = RandomPixels(rng, 5 * 3);
    std::string expectedHex;
    for (uint32_t v : pixels) {
        char hex[7];
        std::snprintf(hex, sizeof hex, "%06x", v & 0xFFFFFF);
        expectedHex += hex;
    }
    ASSERT_EQ(MakeBitmap(5, 3, pixels, false)->SaveBMPFile(dir.File("c24.bmp")), hx::NoError);
    ASSERT_EQ(MakeBitmap(5, 3, pixels, true)->SaveBMPFile(dir.File("c32.bmp")), hx::NoError);

    const std::string script =
        "import sys;from PIL import Image;"
        "print(' '.join(Image.open(p).convert('RGB').tobytes().hex() for p in sys.argv[1:]))";
    const auto pil = hx::test::RunCommand("/usr/bin/python3 -c \"" + script + "\" " + dir.File("c24.bmp") + " " +
                                          dir.File("c32.bmp"));
    ASSERT_TRUE(pil) << "python3 with PIL is needed (scripts/setup.sh installs it)";
    EXPECT_EQ(*pil, expectedHex + " " + expectedHex + "\n");

    const auto magick = hx::test::RunCommand("cd " + dir.path().string() +
                                             " && convert c24.bmp -depth 8 rgb:c24.rgb"
                                             " && convert c32.bmp -alpha off -depth 8 rgb:c32.rgb");
    ASSERT_TRUE(magick) << "ImageMagick is needed (scripts/setup.sh installs it)";
    for (const char* name : {"c24.rgb", "c32.rgb"}) {
        const auto rgb = ReadAll(dir.File(name));
        std::string hex;
        for (uint8_t v : rgb) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", v);
            hex += two;
        }
        EXPECT_EQ(hex, expectedHex) << name;
    }
}

// ImageMagick's BMP3 files: bottom row first, rows padded to 4 bytes.
TEST(BitmapBmpTest, ReadsImageMagickBottomUpFilesPixelExactly)
{
    TempDir dir;
    std::mt19937 rng(5);
    const Point sizes[] = {Point(1, 1), Point(2, 3), Point(3, 2), Point(5, 4), Point(7, 5)};
    std::vector<std::vector<uint32_t>> images;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        images.push_back(RandomPixels(rng, static_cast<size_t>(sizes[i].x * sizes[i].y), 0x00FFFFFF));
        ASSERT_TRUE(WriteAll(dir.File("i" + std::to_string(i) + ".ppm"),
                             hx::test::ToPpm(sizes[i].x, sizes[i].y, images.back())));
    }
    const auto magick = hx::test::RunCommand(
        "cd " + dir.path().string() + " && for f in i*.ppm; do convert $f -type TrueColor BMP3:${f%.ppm}.bmp || exit 1; done");
    ASSERT_TRUE(magick) << "ImageMagick is needed (scripts/setup.sh installs it)";
    for (size_t i = 0; i < std::size(sizes); ++i) {
        const std::string path = dir.File("i" + std::to_string(i) + ".bmp");
        const auto bytes = ReadAll(path);
        ASSERT_GE(bytes.size(), 54u);
        int32_t height;
        std::memcpy(&height, bytes.data() + 22, 4);
        EXPECT_EQ(height, sizes[i].y) << "ImageMagick writes the bottom row first";
        EXPECT_EQ(bytes[28], 24);
        Bitmap b(0, 0, false);
        ASSERT_EQ(b.LoadBMPFile(path, 1, 1, false), hx::NoError) << path;
        EXPECT_EQ(PixelsOf(b), images[i]) << sizes[i];
    }
}

}  // namespace
