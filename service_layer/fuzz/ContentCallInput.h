#pragma once

// What the content-call fuzz targets share: finding the replica a desktop's
// root shows, and handing a call of it arguments as a peer's package.

#include <cstddef>
#include <cstdint>
#include <string>

#include "SmartPtr.h"
#include "applicationsharing/ReplicaBudget.h"
#include "applicationsharing/WindowManagerRMI.h"
#include "replication/Serial.h"
#include "replication/SerialDomain.h"
#include "replication/SerialScatterGather.h"

namespace service_layer::fuzz {

// The content of the desktop's root in a manager of store TS, as Content;
// none when the manager has no such desktop, root or content.
template <class Content, class TS>
Content* DesktopContent(const sl::SerialDomain& domain, const std::string& name)
{
    const auto& manager = dynamic_cast<const WindowManagerRMI<TS>&>(domain);
    const auto desktop = manager.mDesktops.find(name);
    if (desktop == manager.mDesktops.end() || !desktop->second.root) {
        return nullptr;
    }
    return dynamic_cast<Content*>(desktop->second.root->mWindowProperties.mContent.get());
}

// What the tree of the receiving manager holds stays within its budget.
inline void CheckBudget(const sl::SerialDomain& receiver)
{
    const ReplicaBudget* budget = ReplicaBudget::Of(&receiver);
    for (int kind = 0; budget && kind < ReplicaBudget::kKinds; ++kind) {
        const auto k = static_cast<ReplicaBudget::Kind>(kind);
        if (budget->Held(k) > budget->Limit(k)) {
            __builtin_trap();
        }
    }
}

// A package addressed to the call's object id with these argument bytes,
// handed to the receiver; it must never leave the package longer.
inline void DeliverCall(sl::SerialDomain& receiver, const sl::Serial& call, const uint8_t* data, size_t length)
{
    hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
    uint8_t id[6];
    for (int i = 0; i < 6; ++i) {
        id[i] = static_cast<uint8_t>(call.mReceiveId >> (8 * (5 - i)));
    }
    package->WriteBytes(id, sizeof(id));
    package->WriteBytes(data, static_cast<uint32_t>(length));
    package->mClassId = receiver.GetPort();
    receiver.WriteEvent(package);
    if (package->size() > length + sizeof(id)) {
        __builtin_trap();
    }
}

}  // namespace service_layer::fuzz
