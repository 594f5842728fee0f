#include "reflection/PropertyInfo.h"

#include "reflection/TypeInfo.h"

namespace sl {

PropertyInfo::PropertyInfo(std::string name, const TypeInfo* type, uintptr_t locator, const char*)
    : mType(type), mName(std::move(name)), mLocator(locator)
{
}

const std::string& PropertyInfo::GetComment() const
{
    static const std::string none;
    return none;
}

void* PropertyInfo::GetValueAddress(void* object) const
{
    if (mType && (mType->mTraits & TypeInfo::IS_STATIC)) {
        return reinterpret_cast<void*>(mLocator);
    }
    return static_cast<char*>(object) + mLocator;
}

std::ostream& operator<<(std::ostream& os, const PropertyInfo& property)
{
    return os << (property.mType ? property.mType->GetCppName() : std::string()) << " " << property.mName << ";";
}

}  // namespace sl
