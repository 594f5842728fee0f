#include "applicationsharing/ApplicationSharingHostRMI.h"

#include <list>
#include <mutex>
#include <utility>
#include <vector>

#include "filesystem/FileSystemRMI.h"
#include "FullLog.h"
#include "unix/Process.h"
#include "TextHelpers.h"
#include "log/LogManipulators.h"
#include "reflection/ClassVersion.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"
#include "threading/mac_osx/MessageLoop_macosx.h"
#include "time/LayerTimer.h"
#include "time/Time.h"

namespace service::applicationsharing {

namespace {

using HostWriteGuard = hx::threading::BasicLock<hx::threading::ReaderWriterLockable>;
using Info = hx::windows::TopLevelWindowInfo;

constexpr uint32_t kHostAddOrShow = Info::WindowCreated | 0x4u;
constexpr uint32_t kHostRefresh = 0x80u | Info::WindowAlphaChanged;

// The classification of a window as its application sees it.
uint32_t ApplicationTypeOf(const Info& window)
{
    const uint32_t type = window.GetType();
    if ((type & ApplicationWindowRMI::IS_DESKTOP) != 0) {
        return ApplicationWindowRMI::IS_DESKTOP;
    }
    if ((type & ApplicationWindowRMI::IS_TASKBAR) != 0) {
        return ApplicationWindowRMI::IS_TASKBAR;
    }
    return 0;
}

}  // namespace

const std::string ApplicationSharingHostRMI::mDefaultName = "DefaultAppCfg";

ApplicationSharingHostRMI::ApplicationSharingHostRMI()
{
    // In the body: the keep is declared after the list pointer.
    mWindowList = hx::windows::TopLevelWindowInfoList::GetDynamicSingleton(mWindowListKeep);
}

ApplicationSharingHostRMI::ApplicationSharingHostRMI(sl::RPC_Server& server,
                                                     service::filesystem::FileSystemRMI* fileSystem,
                                                     WindowManagerPtr windowManager,
                                                     service_layer::RemoteControlPeerClient* remoteControlPeer,
                                                     service_layer::RemoteOverlayPeerClient* remoteOverlayPeer,
                                                     IDesktopSwitching* desktopSwitching)
    : IExternizable(hx::Empty{}),
      mFileSystem(fileSystem),
      mRemoteControlPeer(remoteControlPeer),
      mRemoteOverlayPeer(remoteOverlayPeer),
      mDesktopSwitching(desktopSwitching)
{
    mWindowList = hx::windows::TopLevelWindowInfoList::GetDynamicSingleton(mWindowListKeep);
    SetPath(mDefaultName);
    server.AssignObject(this);
    // The list's lock only to subscribe and read: the feed below takes the
    // host's lock, which a window manager's event holds before the list's.
    // A window that goes meanwhile is caught by the feed's re-check.
    // The main loop before the list's lock: a singleton is made under the
    // static object lock, which is taken before any object's own.
    const hx::smart_ptr::Ptr<hx::threading::ThreadInfo> mainThread =
        hx::MessageLoop::GetDynamicSingletonPtr()->GetThreadInfo();
    std::vector<WindowPtr> windows;
    {
        hx::threading::BasicLock listGuard(*mWindowList);
        mWindowList->GetWindowEvent().connect(this, &ApplicationSharingHostRMI::OnWindowEvent, mainThread);
        std::list<unsigned int> ids;
        mWindowList->GetWindowList(ids);
        for (unsigned int id : ids) {
            windows.push_back(mWindowList->GetWindow(id));
        }
    }
    for (WindowPtr& window : windows) {
        OnWindowEvent(Info::WindowCreated, window);
    }
    if (windowManager) {
        std::lock_guard<std::mutex> attach(mAttachLock);
        {
            HostWriteGuard guard(this);
            mWindowManager = windowManager;
        }
        ConnectWindowManager(windowManager);
        TakeWindowManagerState(windowManager);
    }
    OnTimerEvent(this, hx::time::time_qs());
    hx::LayerTimer& timer = *hx::LayerTimer::GetDynamicSingletonPtr();
    mTimerId = timer.SetTimer(
        hx::LayerTimer::QUEUE_MIDDLE, 0, &ApplicationSharingHostRMI::OnTimerEvent, this,
        hx::LayerTimer::IntervalTicks(kPollIntervalUs, timer.GetResolution()), nullptr,
        hx::MakeMSVCLikeFuncAndLine(
            "service::applicationsharing::ApplicationSharingHostRMI::ApplicationSharingHostRMI(sl::RPC_Server&, "
            "service::filesystem::FileSystemRMI*, hx::smart_ptr::Ptr<service_layer::WindowManagerInterface>, "
            "service_layer::RemoteControlPeerClient*, service_layer::RemoteOverlayPeerClient*, "
            "service::applicationsharing::IDesktopSwitching*)",
            kTimerNameLine));
    if (mDesktopSwitching) {
        AllInvoke(&ApplicationSharingHostRMI::OnUAC_AccessStateChangedEvent,
                  mDesktopSwitching->GetState() == IDesktopSwitching::kEnabled);
    }
}

ApplicationSharingHostRMI::~ApplicationSharingHostRMI()
{
    if (hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr()) {
        timer->KillTimer(mTimerId, nullptr);
    }
    mWindowList->GetWindowEvent().disconnect(this);
    {
        std::lock_guard<std::mutex> attach(mAttachLock);
        DisconnectWindowManager(GetWindowManager());
    }
    // No slot of this host runs any more once its connections are gone.
    disconnect_all();
    mApplicationList.clear();
    mWindowManager = nullptr;
}

sl::TypeInfo* ApplicationSharingHostRMI::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* ApplicationSharingHostRMI::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "ApplicationSharingHostRMI",
                                              "Revision: 1.29 $", "Revision: 1.29 $");
        type.mClassVersion = &version;
        type.mCreateClass = &CreateClass_;
        type.SetBaseClass(sl::IExternizable::GetStaticTypeInfo());
        sl::NameReflectedClass(type);

        using sl::MethodInfo;
        using Host = ApplicationSharingHostRMI;
        type.AddMethod(MethodInfo::IS_EVENT, &Host::OnApplicationAddedEvent, "OnApplicationAddedEvent");
        type.AddMethod(MethodInfo::IS_EVENT, &Host::OnApplicationRemovedEvent, "OnApplicationRemovedEvent");
        type.AddMethod(MethodInfo::IS_EVENT, &Host::OnVisibleAreaChangedEvent, "OnVisibleAreaChangedEvent");
        type.AddMethod(MethodInfo::IS_EVENT, &Host::OnCapturingStateChangedEvent, "OnCapturingStateChangedEvent");
        type.AddMethod(MethodInfo::IS_EVENT, &Host::OnUAC_AccessStateChangedEvent, "OnUAC_AccessStateChangedEvent");
        type.AddMethod(MethodInfo::IS_REQUEST, &Host::AllowCapturingRequest, "AllowCapturingRequest");
        type.AddMethod(MethodInfo::IS_REQUEST, &Host::SetVisibleAreaRequest, "SetVisibleAreaRequest");
        type.AddMethod(MethodInfo::IS_REQUEST, &Host::PauseCapturingRequest, "PauseCapturingRequest");
        type.AddMethod(MethodInfo::IS_REQUEST, &Host::DenyCapturingRequest, "DenyCapturingRequest");
        type.AddMethod(MethodInfo::IS_REQUEST, &Host::AskUserForUAC_AccessRequest, "AskUserForUAC_AccessRequest");

        type.AddProperty(&Host::mApplicationList, "mApplicationList");
        type.AddProperty(&Host::mCurrentInputDesktop, "mCurrentInputDesktop");
        type.AddProperty(&Host::mVisibleArea, "mVisibleArea");
        type.AddProperty(&Host::mCapturingOnOff, "mCapturingOnOff");
        type.AddProperty(&Host::mPauseCapturingOnOff, "mPauseCapturingOnOff");
        type.AddProperty(&Host::mDesktopSwitchingEnabled, "mDesktopSwitchingEnabled");
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* ApplicationSharingHostRMI::CreateClass_(const std::string& path, bool autoLifeCycle,
                                                           uint32_t lifeCycleValue, uint32_t subscribeRetry)
{
    auto* object = new ApplicationSharingHostRMI();
    object->Configure(path, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return object;
}

ApplicationSharingHostRMI::WindowManagerPtr ApplicationSharingHostRMI::GetWindowManager() const
{
    hx::threading::ReaderLock guard(*this);
    return mWindowManager;
}

void ApplicationSharingHostRMI::SetWindowManager(const WindowManagerPtr& manager)
{
    std::lock_guard<std::mutex> attach(mAttachLock);
    const WindowManagerPtr previous = GetWindowManager();
    if (previous.get() == manager.get()) {
        return;
    }
    DisconnectWindowManager(previous);
    {
        HostWriteGuard guard(this);
        mWindowManager = manager;
    }
    if (!manager) {
        return;
    }
    ConnectWindowManager(manager);
    TakeWindowManagerState(manager);
}

void ApplicationSharingHostRMI::ConnectWindowManager(const WindowManagerPtr& manager)
{
    if (service_layer::WindowManagerInterface::CapturingWindowEvent* event = manager->GetCapturingWindowEvent()) {
        event->connect(this, &ApplicationSharingHostRMI::OnWindowEvent);
    }
}

void ApplicationSharingHostRMI::DisconnectWindowManager(const WindowManagerPtr& manager)
{
    if (!manager) {
        return;
    }
    // Without the domain lock: the disconnection waits for re-broadcasts
    // running on other threads, which take that lock in the host's slot.
    if (service_layer::WindowManagerInterface::CapturingWindowEvent* event = manager->GetCapturingWindowEvent()) {
        event->disconnect(this);
    }
}

void ApplicationSharingHostRMI::TakeWindowManagerState(const WindowManagerPtr& manager)
{
    hx::threading::BasicLock domain(manager->GetDomainLock());
    AllInvoke(&ApplicationSharingHostRMI::OnCapturingStateChangedEvent, manager->IsGrabbing(),
              manager->IsGrabbingPausing());
    SetVisibleArea(manager->GetVisibleMonitorRegion(), manager);
}

void ApplicationSharingHostRMI::OnWindowEvent(WindowChange change, WindowPtr window)
{
    if (!window) {
        return;
    }
    bool added = false;
    WindowObjectPtr object = ChangeApplications(change, window, added);
    if ((change & kHostAddOrShow) != 0) {
        ApplyAndFollow(window, object, added);
    }
}

ApplicationSharingHostRMI::WindowObjectPtr ApplicationSharingHostRMI::ChangeApplications(WindowChange change,
                                                                                        WindowPtr& window, bool& added)
{
    // Held past the lock: the last count of a removed window or application
    // takes it off the server, whose lock a dispatched request holds while
    // it waits for the host's.
    ApplicationPtr application;
    WindowObjectPtr removed;
    HostWriteGuard guard(this);
    application = FindApplication(window);
    if ((change & Info::WindowDestroyed) != 0) {
        if (!application) {
            return WindowObjectPtr();
        }
        removed = application->FindWindow(window);
        application->RemoveWindow(window);
        size_t left = 0;
        {
            hx::threading::ReaderLock applicationGuard(*application);
            left = application->mWindows.size();
        }
        if (left == 0) {
            RemoveApplication(application);
        }
    } else if ((change & Info::WindowCreated) != 0) {
        return AddWindowOf(window, application, added);
    } else if ((change & kHostRefresh) != 0 && application) {
        if (const WindowObjectPtr known = application->FindWindow(window)) {
            known->UpdateFromWindow(window);
        }
    }
    return WindowObjectPtr();
}

ApplicationSharingHostRMI::WindowObjectPtr ApplicationSharingHostRMI::AddWindowOf(WindowPtr& window,
                                                                                 ApplicationPtr application,
                                                                                 bool& added)
{
    const bool made = !application;
    if (made) {
        application = new ApplicationRMI(this);
        application->InitFromWindow(window);
    }
    if (WindowObjectPtr known = application->FindWindow(window)) {
        return known;
    }
    bool listed = false;
    {
        hx::threading::BasicLock listGuard(*mWindowList);
        listed = static_cast<bool>(mWindowList->GetWindow(window->GetSystemWindowHandle()));
    }
    // Gone before it could be added: an application made for it goes unannounced.
    if (!listed) {
        return WindowObjectPtr();
    }
    WindowObjectPtr object = application->AddWindow(window);
    if (made) {
        AddApplication(application);
    }
    added = true;
    return object;
}

// The object the event found or added; for the others it is looked up
// afresh. Only the event that added an object follows it, so that two
// events of one window on two threads connect once.
void ApplicationSharingHostRMI::ApplyAndFollow(WindowPtr& window, WindowObjectPtr object, bool added)
{
    if (!object) {
        if (const ApplicationPtr application = FindApplication(window)) {
            object = application->FindWindow(window);
        }
    }
    if (!object) {
        return;
    }
    if (GetWindowManager()) {
        OnPropertyChangedEvent(object.get(), std::string());
    }
    if (added) {
        object->mLocalInvokeEvent.connect(this, &ApplicationSharingHostRMI::OnPropertyChangedEvent);
    }
}

ApplicationSharingHostRMI::ApplicationPtr ApplicationSharingHostRMI::FindApplication(WindowPtr& window)
{
    if (!window) {
        return ApplicationPtr();
    }
    const ApplicationRMI::SortWindowForApplication::Key key{window->GetOwningProcess(), ApplicationTypeOf(*window)};
    HostWriteGuard guard(this);
    const auto found = mApplicationList.find(key);
    return found != mApplicationList.end() ? *found : ApplicationPtr();
}

void ApplicationSharingHostRMI::AddApplication(ApplicationPtr& application)
{
    {
        HostWriteGuard guard(this);
        mApplicationList.insert(application);
    }
    RemoteInvoke(sl::AdressLabel(), &ApplicationSharingHostRMI::OnApplicationAddedEvent, application);
    mApplicationSignal(static_cast<WindowChange>(APPLICATION_ADDED), application);
}

void ApplicationSharingHostRMI::RemoveApplication(ApplicationPtr& application)
{
    if (!application) {
        return;
    }
    // The caller's pointer may be the set's own element.
    const ApplicationPtr removed = application;
    {
        HostWriteGuard guard(this);
        mApplicationList.erase(removed);
    }
    RemoteInvoke(sl::AdressLabel(), &ApplicationSharingHostRMI::OnApplicationRemovedEvent,
                 removed->GetInstanceName());
    mApplicationSignal(static_cast<WindowChange>(APPLICATION_REMOVED), removed);
}

hx::smart_ptr::Ptr<service::filesystem::FileRMI> ApplicationSharingHostRMI::GetProcessFile(int64_t processId)
{
    // Without a file system there is nothing to make: the process list is
    // not read.
    if (!mFileSystem) {
        return hx::smart_ptr::Ptr<service::filesystem::FileRMI>();
    }
    std::set<hx::threading::ProcessInfo> processes;
    hx::threading::GetProcessList(processes, processId);
    if (processes.empty()) {
        return hx::smart_ptr::Ptr<service::filesystem::FileRMI>();
    }
    return mFileSystem->GetFileObject(std::string(processes.begin()->mFileName));
}

void ApplicationSharingHostRMI::OnPropertyChangedEvent(sl::IExternizable* object, std::string)
{
    const WindowManagerPtr manager = GetWindowManager();
    auto* window = dynamic_cast<ApplicationWindowRMI*>(object);
    if (!manager || !window) {
        return;
    }
    hx::threading::BasicLock domain(manager->GetDomainLock());
    int32_t state = ApplicationWindowRMI::HIDDEN;
    WindowPtr system;
    {
        hx::threading::ReaderLock windowGuard(*window);
        state = window->mShowState;
        system = window->mWindow;
    }
    if (!system) {
        return;
    }
    service_layer::WindowNodeInterface* node = manager->GetWindowNode(system->GetSystemWindowHandle());
    if (!node) {
        return;
    }
    switch (state) {
    case ApplicationWindowRMI::SHOW_CONTENT:
        node->CapShowContent(true);
        break;
    case ApplicationWindowRMI::SHOW_SHAPE:
        node->CapShowShape();
        break;
    case ApplicationWindowRMI::HIDDEN:
        node->CapHide();
        break;
    default:
        break;
    }
}

void ApplicationSharingHostRMI::OnTimerEvent(void* data, const uint64_t&)
{
    static_cast<ApplicationSharingHostRMI*>(data)->Poll();
}

void ApplicationSharingHostRMI::Poll()
{
    HostWriteGuard guard(this);
    if (!mDesktopSwitching) {
        return;
    }
    const bool enabled = mDesktopSwitching->GetState() == IDesktopSwitching::kEnabled;
    if (enabled != mDesktopSwitchingEnabled) {
        AllInvoke(&ApplicationSharingHostRMI::OnUAC_AccessStateChangedEvent, enabled);
    }
}

void ApplicationSharingHostRMI::OnApplicationAddedEvent(ApplicationPtr&) {}

void ApplicationSharingHostRMI::OnApplicationRemovedEvent(const std::string&) {}

void ApplicationSharingHostRMI::OnVisibleAreaChangedEvent(const hx::Region& region)
{
    const WindowManagerPtr manager = GetWindowManager();
    std::unique_lock<const hx::threading::Lockable> domain;
    if (manager) {
        domain = std::unique_lock<const hx::threading::Lockable>(*manager->GetDomainLock());
    }
    StoreVisibleArea(region, manager);
}

void ApplicationSharingHostRMI::StoreVisibleArea(const hx::Region& region, const WindowManagerPtr& manager)
{
    HostWriteGuard guard(this);
    mVisibleArea = region;
    if (manager) {
        manager->SetVisibleMonitorRegion(mVisibleArea);
        mVisibleArea = manager->GetVisibleMonitorRegion();
    }
}

void ApplicationSharingHostRMI::OnCapturingStateChangedEvent(bool grabbing, bool paused)
{
    HostWriteGuard guard(this);
    mCapturingOnOff = grabbing;
    mPauseCapturingOnOff = paused;
}

void ApplicationSharingHostRMI::OnUAC_AccessStateChangedEvent(bool enabled)
{
    HostWriteGuard guard(this);
    mDesktopSwitchingEnabled = enabled;
}

void ApplicationSharingHostRMI::AnnounceCapturingState(const WindowManagerPtr& manager)
{
    const bool paused = manager->IsGrabbingPausing();
    const bool grabbing = manager->IsGrabbing();
    AllInvoke(&ApplicationSharingHostRMI::OnCapturingStateChangedEvent, grabbing, paused);
}

void ApplicationSharingHostRMI::AllowCapturingRequest()
{
    if (const WindowManagerPtr manager = GetWindowManager()) {
        manager->ActivateVisualGrabbingByPeer(true, mDesktopSwitching);
        AnnounceCapturingState(manager);
    }
}

void ApplicationSharingHostRMI::DenyCapturingRequest()
{
    if (const WindowManagerPtr manager = GetWindowManager()) {
        manager->ActivateVisualGrabbingByPeer(false, mDesktopSwitching);
        AnnounceCapturingState(manager);
    }
}

void ApplicationSharingHostRMI::PauseCapturingRequest(bool pause)
{
    if (const WindowManagerPtr manager = GetWindowManager()) {
        manager->PauseVisualGrabbingByPeer(pause);
        AnnounceCapturingState(manager);
    }
}

void ApplicationSharingHostRMI::SetVisibleAreaRequest(const hx::Region& region)
{
    SetVisibleArea(region, GetWindowManager());
}

void ApplicationSharingHostRMI::SetVisibleArea(const hx::Region& region, const WindowManagerPtr& manager)
{
    // One manager for the whole request, its lock before the host's: one
    // attached meanwhile gets the area with its own state.
    std::unique_lock<const hx::threading::Lockable> domain;
    if (manager) {
        domain = std::unique_lock<const hx::threading::Lockable>(*manager->GetDomainLock());
    }
    StoreVisibleArea(region, manager);
    hx::Region accepted;
    {
        hx::threading::ReaderLock guard(*this);
        accepted = mVisibleArea;
    }
    RemoteInvoke(sl::AdressLabel(), &ApplicationSharingHostRMI::OnVisibleAreaChangedEvent, accepted);
}

void ApplicationSharingHostRMI::AskUserForUAC_AccessRequest()
{
    if (!mDesktopSwitching) {
        return;
    }
    mDesktopSwitching->AskUserForAccess();
    OnTimerEvent(this, hx::time::time_qs());
}

std::ostream& operator<<(std::ostream& os, const ApplicationSharingHostRMI& host)
{
    hx::threading::ReaderLock guard(host);
    os << hx::tab << "ApplicationSharingHostRMI " << '\n' << hx::inct;
    for (const ApplicationSharingHostRMI::ApplicationPtr& application : host.mApplicationList) {
        if (application) {
            os << *application << '\n';
        }
    }
    return os << hx::dect;
}

}  // namespace service::applicationsharing
