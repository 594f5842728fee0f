#include "NameTablePointer.h"

#include "reflection/RpcProperty.h"

namespace service_layer {

const sl::TypeInfo* NameTablePointerType()
{
    using Table = std::map<int, std::string>;
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    static sl::TypeInfo pointer{std::string(), std::string(), std::string(), 0};
    return once.Get(pointer, [](sl::TypeInfo& type) {
        const sl::TypeInfo* table = sl::RpcProperty<Table, sl::TypeInfo::IS_CONST>::GetStaticTypeInfo();
        type.mXmlName = table->mXmlName;
        type.mCppName = table->GetCppName() + "*";
        type.mElementType = table;
        type.mTraits = sl::TypeInfo::IS_POINTER | sl::TypeInfo::IS_STATIC;
        type.mSerialize = [](sl::Message& message, void* value) {
            sl::RpcProperty<Table>::Serialize(message, const_cast<Table*>(*static_cast<const Table* const*>(value)));
        };
        type.mDeserialize = [](void*, sl::Message& message) { sl::rpc_property::SkipValue(message); };
    });
}

}  // namespace service_layer
