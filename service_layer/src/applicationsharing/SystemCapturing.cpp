#include "SystemCapturing.h"

#include "FullLog.h"
#include "applicationsharing/unix/SystemCapturingImpl.h"

namespace service_layer {

SystemCapturing* SystemCapturing::Create()
{
    auto* capturing = new SystemCapturingImpl();
    capturing->UseScreenChangeEvents(true);
    return capturing;
}

void SystemCapturing::CopyContent(const hx::smart_ptr::Ptr<hx::Bitmap>& content, const hx::Rect& rect,
                                  hx::Bitmap& target, ContentCopy& copy)
{
    copy.Reset();
    if (content) {
        target.BitBltCopyRegionEx(hx::Point(0, 0), *content, hx::Region(rect));
    }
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
