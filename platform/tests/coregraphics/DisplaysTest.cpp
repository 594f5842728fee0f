#include "coregraphics/Displays.h"

#include <gtest/gtest.h>

#include <vector>

#include "coregraphics/DisplayImages.h"
#include "runloop/EventQueue.h"

namespace {

using platform::VirtualDisplay;

// One callback call: which display, which flags, and the display count the
// callback saw when it was called.
struct ReconfigurationCall {
    CGDirectDisplayID display;
    CGDisplayChangeSummaryFlags flags;
    CGDisplayCount displaysSeen;

    bool operator==(const ReconfigurationCall&) const = default;
};

void RecordReconfiguration(CGDirectDisplayID display, CGDisplayChangeSummaryFlags flags, void* user)
{
    CGDisplayCount count = 0;
    CGGetActiveDisplayList(0, nullptr, &count);
    static_cast<std::vector<ReconfigurationCall>*>(user)->push_back({display, flags, count});
}

class DisplaysTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        platform::EventQueue::Main().Reset();
        platform::ResetDisplays();
    }
};

std::vector<CGDirectDisplayID> ActiveIds(uint32_t room)
{
    std::vector<CGDirectDisplayID> ids(room);
    CGDisplayCount count = 0;
    EXPECT_EQ(CGGetActiveDisplayList(room, ids.data(), &count), kCGErrorSuccess);
    ids.resize(count);
    return ids;
}

TEST_F(DisplaysTest, OneDisplayAfterReset)
{
    EXPECT_EQ(ActiveIds(32), std::vector<CGDirectDisplayID>{1});
    EXPECT_EQ(CGMainDisplayID(), 1u);
    const CGRect bounds = CGDisplayBounds(1);
    EXPECT_EQ(bounds.size.width, 1440);
    EXPECT_EQ(bounds.size.height, 900);
    EXPECT_EQ(CGDisplayBounds(7).size.width, 0) << "an unknown display has a zero rectangle";
}

TEST_F(DisplaysTest, ListKeepsTheSystemOrderWithinTheRoomGiven)
{
    ASSERT_TRUE(platform::SetDisplays({{5, CGRectMake(0, 0, 1440, 900)},
                                       {3, CGRectMake(-1280, 124, 1280, 1024)},
                                       {9, CGRectMake(1440, 0, 800, 600)}}));
    EXPECT_EQ(ActiveIds(32), (std::vector<CGDirectDisplayID>{5, 3, 9}));
    EXPECT_EQ(ActiveIds(2), (std::vector<CGDirectDisplayID>{5, 3}));
    CGDisplayCount count = 0;
    EXPECT_EQ(CGGetActiveDisplayList(0, nullptr, &count), kCGErrorSuccess);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(CGMainDisplayID(), 5u);
    EXPECT_EQ(CGDisplayBounds(3).origin.x, -1280);
}

TEST_F(DisplaysTest, UnusableLayoutsChangeNothing)
{
    const std::vector<std::vector<VirtualDisplay>> refused = {
        {},
        {{1, CGRectMake(0, 0, 10, 10)}, {1, CGRectMake(10, 0, 10, 10)}},
        {{1, CGRectMake(0, 0, 10.5f, 10)}},
        {{1, CGRectMake(0, 0, -1, 10)}},
        {{1, CGRectMake(0, 0, 16385, 10)}},
    };
    for (const auto& displays : refused) {
        EXPECT_FALSE(platform::SetDisplays(displays));
        EXPECT_FALSE(platform::ReconfigureDisplays(displays));
    }
    EXPECT_EQ(ActiveIds(32), std::vector<CGDirectDisplayID>{1});
    EXPECT_EQ(platform::EventQueue::Main().PendingEvents(), 0u);
}

TEST_F(DisplaysTest, FaultsOfTheListLeaveTheMainDisplay)
{
    platform::SetActiveDisplayListError(kCGErrorFailure);
    CGDirectDisplayID id = 0;
    CGDisplayCount count = 7;
    EXPECT_EQ(CGGetActiveDisplayList(1, &id, &count), kCGErrorFailure);
    platform::SetActiveDisplayListError(kCGErrorSuccess);
    platform::SetActiveDisplayListEmpty(true);
    EXPECT_EQ(CGGetActiveDisplayList(1, &id, &count), kCGErrorSuccess);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(CGMainDisplayID(), 1u);
    EXPECT_EQ(CGDisplayBounds(CGMainDisplayID()).size.width, 1440);
    EXPECT_EQ(platform::ActiveDisplayListQueries(), 2u);
}

TEST_F(DisplaysTest, ReconfigurationRunsOnTheMainQueueBeforeAndAfterTheChange)
{
    ASSERT_TRUE(platform::SetDisplays({{1, CGRectMake(0, 0, 1440, 900)}, {2, CGRectMake(1440, 0, 800, 600)}}));
    std::vector<ReconfigurationCall> calls;
    ASSERT_EQ(CGDisplayRegisterReconfigurationCallback(&RecordReconfiguration, &calls), kCGErrorSuccess);

    // 2 becomes the main display and moves, 1 goes, 4 comes.
    ASSERT_TRUE(platform::ReconfigureDisplays({{2, CGRectMake(0, 0, 800, 600)}, {4, CGRectMake(800, 0, 640, 480)}}));
    EXPECT_TRUE(calls.empty()) << "nothing happens before the main queue runs";
    EXPECT_EQ(platform::EventQueue::Main().RunUntilIdle(), 1u);

    const std::vector<ReconfigurationCall> expected = {
        {1, kCGDisplayBeginConfigurationFlag, 2},
        {2, kCGDisplayBeginConfigurationFlag, 2},
        {2, kCGDisplayMovedFlag | kCGDisplaySetMainFlag, 2},
        {4, kCGDisplayAddFlag, 2},
        {1, kCGDisplayRemoveFlag, 2},
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(CGMainDisplayID(), 2u);

    // The same layout again: nothing changed for any display.
    calls.clear();
    ASSERT_TRUE(platform::ReconfigureDisplays({{4, CGRectMake(800, 0, 640, 480)}, {2, CGRectMake(0, 0, 800, 600)}}));
    platform::EventQueue::Main().RunUntilIdle();
    const std::vector<ReconfigurationCall> reordered = {
        {2, kCGDisplayBeginConfigurationFlag, 2},
        {4, kCGDisplayBeginConfigurationFlag, 2},
        {4, kCGDisplaySetMainFlag, 2},
        {2, 0, 2},
    };
    EXPECT_EQ(calls, reordered);

    EXPECT_EQ(CGDisplayRemoveReconfigurationCallback(&RecordReconfiguration, &calls), kCGErrorSuccess);
    EXPECT_EQ(CGDisplayRemoveReconfigurationCallback(&RecordReconfiguration, &calls), kCGErrorIllegalArgument);
    calls.clear();
    ASSERT_TRUE(platform::ReconfigureDisplays({{2, CGRectMake(0, 0, 1024, 768)}}));
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(CGDisplayBounds(2).size.width, 1024);
}

TEST_F(DisplaysTest, RegistrationCanBeMadeToFail)
{
    std::vector<ReconfigurationCall> calls;
    platform::SetReconfigurationRegistrationError(kCGErrorFailure);
    EXPECT_EQ(CGDisplayRegisterReconfigurationCallback(&RecordReconfiguration, &calls), kCGErrorFailure);
    EXPECT_EQ(platform::ReconfigurationCallbacks(), 0u);
    platform::SetReconfigurationRegistrationError(kCGErrorSuccess);
    EXPECT_EQ(CGDisplayRegisterReconfigurationCallback(&RecordReconfiguration, &calls), kCGErrorSuccess);
    EXPECT_EQ(platform::ReconfigurationCallbacks(), 1u);
    EXPECT_EQ(platform::ReconfigurationRegistrations(), 1u);
}

TEST_F(DisplaysTest, FramebufferDrawsAndReadsWithinTheDisplay)
{
    ASSERT_TRUE(platform::SetDisplays({{1, CGRectMake(0, 0, 4, 3)}}));
    EXPECT_TRUE(platform::FillDisplayRect(1, -1, -1, 3, 2, 0x00112233));
    const uint32_t block[4] = {0xA, 0xB, 0xC, 0xD};
    EXPECT_TRUE(platform::WriteDisplayPixels(1, 3, 1, 2, 2, block, 2));

    std::vector<uint32_t> all(12, 0xFFFFFFFF);
    EXPECT_TRUE(platform::ReadDisplayPixels(1, 0, 0, 4, 3, all.data(), 4));
    const std::vector<uint32_t> expected = {
        0x00112233, 0x00112233, 0, 0,  //
        0, 0, 0, 0xA,                  //
        0, 0, 0, 0xC,
    };
    EXPECT_EQ(all, expected);

    // Reading beyond the edge leaves the caller's pixels outside alone.
    std::vector<uint32_t> corner(4, 7);
    EXPECT_TRUE(platform::ReadDisplayPixels(1, 3, 2, 2, 2, corner.data(), 2));
    EXPECT_EQ(corner, (std::vector<uint32_t>{0xC, 7, 7, 7}));
    EXPECT_FALSE(platform::FillDisplayRect(2, 0, 0, 1, 1, 0));

    // The black-filling form writes every pixel of the array.
    struct Case {
        CGDirectDisplayID display;
        int x, y;
        std::vector<uint32_t> expected;  // 3 x 2, stride 4
    };
    const Case cases[] = {
        {1, 2, 1, {0, 0xA, 0, 7, 0, 0xC, 0, 7}},
        {1, -1, -1, {0, 0, 0, 7, 0, 0x00112233, 0x00112233, 7}},
        {1, 5, 0, {0, 0, 0, 7, 0, 0, 0, 7}},
        {2, 0, 0, {0, 0, 0, 7, 0, 0, 0, 7}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> pixels(8, 7);
        EXPECT_EQ(platform::ReadDisplayPixelsOrBlack(c.display, c.x, c.y, 3, 2, pixels.data(), 4), c.display == 1);
        EXPECT_EQ(pixels, c.expected) << c.display << ": " << c.x << ", " << c.y;
    }
}

TEST_F(DisplaysTest, DisplayKeepsItsPixelsWhileItKeepsItsSize)
{
    ASSERT_TRUE(platform::SetDisplays({{1, CGRectMake(0, 0, 2, 2)}, {2, CGRectMake(2, 0, 2, 2)}}));
    platform::FillDisplayRect(1, 0, 0, 2, 2, 5);
    platform::FillDisplayRect(2, 0, 0, 2, 2, 6);
    ASSERT_TRUE(platform::SetDisplays({{2, CGRectMake(-2, 0, 2, 2)}, {1, CGRectMake(0, 0, 3, 2)}}));
    uint32_t pixel = 0;
    platform::ReadDisplayPixels(2, 1, 1, 1, 1, &pixel, 1);
    EXPECT_EQ(pixel, 6u) << "moved, same size";
    platform::ReadDisplayPixels(1, 1, 1, 1, 1, &pixel, 1);
    EXPECT_EQ(pixel, 0u) << "resized: black again";
}

// The pixels a view shows, row by row.
std::vector<uint32_t> Shown(const platform::DisplayPixelsView& view)
{
    std::vector<uint32_t> pixels;
    for (int64_t j = 0; j < view.height; ++j) {
        pixels.insert(pixels.end(), view.first + j * static_cast<int64_t>(view.stride),
                      view.first + j * static_cast<int64_t>(view.stride) + view.width);
    }
    return pixels;
}

// Display 1 of 4 x 3 pixels numbered 1 to 12 row by row.
void NumberedDisplay()
{
    ASSERT_TRUE(platform::SetDisplays({{1, CGRectMake(0, 0, 4, 3)}}));
    std::vector<uint32_t> pixels(12);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint32_t>(i + 1);
    }
    platform::WriteDisplayPixels(1, 0, 0, 4, 3, pixels.data(), 4);
}

TEST_F(DisplaysTest, ViewsShowThePartInsideTheDisplay)
{
    NumberedDisplay();
    struct Case {
        const char* name;
        CGDirectDisplayID display;
        int64_t left, top, right, bottom;
        int64_t viewLeft, viewTop;
        std::vector<uint32_t> shown;
    };
    const Case cases[] = {
        {"inside", 1, 1, 1, 3, 3, 1, 1, {6, 7, 10, 11}},
        {"beyond every edge", 1, -5, -5, 9, 9, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"one line", 1, 0, 2, 4, 3, 0, 2, {9, 10, 11, 12}},
        {"right of the display", 1, 4, 0, 6, 3, 0, 0, {}},
        {"empty", 1, 2, 2, 2, 3, 0, 0, {}},
        {"unknown display", 2, 0, 0, 4, 3, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::DisplayPixelsView view = platform::ViewDisplayPixels(c.display, c.left, c.top, c.right, c.bottom);
        EXPECT_EQ(view.owner != nullptr, !c.shown.empty());
        EXPECT_EQ(view.left, c.viewLeft);
        EXPECT_EQ(view.top, c.viewTop);
        EXPECT_EQ(Shown(view), c.shown);
    }
}

TEST_F(DisplaysTest, AViewKeepsThePixelsOfItsMomentWhileTheDisplayIsDrawnOn)
{
    NumberedDisplay();
    const platform::DisplayPixelsView before = platform::ViewDisplayPixels(1, 0, 0, 4, 1);
    platform::FillDisplayRect(1, 0, 0, 4, 3, 0xAA);
    const platform::DisplayPixelsView filled = platform::ViewDisplayPixels(1, 0, 0, 4, 1);
    const uint32_t one = 0xBB;
    platform::WriteDisplayPixels(1, 1, 0, 1, 1, &one, 1);
    EXPECT_EQ(Shown(before), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(Shown(filled), (std::vector<uint32_t>{0xAA, 0xAA, 0xAA, 0xAA}));
    std::vector<uint32_t> now(4);
    platform::ReadDisplayPixels(1, 0, 0, 4, 1, now.data(), 4);
    EXPECT_EQ(now, (std::vector<uint32_t>{0xAA, 0xBB, 0xAA, 0xAA}));
}

TEST_F(DisplaysTest, DisplayImagesAreThePixelsAtTheMomentOfTheCall)
{
    NumberedDisplay();
    CGImageRef image = CGDisplayCreateImageForRect(1, CGRectMake(1, 1, 5, 1.5));
    platform::FillDisplayRect(1, 0, 0, 4, 3, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(CGImageGetWidth(image), 3u);
    EXPECT_EQ(CGImageGetHeight(image), 2u);
    std::vector<uint32_t> drawn(6);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef context = CGBitmapContextCreate(drawn.data(), 3, 2, 8, 12, space,
                                                 kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Little);
    CGContextDrawImage(context, CGRectMake(0, 0, 3, 2), image);
    CGContextRelease(context);
    CGColorSpaceRelease(space);
    CGImageRelease(image);
    EXPECT_EQ(drawn, (std::vector<uint32_t>{0xFF000006, 0xFF000007, 0xFF000008, 0xFF00000A, 0xFF00000B, 0xFF00000C}));
    EXPECT_EQ(platform::LiveImages(), 0);
}

TEST_F(DisplaysTest, RefusedDisplayImagesAreNoneUntilAReset)
{
    NumberedDisplay();
    platform::SetDisplayImagesFail(true);
    EXPECT_EQ(CGDisplayCreateImage(1), nullptr);
    EXPECT_EQ(CGDisplayCreateImageForRect(1, CGRectMake(0, 0, 2, 2)), nullptr);
    EXPECT_TRUE(platform::ViewDisplayPixels(1, 0, 0, 2, 2).owner) << "only the images are refused";
    platform::ResetDisplays();
    NumberedDisplay();
    CGImageRef image = CGDisplayCreateImageForRect(1, CGRectMake(0, 0, 2, 2));
    EXPECT_NE(image, nullptr);
    CGImageRelease(image);
    EXPECT_EQ(platform::LiveImages(), 0);
}

TEST_F(DisplaysTest, ImageDataShowsTheRowsOfTheMomentWithoutCopying)
{
    NumberedDisplay();
    const int64_t data = platform::LiveData();
    CGImageRef image = CGDisplayCreateImageForRect(1, CGRectMake(1, 1, 3, 2));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(CGImageGetBitsPerPixel(image), 32u);
    EXPECT_EQ(CGImageGetBitmapInfo(image), kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Little);
    EXPECT_EQ(CGImageGetBytesPerRow(image), 16u) << "rows of the framebuffer";
    CFDataRef bytes = CGDataProviderCopyData(CGImageGetDataProvider(image));
    CGImageRelease(image);
    platform::FillDisplayRect(1, 0, 0, 4, 3, 0);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(CFDataGetLength(bytes), 4 * (4 + 3)) << "up to the last pixel, not the rest of its row";
    const auto* pixels = reinterpret_cast<const uint32_t*>(CFDataGetBytePtr(bytes));
    EXPECT_EQ(std::vector<uint32_t>(pixels, pixels + 3), (std::vector<uint32_t>{6, 7, 8}));
    EXPECT_EQ(std::vector<uint32_t>(pixels + 4, pixels + 7), (std::vector<uint32_t>{10, 11, 12}));
    EXPECT_EQ(platform::LiveData(), data + 1);
    CFRelease(bytes);
    EXPECT_EQ(platform::LiveData(), data);
    EXPECT_EQ(platform::LiveImages(), 0);
    EXPECT_EQ(CGImageGetDataProvider(nullptr), nullptr);
    EXPECT_EQ(CGDataProviderCopyData(nullptr), nullptr);
    EXPECT_EQ(CFDataGetBytePtr(nullptr), nullptr);
    EXPECT_EQ(CFDataGetLength(nullptr), 0);
}

}  // namespace
