#include "IconRMI.h"

#include "reflection/ClassVersion.h"
#include "reflection/RpcProperty.h"

namespace service::filesystem {

IconRMI::IconRMI() = default;

IconRMI::IconRMI(const hx::smart_ptr::Ptr<hx::io::Icon>& icon) : mSourceIcon(icon)
{
    if (icon) {
        for (const auto& [size, image] : icon->mImages) {
            mIconDescr.emplace(size, image);
        }
    }
}

IconRMI::~IconRMI() = default;

sl::TypeInfo* IconRMI::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* IconRMI::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "IconRMI", "Revision: 1.29 $",
                                              "Revision: 1.29 $");
        type.mClassVersion = &version;
        type.mCreateClass = &CreateClass_;
        type.SetBaseClass(sl::IExternizable::GetStaticTypeInfo());
        // Named "Icon" before any member asks for a record that refers to it.
        sl::NameReflectedClass(type);
        type.AddProperty(&IconRMI::mIconDescr, "mIconDescr");
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* IconRMI::CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                         uint32_t subscribeRetry)
{
    auto* object = new IconRMI();
    object->Configure(path, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return object;
}

}  // namespace service::filesystem
