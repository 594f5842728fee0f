#include "presentation/IntrospectorRMI.h"

#include "reflection/ClassVersion.h"
#include "rpc/IExternizableAndRpcServerContext.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"
#include "reflection/TypeInfo.h"

namespace sl::presentation {

const std::string IntrospectorRMI::IntrospectorSingletonInstanceName = "IntrospectorRMI";

IntrospectorRMI::IntrospectorRMI() : IExternizable(IntrospectorSingletonInstanceName) {}

IntrospectorRMI::~IntrospectorRMI()
{
    mObjectRepository.Clear();
}

TypeInfo* IntrospectorRMI::GetTypeInfoLocation()
{
    static TypeInfo* const location = TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const TypeInfo* IntrospectorRMI::GetStaticTypeInfo()
{
    static constinit BuildOnce<TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](TypeInfo& type) {
        static const ClassVersion version(ClassVersion::REFLECTED_CLASS, "IntrospectorRMI", "Revision: 1.29 $",
                                          "Revision: 1.29 $");
        type.mClassVersion = &version;
        type.mCreateClass = &CreateClass_;
        type.SetBaseClass(IExternizable::GetStaticTypeInfo());
        NameReflectedClass(type);
        type.mAnnotations[TypeInfo::ClassDocAnnotation] =
            "Allows access to the object repository of an rpc server. If provides\n"
            "all objects with its type declarations and statistical informations.";
        type.AddMethod(MethodInfo::IS_REQUEST, &IntrospectorRMI::SetUpdatePeriodRequest, "SetUpdatePeriodRequest");
        type.AddMethod(MethodInfo::IS_EVENT, &IntrospectorRMI::OnSetUpdatePeriodEvent, "OnSetUpdatePeriodEvent");
        type.AddProperty(&IntrospectorRMI::mObjectRepository, "mObjectRepository");
        type.AddProperty(&IntrospectorRMI::mUpdatePeriod, "mUpdatePeriod");
        type.AddProperty(&IntrospectorSingletonInstanceName, "IntrospectorSingletonInstanceName");
        OnFinishReflectionSetup(&type);
    });
}

IExternizable* IntrospectorRMI::CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                             uint32_t subscribeRetry)
{
    auto* introspector = new IntrospectorRMI();
    introspector->Configure(path, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return introspector;
}

void IntrospectorRMI::SetUpdatePeriodRequest(unsigned int period)
{
    const unsigned int p = period == 0 ? 1 : period;
    // Stored before the peers hear of it: a peer subscribing meanwhile is
    // given the new period with the state, and a request made while they
    // hear of this one, whose event they hear last, is the one that stays.
    {
        static const std::string method = "OnSetUpdatePeriodEvent";
        TriggerLocalInvokeEventOnExit trigger(this, &method);
        IExternizableAndRpcServerContext scope(this, true);
        OnSetUpdatePeriodEvent(p);
    }
    RemoteInvoke(AdressLabel(), &IntrospectorRMI::OnSetUpdatePeriodEvent, p);
}

void IntrospectorRMI::OnSetUpdatePeriodEvent(unsigned int period)
{
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
    mUpdatePeriod = period;
}

std::ostream& operator<<(std::ostream& os, const IntrospectorRMI& introspector)
{
    hx::threading::ReaderLock guard(introspector);
    return os;
}

}  // namespace sl::presentation
