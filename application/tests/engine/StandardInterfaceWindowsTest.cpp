// The session component's window table over the desktop provider's
// capturing window manager: the listed windows with their owner handles,
// look-ups, colouring and the desktop-sharing flag.
#include <gtest/gtest.h>

#include <list>
#include <vector>

#include "ComponentTestSupport.h"
#include "capture/DisplayDescription.h"
#include "coregraphics/Displays.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "capture/TopLevelWindowInfo.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "applicationsharing/WindowNodeInterface.h"
#include "threading/ThreadPool.h"

namespace al::test {
namespace {

using varno::Handle;
using varno::WindowInformation;

constexpr Handle kUnknownWindow{WindowInformation::kWindowHandleWord0, 0x7777};

class StandardInterfaceWindowsTest : public ComponentPairTest {
protected:
    StandardInterfaceWindowsTest() { mComponentAtSetUp = false; }
    void SetUp() override
    {
        ComponentPairTest::SetUp();
        ASSERT_TRUE(platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{800, 600}}}}));
        service_layer::DisplayDescription::ReleaseSingleton();
        mWindows->Put(5, 2, hx::Point(10, 10), hx::Rect(0, 0, 200, 100));
        mWindows->Put(9, 1, hx::Point(300, 40), hx::Rect(0, 0, 120, 80));
        mA = MakeComponent(mViewerStack);
    }
    void TearDown() override
    {
        mB.reset();
        mA.reset();
        hx::threading::ThreadPool::ReleaseSingleton();
        ComponentPairTest::TearDown();
    }
    // The construction filled the table from these.
    std::vector<unsigned int> Listed()
    {
        std::vector<unsigned int> ids = ManagedWindows();
        EXPECT_EQ(ids, (std::vector<unsigned int>{5, 9}));
        return ids;
    }
    service_layer::WindowManagerInterface& Manager()
    {
        return mA->GetServiceProviderForDesktopTransfer()->GetWindowManager();
    }
    // The manager's windows that have a node, in its order.

    std::vector<unsigned int> ManagedWindows()
    {
        std::list<unsigned int> ids;
        Manager().GetWindowList(ids);
        std::vector<unsigned int> withNode;
        for (unsigned int id : ids) {
            if (Manager().GetWindowNode(id)) {
                withNode.push_back(id);
            }
        }
        return withNode;
    }
};

TEST_F(StandardInterfaceWindowsTest, WithoutWindowsTheListIsEmptyAndCleared)
{
    mWindows->Remove(5);
    mWindows->Remove(9);
    mB = MakeComponent(mPartnerStack);
    std::vector<Handle> listed{kUnknownWindow};
    EXPECT_EQ(mB->ApplicationManagement_GetWindowList(listed), hx::NoError);
    EXPECT_TRUE(listed.empty());
}

TEST_F(StandardInterfaceWindowsTest, TheTableListsTheManagersWindowsWithTheirOwners)
{
    const std::vector<unsigned int> ids = Listed();
    ASSERT_FALSE(ids.empty());
    std::vector<Handle> listed{kUnknownWindow, kUnknownWindow};
    EXPECT_EQ(mA->ApplicationManagement_GetWindowList(listed), hx::NoError);
    ASSERT_EQ(listed.size(), ids.size());
    for (unsigned int id : ids) {
        const Handle window(WindowInformation::kWindowHandleWord0, id);
        WindowInformation info;
        ASSERT_EQ(mA->ApplicationManagement_GetWindowInformation(window, info), hx::NoError) << id;
        EXPECT_EQ(info.mWindow, window);
        const auto top = Manager().GetWindowNode(id)->GetTopLevelWindowInfo();
        ASSERT_TRUE(top);
        EXPECT_EQ(info.mOwnerWindow, Handle(WindowInformation::kWindowHandleWord0, top->GetOwnerWindow()));
        EXPECT_EQ(info.mSystemWindowHandle, top->GetSystemWindowHandle());
        EXPECT_FALSE(info.mDesktopSharing);
    }
}

TEST_F(StandardInterfaceWindowsTest, AnUnknownWindowIsRefusedAndChangesNothing)
{
    WindowInformation info;
    info.mWindowName = "kept";
    EXPECT_EQ(mA->ApplicationManagement_GetWindowInformation(kUnknownWindow, info), hx::vuror_InvalidHandle);
    EXPECT_EQ(info.mWindowName, "kept");
    std::vector<Handle> before;
    ASSERT_EQ(mA->ApplicationManagement_GetWindowList(before), hx::NoError);
    mA->UpdateDesktopSharingInWindowInformation(kUnknownWindow, true);
    std::vector<Handle> after;
    ASSERT_EQ(mA->ApplicationManagement_GetWindowList(after), hx::NoError);
    EXPECT_EQ(after, before);
    EXPECT_EQ(mA->ApplicationManagement_GetWindowInformation(kUnknownWindow, info), hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->ApplicationManagement_SetWindowColoration(kUnknownWindow, 70000, 1.0f, 0, 1.0f, 0, 1.0f, 0, 1.0f),
              hx::vuror_InvalidHandle);
}

TEST_F(StandardInterfaceWindowsTest, TheDesktopSharingFlagFollowsItsUpdates)
{
    const std::vector<unsigned int> ids = Listed();
    ASSERT_FALSE(ids.empty());
    const Handle window(WindowInformation::kWindowHandleWord0, ids.front());
    for (bool sharing : {true, false, true}) {
        mA->UpdateDesktopSharingInWindowInformation(window, sharing);
        WindowInformation info;
        ASSERT_EQ(mA->ApplicationManagement_GetWindowInformation(window, info), hx::NoError);
        EXPECT_EQ(info.mDesktopSharing, sharing);
    }
    EXPECT_EQ(mA->ApplicationManagement_SetWindowColoration(window, 70000, 1.5f, -3, 1.0f, 0, 0.5f, 0, 1.0f),
              hx::NoError);
}

}  // namespace
}  // namespace al::test
