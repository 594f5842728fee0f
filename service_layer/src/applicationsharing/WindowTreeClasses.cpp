#include "applicationsharing/WindowTreeClasses.h"

#include "replication/SerialDomain.h"

namespace service_layer {

const sl::Serial::FullId WindowTreeClasses::WindowManagerRMI_fullId =
    sl::Serial::ReportClass(kManagerNames.mRegisteredName, &WindowTreeClasses::CreateManagerObject, true);

const sl::ClassVersion WindowTreeClasses::objVersion{sl::ClassVersion::SERIAL_CLASS, kManagerNames.mRegisteredName,
                                                     kManagerNames.mRevision, kManagerNames.mCompatibleRevision};

sl::Serial* WindowTreeClasses::CreateManagerObject(sl::SerialDomain*)
{
    return nullptr;
}

void WindowTreeClasses::EnterClassCreator(sl::SerialDomain& domain, uint16_t classId, sl::Serial::Factory factory)
{
    domain.mClassCreators.emplace(classId, factory);
}

}  // namespace service_layer
