#include "SimpleViewer.h"

#include <algorithm>
#include <chrono>

#include "FullLog.h"
#include "opengl/OpenGL.h"
#include "opengl/WindowContextGL.h"
#include "threading/ThreadPool.h"
#include "threading/Wait.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace gl {

namespace {

namespace InputEvents = service_layer::InputEvents;

constexpr uint32_t kWaitForever = 0xFFFFFFFF;
constexpr int kWheelStep = 60;

// The theme cursor of each pointer shape; shapes without a row show the
// arrow.
platform::ThemeCursor CursorFor(InputEvents::MOUSE_SHAPE_NAME shape)
{
    switch (shape) {
    case InputEvents::IBEAM:
        return 4;
    case InputEvents::CROSS:
        return 5;
    case InputEvents::UPARROW:
        return 19;
    case InputEvents::SIZEALL:
    case InputEvents::SIZE:
        return 8;
    default:
        return 0;
    }
}

}  // namespace

SimpleViewer::SimpleViewer(service_layer::BitmapViewProperties* properties)
    : mCreateEvent(new hx::threading::CountableEvent()),
      mCloseEvent(new hx::threading::CountableEvent()),
      mProperties(properties),
      mFrameEvent(new hx::threading::CountableEvent())
{
    mProperties->SigMouseShape.connect(this, &SimpleViewer::HandleMouseShapeSuggestions);
    mMouseEvent.connect(this, &SimpleViewer::MouseEventRemoteForwarder);
    mKeyboardEvent.connect(this, &SimpleViewer::KeyboardEventRemoteForwarder);
}

SimpleViewer::~SimpleViewer()
{
    disconnect_all();
    CloseAndDelete();
    // A frame queued before the close still holds this viewer; it draws
    // nothing, but must have ended (or been dropped) before the viewer goes.
    WaitFor(mFrameEvent);
}

void SimpleViewer::WaitFor(const hx::smart_ptr::Ptr<hx::threading::CountableEvent>& event)
{
    while (event->GetRemainingTicks() != 0) {
        hx::threading::WaitForObject(event, kWaitForever);
    }
}

hx::ErrorID SimpleViewer::Create(const std::string& title, int, int, int, bool flag, long, bool isChild,
                                 const hx::Rect& rect)
{
    if (isChild) {
        hx::FullLog(hx::LogError) << "isChild gets ignored, still!";
    }
    // A creation that the main thread never runs reports failure.
    mCreateResult = hx::dl_GeneralGuiError;
    hx::MessageLoop::GetDynamicSingletonPtr()->Execute(this, &SimpleViewer::CreateExec, title, flag, rect,
                                                        mCreateEvent);
    WaitFor(mCreateEvent);
    return mCreateResult;
}

void SimpleViewer::CreateExec(const std::string& title, bool, const hx::Rect&)
{
    if (const hx::ErrorID error = GLWindow::Create(title); error != hx::NoError) {
        mCreateResult = error;
        return;
    }
    mViewContext = static_cast<service_layer::WindowContext_macosx*>(mProperties->mWindowContext);
    Show();
    mViewContext->ConnectView(this);
    mActive = true;
    OnDrawContent();
    mCreateResult = hx::NoError;
}

void SimpleViewer::SetWindowText(const std::string& text)
{
    if (!mActive) {
        return;
    }
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> event(new hx::threading::CountableEvent());
    hx::MessageLoop::GetDynamicSingletonPtr()->Execute(static_cast<Window*>(this), &Window::SetTitle, text, event);
    WaitFor(event);
}

int SimpleViewer::CloseAndDelete()
{
    hx::MessageLoop::GetDynamicSingletonPtr()->Execute(this, &SimpleViewer::CloseAndDeleteExec, mCloseEvent);
    WaitFor(mCloseEvent);
    return 0;
}

void SimpleViewer::CloseAndDeleteExec()
{
    if (!mActive) {
        return;
    }
    hx::threading::BasicLock guard(mViewerLock);
    mViewContext->DisconnectView();
    Window::Close();
    mActive = false;
}

void SimpleViewer::ShowPushUrl(const std::string&)
{
    hx::FullLog(hx::LogError) << "No support for SimpleViewer::ShowPushUrl";
}

bool SimpleViewer::OnDrawContent()
{
    if (!mActive) {
        return false;
    }
    if (mRepainting) {
        return true;
    }
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(
        hx::delegate::MakeCrossThreadCall(this, &SimpleViewer::Repaint), mFrameEvent, true);
    return true;
}

bool SimpleViewer::OnResize()
{
    if (mActive) {
        OnDrawContent();
    }
    return false;
}

void SimpleViewer::Repaint()
{
    hx::threading::BasicLock guard(mViewerLock);
    // A frame that starts after the close draws nothing.
    if (!mActive) {
        return;
    }
    mRepainting = true;
    // The model's lock before the view lock, as every repaint of the view
    // context takes them.
    hx::threading::BasicLock modelGuard(*mProperties);
    CheckViewport();
    mViewContext->Repaint();
    mRepainting = false;
}

int SimpleViewer::PendingFrames() const { return mFrameEvent->GetRemainingTicks(); }

bool SimpleViewer::WaitForFrames(int ms) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (mFrameEvent->GetRemainingTicks() != 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        hx::threading::WaitForObject(mFrameEvent, static_cast<uint32_t>(left.count()));
    }
    return true;
}

void SimpleViewer::CheckViewport()
{
    const auto [width, height] = GetContentSize();
    if (width == mViewportWidth && height == mViewportHeight) {
        return;
    }
    hx::threading::BasicLock viewGuard(static_cast<const service_layer::GLWindowAPI&>(*this));
    GainGLContext();
    CGLLockContext(CGLGetCurrentContext());
    UpdateGLContext();
    const WindowContextGL& gl = GetWindowContextGL();
    if (gl.mComplete) {
        gl.Viewport(0, 0, width, height);
        gl.Clear(GL_COLOR_BUFFER_BIT);
    }
    mViewportWidth = width;
    mViewportHeight = height;
    mViewContext->OnResize(width, height);
    CGLUnlockContext(CGLGetCurrentContext());
}

hx::Point SimpleViewer::Project(const hx::Point& point) const
{
    const hx::Point2<float> local =
        mViewContext->ProjectToLocal(hx::Point2<float>(static_cast<float>(point.x), static_cast<float>(point.y)));
    return hx::Point(static_cast<int32_t>(local.x), static_cast<int32_t>(local.y));
}

bool SimpleViewer::OnMouseMoved(const hx::Point& point)
{
    if (!mActive) {
        return false;
    }
    mMouseEvent(varno::Handle(), InputEvents::rfbNone, 0, Project(point));
    return true;
}

bool SimpleViewer::OnMouseDrag(const hx::Point& point) { return OnMouseMoved(point); }

bool SimpleViewer::OnMouseWheel(int, int32_t delta, const hx::Point& point)
{
    if (!mActive) {
        return false;
    }
    // Clamped, not cut to 16 bits: a cut turns a fast turn the other way.
    const int64_t steps = std::clamp<int64_t>(int64_t{delta} * kWheelStep, -32768, 32767);
    mMouseEvent(varno::Handle(), InputEvents::rfbNone, static_cast<short>(steps), Project(point));
    return true;
}

bool SimpleViewer::OnMouseButtonChange(const hx::Point& point, int buttons)
{
    if (!mActive) {
        return false;
    }
    mMouseEvent(varno::Handle(), static_cast<InputEvents::MODIFIERS>(buttons), 0, Project(point));
    return false;
}

// The keys are not traced: what the user types may be a password for the
// partner's machine.
bool SimpleViewer::OnKeyDown(uint32_t key, uint32_t modifiers)
{
    mKeyboardEvent(varno::Handle(), static_cast<unsigned short>(key),
                   static_cast<InputEvents::MODIFIERS>(modifiers | InputEvents::rfbKeyPressed), true);
    return true;
}

bool SimpleViewer::OnKeyUp(uint32_t key, uint32_t modifiers)
{
    mKeyboardEvent(varno::Handle(), static_cast<unsigned short>(key),
                   static_cast<InputEvents::MODIFIERS>(modifiers | InputEvents::rfbKeyReleased), true);
    return true;
}

bool SimpleViewer::OnKeyRepeat(uint32_t key, uint32_t modifiers)
{
    OnKeyUp(key, modifiers);
    OnKeyDown(key, modifiers);
    return true;
}

bool SimpleViewer::OnClose() { return true; }

void SimpleViewer::HandleMouseShapeSuggestions(InputEvents::MOUSE_SHAPE_NAME shape)
{
    if (!GetWindowRef() || platform::GetUserFocusWindow() != GetWindowRef()) {
        hx::FullLog(hx::LogVerbose) << "Window doesn't have a focus\n";
        return;
    }
    platform::SetThemeCursor(CursorFor(shape));
}

void SimpleViewer::MouseEventRemoteForwarder(varno::Handle user, InputEvents::MODIFIERS modifiers, short delta,
                                             hx::Point point)
{
    InputEvents::GetRemoteMouseEvent()(user, modifiers, delta, point);
}

void SimpleViewer::KeyboardEventRemoteForwarder(varno::Handle user, unsigned short key,
                                                InputEvents::MODIFIERS modifiers, bool flag)
{
    InputEvents::GetRemoteKeyEvent()(user, key, modifiers, flag);
}

}  // namespace gl
