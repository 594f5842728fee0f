#include "DesktopSharingAccessor.h"

#include "StateAccessorFrame.h"

namespace {

using DesktopOrderGuard = hx::threading::BasicLock<hx::threading::Lockable>;
using DesktopStoreGuard = hx::threading::BasicLock<hx::threading::ReaderWriterLockable>;

// The positions the commands report, as front ends know them.
constexpr char kShowWoRequestWhere[] = "shared_app_elements/src/DesktopSharingAccessor: 148";
constexpr char kShowOnRequestWhere[] = "shared_app_elements/src/DesktopSharingAccessor: 162";
constexpr char kRefuseShowWhere[] = "shared_app_elements/src/DesktopSharingAccessor: 176";
constexpr char kStopShowWhere[] = "shared_app_elements/src/DesktopSharingAccessor: 190";
constexpr char kRequestShowWhere[] = "shared_app_elements/src/DesktopSharingAccessor: 206";
constexpr char kAllowControlWhere[] = "shared_app_elements/src/DesktopSharingAccessor: 222";
constexpr char kStopControlWhere[] = "shared_app_elements/src/DesktopSharingAccessor: 236";

}  // namespace

DesktopSharingAccessor::DesktopSharingAccessor() = default;

DesktopSharingAccessor::DesktopSharingAccessor(VurorUrpCoreInterface& core) : mCore(&core) {}

DesktopSharingAccessor::~DesktopSharingAccessor() = default;

sl::TypeInfo* DesktopSharingAccessor::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* DesktopSharingAccessor::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "DesktopSharingAccessor",
                                              state_accessor::kRevision, state_accessor::kRevision);
        state_accessor::DescribeClass(type, version, &CreateClass_,
                                      DesktopSharingAccessorInterface::GetStaticTypeInfo());
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* DesktopSharingAccessor::CreateClass_(const std::string& name, bool autoLifeCycle,
                                                        unsigned int lifeCycleValue, unsigned int subscribeRetry)
{
    return state_accessor::CreateConfigured<DesktopSharingAccessor>(name, autoLifeCycle, lifeCycleValue,
                                                                    subscribeRetry);
}

void DesktopSharingAccessor::SeeingStarted(varno::Handle transfer)
{
    DesktopOrderGuard order(mEventOrder);
    {
        DesktopStoreGuard guard(this);
        mSeeingTransfer = transfer;
    }
    AllInvoke(&DesktopSharingAccessorInterface::OnMeStartedSeeing);
}

void DesktopSharingAccessor::SeeingStopped()
{
    DesktopOrderGuard order(mEventOrder);
    {
        DesktopStoreGuard guard(this);
        mSeeingTransfer = varno::Handle();
    }
    AllInvoke(&DesktopSharingAccessorInterface::OnMeStoppedSeeing);
}

void DesktopSharingAccessor::ShowingStarted(UserInfoPtr user, varno::Handle transfer)
{
    DesktopOrderGuard order(mEventOrder);
    {
        DesktopStoreGuard guard(this);
        mShowingTransfer = transfer;
    }
    AllInvoke(&DesktopSharingAccessorInterface::OnSomeoneStartedShowing, user);
}

void DesktopSharingAccessor::ShowingStopped()
{
    DesktopOrderGuard order(mEventOrder);
    UserInfoPtr showing;
    {
        hx::threading::ReaderLock guard(this);
        showing = mShowingUserInfo;
    }
    AllInvoke(&DesktopSharingAccessorInterface::OnStoppedShowing, showing);
    DesktopStoreGuard guard(this);
    mShowingTransfer = varno::Handle();
}

void DesktopSharingAccessor::MeShowingRequested(UserInfoPtr user)
{
    DesktopOrderGuard order(mEventOrder);
    AllInvoke(&DesktopSharingAccessorInterface::OnShowScreenRequest, user);
}

void DesktopSharingAccessor::RemoteControlledStarted(UserInfoPtr user, varno::Handle transfer)
{
    DesktopOrderGuard order(mEventOrder);
    {
        DesktopStoreGuard guard(this);
        mControlledTransfer = transfer;
    }
    AllInvoke(&DesktopSharingAccessorInterface::OnSomeoneStartedBeingRemoteControlled, user);
}

void DesktopSharingAccessor::RemoteControllerStarted(UserInfoPtr user, varno::Handle transfer)
{
    DesktopOrderGuard order(mEventOrder);
    {
        DesktopStoreGuard guard(this);
        mControllingTransfer = transfer;
    }
    AllInvoke(&DesktopSharingAccessorInterface::OnSomeoneStartedRemoteControlling, user);
}

void DesktopSharingAccessor::RemoteControllingStopped()
{
    DesktopOrderGuard order(mEventOrder);
    {
        DesktopStoreGuard guard(this);
        mControlledTransfer = varno::Handle();
        mControllingTransfer = varno::Handle();
    }
    AllInvoke(&DesktopSharingAccessorInterface::OnStoppedRemoteControl);
}

void DesktopSharingAccessor::StartShowMyScreenWoRequest()
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&DesktopSharingAccessor::StartShowMyScreenWoRequest);
        return;
    }
    if (!mCore) {
        state_accessor::ReportNotImplemented(*this, kShowWoRequestWhere);
        return;
    }
    state_accessor::ReportFailure(*this, mCore->StartShowMyScreenWoRequest(), kShowWoRequestWhere);
}

void DesktopSharingAccessor::StartShowMyScreenOnRequest()
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&DesktopSharingAccessor::StartShowMyScreenOnRequest);
        return;
    }
    if (!mCore) {
        state_accessor::ReportNotImplemented(*this, kShowOnRequestWhere);
        return;
    }
    state_accessor::ReportFailure(*this, mCore->StartShowMyScreenOnRequest(), kShowOnRequestWhere);
}

void DesktopSharingAccessor::RefuseShowMyScreenOnRequest()
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&DesktopSharingAccessor::RefuseShowMyScreenOnRequest);
        return;
    }
    if (!mCore) {
        state_accessor::ReportNotImplemented(*this, kRefuseShowWhere);
        return;
    }
    state_accessor::ReportFailure(*this, mCore->RefuseShowMyScreenOnRequest(), kRefuseShowWhere);
}

void DesktopSharingAccessor::StopShowMyScreen()
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&DesktopSharingAccessor::StopShowMyScreen);
        return;
    }
    if (!mCore) {
        state_accessor::ReportNotImplemented(*this, kStopShowWhere);
        return;
    }
    state_accessor::ReportFailure(*this, mCore->StopShowMyScreen(), kStopShowWhere);
}

void DesktopSharingAccessor::RequestShowSomeonesScreen(UserInfoPtr user)
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&DesktopSharingAccessor::RequestShowSomeonesScreen, user);
        return;
    }
    if (!mCore) {
        state_accessor::ReportNotImplemented(*this, kRequestShowWhere);
        return;
    }
    state_accessor::ReportFailure(*this, mCore->RequestShowSomeonesScreen(HandleOf(user)), kRequestShowWhere);
}

void DesktopSharingAccessor::AllowRemoteControlMe(UserInfoPtr user)
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&DesktopSharingAccessor::AllowRemoteControlMe, user);
        return;
    }
    if (!mCore) {
        state_accessor::ReportNotImplemented(*this, kAllowControlWhere);
        return;
    }
    state_accessor::ReportFailure(*this, mCore->AllowRemoteControlMe(HandleOf(user)), kAllowControlWhere);
}

void DesktopSharingAccessor::StopRemoteControlMe()
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&DesktopSharingAccessor::StopRemoteControlMe);
        return;
    }
    if (!mCore) {
        state_accessor::ReportNotImplemented(*this, kStopControlWhere);
        return;
    }
    state_accessor::ReportFailure(*this, mCore->StopRemoteControlMe(), kStopControlWhere);
}

void DesktopSharingAccessor::ConnectToDesktopSP(varno::Handle) {}

void DesktopSharingAccessor::ConnectToRemoteControlSP(varno::Handle) {}
