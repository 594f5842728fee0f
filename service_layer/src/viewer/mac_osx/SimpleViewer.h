#pragma once

#include <atomic>
#include <string>

#include "viewer/BitmapViewProperties.h"
#include "Delegate.h"
#include "Lockable.h"
#include "Signal.h"
#include "graphic/Rect.h"
#include "GLWindow.h"
#include "WindowContext_macosx.h"
#include "remote_control/InputEvents.h"
#include "threading/AutoEvent.h"

namespace gl {

// The window in which the user sees a partner's screen: the bitmap of a
// view model, scaled into an OpenGL window by the model's view context, and
// the user's mouse and keys on it turned into remote input. Whoever creates
// a viewer (the desktop-transfer provider, the session component's preview
// viewer) calls CloseAndDelete and then deletes it; the view model must
// outlive it.
// Threads: Create, SetWindowText and CloseAndDelete from any thread, the
// window work posted to the main thread and waited for; the handlers on
// the main thread; frames on pool threads. mViewerLock is held while a
// frame is drawn and while the window closes; the frame then takes the view
// model's lock, the view lock and the CGL lock in that order.
class SimpleViewer : public GLWindow, public hx::delegate::comfort::CallBack {
public:
    explicit SimpleViewer(service_layer::BitmapViewProperties* properties);
    ~SimpleViewer() override;

    // The window's own Create stays callable beside the viewer's.
    using GLWindow::Create;
    // Creates, shows and connects the window; 0 or the creation error. Only
    // title, flag and isChild are looked at.
    hx::ErrorID Create(const std::string& title, int, int, int, bool flag, long, bool isChild, const hx::Rect& rect);
    void SetWindowText(const std::string& text);
    // Closes the window; 0. The viewer stays for its owner to delete.
    int CloseAndDelete();
    void ActivateZoom(bool) {}
    void DisableZoom() {}
    void InvalidBitmapRegion() {}
    void ShowPushUrl(const std::string& url);

    void CreateExec(const std::string& title, bool flag, const hx::Rect& rect);
    void CloseAndDeleteExec();
    void CheckViewport();
    // One frame, on a pool thread.
    void Repaint();
    void HandleMouseShapeSuggestions(service_layer::InputEvents::MOUSE_SHAPE_NAME shape);
    void MouseEventRemoteForwarder(varno::Handle user, service_layer::InputEvents::MODIFIERS modifiers, short delta,
                                   hx::Point point);
    void KeyboardEventRemoteForwarder(varno::Handle user, unsigned short key,
                                      service_layer::InputEvents::MODIFIERS modifiers, bool flag);

    bool OnClose() override;
    bool OnResize() override;
    bool OnDrawContent() override;
    bool OnMouseButtonChange(const hx::Point& point, int buttons) override;
    bool OnMouseDrag(const hx::Point& point) override;
    bool OnMouseWheel(int axis, int32_t delta, const hx::Point& point) override;
    bool OnMouseMoved(const hx::Point& point) override;
    bool OnKeyDown(uint32_t key, uint32_t modifiers) override;
    bool OnKeyUp(uint32_t key, uint32_t modifiers) override;
    bool OnKeyRepeat(uint32_t key, uint32_t modifiers) override;

    bool IsActive() const { return mActive.load(); }
    // Frames queued or running.
    int PendingFrames() const;
    // Waits until no frame is queued or running; false when ms passed first.
    bool WaitForFrames(int ms) const;

private:
    static void WaitFor(const hx::smart_ptr::Ptr<hx::threading::CountableEvent>& event);
    hx::Point Project(const hx::Point& point) const;

    hx::smart_ptr::Ptr<hx::threading::CountableEvent> mCreateEvent;
    hx::ErrorID mCreateResult = hx::dl_GeneralGuiError;
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> mCloseEvent;
    hx::threading::Lockable mViewerLock;
    std::atomic<bool> mRepainting{false};
    service_layer::InputEvents::RemoteMouseEvent mMouseEvent;
    service_layer::InputEvents::RemoteKeyEvent mKeyboardEvent;
    service_layer::BitmapViewProperties* mProperties;
    service_layer::WindowContext_macosx* mViewContext = nullptr;
    int mViewportWidth = 0;
    int mViewportHeight = 0;
    std::atomic<bool> mActive{false};
    // One tick for each frame queued or running.
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> mFrameEvent;
};

}  // namespace gl
