#include "applicationsharing/WindowManagerInterface.h"

#include "replication/TransportProperties.h"

namespace service_layer {

WindowManagerInterface::WindowManagerInterface(uint32_t rate)
    : sl::SerialDomain(kDomainProperty,
                       hx::smart_ptr::Ptr<sl::TransportProperties>(new sl::TransportProperties(kTransportClass)),
                       rate)
{
}

const char* WindowManagerInterface::CreationRefusal(uint16_t classId) const
{
    return mReplicaBudget.Refusal(classId);
}

WindowManagerInterface::~WindowManagerInterface() = default;

bool WindowManagerInterface::IsClient() const
{
    return false;
}

hx::ErrorID WindowManagerInterface::InsertSnapshot(hx::io::File&)
{
    return hx::dl_ServiceNotSupported;
}

hx::ErrorID WindowManagerInterface::HasPaintingAbilities() const
{
    return hx::dl_ServiceNotSupported;
}

WindowManagerInterface::BitmapEvent& WindowManagerInterface::GetReplaceBitmapEvent()
{
    static BitmapEvent silent;
    return silent;
}

WindowManagerInterface::RegionEvent& WindowManagerInterface::GetInvalidRegionEvent()
{
    static RegionEvent silent;
    return silent;
}

hx::smart_ptr::Ptr<hx::Bitmap> WindowManagerInterface::GetBitmap()
{
    return {};
}

void* WindowManagerInterface::GetRootLayer()
{
    return nullptr;
}

void WindowManagerInterface::Paint(hx::Bitmap&) {}

void WindowManagerInterface::OnPaintMouse(varno::Handle, InputEvents::MODIFIERS, hx::Point, unsigned char, bool) {}

void WindowManagerInterface::PausePaint(bool) {}

bool WindowManagerInterface::IsPaintPausing() const
{
    return false;
}

bool WindowManagerInterface::HasCapturingAbilities() const
{
    return false;
}

hx::ErrorID WindowManagerInterface::ActivateVisualGrabbing(bool, service::applicationsharing::IDesktopSwitching*)
{
    return hx::NoError;
}

hx::ErrorID WindowManagerInterface::PauseVisualGrabbing(bool)
{
    return hx::NoError;
}

hx::ErrorID WindowManagerInterface::ActivateVisualGrabbingByPeer(bool,
                                                                 service::applicationsharing::IDesktopSwitching*)
{
    return hx::NoError;
}

hx::ErrorID WindowManagerInterface::PauseVisualGrabbingByPeer(bool)
{
    return hx::NoError;
}

void WindowManagerInterface::SetVisibleMonitorRegion(const hx::Region&) {}

bool WindowManagerInterface::IsGrabbing() const
{
    return false;
}

bool WindowManagerInterface::IsGrabbingPausing() const
{
    return false;
}

const hx::Region& WindowManagerInterface::GetVisibleMonitorRegion() const
{
    static const hx::Region empty;
    return empty;
}

WindowManagerInterface::CapturingWindowEvent* WindowManagerInterface::GetCapturingWindowEvent()
{
    return nullptr;
}

void WindowManagerInterface::GetWindowList(std::list<unsigned int>&) const {}

WindowNodeInterface* WindowManagerInterface::GetWindowNode(unsigned int)
{
    return nullptr;
}

bool WindowManagerInterface::HasRecordingAbilities() const
{
    return false;
}

hx::ErrorID WindowManagerInterface::StartRecording(const hx::smart_ptr::Ptr<SWF_Movie>&, const std::string&)
{
    return hx::dl_ServiceNotSupported;
}

hx::ErrorID WindowManagerInterface::StopRecording()
{
    return hx::dl_ServiceNotSupported;
}

hx::ErrorID WindowManagerInterface::PauseRecording(bool)
{
    return hx::dl_ServiceNotSupported;
}

bool WindowManagerInterface::IsRecordingStopped() const
{
    return false;
}

bool WindowManagerInterface::IsRecording() const
{
    return false;
}

bool WindowManagerInterface::IsRecordingPausing() const
{
    return false;
}

bool WindowManagerInterface::IsServer() const
{
    return false;
}

hx::ErrorID WindowManagerInterface::SetDesktopContent(hx::smart_ptr::Ptr<hx::Emf>&, const std::string&)
{
    return hx::dl_ServiceNotSupported;
}

}  // namespace service_layer
