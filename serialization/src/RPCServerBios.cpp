#include "RPCServerBios.h"

#include "RpcProperty.h"
#include "TypeInfo.h"

namespace sl {

const std::string RPCServerBios::BiosSingletonInstanceName = "RpcServerBios";

RPCServerBios::RPCServerBios() : IExternizable(BiosSingletonInstanceName) {}

RPCServerBios::~RPCServerBios() = default;

const TypeInfo* RPCServerBios::GetStaticTypeInfo()
{
    static TypeInfo* const location = TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    static constinit BuildOnce<TypeInfo> once;
    return once.Get(*location, [](TypeInfo& type) {
        NameReflectedClass(type);
        type.SetBaseClass(IExternizable::GetStaticTypeInfo());
        type.mCreateClass = &CreateClass_;
        OnFinishReflectionSetup(&type);
    });
}

IExternizable* RPCServerBios::CreateClass_(const std::string& name, bool autoLifeCycle, uint32_t lifeCycleValue,
                                           uint32_t subscribeRetry)
{
    auto* bios = new RPCServerBios();
    bios->Configure(name, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return bios;
}

}  // namespace sl
