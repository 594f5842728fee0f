// The session component's window table: the shared windows of the desktop
// provider's window manager as records, their desktop-sharing flag and
// their colour filter.
#include <list>

#include "providers/ServiceProviderForDesktopTransfer.h"
#include "StandardInterface.h"
#include "capture/TopLevelWindowInfo.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "applicationsharing/WindowNodeInterface.h"
#include "graphic/ColorFilter.h"

namespace varno {

namespace {

constexpr uint32_t kWindowHandleKind = 8;

}  // namespace

uint32_t VarnoComponent::WindowIdOf(Handle window)
{
    if ((window.mWord0 >> 24) == kWindowHandleKind) {
        return window.mWord1;
    }
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(window.mWord1 >> 24)));
}

void VarnoComponent::InitializeWindowLists()
{
    al::ServiceProviderForDesktopTransfer* desktop = mServiceFactory ? mServiceFactory->GetDesktopProvider() : nullptr;
    if (!desktop) {
        return;
    }
    service_layer::WindowManagerInterface& manager = desktop->GetWindowManager();
    std::list<unsigned int> ids;
    manager.GetWindowList(ids);
    hx::threading::BasicLock<> domain(*manager.GetDomainLock());
    hx::threading::BasicLock<> guard(mWindowLock);
    for (unsigned int id : ids) {
        service_layer::WindowNodeInterface* node = manager.GetWindowNode(id);
        if (!node) {
            continue;
        }
        const hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> info = node->GetTopLevelWindowInfo();
        if (!info) {
            continue;
        }
        WindowInformation record = CreateVarnoWindowInformation(*info);
        record.mOwnerWindow = Handle(WindowInformation::kWindowHandleWord0, info->GetOwnerWindow());
        mWindows[record.mWindow] = record;
    }
}

hx::ErrorID VarnoComponent::ApplicationManagement_GetWindowList(std::vector<Handle>& windows)
{
    hx::threading::BasicLock<> guard(mWindowLock);
    windows.clear();
    for (const auto& entry : mWindows) {
        windows.push_back(entry.first);
    }
    return hx::NoError;
}

hx::ErrorID VarnoComponent::ApplicationManagement_GetWindowInformation(Handle window, WindowInformation& info)
{
    hx::threading::BasicLock<> guard(mWindowLock);
    const auto it = mWindows.find(window);
    if (it == mWindows.end()) {
        return hx::vuror_InvalidHandle;
    }
    info = it->second;
    return hx::NoError;
}

hx::ErrorID VarnoComponent::ApplicationManagement_SetWindowColoration(Handle window, int redOffset, float redFactor,
                                                                      int greenOffset, float greenFactor,
                                                                      int blueOffset, float blueFactor,
                                                                      int alphaOffset, float alphaFactor)
{
    al::ServiceProviderForDesktopTransfer* desktop = mServiceFactory->GetDesktopProvider();
    if (!desktop) {
        return hx::vuror_InvalidHandle;
    }
    service_layer::WindowManagerInterface& manager = desktop->GetWindowManager();
    hx::threading::BasicLock<> domain(*manager.GetDomainLock());
    service_layer::WindowNodeInterface* node = manager.GetWindowNode(WindowIdOf(window));
    if (!node) {
        return hx::vuror_InvalidHandle;
    }
    const hx::ColorFilter filter(static_cast<short>(redOffset), redFactor, static_cast<short>(greenOffset),
                                 greenFactor, static_cast<short>(blueOffset), blueFactor,
                                 static_cast<short>(alphaOffset), alphaFactor);
    node->CapSetColorFilter(filter, 0);
    return hx::NoError;
}

void VarnoComponent::UpdateDesktopSharingInWindowInformation(Handle window, bool sharing)
{
    hx::threading::BasicLock<> guard(mWindowLock);
    const auto it = mWindows.find(window);
    if (it == mWindows.end()) {
        return;
    }
    WindowInformation record = it->second;
    record.mDesktopSharing = sharing;
    mWindows[record.mWindow] = record;
}

}  // namespace varno
