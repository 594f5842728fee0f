#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "SmartPtr.h"
#include "capture/TopLevelWindowInfo.h"
#include "applicationsharing/WindowNodeInterface.h"
#include "reflection/TypeInfo.h"
#include "rpc/IExternizable.h"

namespace service::applicationsharing {

class ApplicationSharingHostRMI;

// The remotely visible record of one shared top-level window: its title,
// transparency and type flags, and how the partner wants it shown. A peer
// asks for a show state with SetWindowBehaviourRequest; the original
// announces it in OnWindowBehaviourChangedEvent, which stores it on every
// side, and the host applies it to the window's node.
// Threads: InitFromWindow before the object is published, UpdateFromWindow
// on the host's event thread, the request on the thread that dispatches
// calls to the object. The object's write lock guards the members that
// travel in messages (title, transparencies, type, show state).
class ApplicationWindowRMI : public sl::IExternizable {
public:
    using SHOW_STATE = service_layer::WindowNodeInterface::SHOW_STATE;
    using TopLevelWindowInfoType = hx::windows::TopLevelWindowInfo::TopLevelWindowInfoType;
    using WindowPtr = hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo>;

    // The numbering of the show states and of the window type flags, which
    // peers read by name.
    static constexpr int32_t SHOW_CONTENT = service_layer::WindowNodeInterface::SHOW_CONTENT;
    static constexpr int32_t SHOW_SHAPE = service_layer::WindowNodeInterface::SHOW_SHAPE;
    static constexpr int32_t HIDDEN = service_layer::WindowNodeInterface::HIDDEN;
    static constexpr uint32_t DEFAULT = hx::windows::TopLevelWindowInfo::DEFAULT;
    static constexpr uint32_t IS_DESKTOP = hx::windows::TopLevelWindowInfo::IS_DESKTOP;
    static constexpr uint32_t IS_TASKBAR = hx::windows::TopLevelWindowInfo::IS_TASKBAR;
    static constexpr uint32_t IS_DIALOG = hx::windows::TopLevelWindowInfo::IS_DIALOG;
    static constexpr uint32_t IS_TRANSPARENT = hx::windows::TopLevelWindowInfo::IS_TRANSPARENT;
    static constexpr uint32_t IS_APPLICATION_WINDOW = hx::windows::TopLevelWindowInfo::IS_APPLICATION_WINDOW;
    static constexpr uint32_t IS_OWN_PROCESS_WINDOW = hx::windows::TopLevelWindowInfo::IS_OWN_PROCESS_WINDOW;
    static constexpr uint32_t IS_TOP_MOST = hx::windows::TopLevelWindowInfo::IS_TOP_MOST;
    static constexpr uint32_t IS_MINIMZED = hx::windows::TopLevelWindowInfo::IS_MINIMZED;
    static constexpr uint32_t IS_MAXIMIZED = hx::windows::TopLevelWindowInfo::IS_MAXIMIZED;
    static constexpr uint32_t IS_ENTER_MOVING = hx::windows::TopLevelWindowInfo::IS_ENTER_MOVING;
    static constexpr uint32_t IS_LEAVE_MOVING = hx::windows::TopLevelWindowInfo::IS_LEAVE_MOVING;
    static constexpr uint32_t IS_ENTER_SIZING = hx::windows::TopLevelWindowInfo::IS_ENTER_SIZING;
    static constexpr uint32_t IS_LEAVE_SIZING = hx::windows::TopLevelWindowInfo::IS_LEAVE_SIZING;
    static constexpr uint32_t IS_SHADOWED = hx::windows::TopLevelWindowInfo::IS_SHADOWED;

    // Orders window objects by their window's handle (unsigned). Objects
    // read from a message have no window: they come after those with one,
    // among themselves by instance name, so a received set keeps them all.
    // A null pointer comes first. A search by handle needs no key object:
    // a handle sorts as an object with a window of that handle.
    struct SortWindowForHandle {
        using is_transparent = void;
        struct Handle {
            uint32_t mValue;
        };
        bool operator()(const hx::smart_ptr::Ptr<ApplicationWindowRMI>& a,
                        const hx::smart_ptr::Ptr<ApplicationWindowRMI>& b) const;
        bool operator()(const hx::smart_ptr::Ptr<ApplicationWindowRMI>& a, Handle b) const;
        bool operator()(Handle a, const hx::smart_ptr::Ptr<ApplicationWindowRMI>& b) const;
    };

    ApplicationWindowRMI();
    explicit ApplicationWindowRMI(ApplicationSharingHostRMI* host);
    ~ApplicationWindowRMI() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static sl::IExternizable* CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                           uint32_t subscribeRetry);

    // Takes title, transparency and type of the window, and the window;
    // sends nothing.
    void InitFromWindow(const WindowPtr& window);
    // Takes a changed title or transparency and announces the three
    // properties to the subscribers, changed or not; the type stays.
    void UpdateFromWindow(const WindowPtr& window);

    // A peer's request for a show state: announced to the subscribers and
    // stored here, then the local-invoke notification.
    void SetWindowBehaviourRequest(SHOW_STATE state, uint32_t transparency);
    // Stores the state; the transparency is only passed on.
    void OnWindowBehaviourChangedEvent(SHOW_STATE state, uint32_t transparency);
    // Nothing on this side.
    void OnWindowPropertiesChangedEvent(uint32_t physicalTransparency, const std::string& title,
                                        TopLevelWindowInfoType type);

    uint32_t mPhysicalTransparency = 0;
    uint32_t mVirtualTransparency = 0;
    std::string mWindowTitle;
    TopLevelWindowInfoType mType = hx::windows::TopLevelWindowInfo::DEFAULT;
    SHOW_STATE mShowState = service_layer::WindowNodeInterface::HIDDEN;
    WindowPtr mWindow;
    ApplicationSharingHostRMI* mHost = nullptr;  // not owned, not used here
};

// ApplicationWindowRMI: "<title>" (0x<handle in hex>), no line end.
std::ostream& operator<<(std::ostream& os, const ApplicationWindowRMI& window);

}  // namespace service::applicationsharing
