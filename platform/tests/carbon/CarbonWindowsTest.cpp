#include "carbon/CarbonWindows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "opengl/AGL.h"
#include "corefoundation/CFRecord.h"
#include "runloop/EventQueue.h"
#include "opengl/WindowContextGL.h"

namespace {

using namespace std::chrono_literals;
using platform::EventRef;
using platform::OSStatus;
using platform::WindowRef;

constexpr platform::Rect kTestWindowContent{100, 100, 580, 740};

// Windows without a display; every test starts and ends with none.
class CarbonWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::ResetWindows();
        platform::UseWindowDisplay("");
        platform::EventQueue::Main().Reset();
    }
    void TearDown() override
    {
        platform::ResetWindows();
        platform::EventQueue::Main().Reset();
    }

    WindowRef NewWindow(platform::WindowAttributes attributes = platform::kWindowStandardHandlerAttribute)
    {
        WindowRef window = nullptr;
        EXPECT_EQ(platform::CreateNewWindow(platform::kDocumentWindowClass, attributes, &kTestWindowContent, &window),
                  platform::noErr);
        return window;
    }
};

struct TargetHandlerCalls {
    std::vector<std::string> calls;
    OSStatus result = platform::eventNotHandledErr;
    bool passOn = false;
};

OSStatus FirstTargetHandler(platform::EventHandlerCallRef call, EventRef event, void* data)
{
    auto* seen = static_cast<TargetHandlerCalls*>(data);
    seen->calls.push_back("first");
    return seen->passOn ? platform::CallNextEventHandler(call, event) : seen->result;
}

OSStatus SecondTargetHandler(platform::EventHandlerCallRef call, EventRef event, void* data)
{
    auto* seen = static_cast<TargetHandlerCalls*>(data);
    seen->calls.push_back("second");
    return seen->passOn ? platform::CallNextEventHandler(call, event) : seen->result;
}

constexpr platform::EventTypeSpec kWindowCloseType{platform::kEventClassWindow, platform::kEventWindowClose};

TEST_F(CarbonWindowsTest, BoundsOfContentAndStructure)
{
    WindowRef window = NewWindow();
    platform::Rect content{};
    platform::Rect structure{};
    ASSERT_EQ(platform::GetWindowBounds(window, platform::kWindowContentRgn, &content), platform::noErr);
    ASSERT_EQ(platform::GetWindowBounds(window, platform::kWindowStructureRgn, &structure), platform::noErr);
    EXPECT_EQ(content.left, 100);
    EXPECT_EQ(content.top, 100);
    EXPECT_EQ(content.right - content.left, 640);
    EXPECT_EQ(content.bottom - content.top, 480);
    EXPECT_EQ(structure.top, content.top - platform::kWindowTitleBarHeight);
    EXPECT_EQ(structure.bottom, content.bottom);
    platform::SizeWindow(window, 300, 200, true);
    ASSERT_EQ(platform::GetWindowBounds(window, platform::kWindowContentRgn, &content), platform::noErr);
    EXPECT_EQ(content.right - content.left, 300);
    EXPECT_EQ(content.bottom - content.top, 200);
    platform::DisposeWindow(window);
    EXPECT_EQ(platform::GetWindowBounds(window, platform::kWindowContentRgn, &content), platform::errInvalidWindowRef);
    EXPECT_EQ(platform::LiveWindows(), 0u);
}

TEST_F(CarbonWindowsTest, FailingCreationMakesNoWindow)
{
    platform::SetCreateNewWindowFails(-108);
    WindowRef window = reinterpret_cast<WindowRef>(1);
    EXPECT_EQ(platform::CreateNewWindow(platform::kDocumentWindowClass, 0, &kTestWindowContent, &window), -108);
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(platform::LiveWindows(), 0u);
}

TEST_F(CarbonWindowsTest, TitleIsTakenFromMacRoman)
{
    WindowRef window = NewWindow();
    // 0x8A is a with diaeresis, 0xA5 a bullet.
    CFStringRef title = CFStringCreateWithCString(kCFAllocatorDefault, "K\x8A" "se \xA5", kCFStringEncodingMacRoman);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(platform::SetWindowTitleWithCFString(window, title), platform::noErr);
    CFRelease(title);
    EXPECT_EQ(platform::WindowTitle(window), "K\xC3\xA4se \xE2\x80\xA2");
}

TEST_F(CarbonWindowsTest, CocoaWindowShowsSelectsAndGoesWithClose)
{
    WindowRef window = NewWindow();
    platform::NSWindow* cocoa = platform::NSWindow::alloc()->initWithWindowRef(window);
    EXPECT_EQ(platform::LiveCocoaWindows(), 1u);
    cocoa->makeKeyAndOrderFront(nullptr);
    EXPECT_TRUE(platform::WindowVisible(window));
    EXPECT_EQ(platform::GetUserFocusWindow(), window);
    cocoa->close();
    EXPECT_FALSE(platform::WindowVisible(window));
    EXPECT_EQ(platform::LiveCocoaWindows(), 0u);
    platform::DisposeWindow(window);
    EXPECT_EQ(platform::GetUserFocusWindow(), nullptr);
}

TEST_F(CarbonWindowsTest, ParametersAreReadByNameAndType)
{
    platform::Event event(platform::kEventClassMouse, platform::kEventMouseDown);
    const uint16_t button = 2;
    platform::SetEventParameter(event, platform::kEventParamMouseButton, platform::typeMouseButton, sizeof(button),
                                &button);
    uint16_t read = 0;
    size_t size = 0;
    EXPECT_EQ(platform::GetEventParameter(&event, platform::kEventParamMouseButton, platform::typeMouseButton,
                                          nullptr, sizeof(read), &size, &read),
              platform::noErr);
    EXPECT_EQ(read, 2);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(platform::GetEventParameter(&event, platform::kEventParamMouseLocation, platform::typeQDPoint,
                                          nullptr, sizeof(read), nullptr, &read),
              platform::eventParameterNotFoundErr);
    EXPECT_EQ(platform::GetEventParameter(&event, platform::kEventParamMouseButton, platform::typeUInt32, nullptr,
                                          sizeof(read), nullptr, &read),
              platform::errAECoercionFail);
    uint8_t shortBuffer = 0;
    EXPECT_EQ(platform::GetEventParameter(&event, platform::kEventParamMouseButton, platform::typeMouseButton,
                                          nullptr, sizeof(shortBuffer), nullptr, &shortBuffer),
              platform::paramErr);
}

TEST_F(CarbonWindowsTest, NewestHandlerFirstAndThePassedOnEventReachesTheNext)
{
    WindowRef window = NewWindow(0);
    TargetHandlerCalls seen;
    seen.passOn = true;
    const platform::EventTargetRef target = platform::GetWindowEventTarget(window);
    ASSERT_EQ(platform::InstallEventHandler(target, &FirstTargetHandler, 1, &kWindowCloseType, &seen, nullptr),
              platform::noErr);
    ASSERT_EQ(platform::InstallEventHandler(target, &SecondTargetHandler, 1, &kWindowCloseType, &seen, nullptr),
              platform::noErr);
    platform::PostWindowEvent(window, platform::kEventWindowClose);
    EXPECT_EQ(platform::EventQueue::Main().RunUntilIdle(), 1u);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"second", "first"}));
    // Without the standard handler the window stays.
    EXPECT_EQ(platform::LiveWindows(), 1u);
}

TEST_F(CarbonWindowsTest, HandledEventStopsAndPassedCloseReachesTheStandardHandler)
{
    WindowRef window = NewWindow();
    TargetHandlerCalls seen;
    seen.result = platform::noErr;
    const platform::EventTargetRef target = platform::GetWindowEventTarget(window);
    platform::InstallEventHandler(target, &FirstTargetHandler, 1, &kWindowCloseType, &seen, nullptr);
    platform::InstallEventHandler(target, &SecondTargetHandler, 1, &kWindowCloseType, &seen, nullptr);
    platform::PostWindowEvent(window, platform::kEventWindowClose);
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(seen.calls, std::vector<std::string>{"second"});
    EXPECT_EQ(platform::LiveWindows(), 1u);

    seen.passOn = true;
    platform::PostWindowEvent(window, platform::kEventWindowClose);
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(platform::LiveWindows(), 0u);
    EXPECT_EQ(platform::LiveEventTargets(), 0u);
}

TEST_F(CarbonWindowsTest, EventOfAWindowThatWentIsDropped)
{
    WindowRef window = NewWindow();
    TargetHandlerCalls seen;
    platform::InstallEventHandler(platform::GetWindowEventTarget(window), &FirstTargetHandler, 1, &kWindowCloseType,
                                  &seen, nullptr);
    platform::PostWindowEvent(window, platform::kEventWindowClose);
    platform::DisposeWindow(window);
    EXPECT_EQ(platform::EventQueue::Main().RunUntilIdle(), 1u);
    EXPECT_TRUE(seen.calls.empty());
}

TEST_F(CarbonWindowsTest, ApplicationHandlersStillSeeTheirEvents)
{
    struct Count {
        int calls = 0;
    } count;
    constexpr platform::EventTypeSpec kCustom{platform::FourCharCode("cust"), 7};
    auto ref = platform::EventQueue::Main().InstallEventHandler(
        [](const platform::Event&, void* data) {
            ++static_cast<Count*>(data)->calls;
            return platform::noErr;
        },
        std::span<const platform::EventTypeSpec>(&kCustom, 1), &count);
    platform::EventQueue::Main().PostEventToQueue({kCustom.eventClass, kCustom.eventKind});
    platform::EventQueue::Main().RunUntilIdle();
    platform::EventQueue::Main().RemoveEventHandler(ref);
    EXPECT_EQ(count.calls, 1);
}

TEST_F(CarbonWindowsTest, ContextSwapsItsFrameIntoTheWindow)
{
    if (!platform::WindowGLAvailable()) {
        GTEST_SKIP() << "Mesa gives no OpenGL here";
    }
    WindowRef window = NewWindow();
    constexpr GLint kAttributes[] = {AGL_RGBA, AGL_DOUBLEBUFFER, AGL_DEPTH_SIZE, 24, AGL_NONE};
    constexpr GLint kUnknown[] = {AGL_RGBA, 99, AGL_NONE};
    EXPECT_EQ(aglChoosePixelFormat(nullptr, 0, kUnknown), nullptr);
    AGLPixelFormat format = aglChoosePixelFormat(nullptr, 0, kAttributes);
    ASSERT_NE(format, nullptr);
    AGLContext context = aglCreateContext(format, nullptr);
    aglDestroyPixelFormat(format);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(aglSetDrawable(context, platform::GetWindowPort(window)), 1);
    EXPECT_EQ(aglSetCurrentContext(context), 1);
    EXPECT_EQ(CGLGetCurrentContext(), context);

    const WindowContextGL& gl = GetWindowContextGL();
    ASSERT_EQ(CGLLockContext(CGLGetCurrentContext()), kCGLNoError);
    gl.ClearColor(1, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    aglSwapBuffers(context);
    ASSERT_EQ(CGLUnlockContext(CGLGetCurrentContext()), kCGLNoError);
    int width = 0;
    int height = 0;
    std::vector<uint32_t> frame = platform::LastWindowFrame(window, &width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    ASSERT_EQ(frame.size(), 640u * 480u);
    EXPECT_EQ(frame.front(), 0xFFFF0000u);
    EXPECT_EQ(frame.back(), 0xFFFF0000u);

    // The buffer follows a new window size.
    platform::SizeWindow(window, 320, 200, true);
    aglUpdateContext(context);
    CGLLockContext(context);
    gl.ClearColor(0, 0, 1, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    aglSwapBuffers(context);
    CGLUnlockContext(context);
    frame = platform::LastWindowFrame(window, &width, &height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 200);
    EXPECT_EQ(frame.at(320 * 200 - 1), 0xFF0000FFu);
    EXPECT_EQ(platform::WindowFrameCount(window), 2u);

    EXPECT_EQ(CGLDestroyContext(context), kCGLBadContext);
    EXPECT_EQ(aglDestroyContext(context), 1);
    EXPECT_EQ(CGLGetCurrentContext(), nullptr);
    EXPECT_EQ(platform::LiveAGLContexts(), 0);
}

TEST_F(CarbonWindowsTest, FrameObserverSeesEverySwappedFrameUntilRemoved)
{
    WindowRef window = NewWindow();
    const uint64_t number = platform::WindowNumberOfPort(platform::GetWindowPort(window));
    struct Seen {
        WindowRef window;
        int width;
        int height;
        uint32_t first;
    };
    std::vector<Seen> seen;
    platform::SetWindowFrameObserver([&seen](WindowRef w, const std::vector<uint32_t>& pixels, int width, int height) {
        seen.push_back({w, width, height, pixels.empty() ? 0u : pixels.front()});
    });
    platform::PresentWindowFrame(number, {0xFF112233u, 0xFF445566u}, 2, 1);
    platform::PresentWindowFrame(number + 1000, {0xFF000000u}, 1, 1);
    ASSERT_EQ(seen.size(), 1u) << "a frame of no window is not seen";
    EXPECT_EQ(seen[0].window, window);
    EXPECT_EQ(seen[0].width, 2);
    EXPECT_EQ(seen[0].height, 1);
    EXPECT_EQ(seen[0].first, 0xFF112233u);

    platform::SetWindowFrameObserver(nullptr);
    platform::PresentWindowFrame(number, {0xFF778899u}, 1, 1);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(platform::WindowFrameCount(window), 2u);

    platform::SetWindowFrameObserver([&seen](WindowRef, const std::vector<uint32_t>&, int, int) { seen.push_back({}); });
    platform::ResetWindows();
    window = NewWindow();
    platform::PresentWindowFrame(platform::WindowNumberOfPort(platform::GetWindowPort(window)), {0xFF000000u}, 1, 1);
    EXPECT_EQ(seen.size(), 1u) << "the reset removes the observer";
}

}  // namespace
