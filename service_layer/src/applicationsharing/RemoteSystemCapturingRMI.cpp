#include "applicationsharing/RemoteSystemCapturingRMI.h"

#include "reflection/ClassVersion.h"
#include "reflection/MethodInfo.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"

namespace service_layer {

RemoteSystemCapturingRMI::RemoteSystemCapturingRMI() = default;

RemoteSystemCapturingRMI::RemoteSystemCapturingRMI(hx::smart_ptr::Ptr<sl::RPC_Server> server,
                                                   const std::string& name)
    : IExternizable(hx::Empty{})
{
    SetPath(name);
    if (server) {
        server->AssignObject(this);
    }
}

RemoteSystemCapturingRMI::~RemoteSystemCapturingRMI() = default;

sl::TypeInfo* RemoteSystemCapturingRMI::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* RemoteSystemCapturingRMI::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "RemoteSystemCapturingRMI",
                                              "Revision: 1.29 $", "Revision: 1.29 $");
        type.mClassVersion = &version;
        type.mCreateClass = &CreateClass_;
        type.SetBaseClass(sl::IExternizable::GetStaticTypeInfo());
        sl::NameReflectedClass(type);
        using R = RemoteSystemCapturingRMI;
        using sl::MethodInfo;
        type.AddMethod(MethodInfo::IS_REQUEST, &R::RequestChangedWindowRegions, "RequestChangedWindowRegions");
        type.AddMethod(MethodInfo::IS_RESPONSE, &R::OnChangedWindowRegions, "OnChangedWindowRegions");
        type.AddMethod(MethodInfo::IS_REQUEST, &R::RequestWindowRegionContent, "RequestWindowRegionContent");
        type.AddMethod(MethodInfo::IS_RESPONSE, &R::OnWindowRegionContent, "OnWindowRegionContent");
        type.AddMethod(MethodInfo::IS_REQUEST, &R::RequestTriggerCapturing, "RequestTriggerCapturing");
        type.AddMethod(MethodInfo::IS_REQUEST, &R::RequestResetChangedWindowRegion,
                       "RequestResetChangedWindowRegion");
        type.AddMethod(MethodInfo::IS_REQUEST, &R::RequestRegisterCapturingRegion, "RequestRegisterCapturingRegion");
        type.AddMethod(MethodInfo::IS_REQUEST, &R::RequestResetCapturingRegion, "RequestResetCapturingRegion");
        type.AddMethod(MethodInfo::IS_REQUEST, &R::RequestResetCapturingRegions, "RequestResetCapturingRegions");
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* RemoteSystemCapturingRMI::CreateClass_(const std::string& path, bool autoLifeCycle,
                                                          uint32_t lifeCycleValue, uint32_t subscribeRetry)
{
    auto* object = new RemoteSystemCapturingRMI();
    object->Configure(path, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return object;
}

void RemoteSystemCapturingRMI::RequestChangedWindowRegions(std::vector<unsigned int>&) {}
void RemoteSystemCapturingRMI::OnChangedWindowRegions(RegionMap&) {}
void RemoteSystemCapturingRMI::RequestWindowRegionContent(const hx::Region&, unsigned int, unsigned int, bool) {}
void RemoteSystemCapturingRMI::OnWindowRegionContent(SharedBitmap) {}
void RemoteSystemCapturingRMI::RequestTriggerCapturing() {}
void RemoteSystemCapturingRMI::RequestResetChangedWindowRegion(const hx::Region&, unsigned int) {}
void RemoteSystemCapturingRMI::RequestRegisterCapturingRegion(unsigned int, const hx::Region&) {}
void RemoteSystemCapturingRMI::RequestResetCapturingRegion(unsigned int) {}
void RemoteSystemCapturingRMI::RequestResetCapturingRegions() {}

}  // namespace service_layer
