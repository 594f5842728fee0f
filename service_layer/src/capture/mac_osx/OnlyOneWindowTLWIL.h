#pragma once

#include <list>

#include "Singleton.h"
#include "capture/TopLevelWindowInfoList.h"
#include "SingleWindow.h"

namespace hx::windows {

// The process-wide window list of this platform: one synthetic window,
// identifier 1, that never changes. Any thread.
class OnlyOneWindowTLWIL : public TopLevelWindowInfoList, public hx::ISingleton<OnlyOneWindowTLWIL> {
public:
    using TopLevelWindowInfoList::GetDynamicSingleton;

    OnlyOneWindowTLWIL();

    void GetWindowList(std::list<unsigned int>& ids) const override;
    hx::smart_ptr::Ptr<TopLevelWindowInfo> GetWindow(unsigned int id) const override;
    // Shared by every list of this kind and never raised.
    WindowEvent& GetWindowEvent() override;
    int RefreshWindows(int, unsigned int) override { return 0; }

private:
    std::list<unsigned int> mWindowIds;
    hx::smart_ptr::Ptr<SingleWindow> mWindow;
};

}  // namespace hx::windows
