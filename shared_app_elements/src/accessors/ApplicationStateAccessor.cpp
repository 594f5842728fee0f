#include "ApplicationStateAccessor.h"

#include "StateAccessorFrame.h"

namespace {

// The positions the commands report, as front ends know them.
constexpr char kStartSplashClosedWhere[] = "shared_app_elements/src/ApplicationStateAccessor: 95";
constexpr char kEndSplashClosedWhere[] = "shared_app_elements/src/ApplicationStateAccessor: 107";
constexpr char kUpdateNowWhere[] = "shared_app_elements/src/ApplicationStateAccessor: 131";
constexpr char kUpdateLaterWhere[] = "shared_app_elements/src/ApplicationStateAccessor: 142";
constexpr char kUpdateNotWhere[] = "shared_app_elements/src/ApplicationStateAccessor: 153";
constexpr char kCloseApplicationWhere[] = "shared_app_elements/src/ApplicationStateAccessor: 165";

}  // namespace

ApplicationStateAccessor::ApplicationStateAccessor() = default;

ApplicationStateAccessor::ApplicationStateAccessor(VurorUrpCoreInterface& core) : mCore(&core) {}

ApplicationStateAccessor::~ApplicationStateAccessor() = default;

sl::TypeInfo* ApplicationStateAccessor::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* ApplicationStateAccessor::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "ApplicationStateAccessor",
                                              state_accessor::kRevision, state_accessor::kRevision);
        state_accessor::DescribeClass(type, version, &CreateClass_,
                                      ApplicationStateAccessorInterface::GetStaticTypeInfo());
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* ApplicationStateAccessor::CreateClass_(const std::string& name, bool autoLifeCycle,
                                                          unsigned int lifeCycleValue, unsigned int subscribeRetry)
{
    return state_accessor::CreateConfigured<ApplicationStateAccessor>(name, autoLifeCycle, lifeCycleValue,
                                                                      subscribeRetry);
}

void ApplicationStateAccessor::SetApplicationState(ApplicationState state)
{
    hx::threading::BasicLock<hx::threading::Lockable> order(mEventOrder);
    ApplicationStateAccessorInterface::SetApplicationState(state);
    state_accessor::PushToSubscribers(*this, &ApplicationStateAccessorInterface::OnApplicationState, state);
}

void ApplicationStateAccessor::StartSplashClosed()
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&ApplicationStateAccessor::StartSplashClosed);
        return;
    }
    if (!mCore) {
        state_accessor::ReportNotImplemented(*this, kStartSplashClosedWhere);
        return;
    }
    state_accessor::ReportFailure(*this, mCore->StartSplashClosed(), kStartSplashClosedWhere);
}

void ApplicationStateAccessor::EndSplashClosed()
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&ApplicationStateAccessor::EndSplashClosed);
        return;
    }
    if (!mCore) {
        state_accessor::ReportNotImplemented(*this, kEndSplashClosedWhere);
        return;
    }
    state_accessor::ReportFailure(*this, mCore->EndSplashClosed(), kEndSplashClosedWhere);
}

void ApplicationStateAccessor::UpdateNow()
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&ApplicationStateAccessor::UpdateNow);
        return;
    }
    state_accessor::ReportNotImplemented(*this, kUpdateNowWhere);
}

void ApplicationStateAccessor::UpdateLater()
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&ApplicationStateAccessor::UpdateLater);
        return;
    }
    state_accessor::ReportNotImplemented(*this, kUpdateLaterWhere);
}

void ApplicationStateAccessor::UpdateNot()
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&ApplicationStateAccessor::UpdateNot);
        return;
    }
    state_accessor::ReportNotImplemented(*this, kUpdateNotWhere);
}

void ApplicationStateAccessor::CloseApplication()
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&ApplicationStateAccessor::CloseApplication);
        return;
    }
    if (!mCore) {
        state_accessor::ReportNotImplemented(*this, kCloseApplicationWhere);
        return;
    }
    state_accessor::ReportFailure(*this, mCore->CloseApplication(0), kCloseApplicationWhere);
}
