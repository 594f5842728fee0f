#include "VurorAccessInterface.h"

#include "ApplicationStateAccessor.h"
#include "SessionStateAccessor.h"
#include "StateAccessorFrame.h"
#include "reflection/MethodInfo.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"

namespace {

// The positions the commands report, as front ends know them.
constexpr char kSaveOptionsWhere[] = "shared_app_elements/src/VurorAccessInterface: 123";
constexpr char kLoadOptionsWhere[] = "shared_app_elements/src/VurorAccessInterface: 136";
constexpr char kDefineIntWhere[] = "shared_app_elements/src/VurorAccessInterface: 150";
constexpr char kDefineStringWhere[] = "shared_app_elements/src/VurorAccessInterface: 164";

// Stored in ISO 8859-1: one byte for the u with diaeresis.
constexpr char kRootDoc[] = "Basis-Container f\xFC"
                            "r alle Zustandsdaten der quorvel Applikation & Sitzungen";

}  // namespace

const std::string VurorAccessInterface::sVurorAccessInterfaceInstanceName = "sVurorAccessInterfaceInstanceName";

VurorAccessInterface::VurorAccessInterface()
    : sl::IExternizable(sVurorAccessInterfaceInstanceName, sl::IExternizable::GetDefaultWorkerThreadInfo()),
      mApplicationStateAccessor(new ApplicationStateAccessor()),
      mSessionStateAccessor(new SessionStateAccessor())
{
    RegisterSingleton();
}

VurorAccessInterface::VurorAccessInterface(VurorUrpCoreInterface& core)
    : sl::IExternizable(sVurorAccessInterfaceInstanceName, sl::IExternizable::GetDefaultWorkerThreadInfo()),
      mApplicationStateAccessor(new ApplicationStateAccessor(core)),
      mSessionStateAccessor(new SessionStateAccessor(core)),
      mCore(&core)
{
    RegisterSingleton();
}

VurorAccessInterface::~VurorAccessInterface()
{
    ForgetSingleton(this);
    // A peer's call may not reach the members while they go.
    LeaveServer();
}

sl::TypeInfo* VurorAccessInterface::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* VurorAccessInterface::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        using V = VurorAccessInterface;
        using sl::MethodInfo;
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "VurorAccessInterface",
                                              state_accessor::kRevision, state_accessor::kRevision);
        state_accessor::DescribeClass(type, version, &CreateClass_, sl::IExternizable::GetStaticTypeInfo());
        type.mAnnotations[sl::TypeInfo::ClassDocAnnotation] = kRootDoc;
        type.AddProperty(&V::mApplicationStateAccessor, "mApplicationStateAccessor");
        type.AddProperty(&V::mSessionStateAccessor, "mSessionStateAccessor");
        type.AddProperty(&V::mConfigurationData, "mConfigurationData");
        type.AddProperty(&V::sVurorAccessInterfaceInstanceName, "sVurorAccessInterfaceInstanceName");
        type.AddMethod(MethodInfo::IS_REQUEST, &V::SaveOptions, "SaveOptions");
        type.AddMethod(MethodInfo::IS_REQUEST, &V::LoadOptions, "LoadOptions");
        type.AddMethod(MethodInfo::IS_REQUEST, &V::DefineDefaultOptionsInt, "DefineDefaultOptionsInt");
        type.AddMethod(MethodInfo::IS_REQUEST, &V::DefineDefaultOptionsString, "DefineDefaultOptionsString");
        type.AddMethod(MethodInfo::IS_EVENT, &V::ErrorEvent, "ErrorEvent");
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* VurorAccessInterface::CreateClass_(const std::string& name, bool autoLifeCycle,
                                                      unsigned int lifeCycleValue, unsigned int subscribeRetry)
{
    return state_accessor::CreateConfigured<VurorAccessInterface>(name, autoLifeCycle, lifeCycleValue,
                                                                  subscribeRetry);
}

void VurorAccessInterface::ErrorEvent(hx::ErrorID error, bool flag1, bool flag2, const std::string& where)
{
    state_accessor::PushToSubscribers(*this, &VurorAccessInterface::ErrorEvent, error, flag1, flag2, where);
}

void VurorAccessInterface::SaveOptions()
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&VurorAccessInterface::SaveOptions);
        return;
    }
    state_accessor::CallCore(*this, mCore, kSaveOptionsWhere,
                             [](VurorUrpCoreInterface& core) { return core.SaveOptions(); });
}

void VurorAccessInterface::LoadOptions()
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&VurorAccessInterface::LoadOptions);
        return;
    }
    state_accessor::CallCore(*this, mCore, kLoadOptionsWhere,
                             [](VurorUrpCoreInterface& core) { return core.LoadOptions(); });
}

void VurorAccessInterface::DefineDefaultOptionsInt(std::map<std::string, int> options)
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&VurorAccessInterface::DefineDefaultOptionsInt, options);
        return;
    }
    state_accessor::CallCore(*this, mCore, kDefineIntWhere,
                             [&options](VurorUrpCoreInterface& core) { return core.DefineDefaultOptionsInt(options); });
}

void VurorAccessInterface::DefineDefaultOptionsString(std::map<std::string, std::string> options)
{
    if (!IsWithinWorkingContext()) {
        PostToWorkingThread(&VurorAccessInterface::DefineDefaultOptionsString, options);
        return;
    }
    state_accessor::CallCore(*this, mCore, kDefineStringWhere,
                             [&options](VurorUrpCoreInterface& core) { return core.DefineDefaultOptionsString(options); });
}
