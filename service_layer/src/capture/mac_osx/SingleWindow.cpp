#include "SingleWindow.h"

#include "capture/DisplayDescription.h"
#include "unix/UserDesktop.h"

namespace hx::windows {

hx::smart_ptr::Ptr<TopLevelWindowInfo> TopLevelWindowInfo::Create(unsigned int id, TopLevelWindowInfoType type)
{
    return hx::smart_ptr::Ptr<TopLevelWindowInfo>(new SingleWindow(id, type));
}

SingleWindow::SingleWindow() : SingleWindow(1, TopLevelWindowInfoType{0}) {}

SingleWindow::SingleWindow(unsigned int id, TopLevelWindowInfoType type) : mSystemWindowHandle(id)
{
    service_layer::DisplayDescription::GetDynamicSingletonPtr()->GetVirtualDisplayRgn(mWindowRegion);
    mDisplayArea = mWindowRegion.GetRgnBox();
    mType = type;
    hx::UserDesktop::GetCurrentDesktopName(mDesktopName);
}

const hx::Point& SingleWindow::GetWindowRegionOffset() const
{
    static const hx::Point kNoOffset;
    return kNoOffset;
}

}  // namespace hx::windows
