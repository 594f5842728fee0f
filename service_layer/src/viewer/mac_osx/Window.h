#pragma once

#include <string>
#include <utility>

#include "carbon/CarbonWindows.h"
#include "ErrorID.h"
#include "SmartPtr.h"
#include "graphic/Rect.h"

namespace gl {

// One Carbon document window of the viewer, with the Cocoa window over it,
// whose events arrive as calls of the handlers below. A handler returns
// true when it consumed the event; false lets the standard window handling
// run as well.
// Threads: Create, Show, SetTitle and Close on the main thread, holding the
// message loop's lock while they touch the window; the handlers run on the
// main thread.
class Window : public hx::smart_ptr::Obj {
public:
    Window() = default;
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // A new window of 640 x 480 content pixels, placed 100 pixels further
    // right and down than the previous one (modulo 1000), not shown yet.
    // dl_GeneralGuiError when the platform makes none.
    virtual hx::ErrorID Create(const std::string& title);
    virtual void Show();
    virtual bool OnClose();
    virtual bool OnResize();
    virtual bool OnDrawContent();
    virtual bool OnMouseButtonChange(const hx::Point& point, int buttons);
    virtual bool OnMouseDrag(const hx::Point& point);
    virtual bool OnMouseWheel(int axis, int32_t delta, const hx::Point& point);
    virtual bool OnMouseMoved(const hx::Point& point);
    virtual bool OnKeyDown(uint32_t key, uint32_t modifiers);
    virtual bool OnKeyUp(uint32_t key, uint32_t modifiers);
    virtual bool OnKeyRepeat(uint32_t key, uint32_t modifiers);

    // Only while the window exists.
    void SetTitle(const std::string& title);
    void Close();
    // The content area's size, and the whole window's with its frame;
    // (0, 0) without a window.
    std::pair<int, int> GetContentSize() const;
    std::pair<int, int> GetSize() const;
    void Resize(int width, int height);

    platform::WindowRef GetWindowRef() const { return mWindow; }
    // Test hook: the next window is placed as the first one of the process.
    static void ResetPlacement();

protected:
    platform::WindowRef mWindow = nullptr;
    platform::NSWindow* mCocoaWindow = nullptr;
    std::string mTitle;

private:
    std::pair<int, int> BoundsSize(platform::WindowRegionCode region) const;
};

}  // namespace gl
