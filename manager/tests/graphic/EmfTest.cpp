#include "graphic/Emf.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "BitmapTestUtil.h"
#include "ExternalTool.h"
#include "FullLog.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "mem/MemoryAtomList.h"

namespace {

using hx::Emf;
using hx::mem::MemoryAtomList;

std::vector<uint8_t> BytesOf(const MemoryAtomList& buf)
{
    std::vector<uint8_t> out(buf.size());
    buf.copy(out.data());
    return out;
}

TEST(EmfTest, EmptyHolderIsFourZeroBytesOnTheWire)
{
    Emf empty;
    MemoryAtomList buf;
    empty.Serialize(buf);
    EXPECT_EQ(BytesOf(buf), (std::vector<uint8_t>{0, 0, 0, 0}));

    Emf read;
    EXPECT_EQ(read.Deserialize(buf), hx::NoError);
    EXPECT_EQ(read.Length(), 0u);
    EXPECT_EQ(read.Handle(), -1);
    EXPECT_EQ(buf.size(), 0u);
}

TEST(EmfTest, LoadedFileTravelsUnchanged)
{
    const std::vector<uint8_t> file{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    hx::test::TempFile disk(file);
    ASSERT_TRUE(disk.ok());
    Emf loaded(disk.path());
    EXPECT_EQ(loaded.Length(), 10u);
    EXPECT_EQ(loaded.Handle(), -1);

    MemoryAtomList buf;
    loaded.Serialize(buf);
    std::vector<uint8_t> expected{10, 0, 0, 0};
    expected.insert(expected.end(), file.begin(), file.end());
    EXPECT_EQ(BytesOf(buf), expected);

    Emf read;
    ASSERT_EQ(read.Deserialize(buf), hx::NoError);
    EXPECT_EQ(std::vector<uint8_t>(read.Data(), read.Data() + read.Length()), file);
    EXPECT_EQ(read.Handle(), -1);
}

TEST(EmfTest, MissingFileLeavesHolderEmptyAndIsLoggedByName)
{
    static std::vector<std::string> lines;
    lines.clear();
    const hx::LogSink previous = hx::SetLogSink([](int, const std::string& line) { lines.push_back(line); });
    Emf missing("/nonexistent/a.emf");
    hx::SetLogSink(previous);
    EXPECT_EQ(missing.Data(), nullptr);
    EXPECT_EQ(missing.Length(), 0u);
    EXPECT_EQ(missing.Handle(), 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("could not open file \"/nonexistent/a.emf\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("reuslt of loading emf-file \"/nonexistent/a.emf\": error = hx_CouldNotOpenFile"),
              std::string::npos)
        << lines[1];
    EXPECT_EQ(missing.Load("/nonexistent/a.emf"), hx::hx_CouldNotOpenFile);
}

// A path that opens but cannot be read as a file of known length is an
// error, not an empty metafile.
TEST(EmfTest, FileOfUnknownLengthIsAnErrorAndLogged)
{
    hx::test::TempDir dir;
    static std::vector<std::string> lines;
    lines.clear();
    const hx::LogSink previous = hx::SetLogSink([](int, const std::string& line) { lines.push_back(line); });
    Emf loaded;
    const hx::ErrorID result = loaded.Load(dir.path().string());
    hx::SetLogSink(previous);
    EXPECT_EQ(result, hx::hx_CouldNotReadFile);
    EXPECT_EQ(loaded.Data(), nullptr);
    EXPECT_EQ(loaded.Length(), 0u);
    EXPECT_EQ(loaded.Handle(), 0);
    EXPECT_FALSE(lines.empty());
}

TEST(EmfTest, AnnouncedLengthBeyondBufferIsRefusedWithoutChange)
{
    const std::vector<uint8_t> file{7, 7, 7};
    hx::test::TempFile disk(file);
    Emf holder(disk.path());
    struct Case {
        std::vector<uint8_t> wire;
    };
    const Case cases[] = {{{}}, {{5, 0, 0}}, {{4, 0, 0, 0, 1, 2, 3}}, {{0xFF, 0xFF, 0xFF, 0xFF, 1}}};
    for (const Case& c : cases) {
        MemoryAtomList buf;
        buf.push_back(c.wire.data(), static_cast<uint32_t>(c.wire.size()));
        EXPECT_EQ(holder.Deserialize(buf), hx::sl_DataContentError);
        EXPECT_EQ(BytesOf(buf), c.wire);
        ASSERT_EQ(holder.Length(), 3u);
        EXPECT_EQ(std::vector<uint8_t>(holder.Data(), holder.Data() + 3), file);
    }
}

TEST(EmfTest, WireFormsFollowEachOtherInOneBuffer)
{
    std::mt19937 rng(9);
    MemoryAtomList buf;
    std::vector<std::vector<uint8_t>> files;
    for (size_t n : {0u, 1u, 5000u, 70000u}) {
        files.push_back(hx::test::RandomBytes(rng, n));
        hx::test::TempFile disk(files.back());
        Emf(disk.path()).Serialize(buf);
    }
    for (const auto& file : files) {
        Emf read;
        ASSERT_EQ(read.Deserialize(buf), hx::NoError);
        ASSERT_EQ(read.Length(), file.size());
        EXPECT_TRUE(std::equal(file.begin(), file.end(), read.Data()));
    }
    EXPECT_EQ(buf.size(), 0u);
}

TEST(EmfTest, PlacementIsEmptyAndZeroExtentDrawsNothing)
{
    Emf holder;
    hx::Point a(3, 4), b(5, 6);
    hx::RelativeRectRegion placement;
    placement.bottomRight.Set(hx::RelativeCorner::Right, 0, 0, hx::RelativeCorner::Bottom, 0, 0);
    EXPECT_EQ(holder.GetAbsolutePlacement(a, b, placement, true), hx::Rect());
    hx::Bitmap target(8, 8, false, 0x00123456);
    hx::Point extent(0, 0);
    EXPECT_FALSE(holder.BitBlt(target, extent, placement, false, nullptr));
    EXPECT_EQ(hx::test::PixelsOf(target), std::vector<uint32_t>(64, 0x00123456));
}

// The pause image, stretched over the extent at the target's origin; an
// extent that reaches past the int range ends where the range does, without
// signed overflow.
TEST(EmfTest, BitBltPaintsPauseImageOverExtentAtOrigin)
{
    struct Case {
        hx::Point origin, extent;
        int width, height;
        hx::Rect painted;
    };
    const Case cases[] = {
        {{10, 20}, {100, 50}, 120, 60, {10, 20, 110, 70}},
        {{10, 2}, {INT32_MAX, INT32_MAX}, 12, 6, {10, 2, 12, 6}},
    };
    Emf holder;
    hx::RelativeRectRegion placement;
    hx::Bitmap pause(hx::kPauseImageName, 1, 1, false);
    ASSERT_FALSE(pause.IsEmpty());
    for (const Case& c : cases) {
        hx::Bitmap target(c.width, c.height, true, 0xFF123456);
        target.SetOrigin(c.origin);
        hx::Point extent = c.extent;
        EXPECT_FALSE(holder.BitBlt(target, extent, placement, false, nullptr));
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                // the image's pixels are opaque, the sentinel is not
                ASSERT_EQ(target.GetPixel(hx::Point(x, y)).value != 0xFF123456, c.painted.Contains(hx::Point(x, y)))
                    << x << "," << y << " extent " << c.extent;
            }
        }
        EXPECT_EQ(target.GetPixel(c.origin), pause.GetPixel(hx::Point(0, 0)));
    }
}

}  // namespace
