#include "WindowInformation.h"

#include "capture/TopLevelWindowInfo.h"

namespace varno {

WindowInformation CreateVarnoWindowInformation(const hx::windows::TopLevelWindowInfo& window)
{
    WindowInformation info;
    const uint32_t systemHandle = window.GetSystemWindowHandle();
    info.mWindow = Handle(WindowInformation::kWindowHandleWord0, systemHandle);
    info.mProcess = Handle(WindowInformation::kWindowHandleWord0, static_cast<uint32_t>(window.GetOwningProcess()));
    info.mWindowName = window.GetWindowName();
    info.mFileName = window.GetFileName();
    info.mClassName = window.GetClassName();
    info.mSystemWindowHandle = systemHandle;
    info.mReserved = 0;
    const uint32_t type = window.GetType();
    info.mFlag1 = (type & 0x40) != 0;
    info.mFlag2 = (type & 0x4) != 0;
    info.mFlag3 = (type & 0xC) != 0;
    info.mFlag4 = (type & 0x100) != 0;
    info.mFlag5 = (type & 0x20) != 0;
    info.mPosition = window.GetWindowPos();
    info.mZValue = window.GetZValue();
    info.mRegion = window.GetWindowRegion();
    const hx::Rect box = info.mRegion.GetRgnBox();
    if (box.left < box.right && box.top < box.bottom) {
        info.mWidth = box.right - box.left;
        info.mHeight = box.bottom - box.top;
    }
    info.mDesktopSharing = false;
    return info;
}

}  // namespace varno
