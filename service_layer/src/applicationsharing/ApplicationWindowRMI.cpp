#include "applicationsharing/ApplicationWindowRMI.h"

#include <ios>

#include "reflection/ClassVersion.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"

namespace service::applicationsharing {

namespace {

using WindowWriteGuard = hx::threading::BasicLock<hx::threading::ReaderWriterLockable>;

// 0xFFFFFFFF, no handle, without a window.
uint32_t HandleOfWindow(const ApplicationWindowRMI& window)
{
    return window.mWindow ? window.mWindow->GetSystemWindowHandle() : 0xFFFFFFFF;
}

}  // namespace

bool ApplicationWindowRMI::SortWindowForHandle::operator()(const hx::smart_ptr::Ptr<ApplicationWindowRMI>& a,
                                                           const hx::smart_ptr::Ptr<ApplicationWindowRMI>& b) const
{
    if (!a || !b) {
        return !a && b;
    }
    const hx::windows::TopLevelWindowInfo* windowA = a->mWindow.get();
    const hx::windows::TopLevelWindowInfo* windowB = b->mWindow.get();
    if (windowA && windowB) {
        return windowA->GetSystemWindowHandle() < windowB->GetSystemWindowHandle();
    }
    if (windowA || windowB) {
        return windowA != nullptr;
    }
    return a->GetInstanceName() < b->GetInstanceName();
}

bool ApplicationWindowRMI::SortWindowForHandle::operator()(const hx::smart_ptr::Ptr<ApplicationWindowRMI>& a,
                                                           Handle b) const
{
    if (!a) {
        return true;
    }
    const hx::windows::TopLevelWindowInfo* windowA = a->mWindow.get();
    return windowA && windowA->GetSystemWindowHandle() < b.mValue;
}

bool ApplicationWindowRMI::SortWindowForHandle::operator()(Handle a,
                                                           const hx::smart_ptr::Ptr<ApplicationWindowRMI>& b) const
{
    if (!b) {
        return false;
    }
    const hx::windows::TopLevelWindowInfo* windowB = b->mWindow.get();
    return !windowB || a.mValue < windowB->GetSystemWindowHandle();
}

ApplicationWindowRMI::ApplicationWindowRMI() = default;

ApplicationWindowRMI::ApplicationWindowRMI(ApplicationSharingHostRMI* host) : mHost(host) {}

ApplicationWindowRMI::~ApplicationWindowRMI() = default;

sl::TypeInfo* ApplicationWindowRMI::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* ApplicationWindowRMI::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "ApplicationWindowRMI",
                                              "Revision: 1.29 $", "Revision: 1.29 $");
        type.mClassVersion = &version;
        type.mCreateClass = &CreateClass_;
        type.SetBaseClass(sl::IExternizable::GetStaticTypeInfo());
        sl::NameReflectedClass(type);

        using sl::MethodInfo;
        type.AddMethod(MethodInfo::IS_REQUEST, &ApplicationWindowRMI::SetWindowBehaviourRequest,
                       "SetWindowBehaviourRequest");
        type.AddMethod(MethodInfo::IS_EVENT, &ApplicationWindowRMI::OnWindowBehaviourChangedEvent,
                       "OnWindowBehaviourChangedEvent");
        type.AddMethod(MethodInfo::IS_EVENT, &ApplicationWindowRMI::OnWindowPropertiesChangedEvent,
                       "OnWindowPropertiesChangedEvent");

        type.AddProperty(&SHOW_CONTENT, "SHOW_CONTENT");
        type.AddProperty(&SHOW_SHAPE, "SHOW_SHAPE");
        type.AddProperty(&HIDDEN, "HIDDEN");
        type.AddProperty(&DEFAULT, "DEFAULT");
        type.AddProperty(&IS_DESKTOP, "IS_DESKTOP");
        type.AddProperty(&IS_TASKBAR, "IS_TASKBAR");
        type.AddProperty(&IS_DIALOG, "IS_DIALOG");
        type.AddProperty(&IS_TRANSPARENT, "IS_TRANSPARENT");
        type.AddProperty(&IS_APPLICATION_WINDOW, "IS_APPLICATION_WINDOW");
        type.AddProperty(&IS_OWN_PROCESS_WINDOW, "IS_OWN_PROCESS_WINDOW");
        type.AddProperty(&IS_TOP_MOST, "IS_TOP_MOST");
        type.AddProperty(&IS_MINIMZED, "IS_MINIMZED");
        type.AddProperty(&IS_MAXIMIZED, "IS_MAXIMIZED");
        type.AddProperty(&IS_ENTER_MOVING, "IS_ENTER_MOVING");
        type.AddProperty(&IS_LEAVE_MOVING, "IS_LEAVE_MOVING");
        type.AddProperty(&IS_ENTER_SIZING, "IS_ENTER_SIZING");
        type.AddProperty(&IS_LEAVE_SIZING, "IS_LEAVE_SIZING");
        type.AddProperty(&IS_SHADOWED, "IS_SHADOWED");

        type.AddProperty(&ApplicationWindowRMI::mPhysicalTransparency, "mPhysicalTransparency");
        type.AddProperty(&ApplicationWindowRMI::mWindowTitle, "mWindowTitle");
        type.AddProperty(&ApplicationWindowRMI::mType, "mType");
        type.AddProperty(&ApplicationWindowRMI::mShowState, "mShowState");
        type.AddProperty(&ApplicationWindowRMI::mVirtualTransparency, "mVirtualTransparency");
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* ApplicationWindowRMI::CreateClass_(const std::string& path, bool autoLifeCycle,
                                                      uint32_t lifeCycleValue, uint32_t subscribeRetry)
{
    auto* object = new ApplicationWindowRMI();
    object->Configure(path, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return object;
}

void ApplicationWindowRMI::InitFromWindow(const WindowPtr& window)
{
    if (!window) {
        return;
    }
    WindowWriteGuard guard(this);
    mWindowTitle = window->GetWindowName();
    mPhysicalTransparency = window->GetTransparency();
    mType = static_cast<TopLevelWindowInfoType>(window->GetType());
    mWindow = window;
}

void ApplicationWindowRMI::UpdateFromWindow(const WindowPtr& window)
{
    if (!window) {
        return;
    }
    uint32_t transparency = 0;
    std::string title;
    TopLevelWindowInfoType type{};
    {
        WindowWriteGuard guard(this);
        if (window->GetWindowName() != mWindowTitle) {
            mWindowTitle = window->GetWindowName();
        }
        if (window->GetTransparency() != mPhysicalTransparency) {
            mPhysicalTransparency = window->GetTransparency();
        }
        transparency = mPhysicalTransparency;
        title = mWindowTitle;
        type = mType;
    }
    RemoteInvoke(sl::AdressLabel(), &ApplicationWindowRMI::OnWindowPropertiesChangedEvent, transparency, title, type);
}

void ApplicationWindowRMI::SetWindowBehaviourRequest(SHOW_STATE state, uint32_t transparency)
{
    AllInvoke(&ApplicationWindowRMI::OnWindowBehaviourChangedEvent, state, transparency);
}

// A peer's event reaches only an image of its own original: the dispatch
// refuses it on this original, so a peer sets no show state through it.
void ApplicationWindowRMI::OnWindowBehaviourChangedEvent(SHOW_STATE state, uint32_t)
{
    WindowWriteGuard guard(this);
    mShowState = state;
}

void ApplicationWindowRMI::OnWindowPropertiesChangedEvent(uint32_t, const std::string&, TopLevelWindowInfoType) {}

std::ostream& operator<<(std::ostream& os, const ApplicationWindowRMI& window)
{
    std::string title;
    {
        hx::threading::ReaderLock guard(window);
        title = window.mWindowTitle;
    }
    return os << "ApplicationWindowRMI: \"" << title << "\" (0x" << std::hex << HandleOfWindow(window) << ")"
              << std::dec;
}

}  // namespace service::applicationsharing
