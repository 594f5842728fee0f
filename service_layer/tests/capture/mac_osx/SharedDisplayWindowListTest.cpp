#include "capture/mac_osx/WindowServerWindowList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "capture/CaptureTestSupport.h"
#include "support/HandTicks.h"
#include "applicationsharing/HostTestSupport.h"
#include "support/ReflectedObjects.h"
#include "graphic/RegionTestUtil.h"
#include "support/ServerPeers.h"
#include "x11/SharedDisplay.h"
#include "applicationsharing/ApplicationSharingHostRMI.h"
#include "support/MainQueueWait.h"
#include "support/OwnXvfb.h"
#include "time/LayerTimer.h"
#include "applicationsharing/unix/WindowTree.h"

namespace {

using namespace std::chrono_literals;
using hx::smart_ptr::Ptr;
using hx::windows::TopLevelWindowInfo;
using hx::windows::TopLevelWindowInfoList;
using hx::windows::WindowServerWindowList;
using platform::test::OwnXvfb;
using service::applicationsharing::ApplicationRMI;
using service::applicationsharing::ApplicationSharingHostRMI;
using service::applicationsharing::ApplicationWindowRMI;

hx::Rect AreaOf(const platform::test::ToolWindow& w)
{
    return hx::Rect(w.x, w.y, w.x + w.width, w.y + w.height);
}

// The window list of a process that shares an X display with a terminal
// and a clock on it, with the window tree and the sharing host that follow
// the list.
class SharedDisplayWindowListTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        ASSERT_FALSE(mServer.Display().empty());
        // One after the other: the window mapped later lies in front, and
        // two programs started together map in either order.
        mTerminal = mServer.Spawn({"xterm", "-T", "terminal one", "-geometry", "40x8+50+60"});
        ASSERT_NE(mTerminalId = static_cast<uint32_t>(platform::test::WindowNamed(mServer, "terminal one")), 0u);
        mClock = mServer.Spawn({"xclock", "-geometry", "100x100+400+60"});
        ASSERT_NE(mClockId = static_cast<uint32_t>(platform::test::WindowNamed(mServer, "xclock")), 0u);
        ASSERT_TRUE(platform::ShareDisplay(mServer.Display()));
        mList = TopLevelWindowInfoList::GetDynamicSingleton();
        ASSERT_NE(dynamic_cast<WindowServerWindowList*>(mList), nullptr);
    }
    void TearDown() override
    {
        mHost = nullptr;
        mServerObjects->DisconnectAll(0);
        mTree.reset();
        ResetAll();
        platform::StopSharingDisplay();
        platform::test::EndProcess(mTerminal);
        platform::test::EndProcess(mClock);
        ResetAll();
    }

    void MakeTreeAndHost()
    {
        mTree = std::make_unique<service_layer::WindowTree>();
        mTree->Init();
        mTree->SetCurrentDesktop("Workspace1");
        mHost = new ApplicationSharingHostRMI(*mServerObjects.mServer, &mFiles, {}, nullptr, nullptr, nullptr);
    }
    // The window's area as the tree holds it, empty for a window it lacks.
    hx::Rect TreeArea(uint32_t id) const
    {
        hx::Region area;
        mTree->WindowOnScreen(area, id, false);
        return area.GetRgnBox();
    }
    // The host's window object of the handle: its title, and its
    // application's process; null when the host has none.
    const ApplicationWindowRMI* HostWindow(uint32_t id, int64_t* process = nullptr) const
    {
        for (const Ptr<ApplicationRMI>& application : mHost->mApplicationList) {
            for (const Ptr<ApplicationWindowRMI>& window : application->mWindows) {
                if (window->mWindow && window->mWindow->GetSystemWindowHandle() == id) {
                    if (process) {
                        *process = application->mProcessID;
                    }
                    return window.get();
                }
            }
        }
        return nullptr;
    }
    // The tree, the host and the tools agree on the window.
    void ExpectAgreement(uint32_t id, const std::string& step) const
    {
        const platform::test::ToolWindow facts = platform::test::AskTools(mServer, id);
        EXPECT_EQ(TreeArea(id), AreaOf(facts)) << step;
        int64_t process = 0;
        const ApplicationWindowRMI* window = HostWindow(id, &process);
        ASSERT_NE(window, nullptr) << step;
        EXPECT_EQ(window->mWindowTitle, facts.name) << step;
        EXPECT_EQ(process, facts.pid) << step;
    }

    OwnXvfb mServer{"800x600x24"};
    pid_t mTerminal = -1;
    pid_t mClock = -1;
    uint32_t mTerminalId = 0;
    uint32_t mClockId = 0;
    TopLevelWindowInfoList* mList = nullptr;
    sl::test::HandTicks mTicks;
    hx::LayerTimer mTimer{16, mTicks};
    sl::test::TestServer mServerObjects{"host/"};
    host_test::CountingFileSystem mFiles;
    std::unique_ptr<service_layer::WindowTree> mTree;
    Ptr<ApplicationSharingHostRMI> mHost;
};

TEST_F(SharedDisplayWindowListTest, TheDesktopLiesInFrontOfTheDisplaysWindows)
{
    std::list<unsigned int> ids;
    mList->GetWindowList(ids);
    EXPECT_EQ(ids, (std::list<unsigned int>{WindowServerWindowList::kDesktopWindowId, mClockId, mTerminalId}));
    const Ptr<TopLevelWindowInfo> desktop = mList->GetWindow(1);
    ASSERT_TRUE(desktop);
    EXPECT_EQ(desktop->GetZValue(), 1);
    EXPECT_EQ(desktop->GetWindowRegion().GetRgnBox(), hx::Rect(0, 0, 800, 600));
    const Ptr<TopLevelWindowInfo> clock = mList->GetWindow(mClockId);
    const Ptr<TopLevelWindowInfo> terminal = mList->GetWindow(mTerminalId);
    ASSERT_TRUE(clock && terminal);
    EXPECT_EQ(clock->GetZValue(), -1);
    EXPECT_EQ(terminal->GetZValue(), -2);
    EXPECT_EQ(terminal->GetWindowName(), "terminal one");
    EXPECT_EQ(terminal->GetOwningProcess(), mTerminal);
    EXPECT_EQ(terminal->GetDesktopName(), desktop->GetDesktopName());
    const hx::Point at = terminal->GetWindowPos();
    EXPECT_EQ(terminal->GetWindowRegion().GetRgnBox().Translate(at),
              AreaOf(platform::test::AskTools(mServer, mTerminalId)));
    EXPECT_FALSE(terminal->IsOwnApplicationWindow());
}

TEST_F(SharedDisplayWindowListTest, MappedMovedRaisedAndUnmappedWindowsReachTheTreeAndTheHost)
{
    MakeTreeAndHost();
    ExpectAgreement(mTerminalId, "at the start");
    ExpectAgreement(mClockId, "at the start");
    // covered by the desktop, which is captured whole
    hx::Region visible;
    mTree->PutVisibility(visible, mTerminalId, false);
    EXPECT_TRUE(visible.IsEmpty());

    const std::string terminal = std::to_string(mTerminalId);
    struct Step {
        std::string command;
        std::function<bool()> done;
    };
    const std::vector<Step> steps{
        {"xdotool windowmove " + terminal + " 220 310",
         [&] { return TreeArea(mTerminalId).TopLeft() == hx::Point(220, 310); }},
        {"xdotool windowraise " + terminal, [&] { return mList->GetWindow(mTerminalId)->GetZValue() == -1; }},
        {"xdotool set_window --name \"another name\" " + terminal,
         [&] { return HostWindow(mTerminalId) && HostWindow(mTerminalId)->mWindowTitle == "another name"; }},
        {"xdotool windowunmap " + terminal, [&] { return !HostWindow(mTerminalId) && TreeArea(mTerminalId).IsEmpty(); }},
        {"xdotool windowmap " + terminal, [&] { return HostWindow(mTerminalId) != nullptr; }},
    };
    for (const Step& step : steps) {
        ASSERT_EQ(mServer.Run(step.command), 0) << step.command;
        EXPECT_TRUE(platform::test::DispatchUntil(5s, step.done)) << step.command;
        if (HostWindow(mTerminalId)) {
            ExpectAgreement(mTerminalId, step.command);
        }
    }
    EXPECT_EQ(mList->GetWindow(mClockId)->GetZValue(), -2);
}

// What the list announced: each event's change, window and region.
struct HeardWindows : hx::delegate::comfort::CallBack {
    struct Heard {
        uint32_t change;
        uint32_t id;
        hx::Rect box;
        bool operator==(const Heard&) const = default;
    };
    ~HeardWindows() { disconnect_all(); }
    void OnWindowEvent(TopLevelWindowInfo::WindowChange change, Ptr<TopLevelWindowInfo> window)
    {
        if (window) {
            heard.push_back({change, window->GetSystemWindowHandle(), window->GetWindowRegion().GetRgnBox()});
        }
    }
    std::vector<Heard> heard;
};

// The desktop window covers the displays as they are: once the layout
// changed, the capture's refresh of the list announces its new region, once.
TEST_F(SharedDisplayWindowListTest, TheDesktopFollowsANewLayoutAtTheListsRefresh)
{
    HeardWindows windows;
    mList->GetWindowEvent().connect(&windows, &HeardWindows::OnWindowEvent);
    ASSERT_TRUE(platform::ReconfigureDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{1600, 1000}}}}));
    ASSERT_TRUE(platform::test::DispatchUntil(5s, [] {
        return service_layer::DisplayDescription::GetDynamicSingletonPtr()->GetMainDisplay().Width() == 1600;
    }));
    EXPECT_EQ(mList->RefreshWindows(TopLevelWindowInfo::WindowMoved, 50), 0) << "no region change was asked for";
    EXPECT_EQ(mList->GetWindow(1)->GetWindowRegion().GetRgnBox(), hx::Rect(0, 0, 800, 600));
    EXPECT_EQ(mList->RefreshWindows(0x370, 50), 1);
    EXPECT_EQ(mList->GetWindow(1)->GetWindowRegion().GetRgnBox(), hx::Rect(0, 0, 1600, 1000));
    EXPECT_EQ(mList->RefreshWindows(0x370, 50), 0) << "the layout was followed already";
    std::erase_if(windows.heard, [](const HeardWindows::Heard& h) { return h.id != 1; });
    EXPECT_EQ(windows.heard, (std::vector<HeardWindows::Heard>{
                                 {TopLevelWindowInfo::WindowRegionChanged, 1, hx::Rect(0, 0, 1600, 1000)}}));
}

}  // namespace
