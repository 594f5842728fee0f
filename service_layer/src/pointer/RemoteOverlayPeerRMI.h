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

// The overlay-pointer channel as it travels: a serial domain whose one
// remote call, object 1, tells the partner where the local user points in
// the picture of the partner's desktop. T is the class built on it; it names
// its handler HandleRcpOverlayPeerMouse and passes itself, the domain
// property and the rate.
//
// Pointer call (16 bytes): sender's handle, modifiers, x and y as their low
// 16 bits (read back sign-extended).
//
// CreateObject makes nothing: each side builds its own domain. Every
// instance carries the class's id and version; the instances that enter the
// class registry are registered by the service layer's start-up unit, the
// server variant first, so that the name stays bound to its factory.
template <class T>
class RemoteOverlayPeerRMI : public sl::SerialDomain {
public:
    static constexpr const char* kClassName = "class RemoteOverlayPeerRMI";
    static constexpr const char* kRevision = "$Revision: 1.7 $";
    static constexpr const char* kCompatibleRevision = "Revision: 1.0 $";

    using MouseCall = SerialRemoteCall_3<T, varno::Handle, InputEvents::MODIFIERS, hx::Point>;

    // owner is the object under construction that derives from this one.
    RemoteOverlayPeerRMI(T* owner, DomainProperty property, uint32_t rate)
        : SerialDomain(property, rate), mMouseCall(owner, &T::HandleRcpOverlayPeerMouse)
    {
    }

    static sl::Serial* CreateObject(sl::SerialDomain*) { return nullptr; }

    uint16_t GetClassId() const override { return RemoteOverlayPeerRMI_fullId.mClassId; }
    const std::string& GetName() const override { return RemoteOverlayPeerRMI_fullId.mName; }
    const sl::ClassVersion& GetClassVersion() const override { return objVersion; }

    void Serialize(sl::SerialScatterGather& package) const override
    {
        package.mDomain->SerializeStaticObject(mMouseCall, package);
    }
    void Deserialize(sl::SerialScatterGather& package) override
    {
        package.mDomain->DeserializeStaticObject(mMouseCall, package);
    }

    static const sl::Serial::FullId RemoteOverlayPeerRMI_fullId;
    static const sl::ClassVersion objVersion;

    MouseCall mMouseCall;
};

template <class T>
const sl::Serial::FullId RemoteOverlayPeerRMI<T>::RemoteOverlayPeerRMI_fullId{sl::ClassVersion::ClassIdOf(kClassName),
                                                                              kClassName};
template <class T>
const sl::ClassVersion RemoteOverlayPeerRMI<T>::objVersion(sl::ClassVersion::SERIAL_CLASS, kClassName, kRevision,
                                                           kCompatibleRevision);

// The instances the start-up unit registers.
class RemoteOverlayPeerServer;
class RemoteOverlayPeerClient;

template <>
const sl::Serial::FullId RemoteOverlayPeerRMI<RemoteOverlayPeerServer>::RemoteOverlayPeerRMI_fullId;
template <>
const sl::ClassVersion RemoteOverlayPeerRMI<RemoteOverlayPeerServer>::objVersion;
template <>
const sl::Serial::FullId RemoteOverlayPeerRMI<RemoteOverlayPeerClient>::RemoteOverlayPeerRMI_fullId;
template <>
const sl::ClassVersion RemoteOverlayPeerRMI<RemoteOverlayPeerClient>::objVersion;

}  // namespace service_layer
