#include "Window.h"

#include <mutex>

#include "FullLog.h"
#include "WindowEventsDispatcher.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace gl {

namespace {

// Every window's content has this size.
constexpr int kContentWidth = 640;
constexpr int kContentHeight = 480;
constexpr int kPlacementStep = 100;
constexpr int kPlacementModulo = 1000;
constexpr platform::WindowAttributes kViewerWindowAttributes = 0x1A00001F;

// The placement of the next window, kept across calls.
struct Placement {
    std::mutex lock;
    int horizontal = 0;
    int vertical = 0;
};

Placement& ThePlacement()
{
    static Placement placement;
    return placement;
}

platform::Rect NextContentRect()
{
    Placement& placement = ThePlacement();
    std::lock_guard<std::mutex> guard(placement.lock);
    placement.horizontal = (placement.horizontal + kPlacementStep) % kPlacementModulo;
    placement.vertical = (placement.vertical + kPlacementStep) % kPlacementModulo;
    const auto top = static_cast<int16_t>(placement.vertical);
    const auto left = static_cast<int16_t>(placement.horizontal);
    return platform::Rect{top, left, static_cast<int16_t>(top + kContentHeight),
                          static_cast<int16_t>(left + kContentWidth)};
}

}  // namespace

Window::~Window() { Close(); }

void Window::ResetPlacement()
{
    Placement& placement = ThePlacement();
    std::lock_guard<std::mutex> guard(placement.lock);
    placement.horizontal = 0;
    placement.vertical = 0;
}

hx::ErrorID Window::Create(const std::string& title)
{
    WindowEventsDispatcher* dispatcher = WindowEventsDispatcher::GetDynamicSingletonPtr();
    const platform::Rect content = NextContentRect();
    hx::MessageLoop* loop = hx::MessageLoop::GetDynamicSingletonPtr();
    hx::threading::BasicLock guard(*loop);
    const platform::OSStatus error =
        platform::CreateNewWindow(platform::kDocumentWindowClass, kViewerWindowAttributes, &content, &mWindow);
    if (error != platform::noErr) {
        hx::FullLog(hx::LogError) << "Window::Window Create new Window returned an error " << error;
        mWindow = nullptr;
        return hx::dl_GeneralGuiError;
    }
    mCocoaWindow = platform::NSWindow::alloc()->initWithWindowRef(mWindow);
    SetTitle(title);
    dispatcher->AddWindow(this);
    return hx::NoError;
}

void Window::Show()
{
    if (!mWindow) {
        return;
    }
    hx::threading::BasicLock guard(*hx::MessageLoop::GetDynamicSingletonPtr());
    platform::ShowWindow(mWindow);
    platform::SelectWindow(mWindow);
    mCocoaWindow->makeKeyAndOrderFront(nullptr);
}

void Window::SetTitle(const std::string& title)
{
    hx::threading::BasicLock guard(*hx::MessageLoop::GetDynamicSingletonPtr());
    CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, title.c_str(), kCFStringEncodingMacRoman);
    platform::SetWindowTitleWithCFString(mWindow, text);
    mCocoaWindow->setTitle(text);
    CFRelease(text);
}

void Window::Close()
{
    if (!mWindow) {
        return;
    }
    hx::threading::BasicLock guard(*hx::MessageLoop::GetDynamicSingletonPtr());
    WindowEventsDispatcher::GetDynamicSingletonPtr()->DelWindow(this);
    // The Cocoa window is released when it closes.
    mCocoaWindow->close();
    mCocoaWindow = nullptr;
    platform::DisposeWindow(mWindow);
    mWindow = nullptr;
}

std::pair<int, int> Window::BoundsSize(platform::WindowRegionCode region) const
{
    platform::Rect bounds{};
    if (!mWindow || platform::GetWindowBounds(mWindow, region, &bounds) != platform::noErr) {
        return {0, 0};
    }
    return {bounds.right - bounds.left, bounds.bottom - bounds.top};
}

std::pair<int, int> Window::GetContentSize() const { return BoundsSize(platform::kWindowContentRgn); }

std::pair<int, int> Window::GetSize() const { return BoundsSize(platform::kWindowStructureRgn); }

void Window::Resize(int width, int height)
{
    if (mWindow) {
        platform::SizeWindow(mWindow, static_cast<int16_t>(width), static_cast<int16_t>(height), true);
    }
}

bool Window::OnClose()
{
    Close();
    return false;
}

bool Window::OnResize() { return false; }
bool Window::OnDrawContent() { return false; }
bool Window::OnMouseButtonChange(const hx::Point&, int) { return false; }
bool Window::OnMouseDrag(const hx::Point&) { return false; }
bool Window::OnMouseWheel(int, int32_t, const hx::Point&) { return false; }
bool Window::OnMouseMoved(const hx::Point&) { return false; }
bool Window::OnKeyDown(uint32_t, uint32_t) { return false; }
bool Window::OnKeyUp(uint32_t, uint32_t) { return false; }
bool Window::OnKeyRepeat(uint32_t, uint32_t) { return false; }

}  // namespace gl
