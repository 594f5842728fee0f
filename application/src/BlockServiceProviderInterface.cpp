#include "BlockServiceProviderInterface.h"

namespace al {

hx::ErrorID BlockServiceProviderInterface::MountFileBlock(const std::string&, const std::string&,
                                                          const varno::Handle&, varno::Handle&,
                                                          hx::smart_ptr::Ptr<hx::UserToken>)
{
    return hx::vuror_WrongServiceType;
}

hx::ErrorID BlockServiceProviderInterface::MountDirectoryBlock(const std::string&, const std::string&,
                                                               const varno::Handle&, varno::Handle&,
                                                               hx::smart_ptr::Ptr<hx::UserToken>)
{
    return hx::vuror_WrongServiceType;
}

hx::ErrorID BlockServiceProviderInterface::MountClipboardBlock(varno::Handle&)
{
    return hx::vuror_WrongServiceType;
}

}  // namespace al
