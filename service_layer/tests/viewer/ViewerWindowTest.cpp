#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "LogCapture.h"
#include "ViewerTestSupport.h"

namespace viewer_test {
namespace {

using platform::Point;

class ViewerWindowTest : public ViewerTest {
protected:
    std::unique_ptr<RecordingWindow> CreateWindow(const std::string& title = "viewer")
    {
        auto window = std::make_unique<RecordingWindow>();
        EXPECT_EQ(window->Create(title), hx::NoError);
        return window;
    }

    static platform::Rect Content(const gl::Window& window)
    {
        platform::Rect content{};
        platform::GetWindowBounds(window.GetWindowRef(), platform::kWindowContentRgn, &content);
        return content;
    }
};

TEST_F(ViewerWindowTest, WindowsArePlacedInStepsOfAHundredModuloAThousand)
{
    std::vector<std::unique_ptr<RecordingWindow>> windows;
    for (int i = 0; i < 11; ++i) {
        windows.push_back(CreateWindow());
    }
    struct Case {
        size_t index;
        int left;
        int top;
    };
    for (const Case& c : {Case{0, 100, 100}, Case{1, 200, 200}, Case{9, 0, 0}, Case{10, 100, 100}}) {
        const platform::Rect content = Content(*windows[c.index]);
        EXPECT_EQ(content.left, c.left) << c.index;
        EXPECT_EQ(content.top, c.top) << c.index;
        EXPECT_EQ(windows[c.index]->GetContentSize(), std::make_pair(640, 480)) << c.index;
    }
    EXPECT_EQ(gl::WindowEventsDispatcher::GetDynamicSingletonPtr()->WindowCount(), 11u);
}

TEST_F(ViewerWindowTest, CreateTitlesTheWindowAndShowSelectsIt)
{
    auto window = CreateWindow("Partner's screen");
    EXPECT_EQ(platform::WindowTitle(window->GetWindowRef()), "Partner's screen");
    EXPECT_FALSE(platform::WindowVisible(window->GetWindowRef()));
    window->Show();
    EXPECT_TRUE(platform::WindowVisible(window->GetWindowRef()));
    EXPECT_EQ(platform::GetUserFocusWindow(), window->GetWindowRef());
    window->SetTitle("again");
    EXPECT_EQ(platform::WindowTitle(window->GetWindowRef()), "again");
    EXPECT_EQ(window->GetSize(), std::make_pair(640, 480 + platform::kWindowTitleBarHeight));
}

TEST_F(ViewerWindowTest, FailingCreationGivesGuiErrorAndNoDispatcherEntry)
{
    hx::test::LogCapture log;
    auto* dispatcher = gl::WindowEventsDispatcher::GetDynamicSingletonPtr();
    const size_t before = dispatcher->WindowCount();
    platform::SetCreateNewWindowFails(-108);
    RecordingWindow window;
    EXPECT_EQ(window.Create("viewer"), hx::dl_GeneralGuiError);
    EXPECT_EQ(window.GetWindowRef(), nullptr);
    EXPECT_EQ(window.GetAGLContext(), nullptr);
    EXPECT_EQ(dispatcher->WindowCount(), before);
    EXPECT_TRUE(log.Contains("Window::Window Create new Window returned an error -108"));
}

TEST_F(ViewerWindowTest, MousePointsAreContentCoordinatesAndButtonsAreMapped)
{
    auto window = CreateWindow();
    const platform::Rect content = Content(*window);
    struct Case {
        uint32_t kind;
        uint16_t button;
        int flags;
    };
    const std::vector<Case> cases = {
        {platform::kEventMouseDown, 1, 0x10}, {platform::kEventMouseUp, 1, 0x1},
        {platform::kEventMouseDown, 2, 0x40}, {platform::kEventMouseUp, 2, 0x4},
        {platform::kEventMouseDown, 3, 0x20}, {platform::kEventMouseUp, 3, 0x2},
        {platform::kEventMouseDown, 4, 0},    {platform::kEventMouseUp, 4, 0},
    };
    for (const Case& c : cases) {
        platform::PostMouseEvent(window->GetWindowRef(), c.kind, Point{content.top, content.left}, c.button);
    }
    RunEvents();
    ASSERT_EQ(window->mCalls.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(window->mCalls[i].handler, "button");
        EXPECT_EQ(window->mCalls[i].point, hx::Point(0, 0));
        EXPECT_EQ(window->mCalls[i].value, cases[i].flags) << i;
    }
}

TEST_F(ViewerWindowTest, MovesDragsAndWheelTurnsReachTheirHandlers)
{
    auto window = CreateWindow();
    const platform::Rect content = Content(*window);
    const Point at{static_cast<short>(content.top + 50), static_cast<short>(content.left + 100)};
    platform::PostMouseEvent(window->GetWindowRef(), platform::kEventMouseMoved, at, 0);
    platform::PostMouseEvent(window->GetWindowRef(), platform::kEventMouseDragged, at, 1);
    platform::PostMouseEvent(window->GetWindowRef(), platform::kEventMouseWheelMoved, at, 0, 1, -3);
    RunEvents();
    ASSERT_EQ(window->mCalls.size(), 3u);
    EXPECT_EQ(window->mCalls[0].handler, "moved");
    EXPECT_EQ(window->mCalls[1].handler, "drag");
    EXPECT_EQ(window->mCalls[2].handler, "wheel");
    EXPECT_EQ(window->mCalls[2].value, -3);
    EXPECT_EQ(window->mCalls[2].extra, 1u);
    for (const auto& call : window->mCalls) {
        EXPECT_EQ(call.point, hx::Point(100, 50));
    }
}

TEST_F(ViewerWindowTest, KeysCarryCodeAndModifiers)
{
    auto window = CreateWindow();
    platform::PostKeyEvent(window->GetWindowRef(), platform::kEventRawKeyDown, 0x00, 0x200);
    platform::PostKeyEvent(window->GetWindowRef(), platform::kEventRawKeyRepeat, 0x00, 0x200);
    platform::PostKeyEvent(window->GetWindowRef(), platform::kEventRawKeyUp, 0x00, 0);
    RunEvents();
    ASSERT_EQ(window->mCalls.size(), 3u);
    EXPECT_EQ(window->mCalls[0].handler, "keydown");
    EXPECT_EQ(window->mCalls[0].extra, 0x200u);
    EXPECT_EQ(window->mCalls[1].handler, "keyrepeat");
    EXPECT_EQ(window->mCalls[2].handler, "keyup");
    EXPECT_EQ(window->mCalls[2].extra, 0u);
}

TEST_F(ViewerWindowTest, KeyWithoutModifiersTakesTheCurrentOnes)
{
    auto window = CreateWindow();
    platform::HoldKeyModifiers(0x1000);
    platform::Event event(platform::kEventClassKeyboard, platform::kEventRawKeyDown);
    EXPECT_TRUE(gl::WindowEventsDispatcher::GetDynamicSingletonPtr()->WindowKeyboardEvent(&event, window.get()));
    ASSERT_EQ(window->mCalls.size(), 1u);
    EXPECT_EQ(window->mCalls[0].value, 0);
    EXPECT_EQ(window->mCalls[0].extra, 0x1000u);
}

TEST_F(ViewerWindowTest, DefaultCloseClosesAndLetsTheEventGoOn)
{
    auto window = CreateWindow();
    platform::WindowRef ref = window->GetWindowRef();
    platform::PostWindowEvent(ref, platform::kEventWindowClose);
    RunEvents();
    ASSERT_EQ(window->mCalls.size(), 1u);
    EXPECT_EQ(window->mCalls[0].handler, "close");
    EXPECT_EQ(window->GetWindowRef(), nullptr);
    EXPECT_EQ(platform::LiveWindows(), 0u);
    EXPECT_EQ(platform::LiveCocoaWindows(), 0u);
    EXPECT_EQ(window->GetContentSize(), std::make_pair(0, 0));
    EXPECT_EQ(window->GetSize(), std::make_pair(0, 0));
    // Made again, it is a new window with the same context.
    AGLContext context = window->GetAGLContext();
    EXPECT_EQ(window->Create("again"), hx::NoError);
    EXPECT_EQ(window->GetAGLContext(), context);
}

TEST_F(ViewerWindowTest, ConsumedCloseKeepsTheWindow)
{
    auto window = CreateWindow();
    window->mCloseConsumes = true;
    platform::PostWindowEvent(window->GetWindowRef(), platform::kEventWindowClose);
    RunEvents();
    EXPECT_NE(window->GetWindowRef(), nullptr);
    EXPECT_EQ(platform::LiveWindows(), 1u);
}

TEST_F(ViewerWindowTest, ResizeAndDrawEventsReachTheirHandlers)
{
    auto window = CreateWindow();
    window->mResult = false;
    window->Resize(300, 200);
    platform::PostWindowEvent(window->GetWindowRef(), platform::kEventWindowBoundsChanging);
    platform::PostWindowEvent(window->GetWindowRef(), platform::kEventWindowDrawContent);
    RunEvents();
    ASSERT_EQ(window->mCalls.size(), 2u);
    EXPECT_EQ(window->mCalls[0].handler, "resize");
    EXPECT_EQ(window->mCalls[1].handler, "draw");
    EXPECT_EQ(window->GetContentSize(), std::make_pair(300, 200));
}

TEST_F(ViewerWindowTest, UnknownWindowsAndKindsAreLogged)
{
    hx::test::LogCapture log;
    auto window = CreateWindow();
    auto* dispatcher = gl::WindowEventsDispatcher::GetDynamicSingletonPtr();
    struct Case {
        uint32_t eventClass;
        uint32_t kind;
        bool registered;
        const char* line;
    };
    const std::vector<Case> cases = {
        {platform::kEventClassWindow, 5, true, "Unknown Event inside WindowEventDispatcher"},
        {platform::kEventClassMouse, 11, true, "Unknown Event inside WindowEventDispatcher"},
        {platform::FourCharCode("appl"), 1, true, "Unknown Event inside WindowEventDispatcher"},
        {platform::kEventClassWindow, platform::kEventWindowClose, false,
         "could not retrieve Window for a Window Event (Result 0)"},
        {platform::kEventClassMouse, platform::kEventMouseDown, false,
         "could not retrieve Window for a Window Event (Result 0)"},
    };
    for (const Case& c : cases) {
        log.clear();
        platform::Event event(c.eventClass, c.kind);
        platform::WindowRef ref = c.registered ? window->GetWindowRef() : reinterpret_cast<platform::WindowRef>(8);
        const uint32_t name = c.eventClass == platform::kEventClassWindow ? platform::kEventParamDirectObject
                                                                          : platform::kEventParamWindowRef;
        platform::SetEventParameter(event, name, platform::typeWindowRef, sizeof(ref), &ref);
        EXPECT_FALSE(dispatcher->WindowEvent(&event));
        EXPECT_NE(log.last().find(c.line), std::string::npos) << c.line << " / " << log.last();
    }
    log.clear();
    platform::Event key(platform::kEventClassKeyboard, 9);
    EXPECT_FALSE(dispatcher->WindowKeyboardEvent(&key, window.get()));
    EXPECT_TRUE(log.Contains("Unkown Event inside WindowEventDispatcher/Keyboard"));
    EXPECT_TRUE(window->mCalls.empty());
}

TEST_F(ViewerWindowTest, WindowEventWithoutItsWindowIsNotHandled)
{
    hx::test::LogCapture log;
    platform::Event event(platform::kEventClassWindow, platform::kEventWindowClose);
    EXPECT_FALSE(gl::WindowEventsDispatcher::GetDynamicSingletonPtr()->WindowEvent(&event));
    EXPECT_EQ(log.count(), 0);
}

}  // namespace
}  // namespace viewer_test
