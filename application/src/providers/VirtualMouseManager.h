#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "Delegate.h"
#include "SmartPtr.h"
#include "facade/UserInformation.h"
#include "graphic/Rect.h"
#include "reflection/Handle.h"
#include "remote_control/InputEvents.h"

namespace varno {

class FlatInterfaceFacade;

// The partners' pointers as the session component would draw them. This
// platform draws none: every operation only counts that it was asked for,
// so that callers can be checked.
// Any thread: the counters are atomic; the pointer and the map are not used.
class VirtualMouseManager : public hx::delegate::comfort::CallBack {
public:
    // The component is not kept.
    explicit VirtualMouseManager(FlatInterfaceFacade* component);
    ~VirtualMouseManager();
    VirtualMouseManager(const VirtualMouseManager&) = delete;
    VirtualMouseManager& operator=(const VirtualMouseManager&) = delete;

    void UpdateUser(UserInformation user);
    void RemoveUser(Handle user);
    void HandleMouseActionCallback(Handle user, service_layer::InputEvents::MODIFIERS modifiers, hx::Point position,
                                   unsigned char wheel, bool visible);
    void HideAllPointerMouses();
    void HideUserPointerMouse(Handle user);

    uint32_t GetUpdateUserCalls() const { return mUpdateUserCalls.load(); }
    uint32_t GetRemoveUserCalls() const { return mRemoveUserCalls.load(); }
    uint32_t GetMouseActionCalls() const { return mMouseActionCalls.load(); }
    uint32_t GetHideAllCalls() const { return mHideAllCalls.load(); }
    uint32_t GetHideUserCalls() const { return mHideUserCalls.load(); }

private:
    hx::smart_ptr::Ptr<hx::smart_ptr::Obj> mPointer;
    std::map<Handle, uint32_t> mUsers;
    std::atomic<uint32_t> mUpdateUserCalls{0};
    std::atomic<uint32_t> mRemoveUserCalls{0};
    std::atomic<uint32_t> mMouseActionCalls{0};
    std::atomic<uint32_t> mHideAllCalls{0};
    std::atomic<uint32_t> mHideUserCalls{0};
};

}  // namespace varno
