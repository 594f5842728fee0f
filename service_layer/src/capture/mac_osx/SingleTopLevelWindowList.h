#pragma once

#include <cstdint>
#include <list>

#include "capture/TopLevelWindowInfoList.h"

namespace service_layer {

// The window list that remote capturing gives its peer: one synthetic
// window, identifier 0xFFFFFFFE, that follows the display layout when asked
// to refresh. Threads: RefreshWindows changes the window on the caller's
// thread; callers serialise it with the readers.
class SingleTopLevelWindowList : public hx::windows::TopLevelWindowInfoList {
public:
    static constexpr unsigned int kWindowId = 0xFFFFFFFE;
    static constexpr uint32_t kWindowType = 0x10004;

    SingleTopLevelWindowList();

    void GetWindowList(std::list<unsigned int>& ids) const override;
    hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> GetWindow(unsigned int id) const override;
    // One event shared by all lists of this kind, never raised.
    WindowEvent& GetWindowEvent() override;
    // Only moves (WindowMoved) and reshapes (WindowRegionChanged) are looked
    // for: 1 when the window's position or region had to follow the
    // displays. The display area stays as it was made.
    int RefreshWindows(int changes, unsigned int) override;

    static WindowEvent gEvent;

private:
    hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> mWindow;
};

}  // namespace service_layer
