#include "OnlyOneWindowTLWIL.h"

namespace hx::windows {

OnlyOneWindowTLWIL::OnlyOneWindowTLWIL() : mWindowIds{1}, mWindow(new SingleWindow()) {}

void OnlyOneWindowTLWIL::GetWindowList(std::list<unsigned int>& ids) const
{
    ids = mWindowIds;
}

hx::smart_ptr::Ptr<TopLevelWindowInfo> OnlyOneWindowTLWIL::GetWindow(unsigned int id) const
{
    if (id != mWindow->GetSystemWindowHandle()) {
        return hx::smart_ptr::Ptr<TopLevelWindowInfo>();
    }
    return hx::smart_ptr::Ptr<TopLevelWindowInfo>(mWindow);
}

TopLevelWindowInfoList::WindowEvent& OnlyOneWindowTLWIL::GetWindowEvent()
{
    static WindowEvent event;
    return event;
}

}  // namespace hx::windows
