#include "VirtualMouseManager.h"

namespace varno {

VirtualMouseManager::VirtualMouseManager(FlatInterfaceFacade*) {}

VirtualMouseManager::~VirtualMouseManager()
{
    disconnect_all();
}

void VirtualMouseManager::UpdateUser(UserInformation)
{
    ++mUpdateUserCalls;
}

void VirtualMouseManager::RemoveUser(Handle)
{
    ++mRemoveUserCalls;
}

void VirtualMouseManager::HandleMouseActionCallback(Handle, service_layer::InputEvents::MODIFIERS, hx::Point,
                                                    unsigned char, bool)
{
    ++mMouseActionCalls;
}

void VirtualMouseManager::HideAllPointerMouses()
{
    ++mHideAllCalls;
}

void VirtualMouseManager::HideUserPointerMouse(Handle)
{
    ++mHideUserCalls;
}

}  // namespace varno
