#include "SingleTopLevelWindowList.h"

#include "capture/DisplayDescription.h"
#include "graphic/Int32.h"

namespace service_layer {

using hx::windows::TopLevelWindowInfo;

SingleTopLevelWindowList::WindowEvent SingleTopLevelWindowList::gEvent;

SingleTopLevelWindowList::SingleTopLevelWindowList()
    : mWindow(TopLevelWindowInfo::Create(kWindowId, TopLevelWindowInfo::TopLevelWindowInfoType{kWindowType}))
{
    RefreshWindows(0x7FFF, 0);
}

void SingleTopLevelWindowList::GetWindowList(std::list<unsigned int>& ids) const
{
    ids.clear();
    ids.push_back(mWindow->GetSystemWindowHandle());
}

hx::smart_ptr::Ptr<TopLevelWindowInfo> SingleTopLevelWindowList::GetWindow(unsigned int id) const
{
    return id == mWindow->GetSystemWindowHandle() ? mWindow : hx::smart_ptr::Ptr<TopLevelWindowInfo>();
}

SingleTopLevelWindowList::WindowEvent& SingleTopLevelWindowList::GetWindowEvent()
{
    hx::threading::BasicLock<> guard(*this);
    return gEvent;
}

int SingleTopLevelWindowList::RefreshWindows(int changes, unsigned int)
{
    if ((changes & (TopLevelWindowInfo::WindowMoved | TopLevelWindowInfo::WindowRegionChanged)) == 0) {
        return 0;
    }
    hx::Region region;
    DisplayDescription::GetDynamicSingletonPtr()->GetVirtualDisplayRgn(region);
    const hx::Point corner = region.GetRgnBox().TopLeft();
    region.OffsetRgn(hx::Point(hx::Saturate32(-int64_t{corner.x}), hx::Saturate32(-int64_t{corner.y})));
    if (mWindow->GetWindowPos() == corner && mWindow->GetWindowRegion().Equals(region)) {
        return 0;
    }
    mWindow->SetWindowPosition(corner);
    mWindow->SetWindowRegion(region);
    return 1;
}

}  // namespace service_layer
