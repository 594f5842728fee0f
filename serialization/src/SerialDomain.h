#pragma once

#include <atomic>
#include <cstdint>

#include "ErrorID.h"
#include "FullLog.h"
#include "Lockable.h"
#include "Serial.h"
#include "SerialScatterGather.h"

namespace sl {

// One replication endpoint: a serial object that is object 0 of its own
// packages, sends its objects to the receivers connected to its port and
// reads the packages written to it. Every session service that replicates
// objects is one.
// Here are the members that packages and remote calls use: the port, the
// two one-shot call flags, the sends and the dynamic-object forms. The
// replication domain builds on them its receivers, id maps, counter stacks
// and package queue; until then a concrete domain implements the virtual
// operations below itself.
// Any thread; the domain lock guards the call flags and everything a send or
// a receive touches.
class SerialDomain : public Serial {
public:
    // Stored for the services; the domain does not interpret it.
    enum DomainProperty : int32_t {};
    // A rate that sets no bandwidth limit.
    static constexpr uint32_t kNoRateLimit = 0xFFFFFFFF;
    // Top bit of the first byte of a dynamic-object reference: the object's
    // id and class id follow; without it the reference names an object the
    // receiver already holds.
    static constexpr uint8_t kDynamicHeader = 0x80;

    // rate is the bandwidth limit of the domain's sends (kNoRateLimit: none),
    // which the replication domain's bandwidth controller keeps. The first
    // form gives the domain a new transport-properties record of level 0.
    SerialDomain(DomainProperty property, uint32_t rate);
    SerialDomain(DomainProperty property, const hx::smart_ptr::Ptr<TransportProperties>& properties, uint32_t rate);

    // The port of the domain's packages: its class id in 14 bits, computed
    // at the first call.
    uint16_t GetPort() const;

    virtual const hx::threading::Lockable* GetDomainLock() const = 0;

    // Serialises the object into a new package of this domain and sends it
    // to every receiver, or to the one with that sink id. For a remote call
    // the domain raises mSendCallArguments first; a package whose error is
    // set after serialising is dropped and its error returned.
    virtual hx::ErrorID Send(Serial& object) = 0;
    virtual hx::ErrorID Send(Serial& object, int sinkId) = 0;

    // Writes a reference to a dynamically created object, with its id and
    // class id where the peer may not know it yet, then the object's state.
    virtual void SerializeDynamicObject(Serial& object, SerialScatterGather& package) = 0;
    // Reads such a reference: a header creates the object into `object`,
    // otherwise the object already held reads its state. False (with the
    // package's error set) when the reference or the state is bad.
    virtual bool DeserializeDynamicObject(hx::smart_ptr::Ptr<Serial>& object, SerialScatterGather& package) = 0;
    // The same for a pointer to a replicated class T: an object of another
    // class is an error and leaves `object` unchanged.
    template <class T>
    bool DeserializeDynamicObject(hx::smart_ptr::Ptr<T>& object, SerialScatterGather& package);

    DomainProperty mDomainProperty;
    // One-shot flags: raised by a send of a remote call and by the receive
    // path before a call's package is read; the call clears them as it
    // writes or reads its arguments.
    bool mSendCallArguments = false;
    bool mReceiveCallArguments = false;

private:
    mutable std::atomic<uint16_t> mPort{SerialScatterGather::kNoPort};
};

template <class T>
bool SerialDomain::DeserializeDynamicObject(hx::smart_ptr::Ptr<T>& object, SerialScatterGather& package)
{
    static_assert(std::is_base_of_v<Serial, T>, "dynamic objects are replicated objects");
    hx::smart_ptr::Ptr<Serial> read(object);
    if (!DeserializeDynamicObject(read, package)) {
        return false;
    }
    T* typed = dynamic_cast<T*>(read.get());
    if (read && !typed) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "dynamic object of class 0x" << std::hex << read->GetClassId()
                                  << std::dec << " on port " << package.mClassId << " is not of the expected class";
        package.SetError(hx::sl_DataContentError);
        return false;
    }
    object = typed;
    return true;
}

}  // namespace sl
