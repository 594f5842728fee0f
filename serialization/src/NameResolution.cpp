#include "NameResolution.h"

#include "RpcProperty.h"
#include "TypeInfo.h"
#include "threading/ThreadInfo.h"
#include "unix/BasicService.h"

namespace sl {

const std::string NameResolution::gNameResolutionDefaultName = "NameResolution";

const TypeInfo* NameResolution::NodeDescription::GetStaticTypeInfo()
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

IExternizable* NameResolution::NodeDescription::CreateClass_(const std::string& name, bool autoLifeCycle,
                                                             uint32_t lifeCycleValue, uint32_t subscribeRetry)
{
    auto* node = new NodeDescription();
    node->Configure(name, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return node;
}

NameResolution::NameResolution(bool rootNode, const std::string& name) : IExternizable(gNameResolutionDefaultName)
{
    DefaultInit(rootNode, name);
}

NameResolution::~NameResolution() = default;

const TypeInfo* NameResolution::GetStaticTypeInfo()
{
    static TypeInfo* const location = TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    static constinit BuildOnce<TypeInfo> once;
    return once.Get(*location, [](TypeInfo& type) {
        NameReflectedClass(type);
        type.SetBaseClass(IExternizable::GetStaticTypeInfo());
        OnFinishReflectionSetup(&type);
    });
}

void NameResolution::DefaultInit(bool rootNode, const std::string& name)
{
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
    mTypeRepository = nullptr;
    mObjectRepository = nullptr;
    mIsRootNode = rootNode;
    mOwnNode = new NodeDescription();
    mOwnNode->mUserName = hx::basic_service::GetUserName();
    mOwnNode->mHostName = name;
    mOwnNode->mProcessID = hx::threading::GetCurrentProcessID();
    mOwnNode->mNetworkAddress = name + "/";
    mOwnNode->mDistanceToRootNode = rootNode ? 0 : -1;
}

std::string NameResolution::GetOwnNetworkAddress() const
{
    hx::threading::ReaderLock guard(this);
    return mOwnNode ? mOwnNode->mNetworkAddress : std::string();
}

int NameResolution::Subscribe(const IExternizable* object, bool)
{
    if (!object) {
        return AdressLabel::kNoChannel;
    }
    std::string path;
    {
        hx::threading::ReaderLock guard(object);
        path = object->mPath;
    }
    const std::string node = AdressLabel::GetFirstPathSegment(path);
    if (node.empty() || node == GetOwnNetworkAddress()) {
        return AdressLabel::kEveryChannelAtOnce;
    }
    // No routes to other nodes are known yet.
    return AdressLabel::kNoChannel;
}

}  // namespace sl
