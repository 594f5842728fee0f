#include "StateAccessorFrame.h"

namespace state_accessor {

void DescribeClass(sl::TypeInfo& type, const sl::ClassVersion& version, sl::TypeInfo::CreateFunction create,
                   const sl::TypeInfo* base)
{
    sl::NameReflectedClass(type);
    type.mClassVersion = &version;
    type.mCreateClass = create;
    type.SetBaseClass(base);
}

}  // namespace state_accessor
