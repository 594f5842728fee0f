// What partners see and control of each shared window, over the capturing
// manager of the desktop provider with the virtual windows: the sharing
// flag and event 36 of the three operations, the placeholder of a hidden
// desktop, and the window table following the window events.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "ComponentTestSupport.h"
#include "Displays.h"
#include "ServiceProviderForDesktopTransfer.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "applicationsharing/WindowNodeInterface.h"

namespace al::test::windows {

using varno::EventId;
using varno::FlatInterfaceFacade;
using varno::Handle;

constexpr unsigned int kSharedWindow = 1;
constexpr unsigned int kUnknownWindow = 4242;

struct WindowEvents {
    std::mutex mutex;
    std::vector<std::pair<EventId, Handle>> seen;

    std::vector<std::pair<EventId, Handle>> Take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::pair<EventId, Handle>> taken;
        taken.swap(seen);
        return taken;
    }
};

void OnWindow(FlatInterfaceFacade*, Handle h, EventId id, hx::ErrorID, void* user)
{
    auto* events = static_cast<WindowEvents*>(user);
    std::lock_guard<std::mutex> guard(events->mutex);
    events->seen.emplace_back(id, h);
}

class WindowAccessTest : public ComponentPairTest {
protected:
    WindowAccessTest() { mComponentAtSetUp = false; }
    void SetUp() override
    {
        ComponentPairTest::SetUp();
        ASSERT_TRUE(platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{800, 600}}}}));
        service_layer::DisplayDescription::ReleaseSingleton();
        mWindows->Put(kSharedWindow, 1, hx::Point(0, 0), hx::Rect(0, 0, 800, 600));
        mA = MakeComponent(mViewerStack);
        for (EventId id : {34u, 35u, 36u}) {
            ASSERT_EQ(mA->RegisterEventHandler(id, &OnWindow, &mEvents, false), hx::NoError);
        }
    }
    static Handle WindowHandle(unsigned int id) { return Handle(varno::WindowInformation::kWindowHandleWord0, id); }
    bool Sharing(unsigned int id)
    {
        varno::WindowInformation info;
        EXPECT_EQ(mA->ApplicationManagement_GetWindowInformation(WindowHandle(id), info), hx::NoError);
        return info.mDesktopSharing;
    }
    bool Listed(unsigned int id)
    {
        std::vector<Handle> windows;
        mA->ApplicationManagement_GetWindowList(windows);
        return std::find(windows.begin(), windows.end(), WindowHandle(id)) != windows.end();
    }
    hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> InfoOf(unsigned int id)
    {
        service_layer::WindowManagerInterface& manager = mA->GetServiceProviderForDesktopTransfer()->GetWindowManager();
        hx::threading::BasicLock<> domain(*manager.GetDomainLock());
        service_layer::WindowNodeInterface* node = manager.GetWindowNode(id);
        return node ? node->GetTopLevelWindowInfo() : nullptr;
    }
    using Change = hx::windows::TopLevelWindowInfo::WindowChange;

    WindowEvents mEvents;
};

TEST_F(WindowAccessTest, EveryModeRaisesItsEventAndOnlyTheContentModeSetsTheSharingFlag)
{
    ASSERT_TRUE(Listed(kSharedWindow));
    struct Case {
        varno::ViewMode mode;
        bool control;
        bool sharing;
    };
    const Case cases[] = {{2, true, true}, {0, false, false}, {2, false, true}, {1, true, false},
                          {2, true, true}, {3, true, false}, {3, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " control " << c.control);
        EXPECT_EQ(mA->ApplicationManagement_SetWindowAccessMode(WindowHandle(kSharedWindow), c.mode, c.control),
                  hx::NoError);
        EXPECT_EQ(Sharing(kSharedWindow), c.sharing);
        EXPECT_EQ(mEvents.Take(), (std::vector<std::pair<EventId, Handle>>{{36, WindowHandle(kSharedWindow)}}));
    }
}

TEST_F(WindowAccessTest, AnUnknownWindowGivesInvalidHandleAndOnlyHideAndShowRaiseTheirEvent)
{
    const Handle unknown = WindowHandle(kUnknownWindow);
    EXPECT_EQ(mA->ApplicationManagement_SetWindowAccessMode(unknown, 2, true), hx::vuror_InvalidHandle);
    EXPECT_TRUE(mEvents.Take().empty());
    EXPECT_EQ(mA->ApplicationManagement_HideWindow(unknown), hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->ApplicationManagement_ShowWindow(unknown), hx::vuror_InvalidHandle);
    EXPECT_EQ(mEvents.Take(), (std::vector<std::pair<EventId, Handle>>{{36, unknown}, {36, unknown}}));
    EXPECT_FALSE(Listed(kUnknownWindow));
}

TEST_F(WindowAccessTest, HidingAndShowingSetTheFlagAndRaiseTheirEvent)
{
    const Handle window = WindowHandle(kSharedWindow);
    EXPECT_EQ(mA->ApplicationManagement_ShowWindow(window), hx::NoError);
    EXPECT_TRUE(Sharing(kSharedWindow));
    EXPECT_EQ(mA->ApplicationManagement_HideWindow(window), hx::NoError);
    EXPECT_FALSE(Sharing(kSharedWindow));
    EXPECT_EQ(mA->ApplicationManagement_ShowWindow(window), hx::NoError);
    EXPECT_TRUE(Sharing(kSharedWindow));
    EXPECT_EQ(mEvents.Take(), (std::vector<std::pair<EventId, Handle>>{{36, window}, {36, window}, {36, window}}));
}

TEST_F(WindowAccessTest, TheSharingFlagSurvivesALaterChangeEvent)
{
    const Handle window = WindowHandle(kSharedWindow);
    ASSERT_EQ(mA->ApplicationManagement_ShowWindow(window), hx::NoError);
    mEvents.Take();
    const hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> info = InfoOf(kSharedWindow);
    ASSERT_TRUE(info);
    mA->OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowMoved, info);
    EXPECT_TRUE(Sharing(kSharedWindow));
    EXPECT_EQ(mEvents.Take(), (std::vector<std::pair<EventId, Handle>>{{36, window}}));
}

TEST_F(WindowAccessTest, TheTableFollowsTheWindowEvents)
{
    const Handle window = WindowHandle(kSharedWindow);
    const hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> info = InfoOf(kSharedWindow);
    ASSERT_TRUE(info);
    mA->OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowCreated, info);
    EXPECT_TRUE(mEvents.Take().empty());
    mA->OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowDestroyed, info);
    EXPECT_FALSE(Listed(kSharedWindow));
    EXPECT_EQ(mEvents.Take(), (std::vector<std::pair<EventId, Handle>>{{35, window}}));
    mA->OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowMoved, info);
    EXPECT_TRUE(mEvents.Take().empty());
    EXPECT_FALSE(Listed(kSharedWindow));
    mA->OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowCreated, info);
    EXPECT_TRUE(Listed(kSharedWindow));
    EXPECT_EQ(mEvents.Take(), (std::vector<std::pair<EventId, Handle>>{{34, window}}));
    mA->OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowCreated, nullptr);
    EXPECT_TRUE(mEvents.Take().empty());
}

}  // namespace al::test::windows
