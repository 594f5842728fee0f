#pragma once

#include "Delegate.h"
#include "UserInformation.h"
#include "graphic/Rect.h"
#include "reflection/Handle.h"
#include "remote_control/InputEvents.h"

namespace varno {

class FlatInterfaceFacade;

// The partner pointers drawn over the local screen. This platform draws
// none, so every operation does nothing; the component hands the manager
// out so that its callers need not know that.
// Any thread: nothing is changed.
class VirtualMouseManager : public hx::delegate::comfort::CallBack {
public:
    explicit VirtualMouseManager(FlatInterfaceFacade*) {}

    void UpdateUser(UserInformation) {}
    void RemoveUser(Handle) {}
    void HandleMouseActionCallback(Handle, service_layer::InputEvents::MODIFIERS, hx::Point, unsigned char, bool) {}
    void HideAllPointerMouses() {}
    void HideUserPointerMouse(Handle) {}
};

}  // namespace varno
