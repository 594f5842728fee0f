#include "IntrospectorServer.h"

#include "RpcProperty.h"
#include "TypeInfo.h"

namespace sl::presentation {

IntrospectorServer::IntrospectorServer() : IExternizable(std::string("IntrospectorRMI")) {}

IntrospectorServer::~IntrospectorServer() = default;

const TypeInfo* IntrospectorServer::GetStaticTypeInfo()
{
    static TypeInfo* const location = TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    static constinit BuildOnce<TypeInfo> once;
    return once.Get(*location, [](TypeInfo& type) {
        NameReflectedClass(type);
        type.SetBaseClass(IExternizable::GetStaticTypeInfo());
        OnFinishReflectionSetup(&type);
    });
}

}  // namespace sl::presentation
