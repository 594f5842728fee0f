#include "IExternizable.h"

#include <array>
#include <utility>

#include "DefaultWorkerThread.h"
#include "TypeInfo.h"

namespace sl {

const TypeInfo* IExternizable::GetTypeInfo() const
{
    const TypeInfo* type = mTypeInfo.load(std::memory_order_acquire);
    if (!type) {
        type = InitTypeInfo();
        mTypeInfo.store(type, std::memory_order_release);
    }
    return type;
}

int32_t IExternizable::GetBehaviourTraits() const
{
    int32_t traits = mBehaviourTraits.load(std::memory_order_relaxed);
    if (traits != IS_UNINITIALIZED) {
        return traits;
    }
    traits = IS_UNKNOWN;
    if (const TypeInfo* type = GetTypeInfo()) {
        if (auto it = type->mCustomTraits.find(C_BEHAVIOUR_TRAIT); it != type->mCustomTraits.end()) {
            traits = static_cast<int32_t>(it->second);
        }
    }
    mBehaviourTraits.store(traits, std::memory_order_relaxed);
    return traits;
}

bool IExternizable::IsKnownToChannel(int32_t channel) const
{
    if (channel < 0) {
        return false;
    }
    hx::threading::ReaderLock guard(this);
    if (mBoundChannel == channel) {
        return true;
    }
    for (const SortedSharedSections* peers : {&mSubscribers, &mWeakSubscribers}) {
        if (channel < peers->width() && peers->height() > 0 && peers->Test(channel, 0)) {
            return true;
        }
    }
    return false;
}

hx::threading::ThreadObj* IExternizable::GetDefaultWorkerThread()
{
    return hx::ISingleton<DefaultWorkerThread>::GetSingletonPtr();
}

hx::smart_ptr::Ptr<hx::threading::ThreadInfo> IExternizable::GetDefaultWorkerThreadInfo()
{
    hx::threading::ThreadObj* thread = GetDefaultWorkerThread();
    return thread ? thread->GetThreadInfo() : hx::smart_ptr::Ptr<hx::threading::ThreadInfo>();
}

int32_t IExternizable::SplitObjectType(std::string& base, std::string& suffix, const std::string& typeName)
{
    static constexpr std::array<std::pair<const char*, int32_t>, 4> kRoles = {{
        {cInterfaceAppendix, IS_INTERFACE},
        {cServerAppendix, IS_SERVER},
        {cProxyAppendix, IS_PROXY},
        {cClientAppendix, IS_CLIENT},
    }};
    for (const auto& [appendix, role] : kRoles) {
        const std::string_view ending(appendix);
        if (std::string_view(typeName).ends_with(ending)) {
            base = typeName.substr(0, typeName.size() - ending.size());
            suffix = ending;
            return role;
        }
    }
    base = typeName;
    suffix.clear();
    return IS_UNKNOWN;
}

}  // namespace sl
