#pragma once


#include "Delegate.h"
#include "ErrorID.h"
#include "OneDomainProvider.h"
#include "ServiceProviderInterface.h"
#include "SmartPtr.h"
#include "capture/TopLevelWindowInfo.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "reflection/Handle.h"

namespace hx::configuration {
class PropertyStoreInterface;
}

namespace sl {
class RPC_Server;
}

namespace al {

// The replicated window tree of application sharing: the provider makes
// the system's one window manager, the variant that paints, captures and
// records, and attaches its domain to peers. Its owner, the desktop
// provider, drives the manager's grabbing, painting and recording; pausing
// pauses and resumes the grabbing once the checks passed.
// Threads: the engine's calls on any thread; WindowEvent on the thread
// raising the manager's capturing-window signal, under the manager's
// domain lock.
class ServiceProviderForWindowManager : public OneDomainProvider<StreamServiceProviderWithoutProperties>,
                                        public hx::delegate::comfort::CallBack {
public:
    // server is not used; switching is kept for the owner. properties are
    // what the manager's capturing reads its settings from.
    ServiceProviderForWindowManager(sl::RPC_Server* server, service::applicationsharing::IDesktopSwitching* switching,
                                    varno::Handle own, hx::configuration::PropertyStoreInterface& properties);
    ~ServiceProviderForWindowManager() override;

    hx::ErrorID StartSending() override;
    hx::ErrorID StopSending() override;
    hx::ErrorID StartReceiving() override;
    hx::ErrorID StopReceiving() override;
    // A refused request leaves the grabbing alone; an accepted one pauses or
    // resumes it, whatever the grabbing answers, then changes the state.
    hx::ErrorID PauseService(bool pause) override;

    // Looks the window's node up under the domain lock and changes nothing.
    void WindowEvent(hx::windows::TopLevelWindowInfo::WindowChange change,
                     hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> window);

    hx::smart_ptr::Ptr<service_layer::WindowManagerInterface> mWindowManager;
    service::applicationsharing::IDesktopSwitching* mDesktopSwitching;

protected:
    sl::SerialDomain& AttachedDomain() override { return *mWindowManager; }
};

}  // namespace al
