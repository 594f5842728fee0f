#include "reflection/TypeRepository.h"

#include "rpc/IExternizable.h"
#include "reflection/SerializationContext.h"
#include "reflection/SignatureInfo.h"
#include "reflection/TypeInfo.h"

namespace sl {

void TypeRepository::AddType(const TypeInfo* type)
{
    if (!type || !type->mCreateClass) {
        return;
    }
    mTypes.emplace(type->mXmlName, type);
    InsertStaticMethods(type);
}

void TypeRepository::OverwriteType(const std::string& name, const TypeInfo* type)
{
    if (!type) {
        return;
    }
    mTypes.emplace(name, type);
    InsertStaticMethods(type);
}

const TypeInfo* TypeRepository::GetType(const std::string& name) const
{
    auto it = mTypes.find(name);
    return it == mTypes.end() ? nullptr : it->second;
}

const TypeInfo* TypeRepository::GetType(const std::string& name, int32_t wanted) const
{
    const auto [first, last] = mTypes.equal_range(name);
    for (auto it = first; it != last; ++it) {
        const auto& traits = it->second->mCustomTraits;
        const auto role = traits.find(IExternizable::C_BEHAVIOUR_TRAIT);
        const bool matches = role == traits.end() ? wanted != 0 : (static_cast<int32_t>(role->second) & wanted) != 0;
        if (matches) {
            return it->second;
        }
    }
    return nullptr;
}

IExternizable* TypeRepository::Create(const std::string& name, int32_t wanted, const std::string& instanceName,
                                      bool autoLifeCycle, uint32_t lifeCycleValue, uint32_t subscribeRetry) const
{
    std::string base;
    std::string suffix;
    IExternizable::SplitObjectType(base, suffix, name);
    const TypeInfo* type = GetType(base, wanted);
    if (!type || !type->mCreateClass) {
        return nullptr;
    }
    return type->mCreateClass(instanceName, autoLifeCycle, lifeCycleValue, subscribeRetry);
}

IExternizable* TypeRepository::ContextAwareCreate(const std::string& name) const
{
    const std::vector<const IExternizable*>& objects = SerializationContext::GetSerializationContext()->mCurrentObjects;
    if (objects.empty() || !objects.back()) {
        return nullptr;
    }
    return Create(name, objects.back()->GetBehaviourTraits(), std::string(), false, 0, 0);
}

const TypeRepository::StaticMethod& TypeRepository::GetMethodNameHelper(const void* bytes, size_t count) const
{
    static const StaticMethod failed;
    auto it = mStaticMethods.find(MethodInfo::ToAddress(bytes, count));
    return it == mStaticMethods.end() ? failed : it->second;
}

void TypeRepository::InsertStaticMethods(const TypeInfo* type)
{
    if (!type) {
        return;
    }
    InsertStaticMethods(type->mBaseClass);
    for (const MethodInfo* method : type->mMethodList) {
        if (method && method->mSignature && method->mSignature->mIsStatic) {
            mStaticMethods.emplace(method->mAddress, StaticMethod(type->mXmlName, method));
        }
    }
}

}  // namespace sl
