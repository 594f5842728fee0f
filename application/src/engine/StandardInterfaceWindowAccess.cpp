// What partners see and control of each shared window, and the window
// table following the window manager's window events.
#include <optional>

#include "facade/EventIds.h"
#include "FullLog.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "providers/ServiceProviderForRemoteControl.h"
#include "StandardInterface.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "applicationsharing/WindowNodeInterface.h"
#include "graphic/ColorFilter.h"
#include "graphic/Emf.h"

namespace varno {

namespace {

constexpr ViewMode kViewHide = 0;
constexpr ViewMode kViewShape = 1;
constexpr ViewMode kViewContent = 2;
constexpr unsigned int kPlaceholderFill = 0x474749;
constexpr unsigned int kLiveFill = 0xFFFFFF;

// Shown in place of a hidden desktop, made once for the process; a file
// that cannot be loaded leaves an empty metafile, painted as the pause
// picture.
hx::smart_ptr::Ptr<hx::Emf> PlaceholderMetafile()
{
    static const hx::smart_ptr::Ptr<hx::Emf> placeholder(new hx::Emf("Desktop.emf"));
    return placeholder;
}

}  // namespace

hx::ErrorID VarnoComponent::ActOnWindowNode(
    Handle window, bool needsInfo,
    const std::function<void(service_layer::WindowNodeInterface&, uint32_t, bool)>& act)
{
    al::ServiceProviderForDesktopTransfer* desktop = mServiceFactory->GetDesktopProvider();
    if (!desktop) {
        return hx::vuror_InvalidHandle;
    }
    service_layer::WindowManagerInterface& manager = desktop->GetWindowManager();
    const uint32_t id = WindowIdOf(window);
    hx::threading::BasicLock<> domain(*manager.GetDomainLock());
    service_layer::WindowNodeInterface* node = manager.GetWindowNode(id);
    if (!node) {
        return hx::vuror_InvalidHandle;
    }
    bool isDesktop = false;
    if (needsInfo) {
        const service_layer::CaptureWindowInfo* info = node->CapGetWindowInfoPtr();
        if (!info) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "window " << id << " has no capture information";
            return hx::vuror_InvalidHandle;
        }
        isDesktop = info->IsDesktop();
    }
    act(*node, id, isDesktop);
    return hx::NoError;
}

hx::ErrorID VarnoComponent::ApplicationManagement_SetWindowAccessMode(Handle window, ViewMode mode, bool control)
{
    service_layer::RemoteControlPeerClient& channel = mServiceFactory->GetRemoteControlProvider().GetChannel();
    const hx::ErrorID found =
        ActOnWindowNode(window, false, [&](service_layer::WindowNodeInterface& node, uint32_t id, bool) {
            if (mode == kViewHide) {
                node.CapHide();
            } else if (mode == kViewShape) {
                node.CapShowShape();
            } else if (mode == kViewContent) {
                node.CapShowContent(true);
            }
            if (control) {
                channel.ShowApplication(id);
            } else {
                channel.HideApplication(id);
            }
        });
    if (found != hx::NoError) {
        return found;
    }
    UpdateDesktopSharingInWindowInformation(window, mode == kViewContent);
    FindAndExecuteSingleHandleCallback(window, events::kWindowChanged, hx::NoError);
    return hx::NoError;
}

hx::ErrorID VarnoComponent::ApplicationManagement_HideWindow(Handle window)
{
    service_layer::RemoteControlPeerClient& channel = mServiceFactory->GetRemoteControlProvider().GetChannel();
    const hx::ErrorID found =
        ActOnWindowNode(window, true, [&](service_layer::WindowNodeInterface& node, uint32_t id, bool isDesktop) {
            if (isDesktop) {
                hx::smart_ptr::Ptr<hx::Emf> placeholder = PlaceholderMetafile();
                node.CapSetEmfContent(placeholder, kPlaceholderFill);
                node.CapShowContent(false);
            } else {
                const hx::ColorFilter filter(0, 1.0f, 0, 1.0f, 0, 1.0f, 0, 0.25f);
                node.CapSetColorFilter(filter, 0);
                node.CapShowShape();
            }
            channel.HideApplication(id);
        });
    UpdateDesktopSharingInWindowInformation(window, false);
    FindAndExecuteSingleHandleCallback(window, events::kWindowChanged, hx::NoError);
    return found;
}

hx::ErrorID VarnoComponent::ApplicationManagement_ShowWindow(Handle window)
{
    service_layer::RemoteControlPeerClient& channel = mServiceFactory->GetRemoteControlProvider().GetChannel();
    const hx::ErrorID found =
        ActOnWindowNode(window, true, [&](service_layer::WindowNodeInterface& node, uint32_t id, bool isDesktop) {
            if (isDesktop) {
                hx::smart_ptr::Ptr<hx::Emf> none;
                node.CapSetEmfContent(none, kLiveFill);
            }
            node.CapShowContent(true);
            channel.ShowApplication(id);
        });
    UpdateDesktopSharingInWindowInformation(window, true);
    FindAndExecuteSingleHandleCallback(window, events::kWindowChanged, hx::NoError);
    return found;
}

void VarnoComponent::OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowChange change,
                                   hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> info)
{
    if (!info || !mServiceFactory->GetDesktopProvider()) {
        return;
    }
    WindowInformation record = CreateVarnoWindowInformation(*info);
    {
        hx::threading::BasicLock<> guard(mWindowLock);
        const auto listed = mWindows.find(record.mWindow);
        if (listed == mWindows.end()) {
            record.mOwnerWindow = Handle(WindowInformation::kWindowHandleWord0, info->GetOwnerWindow());
        } else {
            record.mOwnerWindow = listed->second.mOwnerWindow;
            record.mDesktopSharing = listed->second.mDesktopSharing;
        }
    }
    std::optional<EventId> event;
    {
        hx::threading::BasicLock<> guard(mWindowLock);
        if (change & hx::windows::TopLevelWindowInfo::WindowDestroyed) {
            event = mWindows.erase(record.mWindow) != 0 ? std::optional(events::kWindowRemoved) : std::nullopt;
        } else if (change & hx::windows::TopLevelWindowInfo::WindowCreated) {
            event =
                mWindows.emplace(record.mWindow, record).second ? std::optional(events::kWindowAdded) : std::nullopt;
        } else {
            const auto listed = mWindows.find(record.mWindow);
            if (listed != mWindows.end()) {
                listed->second = record;
                event = events::kWindowChanged;
            }
        }
    }
    if (event) {
        FindAndExecuteSingleHandleCallback(record.mWindow, *event, hx::NoError);
    }
}

}  // namespace varno
