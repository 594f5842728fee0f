#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <set>
#include <string>

#include "filesystem/FileRMI.h"
#include "Signal.h"
#include "SmartPtr.h"
#include "capture/TopLevelWindowInfo.h"
#include "capture/TopLevelWindowInfoList.h"
#include "applicationsharing/ApplicationRMI.h"
#include "applicationsharing/ApplicationWindowRMI.h"
#include "applicationsharing/IDesktopSwitching.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "graphic/Region.h"
#include "reflection/TypeInfo.h"
#include "rpc/IExternizable.h"
#include "rpc/RPC_Server.h"

namespace service::filesystem {
class FileSystemRMI;
}

namespace service_layer {
class RemoteControlPeerClient;
class RemoteOverlayPeerClient;
}  // namespace service_layer

namespace service::applicationsharing {

// The root object through which a partner sees the shared desktop: its
// applications with their windows, the visible area, whether grabbing runs
// or is paused and whether desktop switching is enabled; and through which
// it asks to allow, deny or pause grabbing and to restrict the area. A
// partner's grabbing requests go through the window manager's peer path:
// they never start what the local side has not started, nor undo its stop
// or pause. Registered as "DefaultAppCfg" on the server it is given.
//
// Threads: window-list events on the main message loop, the window
// manager's re-broadcasts on its thread, the poll on the layer timer, the
// requests on the dispatching thread, SetWindowManager on the desktop
// provider's. Lock order on every path: the window manager's domain lock,
// the host's write lock, an application's lock, the window list's lock.
// The host's lock guards the application set, the published values and
// the window manager pointer; mAttachLock, taken before any other,
// serialises the attaching and detaching of managers.
class ApplicationSharingHostRMI : public sl::IExternizable {
public:
    using WindowChange = hx::windows::TopLevelWindowInfo::WindowChange;
    using WindowPtr = hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo>;
    using ApplicationPtr = hx::smart_ptr::Ptr<ApplicationRMI>;
    using ApplicationSet = std::set<ApplicationPtr, ApplicationRMI::SortWindowForApplication>;
    using WindowManagerPtr = hx::smart_ptr::Ptr<service_layer::WindowManagerInterface>;
    using WindowInfoSignal = hx::delegate::signal2<WindowChange, WindowPtr, void, true>;
    using ApplicationSignal = hx::delegate::signal2<WindowChange, ApplicationPtr, void, true>;
    using ApplicationWindowSignal =
        hx::delegate::signal2<WindowChange, hx::smart_ptr::Ptr<ApplicationWindowRMI>, void, true>;

    // The name under which the desktop provider finds the host.
    static const std::string mDefaultName;
    // The change values of mApplicationSignal.
    static constexpr uint32_t APPLICATION_ADDED = 4;
    static constexpr uint32_t APPLICATION_REMOVED = 8;
    // The desktop-switching poll: every 300 ms in whole ticks.
    static constexpr uint64_t kPollIntervalUs = 300000;
    // Log readers know the poll's timer by this line.
    static constexpr int kTimerNameLine = 312;

    // For the class factory: no server, no window list subscription, no
    // window manager, no timer.
    ApplicationSharingHostRMI();
    // Registered on server, following the window list (and the window
    // manager, when given) and polling the switching service. The layer
    // timer singleton must exist.
    ApplicationSharingHostRMI(sl::RPC_Server& server, service::filesystem::FileSystemRMI* fileSystem,
                              WindowManagerPtr windowManager,
                              service_layer::RemoteControlPeerClient* remoteControlPeer,
                              service_layer::RemoteOverlayPeerClient* remoteOverlayPeer,
                              IDesktopSwitching* desktopSwitching);
    ~ApplicationSharingHostRMI() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static sl::IExternizable* CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                           uint32_t subscribeRetry);

    // Attaches a window manager, or detaches with null; the same one again
    // changes nothing.
    void SetWindowManager(const WindowManagerPtr& manager);
    // The window list's and the window manager's change events.
    virtual void OnWindowEvent(WindowChange change, WindowPtr window);
    // The application a window belongs to, or null.
    ApplicationPtr FindApplication(WindowPtr& window);
    void AddApplication(ApplicationPtr& application);
    void RemoveApplication(ApplicationPtr& application);
    // The file object of the process's executable, null when the process
    // is gone or there is no file system.
    hx::smart_ptr::Ptr<service::filesystem::FileRMI> GetProcessFile(int64_t processId);
    // Applies the window object's show state to its node.
    void OnPropertyChangedEvent(sl::IExternizable* object, std::string name);
    // The poll of the switching service; data is the host.
    using sl::IExternizable::OnTimerEvent;
    static void OnTimerEvent(void* data, const uint64_t& now);

    // The events: sent to the subscribers; their bodies store what they
    // carry. A peer's call of one on the original is refused before it runs.
    void OnApplicationAddedEvent(ApplicationPtr& application);
    void OnApplicationRemovedEvent(const std::string& name);
    void OnVisibleAreaChangedEvent(const hx::Region& region);
    void OnCapturingStateChangedEvent(bool grabbing, bool paused);
    void OnUAC_AccessStateChangedEvent(bool enabled);
    // The requests a peer may make.
    void AllowCapturingRequest();
    void SetVisibleAreaRequest(const hx::Region& region);
    void PauseCapturingRequest(bool pause);
    void DenyCapturingRequest();
    void AskUserForUAC_AccessRequest();

    // The attached window manager, or null.
    WindowManagerPtr GetWindowManager() const;

    ApplicationSet mApplicationList;
    std::string mCurrentInputDesktop;
    hx::Region mVisibleArea;
    bool mCapturingOnOff = false;
    bool mPauseCapturingOnOff = false;
    bool mDesktopSwitchingEnabled = false;
    hx::windows::TopLevelWindowInfoList* mWindowList = nullptr;  // not owned
    WindowInfoSignal mWindowInfoSignal;
    ApplicationSignal mApplicationSignal;
    ApplicationWindowSignal mApplicationWindowSignal;
    service::filesystem::FileSystemRMI* mFileSystem = nullptr;  // not owned

private:
    using WindowObjectPtr = hx::smart_ptr::Ptr<ApplicationWindowRMI>;
    // The two phases of OnWindowEvent: the change under the host's lock,
    // giving the window object it found or added, then the show state.
    WindowObjectPtr ChangeApplications(WindowChange change, WindowPtr& window, bool& added);
    WindowObjectPtr AddWindowOf(WindowPtr& window, ApplicationPtr application, bool& added);
    void ApplyAndFollow(WindowPtr& window, WindowObjectPtr object, bool added);
    // Connects to or disconnects from a manager's re-broadcasts.
    void ConnectWindowManager(const WindowManagerPtr& manager);
    void DisconnectWindowManager(const WindowManagerPtr& manager);
    // The manager's state announced and its area taken, under its lock.
    void TakeWindowManagerState(const WindowManagerPtr& manager);
    // The grabbing state as the manager reports it, sent and stored.
    void AnnounceCapturingState(const WindowManagerPtr& manager);
    // The area as manager accepts it, stored, then sent; stored only.
    void SetVisibleArea(const hx::Region& region, const WindowManagerPtr& manager);
    void StoreVisibleArea(const hx::Region& region, const WindowManagerPtr& manager);
    void Poll();

    // Keeps a list the process made alive while the host follows it.
    hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfoList> mWindowListKeep;
    WindowManagerPtr mWindowManager;
    service_layer::RemoteControlPeerClient* mRemoteControlPeer = nullptr;  // not owned, not used here
    service_layer::RemoteOverlayPeerClient* mRemoteOverlayPeer = nullptr;  // not owned, not used here
    unsigned mTimerId = 0xFFFFFFFFu;
    IDesktopSwitching* mDesktopSwitching = nullptr;  // not owned
    std::mutex mAttachLock;
};

// "ApplicationSharingHostRMI ", then each application's block one step
// indented.
std::ostream& operator<<(std::ostream& os, const ApplicationSharingHostRMI& host);

}  // namespace service::applicationsharing
