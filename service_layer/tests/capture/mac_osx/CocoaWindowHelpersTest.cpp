#include "capture/mac_osx/CocoaWindowHelpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <vector>

#include "capture/CaptureTestSupport.h"

namespace {

using service_layer::CopyPixelData;
using service_layer::CopyPixelDataUnchecked;
using service_layer::GetIgnoreMouseEvents;
using service_layer::GetWindowSize;
using service_layer::GrabWindowContentTo;
using service_layer::GrabWindowContentToEx;
using service_layer::GrabWindowContentUnfiltered;
using service_layer::InitializeCocoa;
using service_layer::MaybeOwnWindow;
using service_layer::SetIgnoreMouseEvents;
using service_layer::SetMouseEventClock;

uint32_t Exchanged(uint32_t p)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&p);
    const uint8_t swapped[4] = {b[2], b[1], b[0], b[3]};
    uint32_t out;
    std::memcpy(&out, swapped, 4);
    return out;
}

// One copy: image sizes, starts and the size asked for.
struct PixelCopy {
    int srcWidth, srcHeight, srcX, srcY, dstWidth, dstHeight, dstX, dstY, width, height;
};

// The copy as a model: pixel (j, i) of the rectangle asked for is copied
// when it lies inside both images.
std::vector<uint32_t> ModelCopy(const PixelCopy& c, const std::vector<uint32_t>& src, std::vector<uint32_t> dst)
{
    for (int i = 0; i < c.height; ++i) {
        for (int j = 0; j < c.width; ++j) {
            const int sx = c.srcX + j, sy = c.srcY + i, dx = c.dstX + j, dy = c.dstY + i;
            if (sx >= 0 && sy >= 0 && sx < c.srcWidth && sy < c.srcHeight && dx >= 0 && dy >= 0 &&
                dx < c.dstWidth && dy < c.dstHeight) {
                dst[dy * c.dstWidth + dx] = Exchanged(src[sy * c.srcWidth + sx]);
            }
        }
    }
    return dst;
}

std::vector<uint32_t> Ramp(size_t n, uint32_t start)
{
    std::vector<uint32_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = start + 0x01010101u * static_cast<uint32_t>(i);
    }
    return v;
}

std::vector<uint32_t> RunCopy(const PixelCopy& c, const std::vector<uint32_t>& src, std::vector<uint32_t> dst)
{
    CopyPixelData(src.data(), dst.data(), c.srcWidth, c.srcHeight, c.srcX, c.srcY, c.dstWidth, c.dstHeight, c.dstX,
                  c.dstY, c.width, c.height);
    return dst;
}

TEST(CopyPixelDataTest, ExchangesRedAndBlue)
{
    const uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
    uint32_t src;
    std::memcpy(&src, bytes, 4);
    uint32_t dst = 0;
    CopyPixelData(&src, &dst, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1);
    uint8_t out[4];
    std::memcpy(out, &dst, 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x33, 0x22, 0x11, 0x44}));
}

TEST(CopyPixelDataTest, ClipsToBothImages)
{
    const std::vector<uint32_t> src = Ramp(6 * 4, 0x10203040);
    const std::vector<uint32_t> blank(5 * 5, 0);
    // A negative source start copies three columns fewer, three to the right.
    const PixelCopy shifted{6, 4, -3, 0, 5, 5, 0, 0, 5, 2};
    const std::vector<uint32_t> got = RunCopy(shifted, src, blank);
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(got[y * 5 + 2], 0u);
        EXPECT_EQ(got[y * 5 + 3], Exchanged(src[y * 6 + 0]));
        EXPECT_EQ(got[y * 5 + 4], Exchanged(src[y * 6 + 1]));
    }
    EXPECT_EQ(got, ModelCopy(shifted, src, blank));

    const PixelCopy outside[] = {
        {6, 4, 0, 0, 5, 5, 5, 0, 3, 3},
        {6, 4, 0, 0, 5, 5, -3, 0, 3, 3},
        {6, 4, 6, 0, 5, 5, 0, 0, 3, 3},
        {6, 4, 0, 0, 5, 5, 0, 0, 0, 3},
    };
    for (const PixelCopy& c : outside) {
        EXPECT_EQ(RunCopy(c, src, blank), blank);
    }
}

TEST(CopyPixelDataTest, AgreesWithThePixelModel)
{
    std::mt19937 rng(1450);
    std::uniform_int_distribution<int> size(0, 9);
    std::uniform_int_distribution<int> start(-12, 12);
    for (int round = 0; round < 2000; ++round) {
        const PixelCopy c{size(rng), size(rng), start(rng), start(rng), size(rng), size(rng),
                          start(rng), start(rng), size(rng) + 3,  size(rng) + 3};
        const std::vector<uint32_t> src = Ramp(static_cast<size_t>(c.srcWidth * c.srcHeight), rng());
        const std::vector<uint32_t> dst = Ramp(static_cast<size_t>(c.dstWidth * c.dstHeight), 7);
        ASSERT_EQ(RunCopy(c, src, dst), ModelCopy(c, src, dst)) << round;
    }
}

TEST(CopyPixelDataTest, UncheckedCopyInsideBothImagesIsTheSame)
{
    const std::vector<uint32_t> src = Ramp(8 * 6, 0xA0B0C0D0);
    const PixelCopy inside{8, 6, 2, 1, 5, 4, 1, 2, 3, 2};
    std::vector<uint32_t> dst(5 * 4, 9);
    CopyPixelDataUnchecked(src.data(), dst.data(), 8, 6, 2, 1, 5, 4, 1, 2, 3, 2);
    EXPECT_EQ(dst, ModelCopy(inside, src, std::vector<uint32_t>(5 * 4, 9)));
}

// The window server's picture of a 3 x 2 window at (40, 30), red-blue order.
class CocoaWindowHelpersTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        platform::SetWindowBounds(kWindow, CGRectMake(40, 30, 3.9f, 2));
        ASSERT_TRUE(platform::SetWindowPicture(kWindow, 3, 2, mPicture));
    }

    static constexpr uint32_t kWindow = 12;
    const std::vector<uint32_t> mPicture = Ramp(6, 0x44332211);
};

TEST_F(CocoaWindowHelpersTest, WindowSizeIsTruncated)
{
    int width = 0;
    int height = 0;
    EXPECT_EQ(GetWindowSize(kWindow, &width, &height), 0);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(GetWindowSize(99, &width, &height), 1);
}

TEST_F(CocoaWindowHelpersTest, UnfilteredGrabCopiesThePictureAsItIs)
{
    const int64_t reps = platform::LiveImageReps();
    std::vector<uint32_t> buffer(6, 0);
    int width = 0;
    int height = 0;
    // 3.9 x 2 x 4 bytes are asked for, more than the 24 the truncated size takes.
    EXPECT_EQ(GrabWindowContentUnfiltered(kWindow, buffer.data(), 32, &width, &height), 0);
    EXPECT_EQ(buffer, mPicture);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(platform::LiveImageReps(), reps);
    EXPECT_EQ(platform::GraphicsStateDepth(), 0);

    std::fill(buffer.begin(), buffer.end(), 0);
    EXPECT_EQ(GrabWindowContentUnfiltered(kWindow, buffer.data(), 31, &width, &height), 2);
    EXPECT_EQ(buffer, std::vector<uint32_t>(6, 0)) << "nothing written";
    EXPECT_EQ(GrabWindowContentUnfiltered(99, buffer.data(), 32, &width, &height), 1);
    platform::SetImageRepCreationFails(true);
    EXPECT_EQ(GrabWindowContentUnfiltered(kWindow, buffer.data(), 32, &width, &height), 5);
}

TEST_F(CocoaWindowHelpersTest, PicturesBeyondTheScreenLimitAreNotMade)
{
    const int64_t reps = platform::LiveImageReps();
    platform::SetWindowBounds(13, CGRectMake(0, 0, 16385, 1));
    platform::SetWindowBounds(14, CGRectMake(0, 0, 0, 0));
    std::vector<uint32_t> buffer(16385, 0);
    int width = -1;
    int height = -1;
    EXPECT_EQ(GrabWindowContentUnfiltered(13, buffer.data(), 16385 * 4, &width, &height), 5);
    EXPECT_EQ(GrabWindowContentUnfiltered(14, buffer.data(), 16385 * 4, &width, &height), 5);
    EXPECT_EQ(width, -1);
    std::vector<int> image(4, 0);
    EXPECT_EQ(GrabWindowContentTo(13, image.data(), 0, 0, 2, 2), 5);
    EXPECT_EQ(GrabWindowContentToEx(13, image.data(), 2, 2, 0, 0, 0, 0, 2, 2), 5);
    EXPECT_EQ(platform::LiveImageReps(), reps);
}

std::vector<uint32_t> AsPixels(const std::vector<int>& image)
{
    std::vector<uint32_t> out(image.size());
    std::memcpy(out.data(), image.data(), image.size() * 4);
    return out;
}

TEST_F(CocoaWindowHelpersTest, GrabToPlacesTheConvertedPicture)
{
    std::vector<int> image(5 * 4, 0);
    EXPECT_EQ(GrabWindowContentTo(kWindow, image.data(), 3, 1, 5, 4), 0);
    const PixelCopy placed{3, 2, 0, 0, 5, 4, 3, 1, 3, 2};
    EXPECT_EQ(AsPixels(image), ModelCopy(placed, mPicture, std::vector<uint32_t>(20, 0)));

    EXPECT_EQ(GrabWindowContentTo(99, image.data(), 0, 0, 5, 4), 1);
    EXPECT_EQ(GrabWindowContentTo(kWindow, nullptr, 0, 0, 5, 4), 1) << "nowhere to copy to";
    platform::SetTIFFBitsPerPixel(24);
    EXPECT_EQ(GrabWindowContentTo(kWindow, image.data(), 0, 0, 5, 4), 2);
}

// A 3 x 2 picture placed wholly outside the 5 x 4 image copies nothing, as
// GrabWindowContentToEx answers for nothing to copy.
TEST_F(CocoaWindowHelpersTest, GrabToAPlaceOutsideTheImageIsNoSuccess)
{
    struct Place {
        int dstX, dstY, dstWidth, dstHeight;
    };
    const Place misses[] = {{5, 0, 5, 4}, {0, 4, 5, 4}, {-3, 0, 5, 4}, {0, -2, 5, 4}, {0, 0, 0, 4}, {0, 0, 5, 0}};
    for (const Place& p : misses) {
        std::vector<int> image(5 * 4, 0);
        EXPECT_EQ(GrabWindowContentTo(kWindow, image.data(), p.dstX, p.dstY, p.dstWidth, p.dstHeight), 1)
            << p.dstX << "," << p.dstY << " in " << p.dstWidth << "x" << p.dstHeight;
        EXPECT_EQ(image, std::vector<int>(5 * 4, 0));
    }
}

TEST_F(CocoaWindowHelpersTest, GrabToExCopiesAPartOfThePicture)
{
    std::vector<int> image(4 * 3, 0);
    EXPECT_EQ(GrabWindowContentToEx(kWindow, image.data(), 4, 3, 0, 1, 1, 0, 5, 5), 0);
    const PixelCopy part{3, 2, 1, 0, 4, 3, 0, 1, 5, 5};
    EXPECT_EQ(AsPixels(image), ModelCopy(part, mPicture, std::vector<uint32_t>(12, 0)));

    std::fill(image.begin(), image.end(), 0);
    EXPECT_EQ(GrabWindowContentToEx(kWindow, image.data(), 4, 3, 1, 0, 0, 0, -1, -1), 0);
    const PixelCopy whole{3, 2, 0, 0, 4, 3, 1, 0, 3, 2};
    EXPECT_EQ(AsPixels(image), ModelCopy(whole, mPicture, std::vector<uint32_t>(12, 0)));

    EXPECT_EQ(GrabWindowContentToEx(kWindow, image.data(), 4, 3, 0, 0, 3, 0, 2, 2), 1) << "nothing to copy";
    EXPECT_EQ(GrabWindowContentToEx(99, image.data(), 4, 3, 0, 0, 0, 0, 2, 2), 1);
}

TEST_F(CocoaWindowHelpersTest, TheMenuBarStripIsOwnWithoutAskingTheWindowServer)
{
    platform::SetApplicationActive(true);
    platform::SetMainMenu(22);
    EXPECT_TRUE(MaybeOwnWindow(CGPoint{500, 21.5f}));
    EXPECT_EQ(platform::WindowGeometryQueries(), 0u);

    EXPECT_FALSE(MaybeOwnWindow(CGPoint{500, 22}));
    EXPECT_EQ(platform::WindowGeometryQueries(), 1u);
    platform::SetApplicationActive(false);
    EXPECT_FALSE(MaybeOwnWindow(CGPoint{500, 10}));
    EXPECT_EQ(platform::WindowGeometryQueries(), 2u);
}

TEST_F(CocoaWindowHelpersTest, APointOnAWindowIsOwnWhenThisProcessOwnsIt)
{
    constexpr platform::CGSConnectionID kOther = 501;
    platform::SetConnectionProcess(kOther, getpid() + 1);
    platform::SetWindowBounds(20, CGRectMake(100, 100, 50, 50));
    platform::SetWindowBounds(21, CGRectMake(120, 120, 50, 50));
    platform::SetWindowOrder(21, 1);
    platform::SetWindowOwner(21, kOther);
    EXPECT_TRUE(MaybeOwnWindow(CGPoint{110, 110}));
    EXPECT_FALSE(MaybeOwnWindow(CGPoint{130, 130})) << "another process's window in front";
    EXPECT_FALSE(MaybeOwnWindow(CGPoint{0, 500})) << "no window there";
}

TEST_F(CocoaWindowHelpersTest, FrameworkIsSetUpOnceByTheWindowFunctions)
{
    int width = 0;
    int height = 0;
    GetWindowSize(kWindow, &width, &height);
    const uint32_t loads = platform::ApplicationLoadCalls();
    const int64_t pools = platform::LiveAutoreleasePools();
    EXPECT_GE(pools, 1);
    GetWindowSize(kWindow, &width, &height);
    MaybeOwnWindow(CGPoint{0, 0});
    EXPECT_EQ(platform::ApplicationLoadCalls(), loads);
    EXPECT_EQ(platform::LiveAutoreleasePools(), pools);
    InitializeCocoa();
    EXPECT_EQ(platform::ApplicationLoadCalls(), loads + 1) << "set up again when asked";
}

// The deadline runs on a clock the test steps; the clock counts its reads.
std::atomic<uint64_t> gMouseClockNow{0};
std::atomic<int> gMouseClockReads{0};

uint64_t SteppedMouseClock()
{
    ++gMouseClockReads;
    return gMouseClockNow;
}

class MouseEventDeadlineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gMouseClockNow = 5'000'000;
        SetMouseEventClock(&SteppedMouseClock);
        SetIgnoreMouseEvents(-1);
        GetIgnoreMouseEvents();
        gMouseClockReads = 0;
    }
    void TearDown() override
    {
        SetIgnoreMouseEvents(-1);
        GetIgnoreMouseEvents();
        SetMouseEventClock(nullptr);
    }
};

TEST_F(MouseEventDeadlineTest, SelfMadeForAQuarterSecondThenDisarmed)
{
    SetIgnoreMouseEvents(0.25);
    EXPECT_TRUE(GetIgnoreMouseEvents());
    gMouseClockNow += 249'999;
    EXPECT_TRUE(GetIgnoreMouseEvents());
    gMouseClockNow += 1;
    EXPECT_FALSE(GetIgnoreMouseEvents());
    const int reads = gMouseClockReads;
    EXPECT_FALSE(GetIgnoreMouseEvents());
    EXPECT_FALSE(GetIgnoreMouseEvents());
    EXPECT_EQ(gMouseClockReads, reads) << "a disarmed deadline reads no clock";
}

TEST_F(MouseEventDeadlineTest, LastCallWinsAndNoTimeIsNone)
{
    SetIgnoreMouseEvents(10);
    SetIgnoreMouseEvents(0.001);
    gMouseClockNow += 1000;
    EXPECT_FALSE(GetIgnoreMouseEvents());
    for (double seconds : {0.0, -1.0, -1e300, std::nan("")}) {
        SetIgnoreMouseEvents(seconds);
        EXPECT_FALSE(GetIgnoreMouseEvents()) << seconds;
    }
    SetIgnoreMouseEvents(1e300);
    gMouseClockNow += 3'600'000'000;
    EXPECT_TRUE(GetIgnoreMouseEvents()) << "a very long time stays in the future";
}

}  // namespace
