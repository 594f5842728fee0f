#include "applicationsharing/ApplicationRMI.h"

#include "FullLog.h"
#include "TextHelpers.h"
#include "applicationsharing/ApplicationSharingHostRMI.h"
#include "reflection/ClassVersion.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"

namespace service::applicationsharing {

namespace {

using ApplicationWriteGuard = hx::threading::BasicLock<hx::threading::ReaderWriterLockable>;

constexpr uint32_t kDesktopOrTaskbar = ApplicationWindowRMI::IS_DESKTOP | ApplicationWindowRMI::IS_TASKBAR;

bool ApplicationKeyLess(int64_t processA, uint32_t typeA, int64_t processB, uint32_t typeB)
{
    if (((typeA | typeB) & kDesktopOrTaskbar) != 0) {
        return (typeA & kDesktopOrTaskbar) < (typeB & kDesktopOrTaskbar);
    }
    return processA < processB;
}

}  // namespace

bool ApplicationRMI::SortWindowForApplication::operator()(const hx::smart_ptr::Ptr<ApplicationRMI>& a,
                                                          const hx::smart_ptr::Ptr<ApplicationRMI>& b) const
{
    if (!a || !b) {
        return !a && b;
    }
    return ApplicationKeyLess(a->mProcessID, a->mApplicationType, b->mProcessID, b->mApplicationType);
}

bool ApplicationRMI::SortWindowForApplication::operator()(const hx::smart_ptr::Ptr<ApplicationRMI>& a,
                                                          const Key& b) const
{
    return !a || ApplicationKeyLess(a->mProcessID, a->mApplicationType, b.mProcessID, b.mApplicationType);
}

bool ApplicationRMI::SortWindowForApplication::operator()(const Key& a,
                                                          const hx::smart_ptr::Ptr<ApplicationRMI>& b) const
{
    return b && ApplicationKeyLess(a.mProcessID, a.mApplicationType, b->mProcessID, b->mApplicationType);
}

ApplicationRMI::ApplicationRMI() = default;

ApplicationRMI::ApplicationRMI(ApplicationSharingHostRMI* host) : mHost(host) {}

ApplicationRMI::~ApplicationRMI()
{
    mProcess = nullptr;
    mOwningDesktop.clear();
    mWindows.clear();
}

sl::TypeInfo* ApplicationRMI::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* ApplicationRMI::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "ApplicationRMI",
                                              "Revision: 1.29 $", "Revision: 1.29 $");
        type.mClassVersion = &version;
        type.mCreateClass = &CreateClass_;
        type.SetBaseClass(sl::IExternizable::GetStaticTypeInfo());
        sl::NameReflectedClass(type);

        using sl::MethodInfo;
        type.AddMethod(MethodInfo::IS_EVENT, &ApplicationRMI::OnWindowAddedEvent, "OnWindowAddedEvent");
        type.AddMethod(MethodInfo::IS_EVENT, &ApplicationRMI::OnWindowRemovedEvent, "OnWindowRemovedEvent");

        type.AddProperty(&ApplicationRMI::mWindows, "mWindows");
        type.AddProperty(&ApplicationRMI::mProcess, "mProcess");
        type.AddProperty(&ApplicationRMI::mOwningDesktop, "mOwningDesktop");
        type.AddProperty(&ApplicationRMI::mProcessID, "mProcessID");
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* ApplicationRMI::CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                                uint32_t subscribeRetry)
{
    auto* object = new ApplicationRMI();
    object->Configure(path, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return object;
}

void ApplicationRMI::InitFromWindow(const WindowPtr& window)
{
    if (!window) {
        return;
    }
    mProcessID = window->GetOwningProcess();
    mOwningDesktop = window->GetDesktopName();
    const uint32_t type = window->GetType();
    if ((type & ApplicationWindowRMI::IS_DESKTOP) != 0) {
        mApplicationType = ApplicationWindowRMI::IS_DESKTOP;
    } else if ((type & ApplicationWindowRMI::IS_TASKBAR) != 0) {
        mApplicationType = ApplicationWindowRMI::IS_TASKBAR;
    } else {
        mApplicationType = 0;
    }
    // The desktop and the taskbar have no process file.
    if (mApplicationType != 0 || !mHost) {
        return;
    }
    mProcess = mHost->GetProcessFile(mProcessID);
    if (mProcess) {
        mProcess->RefreshFlags();
    }
}

hx::smart_ptr::Ptr<ApplicationWindowRMI> ApplicationRMI::FindWindow(const WindowPtr& window)
{
    if (!window) {
        return hx::smart_ptr::Ptr<ApplicationWindowRMI>();
    }
    ApplicationWriteGuard guard(this);
    const auto found = mWindows.find(ApplicationWindowRMI::SortWindowForHandle::Handle{window->GetSystemWindowHandle()});
    return found != mWindows.end() ? *found : hx::smart_ptr::Ptr<ApplicationWindowRMI>();
}

hx::smart_ptr::Ptr<ApplicationWindowRMI> ApplicationRMI::AddWindow(const WindowPtr& window)
{
    if (!window) {
        return hx::smart_ptr::Ptr<ApplicationWindowRMI>();
    }
    ApplicationWriteGuard guard(this);
    if (hx::smart_ptr::Ptr<ApplicationWindowRMI> known = FindWindow(window)) {
        return known;
    }
    hx::smart_ptr::Ptr<ApplicationWindowRMI> added(new ApplicationWindowRMI(mHost));
    added->InitFromWindow(window);
    mWindows.insert(added);
    RemoteInvoke(sl::AdressLabel(), &ApplicationRMI::OnWindowAddedEvent, added);
    return added;
}

void ApplicationRMI::RemoveWindow(const WindowPtr& window)
{
    if (!window) {
        return;
    }
    // Let go after the lock: the object's last count takes it off the
    // server, whose lock a dispatched call holds while it waits for this one.
    hx::smart_ptr::Ptr<ApplicationWindowRMI> found;
    ApplicationWriteGuard guard(this);
    found = FindWindow(window);
    if (!found) {
        return;
    }
    // Announced while the object still exists, so its name can be written.
    RemoteInvoke(sl::AdressLabel(), &ApplicationRMI::OnWindowRemovedEvent, found->GetInstanceName());
    mWindows.erase(found);
}

// A peer's event reaches only an image of its own original: the dispatch
// refuses it on this original, so these bodies stay empty.
void ApplicationRMI::OnWindowAddedEvent(hx::smart_ptr::Ptr<ApplicationWindowRMI>) {}

void ApplicationRMI::OnWindowRemovedEvent(const std::string&) {}

std::ostream& operator<<(std::ostream& os, const ApplicationRMI& application)
{
    hx::threading::ReaderLock guard(application);
    os << hx::tab << "ApplicationRMI: ";
    if (application.mProcess) {
        os << application.mProcess->mNativePath;
    } else if ((application.mApplicationType & ApplicationWindowRMI::IS_DESKTOP) != 0) {
        os << "Desktop";
    } else if ((application.mApplicationType & ApplicationWindowRMI::IS_TASKBAR) != 0) {
        os << "Taskbar";
    }
    os << hx::inct << '\n';
    // A set read from a message may hold a null for a name nobody knows.
    for (const hx::smart_ptr::Ptr<ApplicationWindowRMI>& window : application.mWindows) {
        if (window) {
            os << hx::tab << *window << '\n';
        }
    }
    return os << hx::dect;
}

}  // namespace service::applicationsharing
