#include "capture/ScreenGrabber.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "CaptureTestSupport.h"
#include "coregraphics/CoreGraphics.h"
#include "GrabTestSupport.h"
#include "LogCapture.h"
#include "opengl/OpenGL.h"
#include "system/SystemSymbols.h"
#include "coregraphics/WindowServer.h"
#include "applicationsharing/mac_osx/ScreenGrabberImpl_macosx.h"

namespace {

using capture_test::BackEnd;
using capture_test::kUntouched;
using hx::Point;
using hx::Rect;
using service_layer::ScreenGrabber;
using service_layer::ScreenGrabberImpl;

constexpr int kScreenWidth = 200;
constexpr int kScreenHeight = 150;

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A small main display of random pixels (top bytes included).
class ScreenGrabberTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        UseScreen();
    }

    void UseScreen(int width = kScreenWidth, int height = kScreenHeight)
    {
        ASSERT_TRUE(platform::SetDisplays({{1, CGRectMake(0, 0, width, height)}}));
        capture_test::FillRandom(1, width, height, 150);
        mScreen = capture_test::DisplayPixels(1, width, height);
        mScreenWidth = width;
        mScreenHeight = height;
    }

    // What a rectangle grab leaves in a bitmap of kUntouched pixels: every
    // screen pixel of source keeps its offset from source's corner, with a
    // top byte of 0; the rest stays.
    std::vector<uint32_t> Expected(int width, int height, const Point& dest, const Rect& source) const
    {
        std::vector<uint32_t> out(static_cast<size_t>(width) * static_cast<size_t>(height), kUntouched);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int64_t sx = int64_t{x} - dest.x + source.left;
                const int64_t sy = int64_t{y} - dest.y + source.top;
                if (sx >= source.left && sx < source.right && sy >= source.top && sy < source.bottom && sx >= 0 &&
                    sy >= 0 && sx < mScreenWidth && sy < mScreenHeight) {
                    out[static_cast<size_t>(y * width + x)] =
                        mScreen[static_cast<size_t>(sy * mScreenWidth + sx)] & 0x00FFFFFFu;
                }
            }
        }
        return out;
    }

    std::vector<uint32_t> mScreen;
    int mScreenWidth = kScreenWidth;
    int mScreenHeight = kScreenHeight;
};

TEST_F(ScreenGrabberTest, LookUpSaysWhichFunctionsItFoundAndChoosesTheBackEnd)
{
    struct Case {
        const char* missing;
        bool screenImages;
    };
    const Case cases[] = {
        {nullptr, true},
        {"CGDisplayCreateImage", false},
        {"CGDisplayCreateImageForRect", false},
        {"CGBitmapContextCreateWithData", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing ? c.missing : "none missing");
        ResetAll();
        if (c.missing) {
            platform::SetSystemSymbolMissing(c.missing, true);
        }
        char line[160];
        std::snprintf(line, sizeof line, "CGDisplayCreateImage functions: %p, %p, %p\n",
                      platform::FindSystemSymbol("CGDisplayCreateImage"),
                      platform::FindSystemSymbol("CGDisplayCreateImageForRect"),
                      platform::FindSystemSymbol("CGBitmapContextCreateWithData"));
        const int64_t contexts = platform::LiveCGLContexts();
        hx::test::LogCapture log;
        testing::internal::CaptureStdout();
        {
            ScreenGrabberImpl grabber;
            // the functions found are for the log, not the terminal
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            ASSERT_EQ(log.count(), 2);
            EXPECT_TRUE(EndsWith(log.lines()[0], line)) << log.lines()[0];
            EXPECT_EQ(log.levels()[0], hx::LogInfo);
            EXPECT_TRUE(EndsWith(log.last(), c.screenImages ? "CGDisplayCreate functions available: 1"
                                                            : "CGDisplayCreate functions available: 0"))
                << log.last();
            EXPECT_EQ(grabber.HasScreenImages(), c.screenImages);
            EXPECT_TRUE(grabber.IsInitialised());
            EXPECT_EQ(platform::LiveCGLContexts(), contexts + (c.screenImages ? 0 : 1));
        }
        EXPECT_EQ(platform::LiveCGLContexts(), contexts) << "the context goes with the grabber";
    }
}

TEST_F(ScreenGrabberTest, WithoutAnOpenGLContextEveryGrabFailsAndWritesNothing)
{
    struct Case {
        bool noFullScreen;
        const char* line;
    };
    const Case cases[] = {
        {true, "No Fullscreen OpenGL Context support, ScreenGrabberImpl aborting..."},
        {false, "Could not get OpenGL context, ScreenGrabberImpl aborting..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ResetAll();
        UseScreen();
        capture_test::UseBackEnd(BackEnd::OpenGL);
        platform::SetFullScreenOpenGLAvailable(!c.noFullScreen);
        platform::SetOpenGLContextCreationFails(!c.noFullScreen);
        hx::test::LogCapture log;
        ScreenGrabber grabber;
        // the functions found, whether they are all there, why it gave up
        ASSERT_EQ(log.count(), 3);
        EXPECT_TRUE(EndsWith(log.last(), c.line)) << log.last();
        EXPECT_EQ(platform::LiveCGLContexts(), 0);
        EXPECT_EQ(platform::LivePixelFormats(), 0);

        hx::Bitmap bitmap(kScreenWidth, kScreenHeight, true, kUntouched);
        platform::SetWindowBounds(12, CGRectMake(0, 0, 2, 2));
        ASSERT_TRUE(platform::SetWindowPicture(12, 2, 2, std::vector<uint32_t>(4, 0xFF112233)));
        EXPECT_EQ(grabber.GrabFromScreen(bitmap, 0), hx::sl_GeneralException);
        EXPECT_EQ(grabber.GrabFromScreen(bitmap, Point(0, 0), Rect(0, 0, 10, 10), 0), hx::sl_GeneralException);
        EXPECT_EQ(grabber.GrabFromScreen(bitmap, hx::Region(Rect(0, 0, 10, 10)), 0), hx::sl_GeneralException);
        EXPECT_EQ(grabber.GrabFromWindow(bitmap, Point(0, 0), 12, Point(0, 0), hx::Region(Rect(0, 0, 2, 2))),
                  hx::sl_GeneralException);
        EXPECT_EQ(capture_test::PixelAt(bitmap, 0, 0), kUntouched);
        EXPECT_EQ(platform::ReadPixelsCallCount(), 0u);
    }
}

struct RectGrab {
    const char* name;
    int width, height;
    Point dest;
    Rect source;
};

const RectGrab kRectGrabs[] = {
    {"inside", 100, 50, {0, 0}, {10, 20, 110, 70}},
    {"moved", 64, 48, {5, 7}, {100, 100, 150, 130}},
    {"beyond right and bottom", 64, 64, {0, 0}, {170, 120, 250, 200}},
    {"beyond left and top", 64, 64, {3, 3}, {-20, -10, 30, 40}},
    {"larger than the bitmap", 50, 40, {0, 0}, {0, 0, 200, 150}},
    {"from a negative place", 32, 32, {-10, -6}, {0, 0, 40, 40}},
    {"past the bitmap's corner", 32, 32, {30, 31}, {0, 0, 40, 40}},
    {"whole screen", kScreenWidth, kScreenHeight, {0, 0}, {0, 0, kScreenWidth, kScreenHeight}},
    {"off the screen", 32, 32, {0, 0}, {300, 0, 340, 40}},
    {"empty source", 32, 32, {0, 0}, {10, 10, 10, 20}},
    {"inverted source", 32, 32, {0, 0}, {20, 20, 10, 10}},
    {"empty bitmap", 0, 0, {0, 0}, {0, 0, 40, 40}},
    {"far away", 32, 32, {INT32_MAX, INT32_MIN}, {INT32_MIN, 0, INT32_MAX, 40}},
};

TEST_F(ScreenGrabberTest, RectangleGrabsGiveTheScreenPixelsAtTheirPlaceInBothBackEnds)
{
    for (const BackEnd backEnd : {BackEnd::ScreenImages, BackEnd::OpenGL}) {
        capture_test::UseBackEnd(backEnd);
        ScreenGrabber grabber;
        for (const RectGrab& c : kRectGrabs) {
            SCOPED_TRACE(std::string(Name(backEnd)) + ": " + c.name);
            hx::Bitmap bitmap(c.width, c.height, true, kUntouched);
            EXPECT_EQ(grabber.GrabFromScreen(bitmap, c.dest, c.source, 0), hx::NoError);
            EXPECT_EQ(capture_test::FirstDifference(bitmap, Expected(c.width, c.height, c.dest, c.source)), "");
        }
    }
    EXPECT_EQ(platform::LiveImages(), 0);
    EXPECT_EQ(platform::LiveBitmapContexts(), 0);
    EXPECT_EQ(platform::LiveColorSpaces(), 0);
}

// Views show the screen pixels as they lie, top bytes included, cut to the
// main display; the OpenGL back end can only copy and shows nothing.
TEST_F(ScreenGrabberTest, ViewsShowThePartOnTheMainDisplayWithoutCopying)
{
    struct Case {
        const char* name;
        Rect source;
        Rect shown;
    };
    const Case cases[] = {
        {"inside", Rect(3, 4, 20, 9), Rect(3, 4, 20, 9)},
        {"over the top-left corner", Rect(-5, -2, 4, 3), Rect(0, 0, 4, 3)},
        {"over the bottom-right corner", Rect(kScreenWidth - 3, kScreenHeight - 2, kScreenWidth + 9, kScreenHeight + 9),
         Rect(kScreenWidth - 3, kScreenHeight - 2, kScreenWidth, kScreenHeight)},
        {"off the display", Rect(-9, 0, 0, 5), Rect()},
        {"empty", Rect(5, 5, 5, 9), Rect()},
    };
    capture_test::UseBackEnd(BackEnd::ScreenImages);
    ScreenGrabber grabber;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const service_layer::ScreenView view = grabber.ViewScreen(c.source);
        ASSERT_EQ(view.IsEmpty(), c.shown.IsEmpty());
        if (view.IsEmpty()) {
            continue;
        }
        EXPECT_EQ(view.Bounds(), c.shown);
        for (int y = c.shown.top; y < c.shown.bottom; ++y) {
            for (int x = c.shown.left; x < c.shown.right; ++x) {
                ASSERT_EQ(*view.At(x, y), mScreen[static_cast<size_t>(y * kScreenWidth + x)]) << x << ", " << y;
            }
        }
    }
    EXPECT_EQ(platform::LiveImages(), 0);
    EXPECT_EQ(platform::LiveData(), 0) << "every view gave its pixels back";

    capture_test::UseBackEnd(BackEnd::OpenGL);
    ScreenGrabber copying;
    EXPECT_TRUE(copying.ViewScreen(Rect(0, 0, 10, 10)).IsEmpty());
}

TEST_F(ScreenGrabberTest, OpenGLReadsOnlyThePartOnTheDisplayCountingRowsFromTheBottom)
{
    capture_test::UseBackEnd(BackEnd::OpenGL);
    ScreenGrabber grabber;
    hx::Bitmap bitmap(64, 64, true, kUntouched);
    grabber.GrabFromScreen(bitmap, Point(2, 3), Rect(170, 120, 250, 200), 0);
    EXPECT_EQ(platform::ReadPixelsCallCount(), 1u);
    const platform::ReadPixelsCall call = platform::LastReadPixelsCall();
    EXPECT_EQ(call.x, 170);
    EXPECT_EQ(call.y, 0);
    EXPECT_EQ(call.width, 30);
    EXPECT_EQ(call.height, 30);
}

TEST_F(ScreenGrabberTest, WholeDisplayGrabsFillTheBitmapFromItsCorner)
{
    const Point sizes[] = {{kScreenWidth, kScreenHeight}, {kScreenWidth + 13, kScreenHeight + 7}, {40, 30}, {0, 0}};
    for (const BackEnd backEnd : {BackEnd::ScreenImages, BackEnd::OpenGL}) {
        capture_test::UseBackEnd(backEnd);
        ScreenGrabber grabber;
        for (const Point& size : sizes) {
            SCOPED_TRACE(std::string(Name(backEnd)) + ": " + std::to_string(size.x) + " x " + std::to_string(size.y));
            hx::Bitmap bitmap(size.x, size.y, true, kUntouched);
            EXPECT_EQ(grabber.GrabFromScreen(bitmap, 0), hx::NoError);
            EXPECT_EQ(capture_test::FirstDifference(
                          bitmap, Expected(size.x, size.y, Point(0, 0), Rect(0, 0, size.x, size.y))),
                      "");
        }
    }
}

// The grabber outlives a change of the main display's mode: its grabs read
// the display as it is now, whichever back end reads it.
TEST_F(ScreenGrabberTest, GrabsFollowTheMainDisplayAfterItsSizeChanged)
{
    const Point sizes[] = {{kScreenWidth, kScreenHeight + 50}, {kScreenWidth, kScreenHeight - 50},
                           {kScreenWidth + 40, kScreenHeight}, {kScreenWidth - 40, kScreenHeight + 30}};
    for (const BackEnd backEnd : {BackEnd::ScreenImages, BackEnd::OpenGL}) {
        for (const Point& size : sizes) {
            SCOPED_TRACE(std::string(Name(backEnd)) + ": " + std::to_string(size.x) + " x " + std::to_string(size.y));
            UseScreen();
            capture_test::UseBackEnd(backEnd);
            ScreenGrabber grabber;
            UseScreen(size.x, size.y);

            hx::Bitmap part(64, 48, true, kUntouched);
            EXPECT_EQ(grabber.GrabFromScreen(part, Point(2, 3), Rect(120, 70, 190, 130), 0), hx::NoError);
            EXPECT_EQ(capture_test::FirstDifference(part, Expected(64, 48, Point(2, 3), Rect(120, 70, 190, 130))), "");

            hx::Bitmap whole(size.x, size.y, true, kUntouched);
            EXPECT_EQ(grabber.GrabFromScreen(whole, 0), hx::NoError);
            EXPECT_EQ(capture_test::FirstDifference(whole, Expected(size.x, size.y, Point(0, 0),
                                                                    Rect(0, 0, size.x, size.y))),
                      "");
        }
    }
}

TEST_F(ScreenGrabberTest, OpenGLReadsADisplaySizedBitmapInOneCall)
{
    capture_test::UseBackEnd(BackEnd::OpenGL);
    ScreenGrabber grabber;
    hx::Bitmap bitmap(kScreenWidth, kScreenHeight, true, kUntouched);
    grabber.GrabFromScreen(bitmap, 0);
    EXPECT_EQ(platform::ReadPixelsCallCount(), 1u);
    const platform::ReadPixelsCall call = platform::LastReadPixelsCall();
    EXPECT_EQ(Rect(call.x, call.y, call.x + call.width, call.y + call.height), Rect(0, 0, kScreenWidth, kScreenHeight));
}

TEST_F(ScreenGrabberTest, RegionGrabsReadTheBoundingBoxAndAnEmptyRegionNothing)
{
    for (const BackEnd backEnd : {BackEnd::ScreenImages, BackEnd::OpenGL}) {
        SCOPED_TRACE(Name(backEnd));
        capture_test::UseBackEnd(backEnd);
        ScreenGrabber grabber;
        hx::Region region(Rect(10, 10, 20, 20));
        region.AddRect(Rect(40, 30, 50, 60));
        hx::Bitmap bitmap(64, 64, true, kUntouched);
        EXPECT_EQ(grabber.GrabFromScreen(bitmap, region, 0), hx::NoError);
        EXPECT_EQ(capture_test::FirstDifference(bitmap, Expected(64, 64, Point(10, 10), Rect(10, 10, 50, 60))), "");

        hx::Bitmap untouched(64, 64, true, kUntouched);
        EXPECT_EQ(grabber.GrabFromScreen(untouched, hx::Region(), 0), hx::NoError);
        EXPECT_EQ(capture_test::FirstDifference(untouched, std::vector<uint32_t>(64 * 64, kUntouched)), "");
    }
}

// A display that gives no image (one asleep) is no grab: the bitmap keeps
// what it held. The first failure after an image is logged, once.
TEST_F(ScreenGrabberTest, AScreenImageThatIsNotMadeIsAnErrorAndLeavesTheBitmap)
{
    capture_test::UseBackEnd(BackEnd::ScreenImages);
    ScreenGrabber grabber;
    struct Case {
        const char* name;
        hx::ErrorID (*grab)(ScreenGrabber&, hx::Bitmap&);
    };
    const Case cases[] = {
        {"whole display", [](ScreenGrabber& g, hx::Bitmap& b) { return g.GrabFromScreen(b, 0); }},
        {"rectangle",
         [](ScreenGrabber& g, hx::Bitmap& b) { return g.GrabFromScreen(b, Point(1, 2), Rect(10, 10, 40, 30), 0); }},
        {"region",
         [](ScreenGrabber& g, hx::Bitmap& b) { return g.GrabFromScreen(b, hx::Region(Rect(5, 5, 20, 20)), 0); }},
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round == 0 ? "first failures" : round == 1 ? "failures after a grab" : "failures after a view");
        hx::test::LogCapture log;
        platform::SetDisplayImagesFail(true);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            hx::Bitmap bitmap(64, 64, true, kUntouched);
            EXPECT_EQ(c.grab(grabber, bitmap), hx::sl_GeneralException);
            EXPECT_EQ(capture_test::FirstDifference(bitmap, std::vector<uint32_t>(64 * 64, kUntouched)), "");
        }
        ASSERT_EQ(log.count(), 1);
        EXPECT_TRUE(EndsWith(log.last(), "no image of the main display: nothing grabbed")) << log.last();
        platform::SetDisplayImagesFail(false);
        if (round == 0) {
            hx::Bitmap bitmap(64, 64, true, kUntouched);
            EXPECT_EQ(grabber.GrabFromScreen(bitmap, Point(0, 0), Rect(0, 0, 64, 64), 0), hx::NoError);
            EXPECT_EQ(capture_test::FirstDifference(bitmap, Expected(64, 64, Point(0, 0), Rect(0, 0, 64, 64))), "");
        } else {
            EXPECT_FALSE(grabber.ViewScreen(Rect(0, 0, 10, 10)).IsEmpty()) << "a view is an image too";
        }
    }
    EXPECT_EQ(platform::LiveImages(), 0);
}

TEST_F(ScreenGrabberTest, FlipYReversesTheRowsInsideTheRectangle)
{
    struct Case {
        const char* name;
        Rect rect;
        std::vector<int> rowOrder;  // the source row of rows 0 to 4, inside the rectangle's columns
    };
    const Case cases[] = {
        {"height 1", {1, 1, 3, 2}, {0, 1, 2, 3, 4}},
        {"height 3", {1, 1, 3, 4}, {0, 3, 2, 1, 4}},
        {"height 4", {1, 0, 3, 4}, {3, 2, 1, 0, 4}},
        {"empty", {1, 1, 1, 4}, {0, 1, 2, 3, 4}},
        {"not inside the bitmap", {1, 1, 3, 6}, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hx::Bitmap bitmap(4, 5, false);
        for (int i = 0; i < 20; ++i) {
            bitmap.Pixels()[i] = static_cast<uint32_t>(i);
        }
        ScreenGrabberImpl::FlipY(bitmap, c.rect);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 4; ++x) {
                const bool inside = x >= c.rect.left && x < c.rect.right;
                const int from = inside ? c.rowOrder[static_cast<size_t>(y)] : y;
                EXPECT_EQ(capture_test::PixelAt(bitmap, x, y), static_cast<uint32_t>(from * 4 + x)) << x << ", " << y;
            }
        }
    }
}

// A 3 x 2 window whose picture holds red, green, blue and alpha bytes.
class WindowGrabTest : public ScreenGrabberTest {
protected:
    void SetUp() override
    {
        ScreenGrabberTest::SetUp();
        platform::SetWindowBounds(kWindow, CGRectMake(40, 30, 3, 2));
        ASSERT_TRUE(platform::SetWindowPicture(kWindow, 3, 2, kPicture));
    }

    static constexpr uint32_t kWindow = 12;
    const std::vector<uint32_t> kPicture = {0x80332211, 0xFF665544, 0x01998877, 0x00CCBBAA, 0x7FFFEEDD, 0x10030201};
};

TEST_F(WindowGrabTest, WindowPixelsArriveInTheSystemLayout)
{
    ScreenGrabber grabber;
    hx::Bitmap bitmap(5, 4, true, kUntouched);
    hx::Region region(Rect(10, 10, 12, 12));
    EXPECT_EQ(grabber.GrabFromWindow(bitmap, Point(2, 1), kWindow, Point(1, 0), region), hx::NoError);
    std::vector<uint32_t> expected(20, kUntouched);
    expected[1 * 5 + 2] = 0x00445566;
    expected[1 * 5 + 3] = 0x00778899;
    expected[2 * 5 + 2] = 0x00DDEEFF;
    expected[2 * 5 + 3] = 0x00010203;
    EXPECT_EQ(capture_test::FirstDifference(bitmap, expected), "");
}

// Window bounds need not be whole pixels; the picture has the whole pixels
// of the window.
TEST_F(WindowGrabTest, WindowsOfFractionalSizeAreGrabbedLikeWholeOnes)
{
    const CGSize sizes[] = {{3, 2}, {3.9f, 2}, {3, 2.5f}, {3.5f, 2.99f}};
    ScreenGrabber grabber;
    for (const CGSize& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        platform::SetWindowBounds(kWindow, CGRect{CGPoint{40, 30}, size});
        hx::Bitmap bitmap(3, 2, true, kUntouched);
        EXPECT_EQ(grabber.GrabFromWindow(bitmap, Point(0, 0), kWindow, Point(0, 0), hx::Region(Rect(0, 0, 3, 2))),
                  hx::NoError);
        EXPECT_EQ(capture_test::FirstDifference(bitmap, {0x00112233, 0x00445566, 0x00778899, 0x00AABBCC, 0x00DDEEFF,
                                                         0x00010203}),
                  "");
    }
}

TEST_F(WindowGrabTest, AWindowThatCannotBeReadIsAnErrorAndLeavesTheBitmap)
{
    ScreenGrabber grabber;
    struct Case {
        uint32_t window;
        bool pictureFails;
        const char* line;
    };
    const Case cases[] = {
        {99, false, "GetWindowSize returned an error = 1"},
        {kWindow, true, "GrabWindowContentUnfiltered returned error =5, wid=12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        platform::SetImageRepCreationFails(c.pictureFails);
        hx::test::LogCapture log;
        hx::Bitmap bitmap(5, 4, true, kUntouched);
        EXPECT_EQ(grabber.GrabFromWindow(bitmap, Point(0, 0), c.window, Point(0, 0), hx::Region(Rect(0, 0, 3, 2))),
                  hx::sl_GeneralException);
        EXPECT_EQ(log.count(), 1);
        EXPECT_TRUE(EndsWith(log.last(), c.line)) << log.last();
        EXPECT_EQ(capture_test::FirstDifference(bitmap, std::vector<uint32_t>(20, kUntouched)), "");
    }
}

TEST_F(ScreenGrabberTest, CapabilitiesAreAlwaysSix)
{
    for (const BackEnd backEnd : {BackEnd::ScreenImages, BackEnd::OpenGL}) {
        capture_test::UseBackEnd(backEnd);
        EXPECT_EQ(ScreenGrabber().Capabilities(), 6u);
    }
}

}  // namespace
