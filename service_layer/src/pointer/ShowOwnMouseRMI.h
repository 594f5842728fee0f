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

// The show-own-mouse channel as it travels: a serial domain whose one
// remote call, object 1, carries the whole pointer state, so that a receiver
// needs no earlier message. T is the class built on it; it names its handler
// HandleRcpShowOwnMouse and passes itself, the domain property and the rate.
//
// Pointer message (33 bytes): time (u64), first handle, second handle (equal
// handles: the source flag), shape (one byte), x and y as their low 16 bits
// (read back sign-extended), modifiers.
//
// CreateObject makes nothing: a peer never creates the domain by class id.
// Every instance carries the class's id and version; the instance that
// enters the class registry is registered by the service layer's start-up
// unit.
template <class T>
class ShowOwnMouseRMI : public sl::SerialDomain {
public:
    static constexpr const char* kClassName = "class ShowOwnMouseRMI";
    static constexpr const char* kRevision = "$Revision: 1.9 $";
    static constexpr const char* kCompatibleRevision = "Revision: 1.0 $";

    using MouseCall = SerialRemoteCall_6<T, uint64_t, varno::Handle, varno::Handle, unsigned char, hx::Point,
                                         InputEvents::MODIFIERS>;

    // owner is the object under construction that derives from this one.
    ShowOwnMouseRMI(T* owner, DomainProperty property, uint32_t rate)
        : SerialDomain(property, rate), mMouseCall(owner, &T::HandleRcpShowOwnMouse)
    {
    }

    static sl::Serial* CreateObject(sl::SerialDomain*) { return nullptr; }

    uint16_t GetClassId() const override { return ShowOwnMouseRMI_fullId.mClassId; }
    const std::string& GetName() const override { return ShowOwnMouseRMI_fullId.mName; }
    const sl::ClassVersion& GetClassVersion() const override { return objVersion; }

    void Serialize(sl::SerialScatterGather& package) const override
    {
        package.mDomain->SerializeStaticObject(mMouseCall, package);
    }
    void Deserialize(sl::SerialScatterGather& package) override
    {
        package.mDomain->DeserializeStaticObject(mMouseCall, package);
    }

    static const sl::Serial::FullId ShowOwnMouseRMI_fullId;
    static const sl::ClassVersion objVersion;

    MouseCall mMouseCall;
};

template <class T>
const sl::Serial::FullId ShowOwnMouseRMI<T>::ShowOwnMouseRMI_fullId{sl::ClassVersion::ClassIdOf(kClassName),
                                                                    kClassName};
template <class T>
const sl::ClassVersion ShowOwnMouseRMI<T>::objVersion(sl::ClassVersion::SERIAL_CLASS, kClassName, kRevision,
                                                      kCompatibleRevision);

// The instance the start-up unit registers.
class ShowOwnMouseServer;

template <>
const sl::Serial::FullId ShowOwnMouseRMI<ShowOwnMouseServer>::ShowOwnMouseRMI_fullId;
template <>
const sl::ClassVersion ShowOwnMouseRMI<ShowOwnMouseServer>::objVersion;

}  // namespace service_layer
