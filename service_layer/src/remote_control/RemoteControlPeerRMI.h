#pragma once

#include <cstdint>
#include <string>

#include "reflection/ClassVersion.h"
#include "reflection/Handle.h"
#include "replication/Serial.h"
#include "replication/SerialArgument.h"
#include "replication/SerialDomain.h"
#include "replication/SerialRemoteCall.h"
#include "replication/SerialScatterGather.h"
#include "graphic/Rect.h"
#include "remote_control/InputEvents.h"

namespace service_layer {

// The remote-control peer channel as it travels: a serial domain whose two
// remote calls carry the controller's keyboard and mouse input to the
// controlled side, always in that direction, without reply. T is the peer
// class built on it; it names its handlers HandleRcpControlPeerKeyboard and
// HandleRcpControlPeerMouse (virtual ones dispatch virtually) and passes
// itself, the domain property and the rate. Both ends hold the calls in this
// order, which numbers them objects 1 and 2 of the domain.
//
// Keyboard call (21 bytes): sender's handle, keysym, down byte (any non-zero
// byte is a press), character, keysym again (the copy receivers use).
// Mouse call (18 bytes): sender's handle, modifiers, x and y as their low 16
// bits (read back sign-extended), wheel.
//
// The domain is never created on the partner's request: CreateObject makes
// nothing. Every instance carries the class's id and version; the instances
// that enter the class registry are registered by the service layer's
// start-up unit (see the specialisations below).
template <class T>
class RemoteControlPeerRMI : public sl::SerialDomain {
public:
    static constexpr const char* kClassName = "class RemoteControlPeerRMI";
    static constexpr const char* kRevision = "$Revision: 1.8 $";
    static constexpr const char* kCompatibleRevision = "Revision: 1.0 $";

    using KeyboardCall = SerialRemoteCall_5<T, varno::Handle, unsigned int, bool, unsigned int, unsigned int>;
    using MouseCall = SerialRemoteCall_4<T, varno::Handle, InputEvents::MODIFIERS, hx::Point, short>;

    // owner is the object under construction that derives from this one.
    RemoteControlPeerRMI(T* owner, DomainProperty property, uint32_t rate)
        : SerialDomain(property, rate),
          mKeyboardCall(owner, &T::HandleRcpControlPeerKeyboard),
          mMouseCall(owner, &T::HandleRcpControlPeerMouse)
    {
    }

    static sl::Serial* CreateObject(sl::SerialDomain*) { return nullptr; }

    uint16_t GetClassId() const override { return RemoteControlPeerRMI_fullId.mClassId; }
    const std::string& GetName() const override { return RemoteControlPeerRMI_fullId.mName; }
    const sl::ClassVersion& GetClassVersion() const override { return objVersion; }

    void Serialize(sl::SerialScatterGather& package) const override
    {
        sl::SerialDomain& domain = *package.mDomain;
        domain.SerializeStaticObject(mKeyboardCall, package);
        domain.SerializeStaticObject(mMouseCall, package);
    }
    void Deserialize(sl::SerialScatterGather& package) override
    {
        sl::SerialDomain& domain = *package.mDomain;
        domain.DeserializeStaticObject(mKeyboardCall, package);
        domain.DeserializeStaticObject(mMouseCall, package);
    }

    static const sl::Serial::FullId RemoteControlPeerRMI_fullId;
    static const sl::ClassVersion objVersion;

    KeyboardCall mKeyboardCall;
    MouseCall mMouseCall;
};

template <class T>
const sl::Serial::FullId RemoteControlPeerRMI<T>::RemoteControlPeerRMI_fullId{sl::ClassVersion::ClassIdOf(kClassName),
                                                                              kClassName};
template <class T>
const sl::ClassVersion RemoteControlPeerRMI<T>::objVersion(sl::ClassVersion::SERIAL_CLASS, kClassName, kRevision,
                                                           kCompatibleRevision);

// The instance the start-up unit registers.
class RemoteControlPeerServer;

template <>
const sl::Serial::FullId RemoteControlPeerRMI<RemoteControlPeerServer>::RemoteControlPeerRMI_fullId;
template <>
const sl::ClassVersion RemoteControlPeerRMI<RemoteControlPeerServer>::objVersion;

}  // namespace service_layer
