#include "DisplayDescription.h"

#include "capture/mac_osx/DisplayDescriptionImpl_macosx.h"

namespace service_layer {

DisplayDescription::DisplayDescription() : mImpl(std::make_unique<DisplayDescriptionImpl>()) {}

DisplayDescription::~DisplayDescription() = default;

hx::Rect DisplayDescription::GetMainDisplay() const
{
    return mImpl->GetDisplay(0);
}

hx::Rect DisplayDescription::GetDisplay(unsigned int i) const
{
    return mImpl->GetDisplay(i);
}

unsigned int DisplayDescription::GetNumberDisplays() const
{
    return mImpl->GetNumberDisplays();
}

hx::Point DisplayDescription::GetVirtualOrigin() const
{
    return mImpl->GetVirtualOrigin();
}

void DisplayDescription::GetVirtualDisplayRgn(hx::Region& region) const
{
    mImpl->GetVirtualDisplayRgn(region);
}

hx::Point DisplayDescription::GetVirtualDisplaySize() const
{
    return mImpl->GetVirtualDisplaySize();
}

std::vector<hx::Rect> DisplayDescription::GetDisplays() const
{
    return mImpl->GetDisplays();
}

hx::delegate::signal0<void, true>& DisplayDescription::GetMonitorSettingsChangedEvent()
{
    return mImpl->GetMonitorSettingsChangedEvent();
}

std::ostream& operator<<(std::ostream& os, const DisplayDescription& description)
{
    os << "Display Description: [";
    for (const hx::Rect& display : description.GetDisplays()) {
        os << display << ",";
    }
    return os << "]";
}

}  // namespace service_layer
