#include "applicationsharing/WindowNodeInterface.h"

#include "capture/TopLevelWindowInfo.h"
#include "replication/SerialDomain.h"

namespace service_layer {

WindowNodeInterface::WindowNodeInterface(sl::SerialDomain* domain) : sl::Serial(domain) {}

WindowNodeInterface::~WindowNodeInterface() = default;

uint64_t WindowNodeInterface::GetTypeId() const
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
}

bool WindowNodeInterface::Compare(const WindowContentInterface&) const
{
    return false;
}

const CaptureWindowInfo* WindowNodeInterface::CapGetWindowInfoPtr() const
{
    return nullptr;
}

hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> WindowNodeInterface::GetTopLevelWindowInfo() const
{
    return {};
}

void WindowNodeInterface::CapShowShape() {}

void WindowNodeInterface::CapShowContent(bool) {}

void WindowNodeInterface::CapHide() {}

void WindowNodeInterface::CapSetColorFilter(const hx::ColorFilter&, unsigned int) {}

void WindowNodeInterface::CapSetEmfContent(hx::smart_ptr::Ptr<hx::Emf>&, unsigned int) {}

}  // namespace service_layer
