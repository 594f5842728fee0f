#include <gtest/gtest.h>

#include <cstdint>

#include "facade/WindowInformation.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "capture/mac_osx/SingleWindow.h"

namespace {

using hx::windows::SingleWindow;
using hx::windows::TopLevelWindowInfo;

TEST(WindowInformationTest, TheRecordTakesNamesHandlesKindBitsAndPlace)
{
    SingleWindow window(0x1234, TopLevelWindowInfo::TopLevelWindowInfoType{0x40 | 0x8 | 0x20});
    window.SetClassName("Finder");
    window.SetWindowPosition(hx::Point(10, 20));
    window.SetWindowRegion(hx::Region(hx::Rect(10, 20, 110, 70)));
    const varno::WindowInformation info = varno::CreateVarnoWindowInformation(window);
    EXPECT_EQ(info.mWindowName, window.GetWindowName());
    EXPECT_EQ(info.mFileName, window.GetFileName());
    EXPECT_EQ(info.mClassName, "Finder");
    EXPECT_EQ(info.mWindow, varno::Handle(0x8B19F01, 0x1234));
    EXPECT_EQ(info.mProcess, varno::Handle(0x8B19F01, static_cast<uint32_t>(window.GetOwningProcess())));
    EXPECT_EQ(info.mOwnerWindow, varno::Handle());
    EXPECT_EQ(info.mSystemWindowHandle, 0x1234u);
    EXPECT_EQ(info.mReserved, 0u);
    EXPECT_TRUE(info.mFlag1);
    EXPECT_FALSE(info.mFlag2);
    EXPECT_TRUE(info.mFlag3);
    EXPECT_FALSE(info.mFlag4);
    EXPECT_TRUE(info.mFlag5);
    EXPECT_EQ(info.mPosition, hx::Point(10, 20));
    EXPECT_EQ(info.mZValue, window.GetZValue());
    EXPECT_EQ(info.mWidth, 100);
    EXPECT_EQ(info.mHeight, 50);
    EXPECT_FALSE(info.mDesktopSharing);
    EXPECT_EQ(info.mRegion.GetRgnBox(), hx::Rect(10, 20, 110, 70));
}

TEST(WindowInformationTest, AnEmptyRegionGivesNoSize)
{
    SingleWindow window(7, TopLevelWindowInfo::TopLevelWindowInfoType{0x4 | 0x100});
    window.SetWindowRegion(hx::Region());
    const varno::WindowInformation info = varno::CreateVarnoWindowInformation(window);
    EXPECT_EQ(info.mWidth, 0);
    EXPECT_EQ(info.mHeight, 0);
    EXPECT_TRUE(info.mRegion.IsEmpty());
    EXPECT_TRUE(info.mFlag2);
    EXPECT_TRUE(info.mFlag3);
    EXPECT_TRUE(info.mFlag4);
    EXPECT_FALSE(info.mFlag1);

    varno::WindowInformation copy;
    copy = info;
    EXPECT_EQ(copy.mWindow, info.mWindow);
    EXPECT_TRUE(copy.mRegion.IsEmpty());
}

}  // namespace
