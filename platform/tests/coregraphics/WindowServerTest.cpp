#include "coregraphics/WindowServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "coregraphics/CoreGraphics.h"

namespace {

TEST(WindowServerTest, TitlesAreReadThroughTheDefaultConnection)
{
    platform::ResetWindowServer();
    platform::SetWindow(7, u"Title");
    platform::SetWindow(8, std::nullopt);
    const platform::CGSConnectionID cid = platform::CGSDefaultConnection();

    platform::CFStringRef title;
    ASSERT_EQ(platform::CGSGetWindowProperty(cid, 7, platform::kCGSWindowTitle, title), platform::kCGErrorSuccess);
    char text[6];
    EXPECT_TRUE(platform::CFStringGetCString(title, text, sizeof text, platform::kCFStringEncodingASCII));
    EXPECT_STREQ(text, "Title");
    EXPECT_FALSE(platform::CFStringGetCString(title, text, 5, platform::kCFStringEncodingASCII));

    EXPECT_EQ(platform::CGSGetWindowProperty(cid, 8, platform::kCGSWindowTitle, title), platform::kCGErrorSuccess);
    EXPECT_FALSE(title);
    EXPECT_EQ(platform::CGSGetWindowProperty(cid, 9, platform::kCGSWindowTitle, title),
              platform::kCGErrorIllegalArgument);
    EXPECT_EQ(platform::CGSGetWindowProperty(cid + 1, 7, platform::kCGSWindowTitle, title),
              platform::kCGErrorInvalidConnection);
    platform::RemoveWindow(7);
    EXPECT_EQ(platform::CGSGetWindowProperty(cid, 7, platform::kCGSWindowTitle, title),
              platform::kCGErrorIllegalArgument);
    EXPECT_EQ(platform::WindowPropertyQueries(), 5u);
    platform::ResetWindowServer();
}

TEST(WindowServerTest, OnlyAsciiConvertsToAscii)
{
    const platform::CFStringRef accented = std::make_shared<const std::u16string>(u"Caf\u00e9");
    char text[16];
    EXPECT_FALSE(platform::CFStringGetCString(accented, text, sizeof text, platform::kCFStringEncodingASCII));
    EXPECT_FALSE(platform::CFStringGetCString(nullptr, text, sizeof text, platform::kCFStringEncodingASCII));
}

}  // namespace

namespace {

class WindowGeometryTest : public ::testing::Test {
protected:
    void SetUp() override { platform::ResetWindowServer(); }
    void TearDown() override { platform::ResetWindowServer(); }

    const platform::CGSConnectionID mCid = platform::CGSDefaultConnection();
};

TEST_F(WindowGeometryTest, BoundsAreReadByNumber)
{
    platform::SetWindowBounds(3, CGRectMake(10, 20, 300, 200));
    CGRect rect{};
    EXPECT_EQ(platform::CGSGetScreenRectForWindow(mCid, 3, &rect), platform::kCGErrorSuccess);
    EXPECT_EQ(rect.origin.y, 20);
    EXPECT_EQ(rect.size.width, 300);
    EXPECT_EQ(platform::CGSGetWindowBounds(mCid, 3, &rect), platform::kCGErrorSuccess);
    EXPECT_EQ(platform::CGSGetScreenRectForWindow(mCid, 4, &rect), platform::kCGErrorIllegalArgument);
    EXPECT_EQ(platform::CGSGetWindowBounds(mCid + 1, 3, &rect), platform::kCGErrorInvalidConnection);
}

TEST_F(WindowGeometryTest, FrontmostWindowUnderThePointAndItsProcess)
{
    constexpr platform::CGSConnectionID kOther = 77;
    platform::SetConnectionProcess(kOther, 4242);
    platform::SetWindowBounds(1, CGRectMake(0, 0, 100, 100));
    platform::SetWindowBounds(2, CGRectMake(50, 50, 100, 100));
    platform::SetWindowOrder(2, 5);
    platform::SetWindowOwner(2, kOther);

    struct Case {
        CGPoint point;
        platform::CGSWindowID window;
        pid_t pid;
    };
    const Case cases[] = {
        {{10, 10}, 1, getpid()},
        {{60, 60}, 2, 4242},
        {{149, 149}, 2, 4242},
        {{150, 150}, 0, 0},
    };
    for (const Case& c : cases) {
        CGPoint inWindow{};
        platform::CGSWindowID wid = 99;
        platform::CGSConnectionID owner = 99;
        const platform::CGError found =
            platform::CGSFindWindowByGeometry(mCid, 0, 1, 0, &c.point, &inWindow, &wid, &owner);
        EXPECT_EQ(wid, c.window);
        EXPECT_EQ(found == platform::kCGErrorSuccess, c.window != 0);
        pid_t pid = 0;
        platform::CGSConnectionGetPID(owner, &pid, owner);
        EXPECT_EQ(pid, c.pid) << c.point.x;
    }
    EXPECT_EQ(platform::WindowGeometryQueries(), 4u);

    platform::SetWindowOrder(1, 9);
    const CGPoint p{60, 70};
    CGPoint inWindow{};
    platform::CGSWindowID wid = 0;
    platform::CGSConnectionID owner = 0;
    platform::CGSFindWindowByGeometry(mCid, 0, 1, 0, &p, &inWindow, &wid, &owner);
    EXPECT_EQ(wid, 1u);
    EXPECT_EQ(inWindow.y, 70);
}

TEST_F(WindowGeometryTest, PictureIsCopiedIntoTheContextFromItsBottomLeftCorner)
{
    // A 2 x 2 picture into a 3 x 3 context at CoreGraphics (1, 0): the
    // picture lands in the bottom right corner of the rows in memory.
    EXPECT_TRUE(platform::SetWindowPicture(6, 2, 2, {1, 2, 3, 4}));
    EXPECT_FALSE(platform::SetWindowPicture(6, 2, 2, {1, 2, 3}));
    EXPECT_FALSE(platform::SetWindowPicture(6, 16385, 0, {}));
    std::vector<uint32_t> pixels(9, 0);
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB);
    CGContextRef context = CGBitmapContextCreate(pixels.data(), 3, 3, 8, 12, space, 0);
    EXPECT_EQ(platform::CGContextCopyWindowCaptureContentsToRect(context, CGRectMake(1, 0, 2, 2), mCid, 6, 0),
              platform::kCGErrorSuccess);
    EXPECT_EQ(pixels, (std::vector<uint32_t>{0, 0, 0, 0, 1, 2, 0, 3, 4}));
    // Reaching out of the context: clipped.
    std::fill(pixels.begin(), pixels.end(), 0);
    platform::CGContextCopyWindowCaptureContentsToRect(context, CGRectMake(2, 2, 2, 2), mCid, 6, 0);
    EXPECT_EQ(pixels, (std::vector<uint32_t>{0, 0, 3, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(platform::CGContextCopyWindowCaptureContentsToRect(context, CGRectMake(0, 0, 2, 2), mCid, 8, 0),
              platform::kCGErrorIllegalArgument);
    EXPECT_EQ(platform::WindowCaptures(), 3u);
    CGContextRelease(context);
    CGColorSpaceRelease(space);
}

}  // namespace
