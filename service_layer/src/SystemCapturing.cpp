#include "SystemCapturing.h"

#include "FullLog.h"
#include "unix/SystemCapturingImpl.h"

namespace service_layer {

SystemCapturing* SystemCapturing::Create()
{
    auto* capturing = new SystemCapturingImpl();
    capturing->UseScreenChangeEvents(true);
    return capturing;
}

std::ostream& SystemCapturing::operator<<(std::ostream& os) const
{
    return os << HX_LOG_POS << "SystemCapturing Empty LogOut Implementation";
}

std::ostream& operator<<(std::ostream& os, const SystemCapturing& capturing)
{
    return capturing.operator<<(os);
}

}  // namespace service_layer
