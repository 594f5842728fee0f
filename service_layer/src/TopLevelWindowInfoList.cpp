#include "TopLevelWindowInfoList.h"

#include "mac_osx/OnlyOneWindowTLWIL.h"

namespace hx::windows {

TopLevelWindowInfoList* TopLevelWindowInfoList::GetDynamicSingleton()
{
    return OnlyOneWindowTLWIL::GetDynamicSingletonPtr();
}

void TopLevelWindowInfoList::Delete()
{
    OnlyOneWindowTLWIL::ReleaseSingleton();
}

}  // namespace hx::windows
