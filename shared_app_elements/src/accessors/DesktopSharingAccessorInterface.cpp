#include "DesktopSharingAccessorInterface.h"

#include "StateAccessorFrame.h"
#include "reflection/MethodInfo.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"

namespace {

using DesktopWriteGuard = hx::threading::BasicLock<hx::threading::ReaderWriterLockable>;

// Stored in ISO 8859-1, ending with a line feed, as front ends show it.
constexpr char kDesktopSharingDoc[] =
    "Zustandsdaten des Desktopsharing. Dies umfasst Aktionen zum Zeigen (anfragen und selbst starten) sowie "
    "Fernsteuern (anfragen, selbst f\xFC"
    "r jemanden freigeben.\n";

}  // namespace

DesktopSharingAccessorInterface::DesktopSharingAccessorInterface()
    : sl::IExternizable(sl::IExternizable::GetDefaultWorkerThreadInfo())
{
}

DesktopSharingAccessorInterface::~DesktopSharingAccessorInterface() = default;

sl::TypeInfo* DesktopSharingAccessorInterface::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* DesktopSharingAccessorInterface::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        using D = DesktopSharingAccessorInterface;
        using sl::MethodInfo;
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "DesktopSharingAccessorInterface",
                                              state_accessor::kRevision, state_accessor::kRevision);
        state_accessor::DescribeClass(type, version, &CreateClass_, sl::IExternizable::GetStaticTypeInfo());
        type.mAnnotations[sl::TypeInfo::ClassDocAnnotation] = kDesktopSharingDoc;
        type.AddMethod(MethodInfo::IS_REQUEST, &D::StartShowMyScreenWoRequest, "StartShowMyScreenWoRequest");
        type.AddMethod(MethodInfo::IS_REQUEST, &D::StartShowMyScreenOnRequest, "StartShowMyScreenOnRequest");
        type.AddMethod(MethodInfo::IS_REQUEST, &D::RefuseShowMyScreenOnRequest, "RefuseShowMyScreenOnRequest");
        type.AddMethod(MethodInfo::IS_REQUEST, &D::StopShowMyScreen, "StopShowMyScreen");
        type.AddMethod(MethodInfo::IS_REQUEST, &D::RequestShowSomeonesScreen, "RequestShowSomeonesScreen");
        type.AddMethod(MethodInfo::IS_REQUEST, &D::AllowRemoteControlMe, "AllowRemoteControlMe");
        type.AddMethod(MethodInfo::IS_REQUEST, &D::StopRemoteControlMe, "StopRemoteControlMe");
        type.AddMethod(MethodInfo::IS_EVENT, &D::OnMeStartedSeeing, "OnMeStartedSeeing");
        type.AddMethod(MethodInfo::IS_EVENT, &D::OnMeStoppedSeeing, "OnMeStoppedSeeing");
        type.AddMethod(MethodInfo::IS_EVENT, &D::OnSomeoneStartedShowing, "OnSomeoneStartedShowing");
        type.AddMethod(MethodInfo::IS_EVENT, &D::OnStoppedShowing, "OnStoppedShowing");
        type.AddMethod(MethodInfo::IS_EVENT, &D::OnSomeoneStartedRemoteControlling,
                       "OnSomeoneStartedRemoteControlling");
        type.AddMethod(MethodInfo::IS_EVENT, &D::OnSomeoneStartedBeingRemoteControlled,
                       "OnSomeoneStartedBeingRemoteControlled");
        type.AddMethod(MethodInfo::IS_EVENT, &D::OnStoppedRemoteControl, "OnStoppedRemoteControl");
        type.AddMethod(MethodInfo::IS_EVENT, &D::OnShowScreenRequest, "OnShowScreenRequest");
        type.AddProperty(&D::mShowingUserInfo, "mShowingUserInfo");
        type.AddProperty(&D::mControlledUserInfo, "mControlledUserInfo");
        type.AddProperty(&D::mControllingUserInfo, "mControllingUserInfo");
        type.AddMethod(MethodInfo::IS_EVENT, &D::ErrorEvent, "ErrorEvent");
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* DesktopSharingAccessorInterface::CreateClass_(const std::string& name, bool autoLifeCycle,
                                                                 unsigned int lifeCycleValue,
                                                                 unsigned int subscribeRetry)
{
    return state_accessor::CreateConfigured<DesktopSharingAccessorInterface>(name, autoLifeCycle, lifeCycleValue,
                                                                             subscribeRetry);
}

void DesktopSharingAccessorInterface::SeeingStarted(varno::Handle) {}
void DesktopSharingAccessorInterface::SeeingStopped() {}
void DesktopSharingAccessorInterface::ShowingStarted(UserInfoPtr, varno::Handle) {}
void DesktopSharingAccessorInterface::ShowingStopped() {}
void DesktopSharingAccessorInterface::MeShowingRequested(UserInfoPtr) {}
void DesktopSharingAccessorInterface::RemoteControlledStarted(UserInfoPtr, varno::Handle) {}
void DesktopSharingAccessorInterface::RemoteControllerStarted(UserInfoPtr, varno::Handle) {}
void DesktopSharingAccessorInterface::RemoteControllingStopped() {}

void DesktopSharingAccessorInterface::StartShowMyScreenWoRequest() {}
void DesktopSharingAccessorInterface::StartShowMyScreenOnRequest() {}
void DesktopSharingAccessorInterface::RefuseShowMyScreenOnRequest() {}
void DesktopSharingAccessorInterface::StopShowMyScreen() {}
void DesktopSharingAccessorInterface::RequestShowSomeonesScreen(UserInfoPtr) {}
void DesktopSharingAccessorInterface::AllowRemoteControlMe(UserInfoPtr) {}
void DesktopSharingAccessorInterface::StopRemoteControlMe() {}

void DesktopSharingAccessorInterface::ErrorEvent(hx::ErrorID error, bool flag1, bool flag2, const std::string& where)
{
    state_accessor::PushToSubscribers(*this, &DesktopSharingAccessorInterface::ErrorEvent, error, flag1, flag2,
                                      where);
}

void DesktopSharingAccessorInterface::OnMeStartedSeeing() {}
void DesktopSharingAccessorInterface::OnMeStoppedSeeing() {}

void DesktopSharingAccessorInterface::OnSomeoneStartedShowing(UserInfoPtr user)
{
    DesktopWriteGuard guard(this);
    mShowingUserInfo = user;
}

void DesktopSharingAccessorInterface::OnStoppedShowing(UserInfoPtr)
{
    DesktopWriteGuard guard(this);
    mShowingUserInfo = nullptr;
}

void DesktopSharingAccessorInterface::OnSomeoneStartedRemoteControlling(UserInfoPtr user)
{
    DesktopWriteGuard guard(this);
    mControllingUserInfo = user;
}

void DesktopSharingAccessorInterface::OnSomeoneStartedBeingRemoteControlled(UserInfoPtr user)
{
    DesktopWriteGuard guard(this);
    mControlledUserInfo = user;
}

void DesktopSharingAccessorInterface::OnStoppedRemoteControl()
{
    DesktopWriteGuard guard(this);
    mControlledUserInfo = nullptr;
    mControllingUserInfo = nullptr;
}

void DesktopSharingAccessorInterface::OnShowScreenRequest(UserInfoPtr) {}

varno::Handle DesktopSharingAccessorInterface::GetSeeingTransfer() const
{
    hx::threading::ReaderLock guard(this);
    return mSeeingTransfer;
}

varno::Handle DesktopSharingAccessorInterface::GetShowingTransfer() const
{
    hx::threading::ReaderLock guard(this);
    return mShowingTransfer;
}

varno::Handle DesktopSharingAccessorInterface::GetControllingTransfer() const
{
    hx::threading::ReaderLock guard(this);
    return mControllingTransfer;
}

varno::Handle DesktopSharingAccessorInterface::GetControlledTransfer() const
{
    hx::threading::ReaderLock guard(this);
    return mControlledTransfer;
}

varno::Handle DesktopSharingAccessorInterface::HandleOf(const UserInfoPtr& user)
{
    if (!user) {
        return varno::Handle();
    }
    hx::threading::ReaderLock guard(user.get());
    return user->mUserHandle;
}

varno::Handle DesktopSharingAccessorInterface::GetShowingUser() const
{
    hx::threading::ReaderLock guard(this);
    return HandleOf(mShowingUserInfo);
}

varno::Handle DesktopSharingAccessorInterface::GetControllingUser() const
{
    hx::threading::ReaderLock guard(this);
    return HandleOf(mControllingUserInfo);
}

varno::Handle DesktopSharingAccessorInterface::GetControlledUser() const
{
    hx::threading::ReaderLock guard(this);
    return HandleOf(mControlledUserInfo);
}

bool DesktopSharingAccessorInterface::IsSomeOneShowing() const
{
    hx::threading::ReaderLock guard(this);
    return mShowingUserInfo != nullptr;
}

bool DesktopSharingAccessorInterface::IsRemoteControlActive() const
{
    hx::threading::ReaderLock guard(this);
    return mControlledUserInfo != nullptr || mControllingUserInfo != nullptr;
}
