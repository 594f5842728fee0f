#include "ServiceProviderForWindowManager.h"

#include "Lockable.h"
#include "applicationsharing/WindowManager.h"
#include "configuration/PropertyStoreInterface.h"
#include "replication/SerialDomain.h"

namespace al {

ServiceProviderForWindowManager::ServiceProviderForWindowManager(
    sl::RPC_Server*, service::applicationsharing::IDesktopSwitching* switching, varno::Handle own,
    hx::configuration::PropertyStoreInterface& properties)
    : OneDomainProvider(own),
      mWindowManager(service_layer::WindowManager::CreateClient_w_Painting_Capturing_Recording(
          properties, sl::SerialDomain::kNoRateLimit)),
      mDesktopSwitching(switching)
{
    if (auto* event = mWindowManager->GetCapturingWindowEvent()) {
        event->connect(this, &ServiceProviderForWindowManager::WindowEvent);
    }
}

ServiceProviderForWindowManager::~ServiceProviderForWindowManager()
{
    // The slot goes before the manager can: a capturing-window event under
    // way takes the manager's domain lock.
    disconnect_all();
    mWindowManager = nullptr;
}

hx::ErrorID ServiceProviderForWindowManager::StartSending()
{
    return hx::NoError;
}

hx::ErrorID ServiceProviderForWindowManager::StopSending()
{
    return hx::NoError;
}

hx::ErrorID ServiceProviderForWindowManager::StartReceiving()
{
    return hx::NoError;
}

hx::ErrorID ServiceProviderForWindowManager::StopReceiving()
{
    return hx::NoError;
}

hx::ErrorID ServiceProviderForWindowManager::PauseService(bool pause)
{
    if (IsInactive()) {
        return hx::vuror_ServiceIsInactive;
    }
    if (IsPaused() == pause) {
        return pause ? hx::vuror_ServiceAlreadyPaused : hx::vuror_ServiceAlreadyRunning;
    }
    // Without grabbing there is nothing to pause; the service pauses all the same.
    mWindowManager->PauseVisualGrabbing(pause);
    SetPaused(pause);
    return hx::NoError;
}

void ServiceProviderForWindowManager::WindowEvent(hx::windows::TopLevelWindowInfo::WindowChange,
                                                  hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> window)
{
    hx::threading::BasicLock guard(mWindowManager->GetDomainLock());
    if (window) {
        mWindowManager->GetWindowNode(window->GetSystemWindowHandle());
    }
}

}  // namespace al
