#include "ApplicationStateAccessorInterface.h"

#include "StateAccessorFrame.h"
#include "reflection/MethodInfo.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"

ApplicationStateAccessorInterface::ApplicationStateAccessorInterface()
    : sl::IExternizable(sl::IExternizable::GetDefaultWorkerThreadInfo())
{
}

ApplicationStateAccessorInterface::~ApplicationStateAccessorInterface() = default;

sl::TypeInfo* ApplicationStateAccessorInterface::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* ApplicationStateAccessorInterface::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        using A = ApplicationStateAccessorInterface;
        using sl::MethodInfo;
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "ApplicationStateAccessorInterface",
                                              state_accessor::kRevision, state_accessor::kRevision);
        state_accessor::DescribeClass(type, version, &CreateClass_, sl::IExternizable::GetStaticTypeInfo());
        type.mAnnotations[sl::TypeInfo::ClassDocAnnotation] = "Zustandsdaten der quorvel Applikation";
        type.AddMethod(MethodInfo::IS_REQUEST, &A::StartSplashClosed, "StartSplashClosed");
        type.AddMethod(MethodInfo::IS_REQUEST, &A::EndSplashClosed, "EndSplashClosed");
        type.AddMethod(MethodInfo::IS_REQUEST, &A::UpdateNow, "UpdateNow");
        type.AddMethod(MethodInfo::IS_REQUEST, &A::UpdateLater, "UpdateLater");
        type.AddMethod(MethodInfo::IS_REQUEST, &A::UpdateNot, "UpdateNot");
        type.AddMethod(MethodInfo::IS_REQUEST, &A::CloseApplication, "CloseApplication");
        type.AddMethod(MethodInfo::IS_EVENT, &A::OnApplicationState, "OnApplicationState");
        type.AddProperty(&A::mApplicationState, "mApplicationState");
        type.AddProperty(&A::ApplicationState_Undefined, "ApplicationState_Undefined");
        type.AddProperty(&A::ApplicationState_Error, "ApplicationState_Error");
        type.AddProperty(&A::ApplicationState_WaitingForFirstStartGui, "ApplicationState_WaitingForFirstStartGui");
        type.AddProperty(&A::ApplicationState_Running, "ApplicationState_Running");
        type.AddProperty(&A::ApplicationState_Exit, "ApplicationState_Exit");
        type.AddProperty(&A::ApplicationState_ExitAndUpdate, "ApplicationState_ExitAndUpdate");
        type.AddMethod(MethodInfo::IS_EVENT, &A::ErrorEvent, "ErrorEvent");
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* ApplicationStateAccessorInterface::CreateClass_(const std::string& name, bool autoLifeCycle,
                                                                   unsigned int lifeCycleValue,
                                                                   unsigned int subscribeRetry)
{
    return state_accessor::CreateConfigured<ApplicationStateAccessorInterface>(name, autoLifeCycle, lifeCycleValue,
                                                                               subscribeRetry);
}

void ApplicationStateAccessorInterface::SetApplicationState(ApplicationState state)
{
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
    mApplicationState = state;
}

ApplicationStateAccessorInterface::ApplicationState ApplicationStateAccessorInterface::GetApplicationState() const
{
    hx::threading::ReaderLock guard(this);
    return mApplicationState;
}

void ApplicationStateAccessorInterface::ErrorEvent(hx::ErrorID error, bool flag1, bool flag2,
                                                   const std::string& where)
{
    state_accessor::PushToSubscribers(*this, &ApplicationStateAccessorInterface::ErrorEvent, error, flag1, flag2,
                                      where);
}

void ApplicationStateAccessorInterface::OnApplicationState(ApplicationState) {}

void ApplicationStateAccessorInterface::StartSplashClosed() {}

void ApplicationStateAccessorInterface::EndSplashClosed() {}

void ApplicationStateAccessorInterface::UpdateNow() {}

void ApplicationStateAccessorInterface::UpdateLater() {}

void ApplicationStateAccessorInterface::UpdateNot() {}

void ApplicationStateAccessorInterface::CloseApplication() {}
