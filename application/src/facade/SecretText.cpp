#include "SecretText.h"

#include <string>

#include "reflection/Message.h"
#include "reflection/RpcProperty.h"

namespace varno {

const sl::TypeInfo* SecretTextType()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    static sl::TypeInfo secret{std::string(), std::string(), std::string(), 0};
    return once.Get(secret, [](sl::TypeInfo& type) {
        const sl::TypeInfo* text = sl::RpcProperty<std::string>::GetStaticTypeInfo();
        type.mScope = text->mScope;
        type.mXmlName = text->mXmlName;
        type.mCppName = text->mCppName;
        type.mTraits = text->mTraits;
        type.mSerialize = [](sl::Message& message, void*) {
            std::string empty;
            sl::RpcProperty<std::string>::Serialize(message, &empty);
        };
        type.mDeserialize = text->mDeserialize;
    });
}

}  // namespace varno
