#include "WindowServer.h"

#include <gtest/gtest.h>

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
