#include "appkit/AppKitImages.h"

#include <gtest/gtest.h>

#include <cstring>

#include "coregraphics/CoreGraphics.h"
#include "coregraphics/WindowServer.h"

namespace {

using platform::NSBitmapImageRep;
using platform::NSGraphicsContext;
using platform::NSImage;

class AppKitImagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::ResetAppKitImages();
        platform::ResetWindowServer();
    }
    void TearDown() override
    {
        platform::ResetAppKitImages();
        platform::ResetWindowServer();
    }
};

std::shared_ptr<NSBitmapImageRep> Rgba(int width, int height)
{
    return NSBitmapImageRep::Create(width, height, 8, 4, true, false, platform::NSDeviceRGBColorSpace, width * 4, 32);
}

TEST_F(AppKitImagesTest, RepresentationRefusesWhatItCannotHold)
{
    const int64_t live = platform::LiveImageReps();
    {
        auto rep = Rgba(3, 2);
        ASSERT_TRUE(rep);
        EXPECT_EQ(rep->bitsPerPixel(), 32);
        EXPECT_EQ(rep->bytesPerRow(), 12);
        EXPECT_EQ(platform::LiveImageReps(), live + 1);
    }
    EXPECT_EQ(platform::LiveImageReps(), live);
    const std::string rgb = platform::NSDeviceRGBColorSpace;
    EXPECT_FALSE(NSBitmapImageRep::Create(0, 2, 8, 4, true, false, rgb, 0, 32));
    EXPECT_FALSE(NSBitmapImageRep::Create(16385, 1, 8, 4, true, false, rgb, 16385 * 4, 32));
    EXPECT_FALSE(NSBitmapImageRep::Create(3, 2, 8, 4, true, false, rgb, 11, 32));
    EXPECT_FALSE(NSBitmapImageRep::Create(3, 2, 8, 4, true, true, rgb, 12, 32));
    EXPECT_FALSE(NSBitmapImageRep::Create(3, 2, 16, 4, true, false, rgb, 24, 64));
    EXPECT_FALSE(NSBitmapImageRep::Create(3, 2, 8, 4, true, false, "NSCalibratedWhiteColorSpace", 12, 32));
    platform::SetImageRepCreationFails(true);
    EXPECT_FALSE(Rgba(3, 2));
}

TEST_F(AppKitImagesTest, WindowPictureReachesTheRepresentationThroughItsContext)
{
    ASSERT_TRUE(platform::SetWindowPicture(4, 2, 1, {0x44332211, 0x88776655}));
    auto rep = Rgba(2, 1);
    auto context = NSGraphicsContext::graphicsContextWithBitmapImageRep(rep);
    ASSERT_TRUE(context);
    NSGraphicsContext::saveGraphicsState();
    EXPECT_EQ(platform::GraphicsStateDepth(), 1);
    platform::CGContextCopyWindowCaptureContentsToRect(context->graphicsPort(), CGRectMake(0, 0, 2, 1),
                                                       platform::CGSDefaultConnection(), 4, 0);
    NSGraphicsContext::restoreGraphicsState();
    EXPECT_EQ(platform::GraphicsStateDepth(), 0);
    const unsigned char expected[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(std::memcmp(rep->bitmapData(), expected, 8), 0);
}

TEST_F(AppKitImagesTest, FocusedImageComesBackThroughItsTiffForm)
{
    ASSERT_TRUE(platform::SetWindowPicture(4, 2, 1, {0x44332211, 0x88776655}));
    NSImage image(CGSize{2, 1});
    EXPECT_EQ(NSGraphicsContext::currentContext(), nullptr);
    image.lockFocus();
    ASSERT_NE(NSGraphicsContext::currentContext(), nullptr);
    platform::CGContextCopyWindowCaptureContentsToRect(NSGraphicsContext::currentContext()->graphicsPort(),
                                                       CGRectMake(0, 0, 2, 1), platform::CGSDefaultConnection(), 4,
                                                       0);
    image.unlockFocus();
    EXPECT_EQ(NSGraphicsContext::currentContext(), nullptr);

    auto rep = NSBitmapImageRep::imageRepWithData(image.TIFFRepresentation());
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->bitsPerPixel(), 32);
    EXPECT_EQ(rep->bitmapData()[4], 0x55);

    platform::SetTIFFBitsPerPixel(24);
    rep = NSBitmapImageRep::imageRepWithData(image.TIFFRepresentation());
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->bitsPerPixel(), 24);
    EXPECT_EQ(rep->bitmapData()[3], 0x55);
    EXPECT_FALSE(NSBitmapImageRep::imageRepWithData(platform::NSData{{1, 2, 3}}));
    EXPECT_TRUE(NSImage(CGSize{0, 5}).TIFFRepresentation().bytes.empty());
}

// Focus locks on one image nest: each unlock ends one lock, and the
// context current in between is the image's, alive and drawable.
TEST_F(AppKitImagesTest, FocusLocksNestOnOneImage)
{
    ASSERT_TRUE(platform::SetWindowPicture(4, 1, 1, {0x44332211}));
    NSImage image(CGSize{1, 1});
    image.lockFocus();
    image.lockFocus();
    image.unlockFocus();
    NSGraphicsContext* current = NSGraphicsContext::currentContext();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(platform::CGContextCopyWindowCaptureContentsToRect(current->graphicsPort(), CGRectMake(0, 0, 1, 1),
                                                                 platform::CGSDefaultConnection(), 4, 0),
              kCGErrorSuccess);
    image.unlockFocus();
    EXPECT_EQ(NSGraphicsContext::currentContext(), nullptr);
    auto rep = NSBitmapImageRep::imageRepWithData(image.TIFFRepresentation());
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->bitmapData()[0], 0x11);
}

}  // namespace
