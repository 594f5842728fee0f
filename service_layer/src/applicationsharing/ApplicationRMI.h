#pragma once

#include <cstdint>
#include <ostream>
#include <set>
#include <string>

#include "filesystem/FileRMI.h"
#include "SmartPtr.h"
#include "capture/TopLevelWindowInfo.h"
#include "applicationsharing/ApplicationWindowRMI.h"
#include "reflection/TypeInfo.h"
#include "rpc/IExternizable.h"

namespace service::applicationsharing {

class ApplicationSharingHostRMI;

// The remotely visible record of one application of the shared desktop: one
// per owning process of shared windows, plus one for the desktop and one for
// the taskbar. It holds the application's window objects, one per window
// handle, and tells its subscribers when a window comes or goes.
// Threads: InitFromWindow while the object is still private to the host;
// FindWindow, AddWindow and RemoveWindow on the host's event thread. The
// object's write lock guards mWindows; the host, when it
// holds its own lock, takes it before this one.
class ApplicationRMI : public sl::IExternizable {
public:
    using WindowPtr = hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo>;
    using WindowSet = std::set<hx::smart_ptr::Ptr<ApplicationWindowRMI>, ApplicationWindowRMI::SortWindowForHandle>;

    // Ordinary applications by signed process id, then the desktop, then the
    // taskbar; all desktop applications are one element, all taskbar ones
    // another. A null pointer comes first. A search needs no key object: a
    // key sorts as an application of its process id and kind.
    struct SortWindowForApplication {
        using is_transparent = void;
        struct Key {
            int64_t mProcessID;
            uint32_t mApplicationType;
        };
        bool operator()(const hx::smart_ptr::Ptr<ApplicationRMI>& a,
                        const hx::smart_ptr::Ptr<ApplicationRMI>& b) const;
        bool operator()(const hx::smart_ptr::Ptr<ApplicationRMI>& a, const Key& b) const;
        bool operator()(const Key& a, const hx::smart_ptr::Ptr<ApplicationRMI>& b) const;
    };

    ApplicationRMI();
    explicit ApplicationRMI(ApplicationSharingHostRMI* host);
    ~ApplicationRMI() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static sl::IExternizable* CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                           uint32_t subscribeRetry);

    // Process id, desktop name and kind of the application's first window;
    // takes no lock and sends nothing.
    void InitFromWindow(const WindowPtr& window);
    // The window object of the window's handle, or null.
    hx::smart_ptr::Ptr<ApplicationWindowRMI> FindWindow(const WindowPtr& window);
    // A window object for a handle not yet held, announced to the
    // subscribers; the object of the window's handle, or null.
    hx::smart_ptr::Ptr<ApplicationWindowRMI> AddWindow(const WindowPtr& window);
    // Announces the window object's name, then drops it; an unknown window
    // changes nothing.
    void RemoveWindow(const WindowPtr& window);

    // Nothing on this side: they exist to be invoked on the images.
    void OnWindowAddedEvent(hx::smart_ptr::Ptr<ApplicationWindowRMI> window);
    void OnWindowRemovedEvent(const std::string& name);

    WindowSet mWindows;
    int64_t mProcessID = 0;
    std::string mOwningDesktop;
    uint32_t mApplicationType = 0;  // 0, IS_DESKTOP or IS_TASKBAR; written by the host into its search key
    hx::smart_ptr::Ptr<service::filesystem::FileRMI> mProcess;
    ApplicationSharingHostRMI* mHost = nullptr;  // not owned; null for an object made from a message
};

// One line "ApplicationRMI: <executable, Desktop or Taskbar>", then one
// indented line per window.
std::ostream& operator<<(std::ostream& os, const ApplicationRMI& application);

}  // namespace service::applicationsharing
