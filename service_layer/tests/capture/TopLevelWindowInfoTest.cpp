#include "capture/TopLevelWindowInfo.h"

#include <gtest/gtest.h>

#include <list>
#include <sstream>
#include <vector>

#include "CaptureTestSupport.h"
#include "graphic/RegionTestUtil.h"
#include "capture/TopLevelWindowInfoList.h"
#include "capture/WindowEvents.h"
#include "capture/mac_osx/SingleTopLevelWindowList.h"

namespace {

using capture_test::kTwoDisplays;
using hx::Point;
using hx::Rect;
using hx::Region;
using hx::smart_ptr::Ptr;
using hx::windows::TopLevelWindowInfo;
using hx::windows::TopLevelWindowInfoList;
using service_layer::SingleTopLevelWindowList;

class TopLevelWindowInfoTest : public capture_test::CaptureTest {
protected:
    Region VirtualRegion()
    {
        Region region;
        Description().GetVirtualDisplayRgn(region);
        return region;
    }
};

TEST_F(TopLevelWindowInfoTest, ProcessWideListHoldsWindowOneInScreenCoordinates)
{
    ASSERT_TRUE(platform::SetDisplays(kTwoDisplays));
    TopLevelWindowInfoList* list = TopLevelWindowInfoList::GetDynamicSingleton();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(TopLevelWindowInfoList::GetDynamicSingleton(), list);
    std::list<unsigned int> ids{7, 8};
    list->GetWindowList(ids);
    EXPECT_EQ(ids, std::list<unsigned int>{1});
    EXPECT_FALSE(list->GetWindow(0));

    const Ptr<TopLevelWindowInfo> window = list->GetWindow(1);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->GetSystemWindowHandle(), 1u);
    EXPECT_EQ(window->GetWindowPos(), Point(0, 0));
    EXPECT_TRUE(window->GetWindowRegion().Equals(VirtualRegion()));
    EXPECT_EQ(window->GetDisplayArea(), Rect(-1280, 0, 1440, 1148));
    EXPECT_EQ(window->GetWindowName(), "Super Single Window to rule them all");
    EXPECT_EQ(window->GetDesktopName(), "Workspace1");
    EXPECT_EQ(window->GetFileName(), "");
    EXPECT_EQ(window->GetClassName(), "");
    EXPECT_EQ(window->GetOwningProcess(), 1);
    EXPECT_EQ(window->GetOwnerWindow(), 0xFFFFFFFFu);
    EXPECT_EQ(window->GetZValue(), 1);
    EXPECT_EQ(window->GetTransparency(), 0);
    EXPECT_EQ(window->GetBackgroundColor(), 0u);
    EXPECT_EQ(window->GetSyntheticColor(), 0x7F7F7F7Fu);
    EXPECT_EQ(window->GetWindowRegionOffset(), Point(0, 0));
    EXPECT_TRUE(window->AllowsSingleWindowCapturing());
    EXPECT_TRUE(window->HasInputFocus());
    EXPECT_TRUE(window->IsFirefox());
    EXPECT_FALSE(window->IsOwnApplicationWindow());
    EXPECT_TRUE(window->IsVisible());
    for (int changes : {0, 0x10, 0x20, 0x7FFF}) {
        EXPECT_EQ(list->RefreshWindows(changes, 0), 0);
    }
}

TEST_F(TopLevelWindowInfoTest, SingleListWindowLiesAtTheVirtualOrigin)
{
    ASSERT_TRUE(platform::SetDisplays(kTwoDisplays));
    SingleTopLevelWindowList list;
    std::list<unsigned int> ids{3};
    list.GetWindowList(ids);
    EXPECT_EQ(ids, std::list<unsigned int>{0xFFFFFFFE});
    EXPECT_FALSE(list.GetWindow(1));

    const Ptr<TopLevelWindowInfo> window = list.GetWindow(0xFFFFFFFE);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->GetWindowPos(), Point(-1280, 0));
    const std::vector<Rect> local = {Rect(1280, 0, 2720, 124), Rect(0, 124, 2720, 900), Rect(0, 900, 1280, 1148)};
    EXPECT_EQ(hx::test::BoxesOf(window->GetWindowRegion()), local);

    // Both windows describe the same screen area.
    Region onScreen(window->GetWindowRegion());
    onScreen.OffsetRgn(window->GetWindowPos());
    EXPECT_TRUE(onScreen.Equals(TopLevelWindowInfoList::GetDynamicSingleton()->GetWindow(1)->GetWindowRegion()));
}

TEST_F(TopLevelWindowInfoTest, RefreshFollowsOnlyMovesAndReshapes)
{
    SingleTopLevelWindowList list;
    const Ptr<TopLevelWindowInfo> window = list.GetWindow(0xFFFFFFFE);
    const Rect area = window->GetDisplayArea();
    ASSERT_TRUE(platform::ReconfigureDisplays(kTwoDisplays));
    platform::EventQueue::Main().RunUntilIdle();

    for (int ignored : {0x0F, 0x40, 0x2000}) {
        EXPECT_EQ(list.RefreshWindows(ignored, 0), 0) << ignored;
        EXPECT_EQ(window->GetWindowPos(), Point(0, 0));
    }
    EXPECT_EQ(list.RefreshWindows(0x10, 0), 1);
    EXPECT_EQ(window->GetWindowPos(), Point(-1280, 0));
    EXPECT_EQ(list.RefreshWindows(0x10, 0), 0);
    EXPECT_EQ(list.RefreshWindows(0x20, 0), 0);
    EXPECT_EQ(window->GetDisplayArea(), area) << "the display area stays as made";

    ASSERT_TRUE(platform::ReconfigureDisplays({{1, CGRectMake(0, 0, 1440, 900)}}));
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(list.RefreshWindows(0x20, 0), 1);
    EXPECT_EQ(window->GetWindowPos(), Point(0, 0));
}

TEST_F(TopLevelWindowInfoTest, WindowWithoutRegionIsNotVisible)
{
    const Ptr<TopLevelWindowInfo> window =
        TopLevelWindowInfo::Create(5, TopLevelWindowInfo::TopLevelWindowInfoType{0x10004});
    EXPECT_EQ(window->GetSystemWindowHandle(), 5u);
    EXPECT_TRUE(window->IsVisible());
    window->SetWindowRegion(Region());
    EXPECT_FALSE(window->IsVisible());
}

TEST_F(TopLevelWindowInfoTest, DeleteMakesANewListWithANewWindow)
{
    TopLevelWindowInfoList* first = TopLevelWindowInfoList::GetDynamicSingleton();
    const Ptr<TopLevelWindowInfo> kept = first->GetWindow(1);
    kept->SetClassName("kept");
    TopLevelWindowInfoList::Delete();
    const Ptr<TopLevelWindowInfo> fresh = TopLevelWindowInfoList::GetDynamicSingleton()->GetWindow(1);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh.get(), kept.get());
    EXPECT_EQ(fresh->GetClassName(), "");
    EXPECT_EQ(kept->GetClassName(), "kept") << "a window outlives its list while it is held";
}

TEST_F(TopLevelWindowInfoTest, WindowEventsAreSharedPerKindOfList)
{
    TopLevelWindowInfoList::WindowEvent& processWide = TopLevelWindowInfoList::GetDynamicSingleton()->GetWindowEvent();
    TopLevelWindowInfoList::Delete();
    EXPECT_EQ(&TopLevelWindowInfoList::GetDynamicSingleton()->GetWindowEvent(), &processWide);
    SingleTopLevelWindowList a;
    SingleTopLevelWindowList b;
    EXPECT_EQ(&a.GetWindowEvent(), &b.GetWindowEvent());
    EXPECT_EQ(&a.GetWindowEvent(), &SingleTopLevelWindowList::gEvent);
}

TEST_F(TopLevelWindowInfoTest, PrintWritesTenLines)
{
    std::ostringstream text;
    TopLevelWindowInfoList::GetDynamicSingleton()->GetWindow(1)->Print(text);
    EXPECT_EQ(text.str(),
              "Window Super Single Window to rule them all\n"
              "\tId:           1\n"
              "\tFilename:     \n"
              "\tClassname:    \n"
              "\tAllow Single Capturing: 1\n"
              "\tZValue:       1\n"
              "\tDisplay Area:     rect: x: 0, y: 0, 1440x900\n"
              "\tPosition:     x: 0, y: 0\n"
              "\tTransparency: 0\n"
              "\tType:         0x0\n");

    const Ptr<TopLevelWindowInfo> remote =
        TopLevelWindowInfo::Create(0xFFFFFFFE, TopLevelWindowInfo::TopLevelWindowInfoType{0x10004});
    remote->SetTransparency(200);
    std::ostringstream remoteText;
    remote->Print(remoteText) << 255;
    const std::string s = remoteText.str();
    EXPECT_NE(s.find("\tId:           4294967294\n"), std::string::npos);
    EXPECT_NE(s.find("\tTransparency: 200\n"), std::string::npos);
    EXPECT_TRUE(s.ends_with("\tType:         0x10004\n255")) << s;
}

TEST_F(TopLevelWindowInfoTest, WindowEventsLiveFromFirstUseToShutDown)
{
    service_layer::WindowEvents* events = service_layer::WindowEvents::Instance();
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(service_layer::WindowEvents::Instance(), events);
    service_layer::WindowEvents::ShutDown();
    EXPECT_EQ(service_layer::WindowEvents::g_singleInstance, nullptr);
    service_layer::WindowEvents::ShutDown();
}

}  // namespace
