// What partners see and control of each shared window, over the capturing
// manager of the desktop provider with the virtual windows: the sharing
// flag and kWindowChanged of the three operations, what they do to the window's
// node and to the remote-control channel, the placeholder of a hidden
// desktop, and the window table following the window events on the
// component thread.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ComponentTestSupport.h"
#include "coregraphics/Displays.h"
#include "facade/EventIds.h"
#include "runloop/EventQueue.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "providers/ServiceProviderForRemoteControl.h"
#include "applicationsharing/WindowBmpContentClient.h"
#include "applicationsharing/WindowBmpContentPainting.h"
#include "applicationsharing/WindowBmpContentRecording.h"
#include "applicationsharing/WindowEmfContentClient.h"
#include "applicationsharing/WindowEmfContentPainting.h"
#include "applicationsharing/WindowEmfContentRecording.h"
#include "applicationsharing/WindowManagerCapturing.h"
#include "applicationsharing/WindowManagerClient.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "applicationsharing/WindowManagerPainting.h"
#include "applicationsharing/WindowManagerRecording.h"
#include "applicationsharing/WindowNodeCapturing.h"
#include "applicationsharing/WindowNodeClient.h"
#include "applicationsharing/WindowNodeInterface.h"
#include "applicationsharing/WindowNodePainting.h"
#include "applicationsharing/WindowNodeRecording.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"
#include "graphic/ColorFilter.h"
#include "graphic/Emf.h"
#include "remote_control/RemoteControlPeerClient.h"

namespace events = varno::events;

namespace al::test::windows {

using varno::EventId;
using varno::FlatInterfaceFacade;
using varno::Handle;

constexpr unsigned int kSharedWindow = 1;
constexpr unsigned int kDesktopWindow = 2;
constexpr unsigned int kUnknownWindow = 4242;

using SharingStore = service_layer::WindowTypeStore4Client_w_Paint_Capturing_Recording;
using SharingNode = SharingStore::NodeType;
using ShowState = service_layer::WindowNodeInterface::SHOW_STATE;

// What the partner gets of a window's node.
struct NodeView {
    int32_t showState = -1;
    hx::ColorFilter filter;
    uint32_t fill = 0;
    // The metafile of the node's content, null without one.
    hx::smart_ptr::Ptr<hx::Emf> metafile;
    bool hasContent = false;
};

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
        mWindows->Put(kDesktopWindow, 0, hx::Point(0, 0), hx::Rect(0, 0, 800, 600),
                      hx::windows::TopLevelWindowInfo::IS_DESKTOP);
        mA = MakeComponent(mViewerStack);
        for (EventId id : {events::kWindowAdded, events::kWindowRemoved, events::kWindowChanged}) {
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
    NodeView ViewOf(unsigned int id)
    {
        service_layer::WindowManagerInterface& manager = mA->GetServiceProviderForDesktopTransfer()->GetWindowManager();
        hx::threading::BasicLock<> domain(*manager.GetDomainLock());
        NodeView view;
        auto* node = dynamic_cast<SharingNode*>(manager.GetWindowNode(id));
        EXPECT_NE(node, nullptr) << "window " << id;
        if (!node) {
            return view;
        }
        const auto& p = node->mWindowProperties;
        view.showState = p.mShowState;
        view.filter = p.mColorFilter;
        view.fill = p.mFillColor;
        view.hasContent = static_cast<bool>(p.mContent);
        if (auto* content = dynamic_cast<SharingStore::EmfContentType*>(p.mContent.get())) {
            if (!content->mEmfTiles.empty()) {
                view.metafile = content->mEmfTiles.begin()->second.mEmf;
            }
        }
        return view;
    }
    std::set<uint32_t> ShownForControl()
    {
        return mA->GetServiceProviderForRemoteControl()->GetChannel().GetShownApplications();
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
        EXPECT_EQ(mEvents.Take(),
                  (std::vector<std::pair<EventId, Handle>>{{events::kWindowChanged, WindowHandle(kSharedWindow)}}));
    }
}

TEST_F(WindowAccessTest, AnUnknownWindowGivesInvalidHandleAndOnlyHideAndShowRaiseTheirEvent)
{
    const Handle unknown = WindowHandle(kUnknownWindow);
    EXPECT_EQ(mA->ApplicationManagement_SetWindowAccessMode(unknown, 2, true), hx::vuror_InvalidHandle);
    EXPECT_TRUE(mEvents.Take().empty());
    EXPECT_EQ(mA->ApplicationManagement_HideWindow(unknown), hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->ApplicationManagement_ShowWindow(unknown), hx::vuror_InvalidHandle);
    EXPECT_EQ(mEvents.Take(), (std::vector<std::pair<EventId, Handle>>{{events::kWindowChanged, unknown},
                                                                       {events::kWindowChanged, unknown}}));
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
    EXPECT_EQ(mEvents.Take(), (std::vector<std::pair<EventId, Handle>>{{events::kWindowChanged, window},
                                                                       {events::kWindowChanged, window},
                                                                       {events::kWindowChanged, window}}));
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
    EXPECT_EQ(mEvents.Take(), (std::vector<std::pair<EventId, Handle>>{{events::kWindowChanged, window}}));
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
    EXPECT_EQ(mEvents.Take(), (std::vector<std::pair<EventId, Handle>>{{events::kWindowRemoved, window}}));
    mA->OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowMoved, info);
    EXPECT_TRUE(mEvents.Take().empty());
    EXPECT_FALSE(Listed(kSharedWindow));
    mA->OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowCreated, info);
    EXPECT_TRUE(Listed(kSharedWindow));
    EXPECT_EQ(mEvents.Take(), (std::vector<std::pair<EventId, Handle>>{{events::kWindowAdded, window}}));
    mA->OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowCreated, nullptr);
    EXPECT_TRUE(mEvents.Take().empty());
}

TEST_F(WindowAccessTest, EveryModeActsOnTheNodeAndTheRemoteControlChannel)
{
    struct Case {
        varno::ViewMode mode;
        bool control;
        ShowState state;
    };
    using Node = service_layer::WindowNodeInterface;
    // Mode 3 leaves the node as the case before left it.
    const Case cases[] = {{2, true, Node::SHOW_CONTENT}, {1, false, Node::SHOW_SHAPE}, {3, true, Node::SHOW_SHAPE},
                          {0, true, Node::HIDDEN},       {3, false, Node::HIDDEN},    {2, false, Node::SHOW_CONTENT},
                          {1, true, Node::SHOW_SHAPE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " control " << c.control);
        ASSERT_EQ(mA->ApplicationManagement_SetWindowAccessMode(WindowHandle(kSharedWindow), c.mode, c.control),
                  hx::NoError);
        EXPECT_EQ(ViewOf(kSharedWindow).showState, c.state);
        EXPECT_EQ(ShownForControl().count(kSharedWindow), c.control ? 1u : 0u);
    }
}

TEST_F(WindowAccessTest, HidingTheDesktopShowsThePlaceholderAndShowingItRemovesIt)
{
    const Handle desktop = WindowHandle(kDesktopWindow);
    ASSERT_TRUE(Listed(kDesktopWindow));
    ASSERT_FALSE(ViewOf(kDesktopWindow).metafile);
    ASSERT_EQ(mA->ApplicationManagement_ShowWindow(desktop), hx::NoError);
    EXPECT_EQ(ShownForControl().count(kDesktopWindow), 1u);

    ASSERT_EQ(mA->ApplicationManagement_HideWindow(desktop), hx::NoError);
    const NodeView hidden = ViewOf(kDesktopWindow);
    EXPECT_TRUE(hidden.metafile);
    EXPECT_EQ(hidden.fill, 0x474749u);
    EXPECT_EQ(hidden.showState, service_layer::WindowNodeInterface::SHOW_CONTENT);
    EXPECT_TRUE(hidden.filter.IsDisabled());
    EXPECT_EQ(ShownForControl().count(kDesktopWindow), 0u);
    EXPECT_FALSE(Sharing(kDesktopWindow));

    // The same placeholder for the process.
    ASSERT_EQ(mA->ApplicationManagement_ShowWindow(desktop), hx::NoError);
    const NodeView shown = ViewOf(kDesktopWindow);
    EXPECT_FALSE(shown.metafile);
    EXPECT_EQ(shown.showState, service_layer::WindowNodeInterface::SHOW_CONTENT);
    EXPECT_EQ(ShownForControl().count(kDesktopWindow), 1u);
    EXPECT_TRUE(Sharing(kDesktopWindow));
    ASSERT_EQ(mA->ApplicationManagement_HideWindow(desktop), hx::NoError);
    EXPECT_EQ(ViewOf(kDesktopWindow).metafile, hidden.metafile);
}

TEST_F(WindowAccessTest, AHiddenWindowGetsTheFilterAndShowsOnlyItsShape)
{
    const Handle window = WindowHandle(kSharedWindow);
    ASSERT_EQ(mA->ApplicationManagement_ShowWindow(window), hx::NoError);
    ASSERT_EQ(mA->ApplicationManagement_HideWindow(window), hx::NoError);
    const NodeView hidden = ViewOf(kSharedWindow);
    EXPECT_EQ(hidden.showState, service_layer::WindowNodeInterface::SHOW_SHAPE);
    EXPECT_FALSE(hidden.metafile);
    // The node sends the filter combined with its window's own, here none.
    hx::ColorFilter expected;
    expected.AssignCombination(hx::ColorFilter(0, 1.0f, 0, 1.0f, 0, 1.0f, 0, 0.25f));
    EXPECT_EQ(expected.factor[3], 64);
    EXPECT_TRUE(hidden.filter.hasFactor);
    for (int channel = 0; channel < 4; ++channel) {
        EXPECT_EQ(hidden.filter.factor[channel], expected.factor[channel]) << channel;
        EXPECT_EQ(hidden.filter.offset[channel], 0) << channel;
    }
    EXPECT_EQ(ShownForControl().count(kSharedWindow), 0u);
    ASSERT_EQ(mA->ApplicationManagement_ShowWindow(window), hx::NoError);
    EXPECT_EQ(ViewOf(kSharedWindow).showState, service_layer::WindowNodeInterface::SHOW_CONTENT);
    EXPECT_EQ(ShownForControl().count(kSharedWindow), 1u);
}

// The window events are bound to the component thread, here the main
// thread: raised elsewhere they wait in its queue.
TEST_F(WindowAccessTest, WindowEventsFromAnotherThreadReachTheTableOnTheComponentThread)
{
    ASSERT_TRUE(Listed(kSharedWindow));
    std::thread raiser([this] { mWindows->Raise(hx::windows::TopLevelWindowInfo::WindowDestroyed, kSharedWindow); });
    raiser.join();
    EXPECT_TRUE(Listed(kSharedWindow));
    EXPECT_TRUE(mEvents.Take().empty());
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_FALSE(Listed(kSharedWindow));
    EXPECT_EQ(mEvents.Take(),
              (std::vector<std::pair<EventId, Handle>>{{events::kWindowRemoved, WindowHandle(kSharedWindow)}}));
}

}  // namespace al::test::windows
