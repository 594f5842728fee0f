#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "BitmapTestUtil.h"
#include "ExternalTool.h"
#include "graphic/Bitmap.h"

namespace {

using hx::Bitmap;
using hx::Point;
using hx::test::MakeBitmap;
using hx::test::PixelsOf;
using hx::test::ReadAll;
using hx::test::TempDir;
using hx::test::WriteAll;

// A smooth picture with some edges, so that the coder has work to do.
std::vector<uint32_t> Picture(int width, int height)
{
    std::vector<uint32_t> out;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t r = static_cast<uint32_t>(x * 255 / std::max(width - 1, 1));
            const uint32_t g = static_cast<uint32_t>(y * 255 / std::max(height - 1, 1));
            const uint32_t b = ((x / 8 + y / 8) % 2) ? 200 : 40;
            out.push_back(r << 16 | g << 8 | b);
        }
    }
    return out;
}

// The file with its frame header claiming width x height.
std::vector<uint8_t> WithFrameSize(std::vector<uint8_t> jpeg, int width, int height)
{
    for (size_t at = 2; at + 9 <= jpeg.size(); at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3])) {
        const uint8_t marker = jpeg[at + 1];
        if (marker == 0xC0 || marker == 0xC2 || marker == 0xC9) {
            jpeg[at + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[at + 6] = static_cast<uint8_t>(height);
            jpeg[at + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[at + 8] = static_cast<uint8_t>(width);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// The file cut half way through its scan data and closed by an end marker.
std::vector<uint8_t> ScanCutAndClosed(const std::vector<uint8_t>& jpeg)
{
    const uint8_t sos[] = {0xFF, 0xDA};
    const auto at = std::search(jpeg.begin(), jpeg.end(), std::begin(sos), std::end(sos));
    const size_t dataStart = static_cast<size_t>(at - jpeg.begin()) + 2 + (at[2] << 8 | at[3]);
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>((dataStart + jpeg.size() - 2) / 2));
    cut.insert(cut.end(), {0xFF, 0xD9});
    return cut;
}

// Files made by the independent tools once for all tests of this program.
class BitmapJpegTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sDir = new TempDir();
        ASSERT_TRUE(WriteAll(sDir->File("p.ppm"), hx::test::ToPpm(37, 23, Picture(37, 23))));
        ASSERT_TRUE(WriteAll(sDir->File("flat.ppm"), hx::test::ToPpm(64, 64, std::vector<uint32_t>(64 * 64, 0x285078))));
        ASSERT_TRUE(WriteAll(sDir->File("big.ppm"),
                             hx::test::ToPpm(1024, 1024, std::vector<uint32_t>(1024 * 1024, 0x285078))));
        // a scan for the DC band and one for each of the first AC bands
        std::string scans = "0: 0-0, 0, 0;\n";
        for (int k = 1; k < 40; ++k) {
            scans += "0: " + std::to_string(k) + "-" + std::to_string(k) + ", 0, 0;\n";
        }
        scans += "0: 40-63, 0, 0;\n";
        ASSERT_TRUE(WriteAll(sDir->File("scans.txt"), std::vector<uint8_t>(scans.begin(), scans.end())));
        sTools = hx::test::RunCommand("cd " + sDir->path().string() +
                                      " && cjpeg -quality 85 p.ppm > p.jpg"
                                      " && cjpeg -quality 85 -progressive -sample 2x2 p.ppm > prog.jpg"
                                      " && cjpeg -grayscale p.ppm > gray.jpg"
                                      " && cjpeg -arithmetic flat.ppm > flat.jpg"
                                      " && cjpeg -grayscale -progressive -scans scans.txt flat.ppm > scans.jpg"
                                      " && cjpeg -progressive big.ppm > big.jpg"
                                      " && cjpeg -progressive -arithmetic big.ppm > bigarith.jpg"
                                      " && djpeg -ppm p.jpg > p.out.ppm"
                                      " && djpeg -ppm prog.jpg > prog.out.ppm"
                                      " && djpeg -ppm big.jpg > big.out.ppm"
                                      " && djpeg -ppm bigarith.jpg > bigarith.out.ppm"
                                      " && convert p.ppm -colorspace CMYK cmyk.jpg")
                     .has_value();
    }
    static void TearDownTestSuite()
    {
        delete sDir;
        sDir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(sTools) << "cjpeg, djpeg and ImageMagick are needed (scripts/setup.sh)"; }

    static std::string File(const std::string& name) { return sDir->File(name); }

    static inline TempDir* sDir = nullptr;
    static inline bool sTools = false;
};

TEST_F(BitmapJpegTest, DecodesLikeDjpeg)
{
    for (const std::string name : {"p", "prog"}) {
        const auto reference = hx::test::FromPpm(ReadAll(File(name + ".out.ppm")));
        ASSERT_TRUE(reference);
        Bitmap b(2, 2, true);
        ASSERT_EQ(b.LoadJPGFile(File(name + ".jpg")), hx::NoError) << name;
        EXPECT_FALSE(b.m_hasTransparencyChannel);
        EXPECT_EQ(b.Width(), reference->width);
        EXPECT_EQ(b.Height(), reference->height);
        EXPECT_EQ(PixelsOf(b), reference->pixels) << name;
    }
}

TEST_F(BitmapJpegTest, GrayscaleDecodesToEqualChannels)
{
    Bitmap b(0, 0, false);
    ASSERT_EQ(b.LoadJPGFile(File("gray.jpg")), hx::NoError);
    ASSERT_EQ(b.Width(), 37);
    for (uint32_t v : PixelsOf(b)) {
        ASSERT_EQ(v & 0xFF, (v >> 8) & 0xFF);
        ASSERT_EQ(v & 0xFF, (v >> 16) & 0xFF);
        ASSERT_EQ(v >> 24, 0u);
    }
}

TEST_F(BitmapJpegTest, CmykIsRefused)
{
    auto b = MakeBitmap(1, 1, {9});
    EXPECT_EQ(b->LoadJPGFile(File("cmyk.jpg")), hx::hx_CouldNotReadFile);
    EXPECT_EQ(PixelsOf(*b), std::vector<uint32_t>{9});
}

// Every cut of a file fails, damaged or not, and leaves the bitmap as it
// was; none ends the process.
TEST_F(BitmapJpegTest, TruncatedAndDamagedFilesFailCleanly)
{
    std::mt19937 rng(6);
    for (const std::string name : {"p.jpg", "prog.jpg"}) {
        const auto whole = ReadAll(File(name));
        ASSERT_GT(whole.size(), 200u);
        // every cut of the headers and some of the data, down to the end marker
        std::vector<size_t> keeps{whole.size() - 2, whole.size() - 1};
        for (size_t keep = 0; keep < whole.size() - 2; keep += 1 + keep / 8) {
            keeps.push_back(keep);
        }
        for (const size_t keep : keeps) {
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(keep));
            if (keep > 0 && rng() % 2 == 0) {
                cut[rng() % keep] ^= static_cast<uint8_t>(1 + rng() % 255);
            }
            ASSERT_TRUE(WriteAll(File("cut.jpg"), cut));
            auto b = MakeBitmap(1, 1, {9});
            EXPECT_EQ(b->LoadJPGFile(File("cut.jpg")), hx::hx_CouldNotReadFile) << name << " cut to " << keep;
            ASSERT_EQ(PixelsOf(*b), std::vector<uint32_t>{9}) << name << " cut to " << keep;
        }
    }
    const auto baseline = ReadAll(File("p.jpg"));
    ASSERT_TRUE(WriteAll(File("half.jpg"), std::vector<uint8_t>(baseline.begin(), baseline.begin() + baseline.size() / 2)));
    Bitmap half(0, 0, false);
    EXPECT_EQ(half.LoadJPGFile(File("half.jpg")), hx::hx_CouldNotReadFile);
    EXPECT_TRUE(half.IsEmpty());
}

// Files whose data is damaged or holds less than their frame header claims
// fail at once, with one log line, instead of loading made-up pixels after
// the work and memory the header asks for; what a file may cost is bounded
// by its size. One-colour pictures, the densest that encoders make, load.
TEST_F(BitmapJpegTest, LyingFilesFailWithOneLogLine)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const auto baseline = ReadAll(File("p.jpg"));
    const Case cases[] = {
        {"16384 x 16384 frame over a few KB", WithFrameSize(baseline, 16384, 16384)},
        {"frame 37 x 500 over the data of 37 x 23", WithFrameSize(baseline, 37, 500)},
        {"scan data cut and closed by an end marker", ScanCutAndClosed(baseline)},
        {"tiny progressive file claiming 4000 x 4000", WithFrameSize(ReadAll(File("prog.jpg")), 4000, 4000)},
        // arithmetic coding reads the missing data as zeros, without warning
        {"undamaged one-colour 16384 x 16384 in a few hundred bytes", WithFrameSize(ReadAll(File("flat.jpg")), 16384, 16384)},
        {"progressive file passing over its blocks 41 times", ReadAll(File("scans.jpg"))},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteAll(File("lie.jpg"), c.bytes));
        auto b = MakeBitmap(1, 1, {9});
        hx::test::LogCapture log;
        EXPECT_EQ(b->LoadJPGFile(File("lie.jpg")), hx::hx_CouldNotReadFile) << c.what;
        EXPECT_EQ(PixelsOf(*b), std::vector<uint32_t>{9}) << c.what;
        EXPECT_EQ(log.Count(), 1u) << c.what;
    }
    for (const std::string name : {"big", "bigarith"}) {
        const auto reference = hx::test::FromPpm(ReadAll(File(name + ".out.ppm")));
        ASSERT_TRUE(reference);
        Bitmap honest(0, 0, false);
        ASSERT_EQ(honest.LoadJPGFile(File(name + ".jpg")), hx::NoError) << name;
        EXPECT_EQ(PixelsOf(honest), reference->pixels) << name;
    }
}

TEST_F(BitmapJpegTest, MissingFileLeavesBitmapUnchanged)
{
    auto b = MakeBitmap(1, 1, {9}, true);
    EXPECT_EQ(b->LoadJPGFile(File("none.jpg")), hx::hx_CouldNotOpenFile);
    EXPECT_EQ(PixelsOf(*b), std::vector<uint32_t>{9});
    EXPECT_TRUE(b->m_hasTransparencyChannel);
}

TEST_F(BitmapJpegTest, SavedFileKeepsChannelOrderForDjpeg)
{
    auto b = MakeBitmap(16, 8, std::vector<uint32_t>(128, 0x800000FF), true);
    ASSERT_EQ(b->SaveJPGFile(File("blue.jpg")), hx::NoError);
    const auto picture = Picture(40, 24);
    ASSERT_EQ(MakeBitmap(40, 24, picture)->SaveJPGFile(File("pic.jpg")), hx::NoError);
    ASSERT_TRUE(hx::test::RunCommand("cd " + sDir->path().string() +
                                     " && djpeg -ppm blue.jpg > blue.ppm && djpeg -ppm pic.jpg > pic.ppm"));
    const auto blue = hx::test::FromPpm(ReadAll(File("blue.ppm")));
    ASSERT_TRUE(blue);
    for (uint32_t v : blue->pixels) {
        ASSERT_LT((v >> 16) & 0xFF, 8u) << "red";
        ASSERT_LT((v >> 8) & 0xFF, 8u) << "green";
        ASSERT_GT(v & 0xFF, 247u) << "blue";
    }

    // our reader agrees with djpeg on our own file, and the picture survives
    const auto theirs = hx::test::FromPpm(ReadAll(File("pic.ppm")));
    ASSERT_TRUE(theirs);
    Bitmap ours(0, 0, false);
    ASSERT_EQ(ours.LoadFile(File("pic.jpg"), 7, 7, true), hx::NoError) << "steps and invertAlpha do not apply";
    EXPECT_EQ(PixelsOf(ours), theirs->pixels);
    EXPECT_GT(ours.ComputePSNR(*MakeBitmap(40, 24, picture)), 30.0f);
}

TEST_F(BitmapJpegTest, FailedSavesReportWithoutEndingTheProcess)
{
    EXPECT_EQ(Bitmap(0, 0, false).SaveJPGFile(File("empty.jpg")), hx::hx_CouldNotWriteFile);
    EXPECT_EQ(MakeBitmap(1, 1, {1})->SaveJPGFile("/nonexistent/x.jpg"), hx::hx_CouldNotWriteFile);
    Bitmap big(256, 256, false, 0x00123456);
    EXPECT_EQ(big.SaveJPGFile("/dev/full"), hx::hx_CouldNotWriteFile);
    Bitmap small(8, 8, false, 0);
    EXPECT_EQ(small.SaveJPGFile("/dev/full"), hx::hx_CouldNotWriteFile) << "the last short write counts too";
}

TEST_F(BitmapJpegTest, GarbageIsNotAnImage)
{
    std::mt19937 rng(7);
    ASSERT_TRUE(WriteAll(File("garbage.jpg"), hx::test::RandomBytes(rng, 3000)));
    Bitmap b(0, 0, false);
    EXPECT_EQ(b.LoadFile(File("garbage.jpg"), 1, 1, false), hx::hx_CouldNotReadFile);
    EXPECT_TRUE(b.IsEmpty());
}

// A mask makes the image transparent whatever file format the colours come
// from: blits and saved copies must keep the mask's top bytes.
TEST_F(BitmapJpegTest, ColourFileWithMaskKeepsTransparencyInEveryFormat)
{
    const std::vector<uint32_t> colours{0x00808080, 0x00808080};
    ASSERT_EQ(MakeBitmap(2, 1, colours)->SaveJPGFile(File("colour.jpg")), hx::NoError);
    ASSERT_EQ(MakeBitmap(2, 1, colours)->SaveBMPFile(File("colour.bmp")), hx::NoError);
    ASSERT_EQ(MakeBitmap(2, 1, {0x00AB0000, 0x00CD0000})->SaveBMPFile(File("mask.bmp")), hx::NoError);
    for (const char* colourFile : {"colour.bmp", "colour.jpg"}) {
        SCOPED_TRACE(colourFile);
        Bitmap masked(File(colourFile), File("mask.bmp"), 1, 1, false);
        ASSERT_EQ(masked.Width(), 2);
        EXPECT_TRUE(masked.m_hasTransparencyChannel);
        ASSERT_EQ(masked.SaveBMPFile(File("saved.bmp")), hx::NoError);
        Bitmap saved(0, 0, false);
        ASSERT_EQ(saved.LoadFile(File("saved.bmp"), 1, 1, false), hx::NoError);
        const auto pixels = PixelsOf(saved);
        ASSERT_EQ(pixels.size(), 2u);
        EXPECT_EQ(pixels[0] >> 24, 0xABu);
        EXPECT_EQ(pixels[1] >> 24, 0xCDu);
    }
}

}  // namespace
